// The account service's bodies and the identity endpoints on hostile input: /fsdb/get/rows,
// /fsdb/update (as a signed-in user) and the three token endpoints, and the token checks
// behind them. The first byte picks the endpoint; the rest is the body.
#include <cstdint>
#include <string_view>

#include "accounts/rest_api.h"
#include "auth/identity_api.h"
#include "auth/tokens.h"
#include "fuzz_folder.h"
#include "http/json_body.h"
#include "services.h"

using namespace haulvane::server;

namespace {

Services openSeeded() {
  auto opened = openServices(haulvane::fuzz::runFolder() / "accounts");
  if (!opened) std::abort();
  accounts::CompanyInput company;
  company.id = "c1";
  company.name = "Fuzz Roadways";
  (void)opened->accounts->addCompany(company);
  (void)opened->accounts->addUser({"c1", "9000000001", "F", "f"}, "fuzz-password");
  return std::move(*opened);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Services services = openSeeded();
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::int64_t now = auth::nowSeconds();
  switch (data[0] % 6) {
    case 0:
    case 1: {
      auto parsed = http::parseJsonBody(body);
      if (!parsed) return 0;
      const accounts::ServiceReply reply =
          data[0] % 6 == 0 ? accounts::answerGetRows(*services.accounts, *services.tokens, *parsed,
                                                     {"fuzz-client", std::nullopt})
                           : accounts::answerUpdate(*services.accounts, {"u-fuzz", "c1"}, *parsed);
      // No reply ever carries a password or its hash.
      const std::string text = reply.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      if (text.find("argon2") != std::string::npos || text.find("fuzz-password") != std::string::npos) {
        std::abort();
      }
      return 0;
    }
    case 2:
      (void)auth::answerIdentityRequest(*services.tokens, auth::kCustomTokenPath, body, now);
      return 0;
    case 3:
      (void)auth::answerIdentityRequest(*services.tokens, auth::kLookupPath, body, now);
      return 0;
    case 4:
      (void)auth::answerIdentityRequest(*services.tokens, auth::kRefreshPath, body, now);
      return 0;
    default:
      // No input the fuzzer makes without the key may pass as a token.
      if (services.tokens->verifyIdToken(body, now) || services.tokens->acceptCustomToken(body, now) ||
          services.tokens->verifyRefreshToken(body, now)) {
        std::abort();
      }
      return 0;
  }
}
