#include "http/engine.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <cctype>
#include <unordered_map>

#include "http/connection_table.h"

namespace haulvane::server::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The deadline of a connection's current operation. When it passes, the socket's operations
// are cancelled (not the socket closed), so that a 408 can still be sent on it.
class Deadline {
 public:
  Deadline(const asio::any_io_executor& executor, std::function<void()> cancel)
      : timer_(executor), cancel_(std::move(cancel)) {}

  void at(Clock::time_point when) {
    expired_ = false;
    if (!cancel_) return;  // a stream without time (answerBytes)
    timer_.expires_at(when);
    // A wait that is replaced or destroyed completes with an error and touches nothing.
    timer_.async_wait([this](const ErrorCode& error) {
      if (error) return;
      expired_ = true;
      cancel_();
    });
  }
  void after(std::chrono::milliseconds time) { at(Clock::now() + time); }

  // The error of an operation that ended: a cancellation by this deadline is a timeout.
  ErrorCode outcome(const ErrorCode& error) const {
    return error == asio::error::operation_aborted && expired_ ? ErrorCode(beast::error::timeout) : error;
  }

 private:
  asio::steady_timer timer_;
  std::function<void()> cancel_;
  bool expired_ = false;
};

template <class Stream>
void cancelLowest(Stream& stream) {
  if constexpr (requires { beast::get_lowest_layer(stream).cancel(); }) {
    ErrorCode ignored;
    beast::get_lowest_layer(stream).cancel(ignored);
  }
}

// Acknowledges what arrived at once instead of after the delayed-ACK timer: a client that sends
// a head and its body in two writes with Nagle's algorithm on holds the body back until the
// head is acknowledged. Linux turns quick acknowledgements off by itself, so this is renewed
// after each read.
template <class Stream>
void acknowledgeAtOnce(Stream& stream) {
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(beast::get_lowest_layer(stream))>, tcp::socket>) {
    const int yes = 1;
    ::setsockopt(beast::get_lowest_layer(stream).native_handle(), IPPROTO_TCP, TCP_QUICKACK, &yes, sizeof yes);
  }
}

