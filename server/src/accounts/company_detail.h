// The company-detail document (HAULVANE/{id}/APP_COMPANY_DETAIL/{id}) that the consignment
// note prints its header from. Only the server writes it: when a company is added by the
// admin command or set up from the application.
#pragma once

#include "accounts/account_store.h"
#include "cloudstore/document_store.h"
#include "result.h"

namespace haulvane::server::accounts {

Result<Done> writeCompanyDetail(cloudstore::DocumentStore& documents, const CompanyInput& company);

}  // namespace haulvane::server::accounts
