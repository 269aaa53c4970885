// The real haulvane-server process, plain and TLS, under the attacks a device on the office
// network can make: replies amplified by Range, headers smuggled with bare LF, hundreds of
// slow, idle and half-open connections from one address or several, and large bodies sent
// without signing in. An ordinary client must stay served throughout, and the server small.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "auth/tokens.h"
#include "commands.h"
#include "services.h"
#include "temp_folder.h"

namespace haulvane::server {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kCommit = "/v1/projects/p/databases/(default)/documents:commit";
const std::string kRoot = "projects/p/databases/(default)/documents";

// One connection of a client of this test, from a chosen loopback address, plain or TLS.
class Connection {
 public:
  Connection(int port, const std::string& from, SSL_CTX* tls, bool handshake = true) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    (void)::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    connected_ = true;
    if (tls != nullptr && handshake) {
      ssl_ = SSL_new(tls);
      SSL_set_fd(ssl_, socket_);
      connected_ = SSL_connect(ssl_) == 1;
    }
  }
  ~Connection() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    ::close(socket_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return connected_; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const long put = ssl_ != nullptr ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                                       : ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (put <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
  }

  // Everything the server sends until it closes the connection or `timeout` passes, or until
  // one whole reply (by its Content-Length) has arrived.
  std::string reply(std::chrono::milliseconds timeout = 20s) {
    std::string received;
    const auto end = Clock::now() + timeout;
    char chunk[65536];
    for (;;) {
      if (const std::size_t head = received.find("\r\n\r\n"); head != std::string::npos) {
        if (received.starts_with("HTTP/1.1 100")) {
          received.erase(0, head + 4);
          continue;
        }
        const std::size_t at = received.find("Content-Length: ");
        if (at != std::string::npos && at < head &&
            received.size() >= head + 4 + std::stoul(received.substr(at + 16))) {
          return received;
        }
      }
      if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        pollfd entry{socket_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return received;
      }
      const long got = ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk) : ::recv(socket_, chunk, sizeof chunk, 0);
      if (got <= 0) return received;
      received.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Whether the server closes this connection within `timeout` (what it sends before, such as
  // a TLS session ticket, is read and dropped).
  bool closedByServer(std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    char chunk[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      pollfd entry{socket_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
      if (::recv(socket_, chunk, sizeof chunk, 0) <= 0) return true;
    }
  }

 private:
  int socket_ = -1;
  SSL* ssl_ = nullptr;
  bool connected_ = false;
};

int statusOf(const std::string& reply) {
  return reply.starts_with("HTTP/1.1 ") && reply.size() >= 12 ? std::stoi(reply.substr(9, 3)) : 0;
}

// The peak resident memory of process `pid`, in MiB.
long peakMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6)) / 1024;
  }
  return -1;
}

class AttackTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // A TLS write to a connection the server closed must fail, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    const std::filesystem::path data = folder_ / "data";
    if (tls()) {
      ASSERT_EQ(runCommandLine({"init-tls", "--name", "127.0.0.1", "--data-dir", data.string()}), 0);
    }
    {
      auto services = openServices(data);
      ASSERT_TRUE(services) << services.error().message;
      token_ = services->tokens->startSession({"u1", "c1"}, auth::nowSeconds()).idToken;
    }
    start(data);
    if (tls()) {
      context_ = SSL_CTX_new(TLS_client_method());
      SSL_CTX_set_verify(context_, SSL_VERIFY_NONE, nullptr);
    }
  }

  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (context_ != nullptr) SSL_CTX_free(context_);
  }

  bool tls() const { return GetParam(); }

  // Starts the server binary on a free port and waits for it to say where it listens.
  void start(const std::filesystem::path& data) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      // The server ends with this test process, however that ends.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(out[1], STDOUT_FILENO);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDERR_FILENO);
      ::execl(HAULVANE_SERVER_BINARY, HAULVANE_SERVER_BINARY, "serve", "--listen", "127.0.0.1:0", "--data-dir",
              data.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string printed;
    char chunk[512];
    while (printed.find('\n') == std::string::npos) {
      const ssize_t got = ::read(out[0], chunk, sizeof chunk);
      ASSERT_GT(got, 0) << "the server ended before listening";
      printed.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    const std::size_t colon = printed.find(':', printed.find("127.0.0.1"));
    ASSERT_NE(colon, std::string::npos) << printed;
    port_ = std::stoi(printed.substr(colon + 1));
  }

  std::unique_ptr<Connection> connect(const std::string& from = "127.0.0.1", bool handshake = true) const {
    return std::make_unique<Connection>(port_, from, context_, handshake);
  }

  std::string post(const std::string& target, const std::string& body, const std::string& extra = "",
                   bool signedIn = true) const {
    return "POST " + target + " HTTP/1.1\r\nHost: x\r\n" +
           (signedIn ? "Authorization: Bearer " + token_ + "\r\n" : std::string()) +
           "Content-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
  }

  std::string commitBody(const std::string& id) const {
    return R"({"writes":[{"update":{"name":")" + kRoot + "/HAULVANE/c1/T/" + id +
           R"(","fields":{"n":{"integerValue":"1"}}}}]})";
  }

  // One ordinary commit on a new connection from 127.0.0.1: its time, or nothing when it failed.
  std::optional<double> ordinaryCommit(int i) const {
    const auto begin = Clock::now();
    auto connection = connect();
    if (!connection->connected() || !connection->send(post(kCommit, commitBody("o" + std::to_string(i))))) {
      return std::nullopt;
    }
    if (statusOf(connection->reply(10s)) != 200) return std::nullopt;
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  }

  // The median time of `count` ordinary commits; nothing when any of them failed.
  std::optional<double> ordinaryMedian(int count, int first) const {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
      const auto time = ordinaryCommit(first + i);
      if (!time) return std::nullopt;
      times.push_back(*time);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  }

  testing::TempFolder folder_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
  SSL_CTX* context_ = nullptr;
};