// The head as far as it was read (the start line is known as soon as it was parsed).
Request headOf(const bhttp::request_parser<bhttp::string_body>& parser, const std::string& address) {
  Request head;
  head.remoteAddress = address;
  const auto& message = parser.get();
  head.method = std::string(message.method_string());
  head.target = std::string(message.target());
  for (const auto& field : message) {
    head.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return head;
}

// Why a head could not be read, as the refusal its client gets; nothing when the client went
// away (or was closed) and there is nobody to answer.
std::optional<Refusal> headRefusal(const ErrorCode& error) {
  if (error == beast::error::timeout) return Refusal{408, "the request was not received in time"};
  if (error.category() != bhttp::make_error_code(bhttp::error::end_of_stream).category()) return std::nullopt;
  switch (static_cast<bhttp::error>(error.value())) {
    case bhttp::error::end_of_stream:
    case bhttp::error::partial_message:
    case bhttp::error::need_more:
      return std::nullopt;
    case bhttp::error::header_limit: return Refusal{431, "the request head is too large"};
    case bhttp::error::body_limit: return Refusal{413, "the request body is too large"};
    case bhttp::error::bad_content_length:
    case bhttp::error::multiple_content_length:
      return Refusal{400, "the Content-Length of the request is invalid"};
    case bhttp::error::bad_transfer_encoding:
      return Refusal{400, "a request may have one chunked coding and no Content-Length with it"};
    case bhttp::error::bad_line_ending: return Refusal{400, "every line of a request head must end with CRLF"};
    case bhttp::error::bad_method:
    case bhttp::error::bad_target:
    case bhttp::error::bad_version:
      return Refusal{400, "the request line is malformed"};
    case bhttp::error::bad_field:
    case bhttp::error::bad_value:
      return Refusal{400, "a request header is malformed"};
    default: return Refusal{400, "the request could not be read"};
  }
}

std::optional<Refusal> bodyRefusal(const ErrorCode& error) {
  if (error == beast::error::timeout) return Refusal{408, "the request was not received in time"};
  if (error == bhttp::error::body_limit) return Refusal{413, "the request body is too large"};
  if (error.category() != bhttp::make_error_code(bhttp::error::end_of_stream).category() ||
      error == bhttp::error::end_of_stream || error == bhttp::error::partial_message) {
    return std::nullopt;
  }
  return Refusal{400, "a chunk of the request body is malformed"};
}

// Checks a head that Beast has read: what the engine does not serve is refused before any
// body is read.
std::optional<Refusal> checkHead(const bhttp::request_parser<bhttp::string_body>& parser, std::size_t maxBodyBytes,
                                 std::string& coding, bool& expectContinue) {
  const auto& message = parser.get();
  if (message.count(bhttp::field::transfer_encoding) > 0) {
    if (!parser.chunked() || message.count(bhttp::field::transfer_encoding) > 1 ||
        lower(trim(message[bhttp::field::transfer_encoding])) != "chunked") {
      return Refusal{501, "only the chunked transfer coding is supported"};
    }
  }
  if (const auto expect = message.find(bhttp::field::expect); expect != message.end()) {
    if (lower(trim(expect->value())) != "100-continue" || message.count(bhttp::field::expect) > 1) {
      return Refusal{417, "only \"Expect: 100-continue\" is supported"};
    }
    expectContinue = true;
  }
  if (message.count(bhttp::field::content_encoding) > 1) return Refusal{415, "only one content coding is supported"};
  coding = lower(trim(message[bhttp::field::content_encoding]));
  if (!coding.empty() && coding != "identity" && coding != "gzip" && coding != "x-gzip" && coding != "deflate") {
    if (coding.find(',') != std::string::npos) return Refusal{415, "only one content coding is supported"};
    return Refusal{415, "the content coding \"" + coding.substr(0, 40) + "\" is not supported"};
  }
  if (const auto length = parser.content_length(); length && *length > maxBodyBytes) {
    return Refusal{413, "the request body is too large"};
  }
  return std::nullopt;
}

bhttp::response<bhttp::string_body> replyOf(const Response& response, bool keepAlive) {
  bhttp::response<bhttp::string_body> reply;
  reply.version(11);
  reply.result(static_cast<unsigned>(response.status));
  for (const auto& [name, value] : response.headers) reply.insert(name, value);
  reply.body() = response.body;
  reply.keep_alive(keepAlive);
  reply.prepare_payload();
  return reply;
}

void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

std::size_t descriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<std::size_t>(limit.rlim_cur);
}

// Counts a request from its first byte to its reply.
class InFlight {
 public:
  explicit InFlight(std::atomic<int>& count) : count_(count) { ++count_; }
  ~InFlight() { --count_; }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  std::atomic<int>& count_;
};

}  // namespace

struct Engine::Impl {
  EngineLimits limits;
  EngineHandlers handlers;
  std::unique_ptr<asio::ssl::context> tls;  // outlives every connection (the io_context's frames)
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  ConnectionTable table;
  std::unordered_map<ConnectionTable::Id, std::function<void()>> closers;
  ConnectionTable::Id nextId = 1;
  std::atomic<bool> stopping = false;
  std::atomic<bool> serving = false;
  std::atomic<int> inFlight = 0;
  // Declared last, so it is joined first: handlers still running refer to connections' frames.
  asio::thread_pool pool;

  Impl(EngineLimits givenLimits, EngineHandlers givenHandlers)
      : limits(givenLimits),
        handlers(std::move(givenHandlers)),
        table(givenLimits.connectionsPerAddress, std::min(givenLimits.connections, connectionCap())),
        pool(std::max<std::size_t>(givenLimits.handlerThreads, 1)) {}

  // Leaves room for the database, the log and the files of a backup.
  static std::size_t connectionCap() {
    raiseDescriptorLimit();
    const std::size_t descriptors = descriptorLimit();
    return descriptors > 128 ? descriptors - 64 : 64;
  }

  // Runs `work` on a handler thread and resumes on the engine's thread with its result.
  template <class Work>
  asio::awaitable<std::invoke_result_t<Work>> onHandlerThread(Work work) {
    co_return co_await asio::co_spawn(
        pool, [&work]() -> asio::awaitable<std::invoke_result_t<Work>> { co_return work(); }, asio::use_awaitable);
  }

