/*
 * Runs each connection as a loop on one worker: wait for a request, read it whole, let the HTTP
 * library route it against an in-memory stream, then send the collected reply through the
 * transport, plain or TLS. The library does not read or write the socket for this, so time limits
 * and write errors are dealt with in the loop. Requests are served one after another and share the
 * transport, the reader and the looked-up addresses.
 */
#include "http/connection_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "http/worker_pool.h"

namespace haulvane::server::http {
namespace {

using Clock = std::chrono::steady_clock;

// Leaves ip and port untouched when a lookup fails. The numeric flags keep getnameinfo from asking
// DNS for names and make the service a number that atoi can read.
void addressOf(int socket, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(socket, raw, &length) : ::getsockname(socket, raw, &length)) != 0) return;
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (::getnameinfo(raw, length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(service);
  }
}

// The two ends of a connection, looked up at its first request and kept for the next ones.
class Addresses {
 public:
  explicit Addresses(int socket) : socket_(socket) {}

  void remote(std::string& ip, int& port) { read(remote_, true, ip, port); }
  void local(std::string& ip, int& port) { read(local_, false, ip, port); }

 private:
  struct End {
    bool known = false;
    std::string ip;
    int port = 0;
  };

  // A failed lookup also counts as known, so it is not repeated and gives an empty address and
  // port 0.
  void read(End& end, bool remote, std::string& ip, int& port) {
    if (!end.known) {
      addressOf(socket_, remote, end.ip, end.port);
      end.known = true;
    }
    ip = end.ip;
    port = end.port;
  }

  int socket_;
  End remote_;
  End local_;
};

// One request, already read whole, as the HTTP library reads it; the reply it writes is kept
// and sent in one piece, so that the head and the body leave in the same segments.
class BufferedStream final : public httplib::Stream {
 public:
  BufferedStream(std::string request, int socket, Addresses& addresses)
      : input_(std::move(request)), socket_(socket), addresses_(addresses) {}

  bool is_readable() const override { return read_ < input_.size(); }
  bool is_writable() const override { return true; }
  // Returns 0 once the request is used up, which the library takes as the end of the stream.
  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, input_.size() - read_);
    std::copy_n(input_.data() + read_, n, ptr);
    read_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    output_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { addresses_.remote(ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { addresses_.local(ip, port); }
  socket_t socket() const override { return socket_; }

  const std::string& output() const { return output_; }

 private:
  std::string input_;
  std::size_t read_ = 0;
  std::string output_;
  int socket_;
  // Borrowed from serve(), where it outlives the stream of each request.
  Addresses& addresses_;
};

}  // namespace

ConnectionServer::ConnectionServer(ConnectionLimits limits, RefusalReply refusalReply)
    : limits_(limits), refusalReply_(std::move(refusalReply)) {
  const std::size_t workers = std::max<std::size_t>(limits_.workers, 2);
  // The library owns the pool and deletes it; pool_ is a borrowed pointer through which serve()
  // asks whether connections wait.
  new_task_queue = [this, workers] {
    auto* pool = new WorkerPool(workers);
    pool_ = pool;
    return pool;
  };
  set_keep_alive_timeout(limits_.keepAliveIdle.count());
  set_keep_alive_max_count(limits_.maxRequestsPerConnection);
  set_payload_max_length(limits_.request.maxDecodedBytes);
}

bool ConnectionServer::process_and_close_socket(socket_t sock) {
  // The transport is local to serve(), so it is destroyed before the descriptor is closed here.
  serve(sock);
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return true;
}

void ConnectionServer::serve(int socket) {
  // Replies go out as soon as they are written, not after the client's delayed acknowledgement
  // of the previous segment.
  const int yes = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);

  std::unique_ptr<Transport> transport;
  if (tls_ != nullptr) {
    auto session = tlsTransport(socket, tls_, Clock::now() + limits_.handshakeTime);
    if (!session) return;
    transport = std::move(*session);
  } else {
    transport = plainTransport(socket);
  }
  RequestReader reader(*transport, limits_.request, [this] { return stopping_.load(); });
  // An idle connection yields its worker to one that waits for a worker.
  const auto wanted = [this] {
    // Null until the library has asked for its task queue.
    WorkerPool* pool = pool_.load();
    return pool != nullptr && pool->starved();
  };
  Addresses addresses(socket);
  for (std::size_t served = 0; served < limits_.maxRequestsPerConnection; ++served) {
    if (!reader.waitForNext(Clock::now() + limits_.keepAliveIdle, wanted)) return;
    RequestHead head;
    ReadOutcome outcome = reader.read(head, wanted);
    if (std::holds_alternative<NoRequest>(outcome)) return;
    if (const auto* refusal = std::get_if<Refusal>(&outcome)) {
      (void)transport->write(refusalReply_(head, *refusal), Clock::now() + limits_.writeTime);
      return;
    }
    BufferedStream stream(std::move(std::get<std::string>(outcome)), socket, addresses);
    // With a limit of 1000, the request with served at 999 is the last, and the library is told to
    // close after it.
    const bool last = served + 1 == limits_.maxRequestsPerConnection;
    bool closed = false;
    const bool ok = process_request(stream, last, closed, [](httplib::Request&) {});
    // Sent before ok and closed are looked at, so a failed or final request still gets whatever
    // reply the library wrote.
    if (!transport->write(stream.output(), Clock::now() + limits_.writeTime)) return;
    if (!ok || closed) return;
  }
}

}  // namespace haulvane::server::http
