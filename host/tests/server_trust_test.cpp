// The office server as the application reaches it: the test of an office code, the door the
// document talks through, and a change of server taking effect at once. Against real
// haulvane-server processes serving HTTPS, each with a self-signed certificate of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "server_trust.h"
#include "temp_folder.h"

namespace haulvane::host {
namespace {

using namespace std::chrono_literals;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs this thread's main context, where the host's side works, until `ready` or `limit`.
bool runUntil(const std::function<bool()>& ready, std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Wakes the loop now and then, so that `ready` is looked at even when nothing else happens.
  const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!ready() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return ready();
}

// What `ask` answers, with the main context running meanwhile.
nlohmann::json answerOf(const std::function<void(JsonAnswer)>& ask) {
  std::optional<nlohmann::json> answer;
  ask([&answer](const nlohmann::json& value) { answer = value; });
  EXPECT_TRUE(runUntil([&] { return answer.has_value(); })) << "no answer";
  return answer.value_or(nlohmann::json());
}

// `work` (which blocks) on another thread, with this thread's main context running meanwhile.
template <class Work>
auto whileHostRuns(Work work) -> decltype(work()) {
  auto result = std::async(std::launch::async, std::move(work));
  runUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 60s);
  return result.get();
}

// A connection of the document's kind: plain HTTP to a port of this computer.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends `request` and reads the answer: until the connection ends, or until one whole answer
  // with a Content-Length is in. Empty when nothing came back.
  std::string exchange(const std::string& request) {
    if (!connected_) return {};
    return whileHostRuns([this, request] {
      if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return std::string();
      std::string reply;
      char chunk[4096];
      while (!complete(reply)) {
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        reply.append(chunk, static_cast<std::size_t>(got));
      }
      return reply;
    });
  }

 private:
  static bool complete(const std::string& reply) {
    static const std::regex length("\r\n[Cc]ontent-[Ll]ength: *([0-9]+)\r\n");
    const std::size_t headEnd = reply.find("\r\n\r\n");
    std::smatch found;
    const std::string head = reply.substr(0, headEnd);
    return headEnd != std::string::npos && std::regex_search(head, found, length) &&
           reply.size() >= headEnd + 4 + std::stoul(found[1]);
  }

  int fd_;
  bool connected_ = false;
};

std::string get(std::uint16_t port) {
  return Client(port).exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

bool answersAsHaulvaneServer(const std::string& reply) {
  return reply.starts_with("HTTP/1.1 200") && reply.find("\"haulvane-server") != std::string::npos;
}

// The port of an http://127.0.0.1:PORT address.
std::uint16_t portOf(const nlohmann::json& url) {
  const std::string text = url.get<std::string>();
  EXPECT_TRUE(text.starts_with("http://127.0.0.1:")) << text;
  return static_cast<std::uint16_t>(std::stoi(text.substr(text.rfind(':') + 1)));
}

// A haulvane-server with a certificate of its own, serving HTTPS on a free loopback port.
class OfficeServer {
 public:
  explicit OfficeServer(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder);
    const std::string data = (folder / "data").string();
    gint status = 0;
    const gchar* init[] = {HAULVANE_SERVER_BINARY, "init-tls", "--name", "127.0.0.1", "--data-dir", data.c_str(), nullptr};
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(init), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                      nullptr, &status, nullptr) ||
        !g_spawn_check_wait_status(status, nullptr)) {
      throw std::runtime_error("init-tls failed");
    }
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    g_subprocess_launcher_set_stdout_file_path(launcher, (folder / "out.log").c_str());
    g_subprocess_launcher_set_stderr_file_path(launcher, (folder / "requests.log").c_str());
    process_ = g_subprocess_launcher_spawn(launcher, nullptr, HAULVANE_SERVER_BINARY, "serve", "--listen", "127.0.0.1:0",
                                           "--data-dir", data.c_str(), nullptr);
    g_object_unref(launcher);
    if (!process_) throw std::runtime_error("haulvane-server did not start");
    // It prints its office code once it listens.
    const std::regex printed("office code: (\\S+)");
    std::smatch found;
    for (auto waited = 0ms; waited < 30s; waited += 20ms) {
      const std::string out = readFile(folder / "out.log");
      if (std::regex_search(out, found, printed)) {
        const office_code::Decoded decoded = office_code::decode(found[1].str());
        if (!decoded.code) throw std::runtime_error("unreadable office code " + found[1].str());
        code_ = *decoded.code;
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("haulvane-server printed no office code: " + readFile(folder / "requests.log"));
  }
  ~OfficeServer() {
    g_subprocess_send_signal(process_, SIGTERM);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }
  OfficeServer(const OfficeServer&) = delete;
  OfficeServer& operator=(const OfficeServer&) = delete;

  const office_code::OfficeCode& code() const { return code_; }
  // The request lines of its log (one per request it answered).
  std::vector<std::string> requests() const {
    static const std::regex request("\\b(GET|POST|OPTIONS|PUT|DELETE|HEAD)\\b");
    std::vector<std::string> lines;
    std::istringstream log(readFile(folder_ / "requests.log"));
    for (std::string line; std::getline(log, line);) {
      if (std::regex_search(line, request)) lines.push_back(line);
    }
    return lines;
  }

 private:
  std::filesystem::path folder_;
  GSubprocess* process_ = nullptr;
  office_code::OfficeCode code_;
};

// The number of requests `server` has logged once it has logged `count` (it logs a request
// after answering it), or after ten seconds.
std::size_t requestsLogged(const OfficeServer& server, std::size_t count) {
  for (auto waited = 0ms; server.requests().size() < count && waited < 10s; waited += 20ms) {
    std::this_thread::sleep_for(20ms);
  }
  return server.requests().size();
}

