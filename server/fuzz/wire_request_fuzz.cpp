// Bytes as they come off a connection, through the whole request path of the engine: Beast's
// parser with the engine's limits and head checks, the body's decoding, routing, the token
// check and the handlers. "@TOKEN@" in the input becomes a valid ID token of company c1, so
// the fuzzer reaches the signed-in routes too. Every reply must be framed by a status line and
// a Content-Length, be strict JSON (UTF-8 only) and never an internal error.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/tokens.h"
#include "fuzz_folder.h"
#include "http/http_server.h"
#include "services.h"

using namespace haulvane::server;

namespace {

void checkReplies(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!bytes.starts_with("HTTP/1.1 ") || bytes.size() < 12) std::abort();
    const int status = std::stoi(std::string(bytes.substr(9, 3)));
    if (status >= 500 && status != 501) std::abort();
    const std::size_t headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) std::abort();
    if (status == 100) {  // the interim reply to "Expect: 100-continue"
      bytes.remove_prefix(headEnd + 4);
      continue;
    }
    const std::string_view head = bytes.substr(0, headEnd);
    const std::size_t at = head.find("Content-Length: ");
    if (at == std::string_view::npos) std::abort();
    const std::size_t length = std::stoul(std::string(head.substr(at + 16, head.find("\r\n", at) - at - 16)));
    if (bytes.size() < headEnd + 4 + length) std::abort();
    const std::string_view body = bytes.substr(headEnd + 4, length);
    if (status != 204 && !nlohmann::json::accept(body)) std::abort();
    bytes.remove_prefix(headEnd + 4 + length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Services services = [] {
    auto opened = openServices(haulvane::fuzz::runFolder() / "wire");
    if (!opened) std::abort();
    return std::move(*opened);
  }();
  static http::HttpServer server(*services.documents, *services.accounts, *services.tokens,
                                 {.log = [](const std::string&) {}});
  static const std::string token = services.tokens->startSession({"u1", "c1"}, auth::nowSeconds()).idToken;

  std::string input(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = input.find("@TOKEN@"); at != std::string::npos; at = input.find("@TOKEN@", at)) {
    input.replace(at, 7, token);
    at += token.size();
  }
  checkReplies(server.answerBytes(input));
  return 0;
}
