// How the listener serves its connections: each accepted connection is served by one worker
// of a pool, which reads each request whole (RequestReader, with its time and size limits)
// before the HTTP library routes it, and sends each reply in one write. A connection keeps its
// worker between requests only while no other connection is waiting for one, and for a
// bounded time and number of requests. With a TLS context, every connection is TLS.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "http/request_reader.h"

struct ssl_ctx_st;

namespace haulvane::server::http {

class WorkerPool;

struct ConnectionLimits {
  RequestLimits request;
  // Connections served at once; further ones wait for a worker.
  std::size_t workers = 128;
  // How long a connection may sit between requests while no other connection waits.
  std::chrono::seconds keepAliveIdle{5};
  std::size_t maxRequestsPerConnection = 1000;
  // For writing one reply, and for a TLS handshake.
  std::chrono::milliseconds writeTime{30'000};
  std::chrono::milliseconds handshakeTime{10'000};
};

class ConnectionServer final : public httplib::Server {
 public:
  // `refusalReply` gives the whole reply (status line to body) for a request refused before
  // routing; the connection is closed after it.
  using RefusalReply = std::function<std::string(const RequestHead&, const Refusal&)>;

  ConnectionServer(ConnectionLimits limits, RefusalReply refusalReply);

  // Serves every connection over TLS with `context` (which must outlive the server).
  void useTls(ssl_ctx_st* context) { tls_ = context; }
  // Connections stop waiting for their next request; called before stop().
  void beginStop() { stopping_ = true; }

 private:
  bool process_and_close_socket(socket_t sock) override;
  void serve(int socket);

  ConnectionLimits limits_;
  RefusalReply refusalReply_;
  ssl_ctx_st* tls_ = nullptr;
  std::atomic<bool> stopping_ = false;
  std::atomic<WorkerPool*> pool_ = nullptr;
};

}  // namespace haulvane::server::http
