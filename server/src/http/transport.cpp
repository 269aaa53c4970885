#include "http/transport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace haulvane::server::http {
namespace {

using Clock = std::chrono::steady_clock;

void makeNonBlocking(int socket) {
  const int flags = ::fcntl(socket, F_GETFL, 0);
  if (flags >= 0) ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
}

// Acknowledges what arrived at once instead of after the delayed-ACK timer. A client that
// sends a request's head and body in two writes with Nagle's algorithm on holds the body back
// until the head is acknowledged, and the reply waits for the whole request. Linux turns
// quick acknowledgements off again by itself, so this is renewed after each read.
void acknowledgeAtOnce(int socket) {
  const int yes = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &yes, sizeof yes);
}

class PlainTransport final : public Transport {
 public:
  explicit PlainTransport(int socket) : Transport(socket) { makeNonBlocking(socket); }

  ReadResult read(char* buffer, std::size_t size, Deadline deadline) override {
    for (;;) {
      const ssize_t got = ::recv(socket_, buffer, size, 0);
      if (got > 0) {
        acknowledgeAtOnce(socket_);
        return {ReadStatus::Data, static_cast<std::size_t>(got)};
      }
      if (got == 0) return {ReadStatus::Closed};
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return {ReadStatus::Failed};
      if (!waitFor(socket_, false, deadline)) return {ReadStatus::TimedOut};
    }
  }

  bool write(std::string_view bytes, Deadline deadline) override {
    while (!bytes.empty()) {
      const ssize_t put = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (put > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(put));
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!waitFor(socket_, true, deadline)) return false;
        continue;
      }
      return false;
    }
    return true;
  }
};

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

class TlsTransport final : public Transport {
 public:
  TlsTransport(int socket, std::unique_ptr<SSL, SslFree> ssl)
      : Transport(socket), ssl_(std::move(ssl)) {}

  ~TlsTransport() override {
    // A close_notify when it can go out at once; a peer that is gone is not waited for.
    ERR_clear_error();
    (void)SSL_shutdown(ssl_.get());
  }

  // Runs `step` (an SSL call) until it succeeds, waiting for the socket as OpenSSL asks.
  // The result is the call's own; <= 0 when it failed or `deadline` passed.
  template <class Step>
  static int drive(SSL* ssl, int socket, Deadline deadline, bool& timedOut, bool& closed,
                   Step step) {
    for (;;) {
      ERR_clear_error();
      const int result = step();
      if (result > 0) return result;
      switch (SSL_get_error(ssl, result)) {
        case SSL_ERROR_WANT_READ:
          if (!waitFor(socket, false, deadline)) {
            timedOut = true;
            return -1;
          }
          continue;
        case SSL_ERROR_WANT_WRITE:
          if (!waitFor(socket, true, deadline)) {
            timedOut = true;
            return -1;
          }
          continue;
        case SSL_ERROR_ZERO_RETURN:
          closed = true;
          return 0;
        default:
          return -1;
      }
    }
  }

  ReadResult read(char* buffer, std::size_t size, Deadline deadline) override {
    bool timedOut = false;
    bool closed = false;
    const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
    const int got = drive(ssl_.get(), socket_, deadline, timedOut, closed,
                          [&] { return SSL_read(ssl_.get(), buffer, chunk); });
    if (got > 0) {
      acknowledgeAtOnce(socket_);
      return {ReadStatus::Data, static_cast<std::size_t>(got)};
    }
    if (closed) return {ReadStatus::Closed};
    return {timedOut ? ReadStatus::TimedOut : ReadStatus::Failed};
  }

  bool write(std::string_view bytes, Deadline deadline) override {
    while (!bytes.empty()) {
      bool timedOut = false;
      bool closed = false;
      const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
      const int put = drive(ssl_.get(), socket_, deadline, timedOut, closed,
                            [&] { return SSL_write(ssl_.get(), bytes.data(), chunk); });
      if (put <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
  }

  bool hasPending() const override { return SSL_pending(ssl_.get()) > 0; }

 private:
  std::unique_ptr<SSL, SslFree> ssl_;
};

}  // namespace

bool waitFor(int socket, bool forWriting, Deadline deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{socket, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready > 0) return true;  // readable, writable, or an error the next call reports
    if (ready < 0 && errno != EINTR) return false;
  }
}

std::unique_ptr<Transport> plainTransport(int socket) {
  return std::make_unique<PlainTransport>(socket);
}

Result<std::unique_ptr<Transport>> tlsTransport(int socket, ssl_ctx_st* context, Deadline deadline) {
  makeNonBlocking(socket);
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(context));
  if (!ssl || SSL_set_fd(ssl.get(), socket) != 1) return internalError("cannot start a TLS session");
  SSL_set_mode(ssl.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  bool timedOut = false;
  bool closed = false;
  SSL* session = ssl.get();
  if (TlsTransport::drive(session, socket, deadline, timedOut, closed,
                          [session] { return SSL_accept(session); }) <= 0) {
    return badRequest(timedOut ? "the TLS handshake took too long" : "the TLS handshake failed");
  }
  return std::unique_ptr<Transport>(std::make_unique<TlsTransport>(socket, std::move(ssl)));
}

}  // namespace haulvane::server::http
