// The document store's request handling on hostile input, through the whole reply path of the
// HTTP layer (routing, token check, CORS, error replies): the raw REST path (percent-encoded
// segments, the method after the last ":"), optionally a tab and an Origin, then a newline and
// the body of commit, batchGet or runQuery, as one signed-in company sends them. Every reply
// must be strict JSON (UTF-8 only) and no input may cause an internal error.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/tokens.h"
#include "fuzz_folder.h"
#include "http/http_server.h"
#include "services.h"

using namespace haulvane::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Services services = [] {
    auto opened = openServices(haulvane::fuzz::runFolder() / "store");
    if (!opened) std::abort();
    return std::move(*opened);
  }();
  static http::HttpServer server(*services.documents, *services.accounts, *services.tokens,
                                 {.log = [](const std::string&) {}});
  static const std::string token = services.tokens->startSession({"u1", "c1"}, auth::nowSeconds()).idToken;

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  std::string_view path = input.substr(0, newline);
  const std::string_view body = newline == std::string_view::npos ? "" : input.substr(newline + 1);
  std::vector<std::pair<std::string, std::string>> headers{{"Authorization", "Bearer " + token}};
  if (const std::size_t tab = path.find('\t'); tab != std::string_view::npos) {
    headers.emplace_back("Origin", std::string(path.substr(tab + 1)));
    path = path.substr(0, tab);
  }
  const http::HttpServer::Reply reply = server.answer("POST", std::string(path), headers, std::string(body));
  if (!nlohmann::json::accept(reply.body)) std::abort();
  if (reply.status >= 500 && reply.status != 501) std::abort();
  return 0;
}