  // Removes a connection from the table when its coroutine ends, however it ends.
  class Registration {
   public:
    Registration(Impl& impl, ConnectionTable::Id id, std::function<void()> close) : impl_(impl), id_(id) {
      impl_.closers[id_] = std::move(close);
    }
    ~Registration() {
      impl_.closers.erase(id_);
      impl_.table.remove(id_);
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    Impl& impl_;
    ConnectionTable::Id id_;
  };

  asio::awaitable<void> acceptLoop() {
    while (!stopping) {
      auto [error, socket] = co_await acceptor.async_accept(kTuple);
      if (stopping || error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (error) {
        // Out of descriptors, or a connection reset before it was taken: try again shortly.
        asio::steady_timer pause(io, std::chrono::milliseconds(50));
        co_await pause.async_wait(kTuple);
        continue;
      }
      admit(std::move(socket));
    }
  }

  void admit(tcp::socket socket) {
    ErrorCode error;
    const auto remote = socket.remote_endpoint(error);
    if (error) return;
    auto address = remote.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
      address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    std::string text = address.to_string();
    socket.set_option(tcp::no_delay(true), error);
    const ConnectionTable::Id id = nextId++;
    const ConnectionTable::Admission admission = table.admit(id, text, Clock::now());
    if (admission.evicted) {
      if (const auto closer = closers.find(*admission.evicted); closer != closers.end()) {
        const std::function<void()> close = std::move(closer->second);
        closers.erase(closer);
        close();
      }
    }
    if (!admission.admitted) {
      socket.close(error);
      return;
    }
    if (tls) {
      asio::co_spawn(io, tlsConnection(std::move(socket), id, std::move(text)), asio::detached);
    } else {
      asio::co_spawn(io, plainConnection(std::move(socket), id, std::move(text)), asio::detached);
    }
  }

  asio::awaitable<void> plainConnection(tcp::socket socket, ConnectionTable::Id id, std::string address) {
    const Registration registration(*this, id, [&socket] {
      ErrorCode ignored;
      socket.close(ignored);
    });
    try {
      Deadline deadline(socket.get_executor(), [&socket] { cancelLowest(socket); });
      co_await serveRequests(socket, deadline, id, address);
      ErrorCode ignored;
      socket.shutdown(tcp::socket::shutdown_send, ignored);
    } catch (const std::exception&) {
      // A connection's failure ends that connection only.
    }
  }

  asio::awaitable<void> tlsConnection(tcp::socket socket, ConnectionTable::Id id, std::string address) {
    beast::ssl_stream<tcp::socket> stream(std::move(socket), *tls);
    const Registration registration(*this, id, [&stream] {
      ErrorCode ignored;
      beast::get_lowest_layer(stream).close(ignored);
    });
    try {
      Deadline deadline(stream.get_executor(), [&stream] { cancelLowest(stream); });
      deadline.after(limits.handshakeTime);
      auto [handshake] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
      if (handshake) co_return;
      co_await serveRequests(stream, deadline, id, address);
      // A close_notify when it can go out at once; a peer that is gone is not waited for.
      deadline.after(std::chrono::milliseconds(1000));
      (void)co_await stream.async_shutdown(kTuple);
    } catch (const std::exception&) {
    }
  }

  template <class Stream>
  asio::awaitable<void> serveRequests(Stream& stream, Deadline& deadline, ConnectionTable::Id id,
                                      const std::string& address) {
    beast::flat_buffer buffer;
    for (std::size_t served = 0; served < limits.maxRequestsPerConnection && !stopping; ++served) {
      const Clock::time_point waitStart = Clock::now();
      table.setIdle(id, true, waitStart);
      Clock::time_point headDeadline = waitStart + limits.headTime;
      if (buffer.size() == 0) {
        deadline.at(waitStart + (served == 0 ? limits.headTime : limits.keepAliveIdle));
        auto [error, got] = co_await stream.async_read_some(buffer.prepare(16 * 1024), kTuple);
        if (error) co_return;
        buffer.commit(got);
        acknowledgeAtOnce(stream);
        if (served > 0) headDeadline = Clock::now() + limits.headTime;
      }
      table.setIdle(id, false, Clock::now());
      const InFlight counted(inFlight);
      const bool last = served + 1 == limits.maxRequestsPerConnection;
      if (!co_await serveOne(stream, deadline, buffer, address, headDeadline, last)) co_return;
    }
  }

  // Reads and answers one request; false when the connection is to be closed after it.
  template <class Stream>
  asio::awaitable<bool> serveOne(Stream& stream, Deadline& deadline, beast::flat_buffer& buffer,
                                 const std::string& address, Clock::time_point headDeadline, bool last) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.maxHeadBytes));
    parser.body_limit(limits.maxBodyBytes);
    deadline.at(headDeadline);
    auto [headError, headBytes] = co_await bhttp::async_read_header(stream, buffer, parser, kTuple);
    const Clock::time_point headEnd = Clock::now();
    if (headError) {
      const std::optional<Refusal> refusal = headRefusal(deadline.outcome(headError));
      if (refusal) co_await refuse(stream, deadline, headOf(parser, address), *refusal);
      co_return false;
    }
    acknowledgeAtOnce(stream);
    Request request = headOf(parser, address);
    std::string coding;
    bool expectContinue = false;
    if (auto refusal = checkHead(parser, limits.maxBodyBytes, coding, expectContinue)) {
      co_await refuse(stream, deadline, request, *refusal);
      co_return false;
    }