// The office code for `host`:`port` naming the certificate of `server`.
std::string codeFor(const OfficeServer& server, std::uint16_t port) {
  office_code::OfficeCode code = server.code();
  code.port = port;
  return office_code::encode(code);
}

// A loopback port where nothing listens (it was free a moment ago).
std::uint16_t unusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

class OfficeServerTest : public ::testing::Test {
 protected:
  testing::TempFolder folder;
  OfficeServer a{folder / "a"};
  OfficeServer b{folder / "b"};
  const std::filesystem::path choiceFile = folder / "config" / "server.json";
};

TEST_F(OfficeServerTest, ATestChecksTheServerAndLeavesNothingOpen) {
  ServerTrust trust(choiceFile);
  trust.start();
  struct Case {
    const char* what;
    std::string entry;
    const char* reason;  // nullptr: accepted
    const char* says;
  };
  const Case cases[] = {
      {"the server's own code", office_code::encode(a.code()), nullptr, ""},
      {"an address where another certificate answers", codeFor(a, b.code().port), "mismatch",
       kCertificateMismatchMessage},
      {"an address where nothing answers", codeFor(a, unusedPort()), "unreachable", "cannot be reached"},
  };
  for (const Case& c : cases) {
    const nlohmann::json answer = answerOf([&](JsonAnswer done) { trust.test(c.entry, std::move(done)); });
    if (!c.reason) {
      EXPECT_EQ(answer["ok"], true) << c.what << ": " << answer;
      EXPECT_EQ(answer["baseUrl"], "https://127.0.0.1:" + std::to_string(a.code().port)) << c.what;
      EXPECT_TRUE(answer["server"]["service"].get<std::string>().starts_with("haulvane")) << c.what << ": " << answer;
    } else {
      EXPECT_EQ(answer["ok"], false) << c.what << ": " << answer;
      EXPECT_EQ(answer["reason"], c.reason) << c.what;
      EXPECT_NE(answer["message"].get<std::string>().find(c.says), std::string::npos) << c.what << ": " << answer;
    }
  }
  // The server with the other certificate was never asked anything.
  EXPECT_EQ(b.requests(), std::vector<std::string>{});
  // Nothing was saved, and the document still goes to the built-in server.
  const nlohmann::json state = answerOf([&](JsonAnswer done) { trust.current(std::move(done)); });
  EXPECT_EQ(state["trust"], "default") << state;
  EXPECT_EQ(state["serviceUrl"], nullptr) << state;
  EXPECT_FALSE(std::filesystem::exists(choiceFile));
}

TEST_F(OfficeServerTest, TheSavedCodeAloneIsReachedAndAnotherChoiceTakesEffectAtOnce) {
  auto trust = std::make_unique<ServerTrust>(choiceFile);
  trust->start();
  const auto save = [&](std::optional<std::string> entry) {
    const nlohmann::json saved = answerOf([&](JsonAnswer done) { trust->save(entry, std::move(done)); });
    EXPECT_EQ(saved["ok"], true) << saved;
    return answerOf([&](JsonAnswer done) { trust->current(std::move(done)); });
  };

  // The saved code: the document's door leads to that server.
  nlohmann::json state = save(office_code::encode(a.code()));
  EXPECT_EQ(state["trust"], "trusted") << state;
  EXPECT_EQ(state["baseUrl"], "https://127.0.0.1:" + std::to_string(a.code().port));
  const std::uint16_t first = portOf(state["serviceUrl"]);
  EXPECT_TRUE(answersAsHaulvaneServer(get(first)));
  Client open(first);
  EXPECT_TRUE(answersAsHaulvaneServer(open.exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
  EXPECT_EQ(requestsLogged(a, 2), 2u);

  // A code whose address answers with another certificate: the old door is closed, the
  // connection open through it included, and the new one lets nothing through.
  state = save(codeFor(a, b.code().port));
  EXPECT_EQ(state["trust"], "mismatch") << state;
  EXPECT_EQ(state["message"], kCertificateMismatchMessage);
  const std::uint16_t second = portOf(state["serviceUrl"]);
  EXPECT_NE(second, first);
  // The next request on it reaches nobody (the first server's log, further down, says so).
  EXPECT_EQ(open.exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), "");
  EXPECT_EQ(get(first), "");
  EXPECT_EQ(get(second), "");
  EXPECT_EQ(b.requests(), std::vector<std::string>{});

  // That server's own code: the document reaches it.
  state = save(office_code::encode(b.code()));
  EXPECT_EQ(state["trust"], "trusted") << state;
  const std::uint16_t third = portOf(state["serviceUrl"]);
  EXPECT_TRUE(answersAsHaulvaneServer(get(third)));
  EXPECT_EQ(requestsLogged(b, 1), 1u);
  // By now a request that went to the first server after the switch would be in its log.
  EXPECT_EQ(a.requests().size(), 2u) << "nothing more went to the first server";

  // The next start of the application finds the saved code and opens its door again.
  trust.reset();
  EXPECT_EQ(get(third), "");
  trust = std::make_unique<ServerTrust>(choiceFile);
  trust->start();
  state = answerOf([&](JsonAnswer done) { trust->current(std::move(done)); });
  EXPECT_EQ(state["trust"], "trusted") << state;
  EXPECT_EQ(state["entry"], office_code::encode(b.code()));
  EXPECT_TRUE(answersAsHaulvaneServer(get(portOf(state["serviceUrl"]))));

  // Back to the built-in server: no door is left.
  const std::uint16_t last = portOf(state["serviceUrl"]);
  state = save(std::nullopt);
  EXPECT_EQ(state["trust"], "default") << state;
  EXPECT_EQ(state["serviceUrl"], nullptr);
  EXPECT_EQ(get(last), "");
}

}  // namespace
}  // namespace haulvane::host
