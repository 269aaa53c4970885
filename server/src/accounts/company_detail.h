// The company-detail document (HAULVANE/{id}/APP_COMPANY_DETAIL/{id}) that the consignment
// note prints its header from. Only the server writes it: when a company is added by the
// admin command or set up from the application.
#pragma once

#include "accounts/account_store.h"
#include "cloudstore/document_store.h"
#include "result.h"

namespace haulvane::server::accounts {

// What a document written by the admin commands names as its creator (`createBy`), as the
// application names its own automatic records "APPLICATION".
inline constexpr const char* kAdministratorWriter = "ADMINISTRATOR";

// `writerId` becomes the document's `createBy` when this write creates it: the owner's id at
// set-up, kAdministratorWriter for add-company.
Result<Done> writeCompanyDetail(cloudstore::DocumentStore& documents, const CompanyInput& company,
                                std::string_view writerId);

}  // namespace haulvane::server::accounts