    // A body that may be large is read only for a request that may send one (a valid token):
    // nobody can make the server hold megabytes without signing in.
    const auto length = parser.content_length();
    const bool mayBeLarge = parser.chunked() || (length && *length > limits.anonymousBodyBytes);
    if (mayBeLarge) {
      std::optional<Refusal> refusal;
      if (handlers.admitLargeBody) {
        refusal = co_await onHandlerThread([&] { return handlers.admitLargeBody(request); });
      }
      if (refusal) {
        co_await refuse(stream, deadline, request, *refusal);
        co_return false;
      }
    }
    if (parser.chunked() && !mayBeLarge) parser.body_limit(limits.anonymousBodyBytes);
    if (expectContinue && !parser.is_done()) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      deadline.after(limits.writeTime);
      auto [error, written] = co_await asio::async_write(stream, asio::buffer(kContinue), kTuple);
      if (error) co_return false;
    }

    const Clock::time_point bodyStart = Clock::now();
    std::size_t received = 0;
    while (!parser.is_done()) {
      const auto byRate = bodyStart + limits.bodyGrace +
                          std::chrono::milliseconds(received * 1000 / std::max<std::size_t>(limits.minBodyBytesPerSecond, 1));
      deadline.at(std::min(byRate, headEnd + limits.requestTime));
      auto [error, got] = co_await bhttp::async_read_some(stream, buffer, parser, kTuple);
      if (error) {
        if (const std::optional<Refusal> refusal = bodyRefusal(error)) co_await refuse(stream, deadline, request, *refusal);
        co_return false;
      }
      received += got;
      acknowledgeAtOnce(stream);
    }

    request.body = std::move(parser.get().body());
    if (!coding.empty() && coding != "identity" && !request.body.empty()) {
      auto decoded = decodeBody(request.body, coding, limits.maxDecodedBytes);
      if (auto* refusal = std::get_if<Refusal>(&decoded)) {
        co_await refuse(stream, deadline, request, *refusal);
        co_return false;
      }
      request.body = std::move(std::get<std::string>(decoded));
    }
    const bool keepAlive = parser.get().keep_alive() && !last && !stopping;

    Response response;
    try {
      response = co_await onHandlerThread([&] { return handlers.respond(request); });
    } catch (const std::exception& error) {
      // bad_alloc included: the request fails, the server goes on.
      response = handlers.refuse(request, Refusal{500, std::string("internal error: ") + error.what()});
    }
    // The body is not needed any more; a large one goes back to the system before the reply.
    std::string().swap(request.body);
    const double millis = std::chrono::duration<double, std::milli>(Clock::now() - headEnd).count();
    const bool written = co_await write(stream, deadline, response, keepAlive);
    handlers.log(request, response, millis);
    co_return written && keepAlive;
  }

  template <class Stream>
  asio::awaitable<bool> write(Stream& stream, Deadline& deadline, const Response& response, bool keepAlive) {
    auto reply = replyOf(response, keepAlive);
    deadline.after(limits.writeTime);
    auto [error, written] = co_await bhttp::async_write(stream, reply, kTuple);
    co_return !error;
  }

  // Answers a refused request and closes its connection. What the client still sends is read
  // and dropped for a moment first (a little of it at most), so that closing with unread bytes
  // does not reset the connection before the client has read the reply.
  template <class Stream>
  asio::awaitable<void> refuse(Stream& stream, Deadline& deadline, const Request& head, const Refusal& refusal) {
    const Response response = handlers.refuse(head, refusal);
    const bool written = co_await write(stream, deadline, response, false);
    handlers.log(head, response, std::nullopt);
    if (!written) co_return;
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(beast::get_lowest_layer(stream))>, tcp::socket>) {
      auto& socket = beast::get_lowest_layer(stream);
      ErrorCode ignored;
      if constexpr (std::is_same_v<Stream, tcp::socket>) socket.shutdown(tcp::socket::shutdown_send, ignored);
      deadline.after(std::chrono::milliseconds(1000));
      char sink[16 * 1024];
      for (std::size_t drained = 0; drained < 256 * 1024;) {
        auto [error, got] = co_await socket.async_read_some(asio::buffer(sink), kTuple);
        if (error) break;
        drained += got;
      }
    }
  }

  void closeAll() {
    ErrorCode ignored;
    acceptor.close(ignored);
    auto all = std::move(closers);
    closers.clear();
    for (auto& [id, close] : all) close();
  }
};

