// Reads one HTTP/1.1 request off a connection, whole, before any worker code sees it: the head
// within a time limit from its first byte, the body (Content-Length or chunked) within a limit
// for the whole request and a size limit on the wire, and a compressed body decoded with a
// limit on its decoded size that is checked while it is being decoded. What comes out is the
// request again as plain bytes: the head without its framing and coding fields plus a
// Content-Length of the decoded body, then that body.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include "http/transport.h"

namespace haulvane::server::http {

struct RequestLimits {
  std::size_t maxHeadBytes = 64 * 1024;
  std::size_t maxBodyBytes = 16 * 1024 * 1024;     // as sent
  std::size_t maxDecodedBytes = 16 * 1024 * 1024;  // after Content-Encoding
  // From the first byte of a request to the end of its head, and to the end of its body.
  std::chrono::milliseconds headTime{10'000};
  std::chrono::milliseconds requestTime{60'000};
  // While other connections wait for a worker: how long a connection may wait for a request
  // to start (a new connection's client may not have sent it yet), and how long a head may
  // take to arrive.
  std::chrono::milliseconds idleTimeWhenBusy{1'000};
  std::chrono::milliseconds headTimeWhenBusy{2'000};
};

// What is known of a request that is refused (for its reply and its log line).
struct RequestHead {
  std::string method;
  std::string target;
  std::string origin;
};

// A request refused before it reaches the handlers; its connection is closed after the reply.
struct Refusal {
  int status;
  std::string message;
};

// The connection ended without a request to answer.
enum class NoRequest { Closed, TimedOut, Failed, Stopped };

using ReadOutcome = std::variant<std::string, Refusal, NoRequest>;

class RequestReader {
 public:
  // `stopping` is asked while waiting: the server is shutting down.
  RequestReader(Transport& transport, RequestLimits limits, std::function<bool()> stopping);

  // Waits for the first byte of the next request until `deadline`, or less when `yield` says
  // that the worker is wanted elsewhere (after idleTimeWhenBusy).
  bool waitForNext(Deadline deadline, const std::function<bool()>& yield);

  // Reads the next request. A head still incomplete after a short while is given up (408)
  // when `yield` says that the worker is wanted elsewhere: an ordinary client sends its head
  // at once, and one that drips it must not keep others waiting.
  ReadOutcome read(RequestHead& head, const std::function<bool()>& yield = {});

 private:
  enum class Fill { Data, Closed, TimedOut, Failed, Stopped };
  Fill fill(Deadline deadline);
  // Reads until buffer_ holds at least `size` bytes.
  Fill fillTo(std::size_t size, Deadline deadline);

  Transport& transport_;
  RequestLimits limits_;
  std::function<bool()> stopping_;
  std::string buffer_;  // received and not yet consumed
};

// Decodes a "gzip" or "deflate" body, refusing it (413) as soon as the decoded bytes pass
// `maxDecodedBytes`, or (400) when it is not a whole compressed stream.
std::variant<std::string, Refusal> decodeBody(std::string_view body, std::string_view coding,
                                              std::size_t maxDecodedBytes);

}  // namespace haulvane::server::http
