// The document store's request handling on hostile input: the raw REST path (percent-encoded
// segments, the method after the last ":") and the JSON body of commit, batchGet and
// runQuery, as one signed-in company sends them. Input: the path, a newline, the body.
#include <cstdint>
#include <string_view>

#include "cloudstore/document_name.h"
#include "cloudstore/rest_api.h"
#include "fuzz_folder.h"
#include "http/json_body.h"
#include "services.h"

using namespace haulvane::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Services services = [] {
    auto opened = openServices(haulvane::fuzz::runFolder() / "store");
    if (!opened) std::abort();
    return std::move(*opened);
  }();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view path = input.substr(0, newline);
  const std::string_view body = newline == std::string_view::npos ? "" : input.substr(newline + 1);

  auto target = cloudstore::parseRestTarget(path);
  auto parsed = http::parseJsonBody(body);
  if (!target || !parsed) return 0;
  auto answer = cloudstore::answerDocumentsRequest(*services.documents, *target, *parsed, "c1");
  // A refusal must say why; an answer must be JSON.
  if (!answer && answer.error().message.empty()) std::abort();
  if (answer && !http::parseJsonBody(*answer)) std::abort();
  return 0;
}