Engine::Engine(EngineLimits limits, EngineHandlers handlers)
    : impl_(std::make_unique<Impl>(limits, std::move(handlers))) {}

Engine::~Engine() {
  stop();
  impl_->pool.join();
}

Result<int> Engine::bind(const std::string& host, int port, ssl_ctx_st* tls) {
  Impl& impl = *impl_;
  if (tls != nullptr) {
    // asio's context frees its handle; it gets a reference of its own.
    SSL_CTX_up_ref(tls);
    impl.tls = std::make_unique<asio::ssl::context>(tls);
  }
  ErrorCode error;
  asio::ip::address address = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, error);
  if (error) {
    tcp::resolver resolver(impl.io);
    const auto found = resolver.resolve(host, std::to_string(port), error);
    if (error || found.empty()) return internalError("cannot listen on " + host + ": the address is unknown");
    address = found.begin()->endpoint().address();
  }
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  const auto failed = [&](const std::string& what) {
    ErrorCode ignored;
    impl.acceptor.close(ignored);
    return internalError("cannot listen on " + host + ":" + std::to_string(port) + " (" + what + ")");
  };
  impl.acceptor.open(endpoint.protocol(), error);
  if (error) return failed(error.message());
  // SO_REUSEADDR only: a restarted server may take its port back at once, but a second server
  // must not share the port with a running one and split the clients between two data folders.
  impl.acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  impl.acceptor.bind(endpoint, error);
  if (error) return failed(error.message() + "; is another server running there?");
  impl.acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return failed(error.message());
  return static_cast<int>(impl.acceptor.local_endpoint().port());
}

bool Engine::run() {
  Impl& impl = *impl_;
  if (!impl.acceptor.is_open()) return false;
  asio::co_spawn(impl.io, impl.acceptLoop(), asio::detached);
  impl.serving = true;
  impl.io.run();
  impl.serving = false;
  return impl.stopping;
}

void Engine::stop() {
  Impl& impl = *impl_;
  if (impl.stopping.exchange(true)) return;
  asio::post(impl.io, [&impl] { impl.closeAll(); });
}

bool Engine::running() const { return impl_->serving && !impl_->stopping; }

bool Engine::idle() const { return impl_->inFlight.load() == 0; }

std::string Engine::answerBytes(std::string_view received, const std::string& remoteAddress) {
  Impl& impl = *impl_;
  asio::io_context io{1};
  beast::test::stream server(io);
  beast::test::stream client(io);
  server.connect(client);
  server.append(received);
  client.close();  // the server reads the bytes, then the end of the stream
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        try {
          beast::flat_buffer buffer;
          Deadline deadline(server.get_executor(), {});
          for (std::size_t served = 0; served < impl.limits.maxRequestsPerConnection; ++served) {
            const InFlight counted(impl.inFlight);
            if (!co_await impl.serveOne(server, deadline, buffer, remoteAddress,
                                        Clock::now() + impl.limits.headTime, false)) {
              break;
            }
          }
        } catch (const std::exception&) {
        }
      },
      asio::detached);
  io.run();
  return std::string(client.str());
}

}  // namespace haulvane::server::http
