// The server's one HTTP/1.1 engine (Boost.Beast on Boost.Asio): one event-driven thread serves
// every connection, plain or TLS, and reads each request whole with Beast's parser before a
// route handler runs on a small pool of handler threads. An idle, slow or half-open connection
// costs a socket and a timer, never a thread.
//
// Limits, all enforced here:
// - a TLS handshake, a request's head, and the wait between kept-alive requests each have a
//   deadline; a body must keep arriving at a minimum rate after a short grace, and the whole
//   request has an upper bound;
// - connections per client address and in all (see ConnectionTable);
// - a head's size; a body's size as sent and once decoded; a body over the anonymous limit is
//   read only when the request's token is valid (admitLargeBody);
// - framing as RFC 9112 has it: chunked is the only transfer coding, bare LF and malformed
//   fields are refused, obsolete line folding is read as a space, "Expect" other than
//   100-continue is refused; "Range" is never applied.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/body_coding.h"
#include "http/message.h"
#include "result.h"

struct ssl_ctx_st;

namespace haulvane::server::http {

struct EngineLimits {
  std::size_t maxHeadBytes = 64 * 1024;
  std::size_t maxBodyBytes = 16 * 1024 * 1024;     // as sent
  std::size_t maxDecodedBytes = 16 * 1024 * 1024;  // after Content-Encoding
  // Bodies up to this size are read before anything of the request is checked; a larger one
  // only once admitLargeBody has accepted its head.
  std::size_t anonymousBodyBytes = 64 * 1024;
  std::chrono::milliseconds handshakeTime{10'000};
  // From the start of a request's wait (a new connection, or the end of the previous reply
  // when the connection is kept alive) to the end of its head.
  std::chrono::milliseconds headTime{10'000};
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds keepAliveIdle{5'000};
  // A body may take `bodyGrace` plus one second per `minBodyBytesPerSecond` received, and
  // `requestTime` at most.
  std::chrono::milliseconds bodyGrace{10'000};
  std::size_t minBodyBytesPerSecond = 4 * 1024;
  std::chrono::milliseconds requestTime{120'000};
  std::chrono::milliseconds writeTime{30'000};
  std::size_t maxRequestsPerConnection = 1000;
  std::size_t connectionsPerAddress = 64;
  std::size_t connections = 1024;
  std::size_t handlerThreads = 16;
};

struct EngineHandlers {
  // Whether a request whose head is `head` may send a body larger than the anonymous limit;
  // a refusal is answered without reading the body. Runs on a handler thread.
  std::function<std::optional<Refusal>(const Request& head)> admitLargeBody;
  // The reply to a request read whole. Runs on a handler thread; an exception is answered 500
  // for that request only.
  std::function<Response(const Request&)> respond;
  // The reply to a request refused by the engine (only its head, or part of it, is known).
  std::function<Response(const Request& head, const Refusal&)> refuse;
  // Called once a reply is sent, with the time from the end of the head.
  std::function<void(const Request&, const Response&, std::optional<double> millis)> log;
};

class Engine {
 public:
  Engine(EngineLimits limits, EngineHandlers handlers);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Binds the listening socket (`tls`, when given, must outlive the engine); the bound port.
  Result<int> bind(const std::string& host, int port, ssl_ctx_st* tls);
  // Serves until stop(); false when serving ended for another reason.
  bool run();
  // Stops accepting, closes every connection; requests being answered finish. Any thread.
  void stop();
  bool running() const;
  // Whether no request is being read or answered (idle keep-alive connections do not count).
  bool idle() const;

  // The bytes a connection would send back for `received` (one or more requests as they come
  // off the wire, the connection closed by the client after them): the same parser, limits and
  // handlers as a real connection, without a socket (for fuzzing).
  std::string answerBytes(std::string_view received, const std::string& remoteAddress);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace haulvane::server::http
