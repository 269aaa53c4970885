// Compressed request bodies ("Content-Encoding: gzip" or "deflate"), decoded with a limit on
// the decoded size that is checked while decoding, so a small body cannot expand without
// bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace haulvane::server::http {

// A request refused by the engine before it reaches the handlers.
struct Refusal {
  int status;
  std::string message;
};

// Decodes a "gzip" or "deflate" body, refusing it (413) as soon as the decoded bytes pass
// `maxDecodedBytes`, or (400) when it is not a whole compressed stream.
std::variant<std::string, Refusal> decodeBody(std::string_view body, std::string_view coding,
                                              std::size_t maxDecodedBytes);

}  // namespace haulvane::server::http