TEST_P(AttackTest, NoReplyIsAmplifiedAndNoHeaderIsSmuggled) {
  // 2,720 ranges over a 1 MB body that the store refuses: the error is small and whole.
  std::string ranges = "Range: bytes=0-";
  for (int i = 0; i < 2720; ++i) ranges += ",0-";
  ranges += "\r\n";
  const std::string big = "[\"" + std::string(1 << 20, 'x');
  for (const bool signedIn : {true, false}) {
    auto connection = connect();
    // Without a token the reply comes after the head, and the body is never read.
    const std::string request = post(kCommit, big, ranges, signedIn);
    ASSERT_TRUE(connection->send(signedIn ? request : request.substr(0, request.size() - big.size())));
    const std::string reply = connection->reply();
    EXPECT_EQ(statusOf(reply), signedIn ? 400 : 401) << reply.substr(0, 300);
    EXPECT_LT(reply.size(), 2048u) << "signed in: " << signedIn;
    EXPECT_EQ(reply.find("Content-Range"), std::string::npos);
  }

  // A bare LF cannot hide a header from the engine: there is one parser, and it refuses it.
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const std::string gzipTail = "Content-Length: 5\r\n\r\nhello";
  const std::vector<Case> cases{
      {"a coding hidden behind a bare LF", "POST " + kCommit + " HTTP/1.1\r\nHost: x\r\nX-Note: a\nContent-Encoding: gzip\r\n" + gzipTail, 400},
      {"a request line ending in a bare LF", "POST " + kCommit + " HTTP/1.1\nHost: x\r\n" + gzipTail, 400},
      {"a transfer coding before chunked", "POST " + kCommit + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
      {"an expectation other than 100-continue", "POST " + kCommit + " HTTP/1.1\r\nHost: x\r\nExpect: 200-ok\r\n" + gzipTail, 417},
      {"chunked and a length", "POST " + kCommit + " HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    auto connection = connect();
    ASSERT_TRUE(connection->send(c.request)) << c.what;
    const std::string reply = connection->reply();
    EXPECT_EQ(statusOf(reply), c.status) << c.what << ": " << reply;
    const auto body = nlohmann::json::parse(reply.substr(reply.find("\r\n\r\n") + 4), nullptr, false);
    EXPECT_EQ(body["error"]["code"], c.status) << c.what;
  }

  // Obsolete line folding is read as a space, and 100-continue is honoured.
  auto connection = connect();
  ASSERT_TRUE(connection->send(post(kCommit, commitBody("folded"), "X-Folded: a\r\n b\r\nExpect: 100-continue\r\n")));
  EXPECT_EQ(statusOf(connection->reply()), 200);
}

// Four hundred hostile connections, from one address or spread over eight: a quarter drip a
// head a byte at a time, a quarter send a head and drip its body, a quarter sit idle, and a
// quarter connect without ever starting TLS (plain: without sending anything).
TEST_P(AttackTest, SlowIdleAndHalfOpenConnectionsDoNotHoldUpAnOrdinaryClient) {
  const auto unloaded = ordinaryMedian(15, 0);
  ASSERT_TRUE(unloaded) << "an ordinary request failed before the attack";
  for (const bool oneAddress : {true, false}) {
    std::vector<std::unique_ptr<Connection>> held;
    std::vector<Connection*> dripping;
    for (int i = 0; i < 400; ++i) {
      const std::string from = oneAddress ? "127.0.0.2" : "127.0.1." + std::to_string(1 + i % 8);
      const int kind = i % 4;
      auto connection = connect(from, kind != 3);
      if (!connection->connected()) continue;  // refused: this address has its share already
      if (kind == 1) {
        const std::string whole = post(kCommit, std::string(1000, ' '));
        (void)connection->send(whole.substr(0, whole.size() - 1000));
      }
      if (kind <= 1) dripping.push_back(connection.get());
      held.push_back(std::move(connection));
    }
    std::atomic<bool> going = true;
    std::thread dripper([&] {
      while (going) {
        for (Connection* connection : dripping) (void)connection->send(" ");
        for (int i = 0; going && i < 20; ++i) std::this_thread::sleep_for(100ms);
      }
    });
    std::this_thread::sleep_for(300ms);
    const auto loaded = ordinaryMedian(15, oneAddress ? 100 : 200);
    going = false;
    dripper.join();
    ASSERT_TRUE(loaded) << "an ordinary request failed under attack from "
                        << (oneAddress ? "one address" : "several addresses");
    EXPECT_LE(*loaded, 3 * *unloaded + 2.0)
        << "median " << *loaded << " ms under attack against " << *unloaded << " ms";
  }
}

TEST_P(AttackTest, LargeBodiesWithoutATokenAreNeverRead) {
  // Eight clients at once announce and send 16 MB each without signing in.
  const std::string body(16 << 20, '[');
  std::vector<int> statuses(8);
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&, i] {
      auto connection = connect();
      (void)connection->send(post(kCommit, body, "", false));
      statuses[i] = statusOf(connection->reply());
    });
  }
  for (std::thread& client : clients) client.join();
  for (const int status : statuses) EXPECT_TRUE(status == 401 || status == 0) << status;
  EXPECT_LT(peakMiB(pid_), 300);

  // Signed in, a body of millions of values is refused before it is parsed.
  std::string values = "[";
  values.reserve(12 << 20);
  for (int i = 0; i < 4'000'000; ++i) values += "0,";
  values += "0]";
  auto connection = connect();
  ASSERT_TRUE(connection->send(post(kCommit, values)));
  EXPECT_EQ(statusOf(connection->reply()), 413);
  EXPECT_LT(peakMiB(pid_), 300);
  // Still serving.
  EXPECT_TRUE(ordinaryCommit(0));
}

TEST_P(AttackTest, OneAddressKeepsOnlyItsShareOfConnections) {
  // An address at its limit of idle connections: a new one takes the place of the oldest.
  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < 64; ++i) {
    idle.push_back(connect("127.0.0.3"));
    ASSERT_TRUE(idle.back()->connected());
    std::this_thread::sleep_for(2ms);
  }
  auto newest = connect("127.0.0.3");
  ASSERT_TRUE(newest->connected());
  EXPECT_TRUE(idle.front()->closedByServer(5s));
  EXPECT_FALSE(idle.back()->closedByServer(200ms));
  // Other addresses are untouched.
  EXPECT_TRUE(ordinaryCommit(1));
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, AttackTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

}  // namespace
}  // namespace haulvane::server
