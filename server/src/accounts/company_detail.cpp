/*
 * Builds one document of a company's printed details from its input record and commits it as a
 * single write under the company's id, handing back the store's error if the commit fails.
 */
#include "accounts/company_detail.h"

#include "clock.h"

namespace haulvane::server::accounts {

Result<Done> writeCompanyDetail(cloudstore::DocumentStore& documents, const CompanyInput& company,
                                std::string_view writerId) {
  using nlohmann::json;
  const auto text = [](const std::string& value) { return json{{"stringValue", value}}; };
  // All nine text fields are written even when empty; updateOn carries the current time in
  // milliseconds as decimal text under integerValue.
  const json fields{
      {"companyName", text(company.name)}, {"address1", text(company.address1)},
      {"address2", text(company.address2)}, {"city", text(company.city)},
      {"state", text(company.state)},       {"pincode", text(company.pincode)},
      {"gstin", text(company.gstin)},       {"phoneNo", text(company.phone)},
      {"logoLink", text(company.logoLink)},
      {"updateOn", {{"integerValue", std::to_string(nowMillis())}}},
  };
  const cloudstore::DocumentKey key{"HAULVANE/" + company.id + "/APP_COMPANY_DETAIL", company.id};
  if (auto written = documents.commit({cloudstore::DocumentWrite::replace(key, fields)}, writerId); !written) {
    return written.error();
  }
  return Done{};
}

}  // namespace haulvane::server::accounts
