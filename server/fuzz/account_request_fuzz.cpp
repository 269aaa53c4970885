// The account service's bodies and the identity endpoints on hostile input, through the whole
// reply path of the HTTP layer: /fsdb/get/rows, /fsdb/update (as a signed-in user) and the
// three token endpoints, and the token checks behind them. The first byte picks the endpoint;
// the rest is the body. Every reply must be strict JSON (UTF-8 only), never an internal error,
// and never carry a password or its hash.
#include <cstdint>
#include <string_view>

#include "accounts/rest_api.h"
#include "auth/identity_api.h"
#include "auth/tokens.h"
#include "fuzz_folder.h"
#include "http/http_server.h"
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

namespace {

// `request` is the body sent: an error may quote it back, but nothing else of a password or
// a hash may appear.
void checkReply(const http::HttpServer::Reply& reply, const std::string& request) {
  if (!nlohmann::json::accept(reply.body)) std::abort();
  if (reply.status >= 500 && reply.status != 501) std::abort();
  for (const char* secret : {"argon2", "fuzz-password"}) {
    if (reply.body.find(secret) != std::string::npos && request.find(secret) == std::string::npos) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Services services = openSeeded();
  static http::HttpServer server(*services.documents, *services.accounts, *services.tokens,
                                 {.log = [](const std::string&) {}});
  static const std::string token =
      services.tokens->startSession({"u-fuzz", "c1"}, auth::nowSeconds()).idToken;
  if (size == 0) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::int64_t now = auth::nowSeconds();
  const std::vector<std::pair<std::string, std::string>> signedIn{{"Authorization", "Bearer " + token}};
  switch (data[0] % 6) {
    case 0:
      checkReply(server.answer("POST", "/fsdb/get/rows", {}, body), body);
      return 0;
    case 1:
      checkReply(server.answer("POST", "/fsdb/update", signedIn, body), body);
      return 0;
    case 2:
      checkReply(server.answer("POST", std::string(auth::kCustomTokenPath) + "?key=k", {}, body), body);
      return 0;
    case 3:
      checkReply(server.answer("POST", auth::kLookupPath, {}, body), body);
      return 0;
    case 4:
      checkReply(server.answer("POST", auth::kRefreshPath, {}, body), body);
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
