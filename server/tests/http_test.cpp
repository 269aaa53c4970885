// The HTTP face of the server, on a real listener: bad input answered with clear JSON errors
// and nothing stored, CORS only for configured origins, a request log without secrets, and
// clients served side by side.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <sstream>
#include <variant>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include <iostream>
#include <sstream>

#include "auth/identity_api.h"
#include "auth/signing_key.h"
#include "commands.h"
#include "http/http_server.h"
#include "http/json_body.h"
#include "http/body_coding.h"
#include "services.h"
#include "store_files.h"
#include "temp_folder.h"

namespace haulvane::server::http {
namespace {

using nlohmann::json;

// The documents' URL path. The next constant is the same place as a document name inside a request
// body, without the leading "/v1/".
const std::string kDocuments = "/v1/projects/haulvane-local/databases/(default)/documents";
const std::string kRoot = "projects/haulvane-local/databases/(default)/documents";

// Runs a real server on its own thread for each test, with helpers for both an HTTP client and
// bare sockets. Tests can also reach the services directly, past HTTP, to prepare accounts or mint
// tokens.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto services = openServices(folder_ / "data");
    ASSERT_TRUE(services) << services.error().message;
    services_ = std::move(*services);
    ServerConfig config;
    // Port 0 lets the system pick a free port, which bind() then returns. Tests running side by
    // side do not collide.
    config.port = 0;
    // 256 KiB is small enough for a test to exceed cheaply; the cases below send 300,000 bytes for
    // that.
    config.maxBodyBytes = 256 * 1024;
    config.allowedOrigins.push_back("http://127.0.0.1:5173");
    // The server may call this from several threads at once, hence the lock. Tests read the log
    // after they have stopped the server and joined its thread.
    config.log = [this](const std::string& line) {
      const std::lock_guard lock(logMutex_);
      log_ += line + "\n";
    };
    server_ = std::make_unique<HttpServer>(*services_.documents, *services_.accounts,
                                           *services_.tokens, config);
    // Binding happens here and not on the server's thread, so the port is known, and a failure
    // ends the set-up, before anything tries to connect.
    auto port = server_->bind();
    ASSERT_TRUE(port) << port.error().message;
    port_ = *port;
    // run() keeps its thread until the server is stopped. Waiting for running() makes sure that no
    // test sends a request, or stops the server, before it has started.
    thread_ = std::thread([this] { server_->run(); });
    while (!server_->running()) std::this_thread::yield();
  }

  // Some tests have already stopped the server and joined the thread to read the log. The stop is
  // then a second one, and joinable() keeps the thread from being joined twice.
  void TearDown() override {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  // Each call makes a new client and so a new connection; nothing is kept alive between two
  // requests of a test.
  httplib::Client client() const { return httplib::Client("127.0.0.1", port_); }

  // An ID token of `company`, as the client holds after signing in.
  std::string idToken(const std::string& company = "c1", const std::string& user = "u1") const {
    // Minted by the server's own token service, so it passes the signature check. The user needs
    // no account: tests that never add one write with this token.
    return services_.tokens->startSession({user, company}, auth::nowSeconds()).idToken;
  }

  // Posts with the ID token of company c1 unless the headers carry an Authorization of their
  // own (an empty one sends none).
  httplib::Result post(const std::string& path, const std::string& body,
                       httplib::Headers headers = {}) const {
    // The headers are this function's own copy, so they can be changed freely. An empty
    // Authorization is taken out instead of sent empty, which lets a table of cases write "no
    // token" as an empty string.
    const auto given = headers.find("Authorization");
    if (given == headers.end()) {
      headers.emplace("Authorization", "Bearer " + idToken());
    } else if (given->second.empty()) {
      headers.erase(given);
    }
    // The body is JSON but is labelled text/plain, one of the types a web page can post without a
    // preflight. The store has to read it by its content, not by its label.
    return client().Post(path.c_str(), headers, body, "text/plain");
  }

  std::string commitBody(const std::string& id, const std::string& extra = "") const {
    // `extra` is pasted in behind the first field and so must begin with a comma, as in
    // `,"n":{"integerValue":"12abc"}`. Neither it nor the id is escaped, which lets a test build
    // broken values on purpose.
    return R"({"writes":[{"update":{"name":")" + kRoot + "/HAULVANE/c1/T/" + id +
           R"(","fields":{"updateOn":{"integerValue":"5"})" + extra + "}}}]}";
  }

  httplib::Result postJson(const std::string& path, const json& body,
                           const std::string& idToken = "") const {
    // Unlike post(), this sends no Authorization unless a token is given, which suits calls made
    // before signing in.
    httplib::Headers headers;
    if (!idToken.empty()) headers.emplace("Authorization", "Bearer " + idToken);
    return client().Post(path.c_str(), headers, body.dump(), "application/json");
  }

  // The sign-in's password check; the custom token when the password was right.
  std::string customTokenFor(const std::string& user, const std::string& password) const {
    auto reply = postJson("/fsdb/get/rows", {{"tableName", "CRM_SOFT_USER"},
                                             {"params", {{"id", user}, {"password", password}}}});
    // A missing reply, another status and a 200 without a TOKEN all give the empty string, so
    // callers test for emptiness alone.
    if (!reply || reply->status != 200) return {};
    return json::parse(reply->body).value("TOKEN", "");
  }

  // The exchange of a custom token: the reply's status and body.
  std::pair<int, json> exchange(const std::string& customToken) const {
    // Starts a session from a custom token. Status 0 stands for no reply at all, so an expected
    // 200 or 400 fails clearly instead of crashing on a missing result.
    auto reply = postJson(std::string(auth::kCustomTokenPath) + "?key=k",
                          {{"token", customToken}, {"returnSecureToken", true}});
    if (!reply) return {0, json()};
    return {reply->status, json::parse(reply->body)};
  }

  std::pair<int, json> refresh(const std::string& refreshToken) const {
    // The token goes into the form unescaped, so it must not hold "&", "%" or "+", which the form
    // rules would read as something else.
    auto reply = client().Post((std::string(auth::kRefreshPath) + "?key=k").c_str(),
                               "grant_type=refresh_token&refresh_token=" + refreshToken,
                               "application/x-www-form-urlencoded");
    if (!reply) return {0, json()};
    return {reply->status, json::parse(reply->body)};
  }

  // An admin command on the server's data folder, as run beside the running server.
  int admin(std::vector<std::string> arguments, const std::string& stdinText = "") const {
    // The folder option is appended to the caller's arguments, so the command opens the same
    // database as the running server.
    arguments.push_back("--data-dir");
    arguments.push_back((folder_ / "data").string());
    std::istringstream input(stdinText);
    // std::cin reads from `stdinText` while the command runs, as if it had been piped in. The swap
    // concerns the whole process, so this helper must not run on two threads at once. The old
    // buffer goes back before `input` is destroyed.
    std::streambuf* const previous = std::cin.rdbuf(input.rdbuf());
    const int status = runCommandLine(arguments);
    std::cin.rdbuf(previous);
    return status;
  }

  // Adds an account along with its company and returns the new id, or an empty string on failure.
  // The result of adding the company is dropped on purpose: for a second user of one company it is
  // refused as taken.
  std::string addUser(const std::string& company, const std::string& phone,
                      const std::string& password, const std::string& app = "HAULVANE") {
    accounts::CompanyInput input;
    input.id = company;
    input.name = "Company " + company;
    (void)services_.accounts->addCompany(input);
    auto user = services_.accounts->addUser({company, phone, "U", "u", app}, password);
    return user ? *user : std::string();
  }

  bool stored(const std::string& id) const {
    // Reads through HTTP with the token of c1, so it sees documents of collection T of that
    // company. The answer is false as well when the read itself fails.
    auto reply = post(kDocuments + ":batchGet",
                      json{{"documents", {kRoot + "/HAULVANE/c1/T/" + id}}}.dump());
    return reply && reply->status == 200 && json::parse(reply->body)[0].contains("found");
  }

  // A TCP connection of this test to the server.
  int connectRaw() const {
    // The caller owns the returned descriptor and must close it; -1 means that no connection was
    // made.
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(sock);
      return -1;
    }
    return sock;
  }

  // Sends `request` as it stands and reads one reply: its status and body (by Content-Length).
  static std::pair<int, std::string> exchange(int sock, const std::string& request) {
    // MSG_NOSIGNAL turns a write to a connection the server has already closed into an error
    // return. Without it the SIGPIPE would end the whole test program.
    if (::send(sock, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      return {-1, ""};
    }
    std::string received;
    char chunk[65536];
    for (;;) {
      // The reply may arrive in any number of pieces, so after each one the loop looks again for a
      // finished head and then for the whole body.
      const std::size_t headEnd = received.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        // Header names may be written in any case, so the search runs on a lower-case copy. The
        // body is cut from the untouched text.
        std::string lowerHead = received.substr(0, headEnd);
        for (char& c : lowerHead) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t at = lowerHead.find("content-length:");
        // The digits begin 15 characters on, the length of "content-length:", and stoul skips the
        // space before them. A reply without the header counts as having no body.
        const std::size_t length = at == std::string::npos ? 0 : std::stoul(lowerHead.substr(at + 15));
        // The 4 is the blank line that ends the head. Anything received beyond this reply is
        // dropped, so a caller sends its next request only after this one has been answered.
        if (received.size() >= headEnd + 4 + length) {
          return {std::stoi(received.substr(9, 3)), received.substr(headEnd + 4, length)};
        }
      }
      pollfd entry{sock, POLLIN, 0};
      // Ten seconds without a byte ends the wait. The status is then -1 and the text is whatever
      // had arrived, which helps a failing check to explain itself.
      if (::poll(&entry, 1, 10'000) <= 0) return {-1, received};
      const ssize_t got = ::recv(sock, chunk, sizeof chunk, 0);
      if (got <= 0) return {-1, received};
      received.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // One request on a connection of its own, for bytes that an ordinary HTTP client would refuse to
  // send or would put right.
  std::pair<int, std::string> exchangeRaw(const std::string& request) const {
    const int sock = connectRaw();
    auto reply = exchange(sock, request);
    ::close(sock);
    return reply;
  }

  std::string rawPost(const std::string& target, const std::string& body,
                      const std::string& extraHeaders = "") const {
    // Each extra header must carry its own line ending, because the "\r\n" behind them closes the
    // head. Content-Length counts the body as given, so for a gzip body it is the compressed size.
    return "POST " + target + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + idToken() +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
  }

  // Declared first so that it is destroyed last, after the server and the services that work in
  // it. TearDown has joined the server's thread by then, so no log line can arrive while the
  // members go.
  haulvane::testing::TempFolder folder_;
  Services services_;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex logMutex_;
  std::string log_;
};

// Sends one bad request after another to the same server, so a case that harmed it would show up
// in those behind it and in the good commit at the end.
TEST_F(HttpTest, BadInputGetsAClearJsonErrorAndStoresNothing) {
  struct Case {
    const char* what;
    std::string method;
    std::string path;
    std::string body;
    int status;
  };
  // Two hundred nested arrays, twice the depth that the JSON reader accepts.
  std::string deep = commitBody("deep", R"(,"x":)" + std::string(200, '[') + std::string(200, ']'));
  // A case that names a document uses an id of its own, which is looked up after the loop. The one
  // over the size limit carries 300,000 bytes against the 262,144 allowed.
  const std::vector<Case> cases{
      {"malformed JSON", "POST", kDocuments + ":commit", commitBody("m").substr(0, 40), 400},
      {"not an object", "POST", kDocuments + ":commit", "[1,2]", 400},
      {"deep nesting", "POST", kDocuments + ":commit", deep, 400},
      {"too large", "POST", kDocuments + ":commit", commitBody("big", R"(,"b":{"stringValue":")" + std::string(300000, 'x') + "\"}"), 413},
      {"a collection as a document", "POST", kDocuments + ":commit",
       R"({"writes":[{"update":{"name":")" + kRoot + R"(/HAULVANE/c1/T","fields":{}}}]})", 400},
      {"a document of another project", "POST", kDocuments + ":commit",
       R"({"writes":[{"update":{"name":"projects/x/databases/(default)/documents/HAULVANE/c1/T/p","fields":{}}}]})", 400},
      {"a malformed value", "POST", kDocuments + ":commit", commitBody("v", R"(,"n":{"integerValue":"12abc"})"), 400},
      {"a timestamp with an offset", "POST", kDocuments + ":commit",
       commitBody("t", R"(,"w":{"timestampValue":"2024-01-01T00:00:00+05:30"})"), 400},
      {"a field transform", "POST", kDocuments + ":commit",
       R"({"writes":[{"update":{"name":")" + kRoot + R"(/HAULVANE/c1/T/tr","fields":{}},"updateTransforms":[]}]})", 501},
      {"an unknown method", "POST", kDocuments + ":beginTransaction", "{}", 404},
      {"an unknown path", "POST", "/v1/whatever", "{}", 404},
      // Names are echoed in JSON replies, which carry only UTF-8.
      {"a path that is not UTF-8", "POST", "/v1/projects/p/databases/%C0%AF/documents/HAULVANE/c1:runQuery",
       R"({"structuredQuery":{"from":[{"collectionId":"T"}]}})", 400},
      {"a GET of a REST method", "GET", kDocuments + ":commit", "", 405},
      {"a PUT to the account service", "PUT", "/fsdb/update", "{}", 405},
      {"account read of bad JSON", "POST", "/fsdb/get/rows", "{\"tableName\":", 400},
  };
  // The GET and PUT cases go out without a token and still get 405, so the method is refused
  // before any sign-in is asked for.
  for (const Case& c : cases) {
    auto reply = c.method == "GET"   ? client().Get(c.path.c_str())
                 : c.method == "PUT" ? client().Put(c.path.c_str(), c.body, "application/json")
                                     : post(c.path, c.body);
    ASSERT_TRUE(reply) << c.what << ": no reply";
    EXPECT_EQ(reply->status, c.status) << c.what << ": " << reply->body;
    // Parsed without exceptions, so that a reply that is not JSON fails with the name of its case
    // instead of ending the test.
    const json body = json::parse(reply->body, nullptr, false);
    ASSERT_FALSE(body.is_discarded()) << c.what << ": " << reply->body;
    // There are two error shapes. The account service answers with SUCCESS 0, while the other
    // paths answer with an error object whose code repeats the HTTP status.
    if (c.path.starts_with("/fsdb/")) {
      EXPECT_EQ(body["SUCCESS"], 0) << c.what;
    } else {
      EXPECT_EQ(body["error"]["code"], c.status) << c.what;
      EXPECT_FALSE(body["error"]["message"].get<std::string>().empty()) << c.what;
    }
  }
  // "p" is the id used in the case that names another project. Looking it up here shows that it
  // was not quietly stored under this project instead.
  for (const char* id : {"m", "deep", "big", "p", "v", "t", "tr"}) EXPECT_FALSE(stored(id)) << id;
  // Still serving.
  auto good = post(kDocuments + ":commit", commitBody("ok"));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);
  EXPECT_TRUE(stored("ok"));
}

TEST_F(HttpTest, CorsIsGrantedToConfiguredOriginsOnly) {
  const httplib::Headers preflight{{"Origin", "app://localhost"},
                                   {"Access-Control-Request-Method", "POST"},
                                   {"Access-Control-Request-Headers",
                                    "google-cloud-resource-prefix,x-goog-api-client,authorization"}};
  auto answer = client().Options((kDocuments + ":commit").c_str(), preflight);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 204);
  EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), "app://localhost");
  // The reply lists exactly the headers that were asked for. The browser will not send the real
  // request if one of them is missing.
  EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Headers"),
            "google-cloud-resource-prefix,x-goog-api-client,authorization");
  EXPECT_NE(answer->get_header_value("Access-Control-Allow-Methods").find("POST"), std::string::npos);
  EXPECT_FALSE(answer->get_header_value("Access-Control-Max-Age").empty());

  // Replies to an allowed origin carry the header, errors included.
  for (const auto& [body, status] : {std::pair{commitBody("cors"), 200}, std::pair{std::string("{"), 400}}) {
    // Without this header a browser hides the reply from the page, so an error lacking it would
    // reach the client as a bare network failure. That is why the 400 is checked next to the 200.
    auto reply = post(kDocuments + ":commit", body, {{"Origin", "http://127.0.0.1:5173"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, status);
    EXPECT_EQ(reply->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:5173");
  }

  // A page of any other origin can neither pass the preflight nor write with a simple request.
  httplib::Headers foreign = preflight;
  // The header collection may hold one name several times, so the old Origin has to be taken out
  // first. Otherwise the request would carry both.
  foreign.erase("Origin");
  foreign.emplace("Origin", "https://example.com");
  auto refused = client().Options((kDocuments + ":commit").c_str(), foreign);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_FALSE(refused->has_header("Access-Control-Allow-Origin"));
  // The token is valid here, so the origin alone causes the 403. CORS headers merely stop a page
  // from reading a reply; the write itself has to be refused by the server.
  auto write = post(kDocuments + ":commit", commitBody("foreign"), {{"Origin", "https://example.com"}});
  ASSERT_TRUE(write);
  EXPECT_EQ(write->status, 403);
  EXPECT_FALSE(stored("foreign"));
}

TEST_F(HttpTest, TheLogHasOneLinePerRequestAndNoSecrets) {
  accounts::CompanyInput company;
  company.id = "c1";
  company.name = "C";
  ASSERT_TRUE(services_.accounts->addCompany(company));
  auto user = services_.accounts->addUser({"c1", "9000000001", "U", "u"}, "Pass-Word-42");
  ASSERT_TRUE(user);
  // The secrets are planted in three places: the API key in the query string, a text in the
  // document body, and a password in the account request that follows.
  ASSERT_TRUE(post(kDocuments + ":commit?key=API-KEY-77", commitBody("logged", R"(,"secretField":{"stringValue":"BODY-TEXT"})")));
  ASSERT_TRUE(client().Post("/fsdb/get/rows",
                            json{{"tableName", "CRM_SOFT_USER"}, {"params", {{"id", *user}, {"password", "Pass-Word-42"}}}}.dump(),
                            "application/json"));
  // A log line may be written after its reply has gone out. Joining the server's thread first
  // makes sure that both lines are there before they are counted.
  server_->stop();
  thread_.join();
  const std::lock_guard lock(logMutex_);
  // The company and the user were added directly through the services, so two HTTP requests were
  // made and two lines are due.
  EXPECT_EQ(std::count(log_.begin(), log_.end(), '\n'), 2) << log_;
  // The path is logged without its query string, so the status follows directly behind ":commit"
  // and the key is left out.
  EXPECT_NE(log_.find("POST " + kDocuments + ":commit 200"), std::string::npos) << log_;
  EXPECT_NE(log_.find("POST /fsdb/get/rows 200"), std::string::npos) << log_;
  // The last entry is the name of a request field and not a value; finding it would mean that a
  // request body had been logged.
  for (const char* secret : {"API-KEY-77", "BODY-TEXT", "Pass-Word-42", "password"}) {
    EXPECT_EQ(log_.find(secret), std::string::npos) << secret;
  }
}

TEST_F(HttpTest, ASecondServerCannotTakeARunningServersPort) {
  ServerConfig config;
  config.port = port_;
  HttpServer second(*services_.documents, *services_.accounts, *services_.tokens, config);
  // Binding has to report an error. If the two shared the port, the system could hand a client's
  // connections to either of them.
  EXPECT_FALSE(second.bind());
}

TEST_F(HttpTest, AStalledClientDoesNotHoldUpOthers) {
  // A client that announces a body and never sends it.
  const int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // One byte of the announced hundred is sent, so the server has a whole head and goes on waiting
  // for the body.
  const std::string head = "POST " + kDocuments + ":commit HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{";
  ASSERT_EQ(::send(stalled, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));

  // Meanwhile several clients write at once, and all of them are answered.
  std::vector<std::thread> writers;
  // Counted from four threads. A missing reply adds nothing, so the total falls short of 4 × 10 if
  // a single request is lost.
  std::atomic<int> confirmed = 0;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 10; ++i) {
        auto reply = post(kDocuments + ":commit", commitBody("w" + std::to_string(w) + "-" + std::to_string(i)));
        if (reply && reply->status == 200) ++confirmed;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(confirmed, 40);
  EXPECT_TRUE(stored("w3-9"));

  // The stalled request was still waiting all along: nothing has been answered or closed.
  char byte = 0;
  // Reading without waiting gives -1 while the connection is open and silent. A reply would give 1
  // and a closed connection 0, so this rules out both.
  EXPECT_EQ(::recv(stalled, &byte, 1, MSG_DONTWAIT), -1);
  ::close(stalled);
}

TEST_F(HttpTest, DocumentsAreReachedOnlyWithAValidTokenOfTheirCompany) {
  ASSERT_TRUE(post(kDocuments + ":commit", commitBody("mine")));
  ASSERT_TRUE(stored("mine"));
  // Loads the signing key of the server's own folder. Tokens made with it pass the signature
  // check, so those cases are refused for their age or their kind and not for a wrong key.
  auto key = auth::loadOrCreateSigningKey(folder_ / "data");
  ASSERT_TRUE(key);
  const auth::TokenService sameKey(*key);
  const auth::TokenService otherKey(auth::SigningKey{7});
  const std::int64_t now = auth::nowSeconds();
  // Started two hours ago while an ID token lasts 3600 seconds, so it ran out an hour ago. No
  // waiting is needed.
  const auth::SessionTokens old = sameKey.startSession({"u1", "c1"}, now - 7200);
  const std::string current = idToken();
  std::string tampered = current;
  tampered[tampered.find('.') + 5] ^= 1;  // a changed claim under the old signature
  // Keeps the last dot with nothing behind it: header and claims are whole and the signature is
  // empty.
  const std::string unsigned_ = current.substr(0, current.rfind('.') + 1);
  const std::string algNone = "eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0" + current.substr(current.find('.'));

  struct Case {
    const char* what;
    std::string authorization;
    int status;
  };
  // Refresh and custom tokens bear a good signature and are in date, so they must be told from ID
  // tokens by their kind. Company "c" is a prefix of "c1", which catches a check that compares the
  // start of a path instead of a whole id.
  const std::vector<Case> cases{
      {"no token", "", 401},
      {"another scheme", "Basic dTE6cGFzcw==", 401},
      {"garbage", "Bearer not-a-token", 401},
      {"a token of another key", "Bearer " + otherKey.startSession({"u1", "c1"}, now).idToken, 401},
      {"an expired token", "Bearer " + old.idToken, 401},
      {"a changed claim", "Bearer " + tampered, 401},
      {"no signature", "Bearer " + unsigned_, 401},
      {"alg none", "Bearer " + algNone, 401},
      {"a refresh token", "Bearer " + sameKey.startSession({"u1", "c1"}, now).refreshToken, 401},
      {"a custom token", "Bearer " + sameKey.mintCustomToken({"u1", "c1"}, now), 401},
      {"another company's token", "Bearer " + idToken("c2", "u9"), 403},
      {"a company whose id starts alike", "Bearer " + idToken("c", "u9"), 403},
  };
  const std::string query = R"({"structuredQuery":{"from":[{"collectionId":"T"}]}})";
  for (const Case& c : cases) {
    const httplib::Headers headers{{"Authorization", c.authorization}};
    auto write = post(kDocuments + ":commit", commitBody(std::string("x-") + c.what), headers);
    // Asks for a document that does exist, so a refusal cannot be mistaken for an empty result.
    auto read = post(kDocuments + ":batchGet",
                     json{{"documents", {kRoot + "/HAULVANE/c1/T/mine"}}}.dump(), headers);
    auto list = post(kDocuments + "/HAULVANE/c1:runQuery", query, headers);
    // Write, read and query must all refuse alike, since each is a separate way to the same data.
    for (const auto* reply : {&write, &read, &list}) {
      ASSERT_TRUE(*reply) << c.what;
      EXPECT_EQ((*reply)->status, c.status) << c.what << ": " << (*reply)->body;
      const json body = json::parse((*reply)->body);
      // 401 says that the token itself is no good, 403 that a good token belongs to another
      // company. The status text has to agree with the number.
      EXPECT_EQ(body["error"]["status"], c.status == 401 ? "UNAUTHENTICATED" : "PERMISSION_DENIED") << c.what;
    }
    // Looked up with a valid token of c1, the company each of these writes was aimed at.
    EXPECT_FALSE(stored(std::string("x-") + c.what)) << c.what;
  }
  // A root query, or one naming another company by its document name, is refused even with a
  // valid token.
  EXPECT_EQ(post(kDocuments + ":runQuery", R"({"structuredQuery":{"from":[{"collectionId":"HAULVANE"}]}})")->status, 403);
  // With allDescendants the query would gather collection T from below every company, so it is
  // refused whole rather than narrowed to the caller's.
  EXPECT_EQ(post(kDocuments + ":runQuery", R"({"structuredQuery":{"from":[{"collectionId":"T","allDescendants":true}]}})")->status, 403);
  // The request path names no company here; the foreign one appears in the document name inside
  // the body, so the check has to look there too.
  const std::string foreign = R"({"writes":[{"update":{"name":")" + kRoot + R"(/HAULVANE/c2/T/f","fields":{}}}]})";
  EXPECT_EQ(post(kDocuments + ":commit", foreign)->status, 403);
  // The company's own token reaches everything below its document.
  EXPECT_EQ(post(kDocuments + "/HAULVANE/c1:runQuery", query)->status, 200);

  server_->stop();
  thread_.join();
  const std::lock_guard lock(logMutex_);
  // Looks for the signature alone, the part behind the last dot, so a token would also be found if
  // it were logged without its beginning.
  EXPECT_EQ(log_.find(current.substr(current.rfind('.'))), std::string::npos) << "the log holds a token";
  EXPECT_EQ(log_.find(old.idToken.substr(old.idToken.rfind('.'))), std::string::npos);
  EXPECT_NE(log_.find(" 401 "), std::string::npos);
  // The log gives the reason for a refusal, so an operator can tell an expired session from a
  // forged token.
  EXPECT_NE(log_.find("(the token has expired)"), std::string::npos) << log_;
}

// Follows a client through its sign-in: the password gives a custom token, that gives an ID token
// and a refresh token, and the refresh token gives a new ID token with which a document is
// written.
TEST_F(HttpTest, ASignInTurnsTheRightPasswordIntoASessionOfTheClient) {
  accounts::CompanyInput company;
  company.id = "c1";
  company.name = "C";
  ASSERT_TRUE(services_.accounts->addCompany(company));
  auto user = services_.accounts->addUser({"c1", "9000000001", "U", "u"}, "Pass-Word-42");
  ASSERT_TRUE(user);
  // Hides the fixture's helper of the same name within this test; none of these calls carries an
  // Authorization header.
  const auto postJson = [&](const std::string& path, const json& body) {
    return client().Post(path.c_str(), body.dump(), "application/json");
  };
  auto verified = postJson("/fsdb/get/rows", {{"tableName", "CRM_SOFT_USER"}, {"params", {{"id", *user}, {"password", "Pass-Word-42"}}}});
  ASSERT_TRUE(verified);
  const std::string customToken = json::parse(verified->body)["TOKEN"].get<std::string>();

  auto signedIn = postJson(std::string(auth::kCustomTokenPath) + "?key=k", {{"token", customToken}, {"returnSecureToken", true}});
  ASSERT_TRUE(signedIn);
  ASSERT_EQ(signedIn->status, 200) << signedIn->body;
  const json session = json::parse(signedIn->body);
  EXPECT_EQ(session["localId"], *user);
  // The lifetime is sent as text and not as a number, so it is compared with a string.
  EXPECT_EQ(session["expiresIn"], "3600");
  const std::string id = session["idToken"], refresh = session["refreshToken"];
  // A custom token starts one session only.
  const auto again = exchange(customToken);
  // The second exchange fails although the token is intact and fresh, so the server has to
  // remember which custom tokens were used.
  EXPECT_EQ(again.first, 400);
  EXPECT_EQ(again.second["error"]["message"], "INVALID_CUSTOM_TOKEN");

  auto lookedUp = postJson(std::string(auth::kLookupPath) + "?key=k", {{"idToken", id}});
  ASSERT_TRUE(lookedUp);
  EXPECT_EQ(json::parse(lookedUp->body)["users"][0]["localId"], *user);

  auto renewed = client().Post((std::string(auth::kRefreshPath) + "?key=k").c_str(),
                               "grant_type=refresh_token&refresh_token=" + refresh,
                               "application/x-www-form-urlencoded");
  ASSERT_TRUE(renewed);
  ASSERT_EQ(renewed->status, 200) << renewed->body;
  // The refresh reply spells the field id_token, while the sign-in reply above has idToken.
  const std::string next = json::parse(renewed->body)["id_token"];
  EXPECT_EQ(post(kDocuments + ":commit", commitBody("signed-in"), {{"Authorization", "Bearer " + next}})->status, 200);

  // Refusals carry the codes the client maps to its errors.
  const std::vector<std::tuple<const char*, std::string, std::string, std::string>> refused{
      {"an ID token as a custom token", auth::kCustomTokenPath, json{{"token", id}}.dump(), "INVALID_CUSTOM_TOKEN"},
      {"an expired custom token", auth::kCustomTokenPath,
       json{{"token", services_.tokens->mintCustomToken({*user, "c1"}, auth::nowSeconds(), -10)}}.dump(),
       "INVALID_CUSTOM_TOKEN"},
      {"a custom token as an ID token", auth::kLookupPath, json{{"idToken", customToken}}.dump(), "INVALID_ID_TOKEN"},
      {"an ID token as a refresh token", auth::kRefreshPath, "grant_type=refresh_token&refresh_token=" + id, "INVALID_REFRESH_TOKEN"},
      {"another grant", auth::kRefreshPath, "grant_type=password&refresh_token=" + refresh, "INVALID_GRANT_TYPE"},
      {"deep JSON", auth::kCustomTokenPath, std::string(300, '[') + std::string(300, ']'), "INVALID_CUSTOM_TOKEN"},
  };
  // All bodies go out labelled as JSON, the refresh forms too. Those still get their own codes, so
  // the body is read as the path requires and not as the label says. The expired custom token is
  // minted with a lifetime of -10 seconds, so it was over before it was sent.
  for (const auto& [what, path, body, code] : refused) {
    auto reply = client().Post(path.c_str(), body, "application/json");
    ASSERT_TRUE(reply) << what;
    EXPECT_EQ(reply->status, 400) << what;
    EXPECT_EQ(json::parse(reply->body)["error"]["message"], code) << what;
  }
  // An expired refresh token signs the client out.
  auto key = auth::loadOrCreateSigningKey(folder_ / "data");
  ASSERT_TRUE(key);
  // The same key with lifetimes of one second. A session started ten seconds ago is therefore nine
  // seconds past its end, and the signature still holds.
  const auth::TokenService shortLived(*key, {.customSeconds = 1, .idSeconds = 1, .refreshSeconds = 1});
  const std::string stale = shortLived.startSession({*user, "c1"}, auth::nowSeconds() - 10).refreshToken;
  auto expired = client().Post(auth::kRefreshPath, "grant_type=refresh_token&refresh_token=" + stale,
                               "application/x-www-form-urlencoded");
  ASSERT_TRUE(expired);
  // A code of its own, apart from INVALID_REFRESH_TOKEN: the token is genuine but too old.
  EXPECT_EQ(json::parse(expired->body)["error"]["message"], "TOKEN_EXPIRED");
}

TEST_F(HttpTest, TheActivityStampTouchesOnlyTheCallersOwnRows) {
  accounts::CompanyInput company;
  company.name = "C";
  company.id = "c1";
  ASSERT_TRUE(services_.accounts->addCompany(company));
  company.id = "c2";
  ASSERT_TRUE(services_.accounts->addCompany(company));
  auto mine = services_.accounts->addUser({"c1", "9000000001", "U", "u"}, "pw-1");
  auto theirs = services_.accounts->addUser({"c2", "9000000002", "V", "v"}, "pw-2");
  ASSERT_TRUE(mine && theirs);
  // The value 42 is far below any real clock time, so a row that took the client's number can be
  // told from one stamped by the server.
  const json stamp{{"lastActive", 42}, {"updateOn", 42}};
  // An empty authorization makes post() send no header at all, which gives the 401 case below.
  const auto update = [&](const char* table, const std::string& id, const std::string& authorization) {
    return post("/fsdb/update", json{{"tableName", table}, {"columns", stamp}, {"params", {{"id", id}}}}.dump(),
                {{"Authorization", authorization}});
  };
  const std::string token = "Bearer " + idToken("c1", *mine);
  // The order of the checks matters for the end of the test: the refused updates come first, and
  // the last look at the rows then shows that none of them left a mark on the other user.
  EXPECT_EQ(update("CRM_SOFT_USER", *mine, "")->status, 401);
  EXPECT_EQ(update("CRM_SOFT_USER", *theirs, token)->status, 403);
  EXPECT_EQ(update("CRM_COMPANY", "c2", token)->status, 403);
  EXPECT_EQ(update("CRM_SOFT_USER", *mine, token)->status, 200);
  EXPECT_EQ(update("CRM_COMPANY", "c1", token)->status, 200);
  auto users = services_.accounts->listUsers();
  ASSERT_TRUE(users);
  // Compares two truths for each user: whether the row was stamped, and whether it is the caller's
  // own. Both must be true for the caller and both false for the other one.
  for (const json& user : *users) {
    // Stamped with the server's clock, not with the 42 sent.
    EXPECT_EQ(user["lastActive"] > 42, user["id"] == *mine) << user.dump();
  }
}

TEST_F(HttpTest, StrangersReadOnlyWhatTheSignInNeeds) {
  const std::string asha = addUser("c1", "9000000001", "Pass-Word-42");
  // Two accounts under one number, as a store made before the rule against it keeps them.
  const std::string kiran = addUser("c2", "9000000091", "Other-Pass-7");
  // Both accounts must exist first. The second is added under a number of its own and then given
  // the first one's directly in the database file, since adding it under a taken number would be
  // refused.
  ASSERT_FALSE(asha.empty() || kiran.empty());
  haulvane::server::testing::givePhoneAsBefore(services_.accounts->databaseFile(), kiran, "9000000001");

  // The look-up by phone: both accounts, two fields each, nothing else of either company.
  auto found = postJson("/fsdb/get/rows", {{"tableName", "CRM_SOFT_USER"}, {"params", {{"phoneNo", "9000000001"}}}});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->status, 200);
  const json rows = json::parse(found->body)["CONTENTS"];
  ASSERT_EQ(rows.size(), 2u);
  // The names are sorted before they are compared, so the check depends on which fields are sent
  // and not on their order. A field added to this reply later makes it fail.
  for (const json& row : rows) {
    std::vector<std::string> fields;
    for (const auto& [name, value] : row.items()) fields.push_back(name);
    std::sort(fields.begin(), fields.end());
    EXPECT_EQ(fields, (std::vector<std::string>{"appName", "id"}));
  }

  // Every other read, with no token, a broken one or a refresh token, is refused; with a
  // valid token it reaches only the caller's company.
  const std::string refreshToken = services_.tokens->startSession({asha, "c1"}, auth::nowSeconds()).refreshToken;
  // The shapes range from no condition at all to a phone number with a company beside it. That
  // last pair shows that the open look-up holds for the phone number alone.
  const std::vector<json> shapes{
      {{"tableName", "CRM_SOFT_USER"}, {"params", json::object()}},
      {{"tableName", "CRM_SOFT_USER"}, {"params", {{"id", kiran}}}},
      {{"tableName", "CRM_SOFT_USER"}, {"params", {{"companyId", "c2"}}}},
      {{"tableName", "CRM_SOFT_USER"}, {"params", {{"phoneNo", "9000000001"}, {"companyId", "c2"}}}},
      {{"tableName", "CRM_COMPANY"}, {"params", json::object()}},
      {{"tableName", "CRM_COMPANY"}, {"params", {{"id", "c2"}}}},
      {{"tableName", "CRM_COMPANY"}},
  };
  for (const json& shape : shapes) {
    // A token that is no good must not be treated as if none had been sent and then served as a
    // stranger, nor may a refresh token pass for an ID token.
    for (const std::string& token : {std::string(), std::string("not-a-token"), refreshToken}) {
      auto reply = postJson("/fsdb/get/rows", shape, token);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 401) << shape.dump();
      EXPECT_EQ(json::parse(reply->body)["SUCCESS"], 0) << shape.dump();
    }
    auto own = postJson("/fsdb/get/rows", shape, idToken("c1", asha));
    ASSERT_TRUE(own);
    // A request for the other company is not refused but answered from the caller's own rows, so
    // the status is 200 and the contents may be empty.
    EXPECT_EQ(own->status, 200) << shape.dump();
    // Searches the whole text of the reply, so the other company's id is noticed in whatever field
    // it might turn up.
    EXPECT_EQ(own->body.find("c2"), std::string::npos) << shape.dump() << ": " << own->body;
    EXPECT_EQ(own->body.find(kiran), std::string::npos) << shape.dump() << ": " << own->body;
  }
}

TEST_F(HttpTest, ConcurrentGuessesAreCheckedNoMoreThanTheLockAllows) {
  const std::string user = addUser("c1", "9000000001", "Pass-Word-42");
  // A wrong password that was really checked is answered with 200, and one turned away unchecked
  // with 429. The result 0 means that twenty tries brought no reply.
  const auto guess = [&](const std::string& password) {
    // A connection the listener dropped in the crowd is tried again: every guess is made.
    for (int attempt = 0; attempt < 20; ++attempt) {
      auto reply = postJson("/fsdb/get/rows", {{"tableName", "CRM_SOFT_USER"},
                                               {"params", {{"id", user}, {"password", password}}}});
      if (reply) return reply->status;
    }
    return 0;
  };
  std::atomic<int> checked = 0, refused = 0;
  std::vector<std::thread> guesses;
  for (int i = 0; i < 100; ++i) {
    guesses.emplace_back([&, i] {
      const int status = guess("guess " + std::to_string(i));
      if (status == 200) ++checked;
      if (status == 429) ++refused;
    });
  }
  for (auto& one : guesses) one.join();
  // A guess that ended with any other status, or with none, is in neither count, so this sum shows
  // that all hundred were accounted for.
  EXPECT_EQ(checked + refused, 100);
  // Taken from the default policy and not written out, so the test follows when the allowance is
  // changed.
  const int freeFailures = accounts::ThrottlePolicy{}.freeFailures;
  EXPECT_GE(checked, 1);
  // The guesses arrive together, so a server that looked at the failure count before checking and
  // raised it afterwards would let too many through here.
  EXPECT_LE(checked, freeFailures);
  // Guessing on one at a time, the client gets only the rest of its allowance ...
  int later = 0;
  while (guess("one more") == 200 && later <= freeFailures) ++later;
  // With an allowance of n and k checks made in the crowd, n - k must remain. The loop also stops
  // once `later` passes the allowance, so a lock that never closes fails here instead of looping
  // for ever.
  EXPECT_EQ(checked + later, freeFailures);
  // ... and then not even the right password is checked.
  EXPECT_EQ(guess("Pass-Word-42"), 429);
}

TEST_F(HttpTest, OnlyThisApplicationsAccountsGetASignInToken) {
  const std::string ours = addUser("c1", "9000000001", "Pass-Word-42");
  // The same company, number and password, but another application. This is allowed, so the
  // application is the one thing in which the two accounts differ.
  const std::string theirs = addUser("c1", "9000000001", "Pass-Word-42", "LEDGERLY");
  EXPECT_FALSE(customTokenFor(ours, "Pass-Word-42").empty());
  auto reply = postJson("/fsdb/get/rows", {{"tableName", "CRM_SOFT_USER"},
                                           {"params", {{"id", theirs}, {"password", "Pass-Word-42"}}}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  // Compared as a whole object: with the right password the reply still holds nothing but the
  // failure, and no token.
  EXPECT_EQ(json::parse(reply->body), (json{{"SUCCESS", 0}}));
}

TEST_F(HttpTest, EndingAUsersSessionsRefusesEveryTokenTheyHold) {
  struct Case {
    const char* what;
    std::vector<std::string> command;
    std::string stdinText;
    std::string passwordAfter;
  };
  const std::string user = addUser("c1", "9000000001", "Pass-Word-42");
  const std::string bystander = addUser("c1", "9000000002", "Bystander-1");
  // The cases run in turn on one user, so the password that is valid after a command is kept with
  // it and carried into the next round.
  const std::vector<Case> cases{
      {"sign-out-everywhere", {"sign-out-everywhere", "--user", user}, "", "Pass-Word-42"},
      {"set-password", {"set-password", "--user", user, "--password-stdin"}, "New-Word-43\n", "New-Word-43"},
  };
  std::string password = "Pass-Word-42";
  // The other user signs in once before any command runs. The session is tried again at the very
  // end, after both commands.
  const auto [bystanderStatus, bystanderSession] = exchange(customTokenFor(bystander, "Bystander-1"));
  ASSERT_EQ(bystanderStatus, 200);
  for (const Case& c : cases) {
    const auto [status, session] = exchange(customTokenFor(user, password));
    ASSERT_EQ(status, 200) << c.what << ": " << session.dump();
    // Held back without being exchanged, to find out later whether a token given out before the
    // command can still open a session.
    const std::string unused = customTokenFor(user, password);
    ASSERT_FALSE(unused.empty()) << c.what;
    const std::string id = session["idToken"], refreshToken = session["refreshToken"];
    // Shows that the refresh token works right before the command, so its refusal afterwards is
    // due to the command.
    ASSERT_EQ(refresh(refreshToken).first, 200) << c.what;

    // The command works on the data folder while the server is running, so the server has to
    // notice the change without a restart.
    ASSERT_EQ(admin(c.command, c.stdinText), 0) << c.what;
    password = c.passwordAfter;

    // The client's next refresh is answered with the code that signs its user out ...
    const auto refused = refresh(refreshToken);
    EXPECT_EQ(refused.first, 400) << c.what;
    EXPECT_EQ(refused.second["error"]["message"], "TOKEN_EXPIRED") << c.what;
    // ... its ID token no longer reaches the store or the account service ...
    auto write = post(kDocuments + ":commit", commitBody("after-end"), {{"Authorization", "Bearer " + id}});
    ASSERT_TRUE(write);
    EXPECT_EQ(write->status, 401) << c.what;
    // Sent with the user's own ID token and for the user's own row, so nothing but the ended
    // session can be the reason for the refusal.
    auto stamp = postJson("/fsdb/update", {{"tableName", "CRM_SOFT_USER"}, {"columns", {{"lastActive", 1}}}, {"params", {{"id", user}}}}, id);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->status, 401) << c.what;
    // ... and a custom token handed out before cannot start a new session.
    EXPECT_EQ(exchange(unused).first, 400) << c.what;

    // Signing in again works, and lasts.
    const auto [again, renewed] = exchange(customTokenFor(user, password));
    // This sign-in follows the command at once, possibly within the same second. Its tokens must
    // not be mistaken for ones given out before the end.
    ASSERT_EQ(again, 200) << c.what;
    EXPECT_EQ(refresh(renewed["refreshToken"]).first, 200) << c.what;
    auto next = post(kDocuments + ":commit", commitBody("after-new-sign-in"),
                     {{"Authorization", "Bearer " + renewed["idToken"].get<std::string>()}});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200) << c.what;
  }
  // Checked after the loop with the token of another session, since the user's own could no longer
  // read by then.
  EXPECT_FALSE(stored("after-end"));
  // Another user's session is untouched.
  EXPECT_EQ(refresh(bystanderSession["refreshToken"]).first, 200);
  // An unknown user must give a failing exit status; otherwise a mistyped id would look like a
  // successful sign-out.
  EXPECT_NE(admin({"sign-out-everywhere", "--user", "nobody"}), 0);
}

TEST_F(HttpTest, TheCompanyDetailCannotBeWrittenWithAUsersToken) {
  ASSERT_EQ(admin({"add-company", "--id", "c1", "--name", "Shree Transport", "--gstin", "27ABCDE1234F1Z5"}), 0);
  // The detail document bears the company's id as its own id, the same "c1" twice in one path.
  const std::string detail = kRoot + "/HAULVANE/c1/APP_COMPANY_DETAIL/c1";
  const auto overwrite = [&](const std::string& name) {
    return json{{"update", {{"name", name}, {"fields", {{"companyName", {{"stringValue", "Forged"}}}}}}}};
  };
  // The lists are spelled json::array because the JSON library turns a braced list of pairs that
  // begin with a string into an object. The cases also cover a new document in the collection and
  // one below the detail, not just the detail itself.
  const std::vector<std::pair<const char*, json>> refused{
      {"an overwrite", json::array({overwrite(detail)})},
      {"a delete", json::array({{{"delete", detail}}})},
      {"a new detail document", json::array({overwrite(kRoot + "/HAULVANE/c1/APP_COMPANY_DETAIL/other")})},
      {"a document below it", json::array({overwrite(detail + "/X/y")})},
      {"beside an allowed write", json::array({overwrite(kRoot + "/HAULVANE/c1/T/beside"), overwrite(detail)})},
  };
  for (const auto& [what, writes] : refused) {
    auto reply = post(kDocuments + ":commit", json{{"writes", writes}}.dump());
    ASSERT_TRUE(reply) << what;
    EXPECT_EQ(reply->status, 403) << what;
    EXPECT_EQ(json::parse(reply->body)["error"]["status"], "PERMISSION_DENIED") << what;
  }
  // A commit is refused whole: the allowed write that stood first in the last case must not have
  // been stored.
  EXPECT_FALSE(stored("beside"));
  // Still readable, and as the administrator wrote it.
  auto read = post(kDocuments + ":batchGet", json{{"documents", {detail}}}.dump());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->status, 200);
  // Both fields were given on the command line above. Comparing them shows that no "Forged" name
  // got in and that nothing was dropped.
  const json fields = json::parse(read->body)[0]["found"]["fields"];
  EXPECT_EQ(fields["companyName"]["stringValue"], "Shree Transport");
  EXPECT_EQ(fields["gstin"]["stringValue"], "27ABCDE1234F1Z5");
}

// gzip text of `size` zero bytes, made in pieces so that the test itself stays small.
std::string gzipOfZeros(std::size_t size) {
  // Zeroed fields make zlib use its own memory functions.
  z_stream stream{};
  // The window size of 15 plus 16 tells zlib to write a gzip wrapper instead of its own format.
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(1 << 20, '\0');
  std::string compressed;
  char out[65536];
  for (std::size_t left = size; ; ) {
    // The last piece may be shorter than a mebibyte. For a size of zero the loop still runs once
    // with an empty piece, so a complete gzip text comes out.
    const std::size_t piece = std::min(left, zeros.size());
    left -= piece;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(piece);
    // Only the last piece finishes the stream. For 16 MiB the first fifteen pieces go in with
    // Z_NO_FLUSH, and the sixteenth, which leaves nothing over, with Z_FINISH.
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(out);
      stream.avail_out = sizeof out;
      deflate(&stream, flush);
      // A call that fills the output buffer to the end may have more to give, so deflate is called
      // again until it leaves room. Stopping earlier would cut the gzip text short.
      compressed.append(out, sizeof out - stream.avail_out);
    } while (stream.avail_out == 0);
    if (left == 0) break;
  }
  deflateEnd(&stream);
  return compressed;
}

std::string gzipOf(const std::string& text) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the largest size the result can have, so a single call with Z_FINISH is
  // enough and no loop is needed.
  std::string compressed(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
  stream.avail_out = static_cast<uInt>(compressed.size());
  deflate(&stream, Z_FINISH);
  // Cuts the buffer down to the bytes actually written; the rest would be stray zeros behind the
  // gzip text.
  compressed.resize(stream.total_out);
  deflateEnd(&stream);
  return compressed;
}

long peakMemoryKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // On Linux this is in KiB. It is the highest use so far and never falls, so two readings show
  // whether a step went above the earlier peak.
  return usage.ru_maxrss;
}

TEST_F(HttpTest, RepliesLeaveWithoutWaitingForTheClientsAcknowledgement) {
  // Two requests on one kept-alive connection, as the client library sends them.
  const int sock = connectRaw();
  ASSERT_GE(sock, 0);
  // Waiting for the first reply before sending the second request keeps the two apart, as
  // exchange() needs.
  for (int i = 0; i < 2; ++i) {
    auto [status, body] = exchange(sock, rawPost(kDocuments + ":commit", commitBody("n" + std::to_string(i))));
    EXPECT_EQ(status, 200) << body;
  }
  sockaddr_in mine{};
  socklen_t length = sizeof mine;
  // The local port of this socket is how the server's end is recognised below.
  ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&mine), &length), 0);

  // The server's end of this connection (the server runs in this process) has Nagle's
  // algorithm off, so a reply's last segment is not held back for the previous one's ACK.
  int serverSide = -1;
  DIR* fds = ::opendir("/proc/self/fd");
  ASSERT_NE(fds, nullptr);
  while (const dirent* entry = ::readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    // Skips the test's own end and the standard streams. The entries "." and ".." are skipped as
    // well, since atoi makes 0 of them.
    if (fd == sock || fd <= 2) continue;
    sockaddr_in local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    // Files and other non-sockets fail the first call, and a listening socket fails the second
    // because it has no peer. Connected IPv4 sockets are left.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        local.sin_family != AF_INET) {
      continue;
    }
    // The server's end has the server's port on its own side and the test's port on the far side.
    // The far port is compared without conversion because both values are in network byte order.
    if (ntohs(local.sin_port) == port_ && peer.sin_port == mine.sin_port) serverSide = fd;
  }
  ::closedir(fds);
  ASSERT_GE(serverSide, 0) << "the server's socket of the connection was not found";
  int noDelay = 0;
  socklen_t size = sizeof noDelay;
  ASSERT_EQ(::getsockopt(serverSide, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
  EXPECT_NE(noDelay, 0);
  ::close(sock);
}

TEST_F(HttpTest, SlowAndIdleClientsDoNotKeepOthersWaiting) {
  // Forty clients that drip their request head a byte at a time, and forty that made one
  // request and keep their connection open doing nothing.
  std::vector<int> slow;
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) {
    const int sock = connectRaw();
    ASSERT_GE(sock, 0);
    // The first letter of "POST". The rest comes from the dripping thread, so these connections
    // already hold an unfinished head.
    ASSERT_EQ(::send(sock, "P", 1, 0), 1);
    slow.push_back(sock);
  }
  for (int i = 0; i < 40; ++i) {
    const int sock = connectRaw();
    ASSERT_GE(sock, 0);
    // A completed request puts the connection into the kept-alive state; a socket that had sent
    // nothing would be a different case.
    ASSERT_EQ(exchange(sock, rawPost(kDocuments + ":commit", commitBody("idle" + std::to_string(i)))).first, 200);
    idle.push_back(sock);
  }
  std::atomic<bool> dripping = true;
  std::thread dripper([&] {
    // There is no blank line in this text, so the head stays unfinished even after its last byte.
    // At half a second a byte its 79 bytes would last about forty seconds, far longer than the
    // test needs.
    const std::string head = "OST " + kDocuments + ":commit HTTP/1.1\r\n";
    for (std::size_t at = 0; dripping && at < head.size(); ++at) {
      for (const int sock : slow) ::send(sock, &head[at], 1, MSG_NOSIGNAL);
      // Half a second between two bytes, slept in steps of 50 ms so that the thread notices soon
      // when it is told to stop.
      for (int wait = 0; dripping && wait < 10; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // An ordinary client is answered at once (a generous bound: being queued behind the others
  // would take many seconds).
  const auto start = std::chrono::steady_clock::now();
  httplib::Client ordinary("127.0.0.1", port_);
  ordinary.set_read_timeout(10, 0);
  auto reply = ordinary.Post((kDocuments + ":commit").c_str(), {{"Authorization", "Bearer " + idToken()}},
                             commitBody("ordinary"), "text/plain");
  const auto waited = std::chrono::steady_clock::now() - start;
  // The thread is stopped and joined before the first check that can leave the test. Returning
  // with it still running would end the program.
  dripping = false;
  dripper.join();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  // The client itself would wait up to ten seconds, so a slow server fails on this line with a
  // measured time and not as a missing reply.
  EXPECT_LT(waited, std::chrono::seconds(1));
  for (const int sock : slow) ::close(sock);
  for (const int sock : idle) ::close(sock);
}

TEST_F(HttpTest, ARequestHeadThatNeverEndsIsCutOff) {
  // The first bytes of a head and then nothing: the connection is answered 408 and closed
  // within the head's time limit, not held open.
  const int sock = connectRaw();
  ASSERT_GE(sock, 0);
  // The blank line that would end the head is missing on purpose, so the server cannot start on
  // the request.
  const std::string start = "POST " + kDocuments + ":commit HTTP/1.1\r\nHost: x\r\n";
  ASSERT_EQ(::send(sock, start.data(), start.size(), 0), static_cast<ssize_t>(start.size()));
  std::string received;
  char chunk[4096];
  for (;;) {
    pollfd entry{sock, POLLIN, 0};
    // The loop normally ends when the server closes the connection. The thirty seconds keep the
    // test from hanging if it never does.
    if (::poll(&entry, 1, 30'000) <= 0) break;
    const ssize_t got = ::recv(sock, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    received.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(sock);
  EXPECT_TRUE(received.starts_with("HTTP/1.1 408")) << received;
  const json body = json::parse(received.substr(received.find("\r\n\r\n") + 4), nullptr, false);
  // Even a request that never became complete gets the error object with the status in it, like
  // other store errors.
  EXPECT_EQ(body["error"]["code"], 408) << received;
}

TEST_F(HttpTest, ACompressedBodyIsLimitedWhileItIsDecoded) {
  // A gzip body that is small on the wire is decoded and stored like any other.
  const std::string good = gzipOf(commitBody("zipped"));
  auto [status, body] = exchangeRaw(rawPost(kDocuments + ":commit", good, "Content-Encoding: gzip\r\n"));
  EXPECT_EQ(status, 200) << body;
  EXPECT_TRUE(stored("zipped"));

  // 16 MiB of zeros in 16 KB: refused, with the error shape of the store.
  const std::string bomb = gzipOfZeros(16 << 20);
  // The compressed size is under the 256 KiB limit, so the size on the wire cannot be what causes
  // the 413. It has to come from the decoded size.
  ASSERT_LT(bomb.size(), 256u * 1024);
  // Assigns to the two names bound above, so that the later checks can use them again.
  std::tie(status, body) = exchangeRaw(rawPost(kDocuments + ":commit", bomb, "Content-Encoding: gzip\r\n"));
  EXPECT_EQ(status, 413) << body;
  EXPECT_EQ(json::parse(body)["error"]["code"], 413);

  // The decoder stops at its limit instead of decoding everything first: 256 MiB of zeros
  // leaves the process's peak memory where it was.
  const std::string huge = gzipOfZeros(std::size_t{256} << 20);
  // Read after the compressed text has been built, so that making it is not counted in the
  // difference.
  const long before = peakMemoryKiB();
  // Calls the decoder directly with a limit of 16 MiB, since the server's own limit is much
  // smaller and would hide how much is held in memory.
  const auto decoded = decodeBody(huge, "gzip", 16 << 20);
  ASSERT_TRUE(std::holds_alternative<Refusal>(decoded));
  EXPECT_EQ(std::get<Refusal>(decoded).status, 413);
  // Leaves room for 64 MiB, which covers the 16 MiB limit with growing buffers. Decoding all 256
  // MiB first would go far past it.
  EXPECT_LT(peakMemoryKiB() - before, 64 * 1024) << "KiB more at the peak";

  // Broken or unknown codings are refused as such.
  EXPECT_EQ(exchangeRaw(rawPost(kDocuments + ":commit", good.substr(0, good.size() / 2), "Content-Encoding: gzip\r\n")).first, 400);
  // The data is a whole gzip text, but the header names a coding the server does not take, so the
  // answer is 415 and not the 400 of the broken one above.
  EXPECT_EQ(exchangeRaw(rawPost(kDocuments + ":commit", good, "Content-Encoding: br\r\n")).first, 415);
  EXPECT_FALSE(stored("big"));
}

TEST(JsonBody, AListOfManyObjectsParsesWhole) {
  // 1.3 MB of "[{},{},…]": parsed in one pass (the depth check once made this quadratic).
  std::string list = "[";
  // The list is long but only two levels deep, so the depth limit must not react to the number of
  // brackets in it.
  for (int i = 0; i < 430'000; ++i) list += i == 0 ? "{}" : ",{}";
  list += "]";
  auto parsed = parseJsonBody(list);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->size(), 430'000u);
  // Depth is still bounded, and brackets inside strings do not count.
  EXPECT_FALSE(parseJsonBody(std::string(101, '[') + std::string(101, ']')));
  // The limit is exact: a hundred levels are taken and the hundred and first is refused.
  EXPECT_TRUE(parseJsonBody(std::string(100, '[') + std::string(100, ']')));
  // The string holds 500 brackets and then an escaped quote. A scan that took that quote for the
  // end of the string would lose its place and refuse the text.
  EXPECT_TRUE(parseJsonBody("[\"" + std::string(500, '[') + "\\\"\"]"));
}

TEST_F(HttpTest, BadBytesAndFramingAreAnsweredWithClearJsonErrors) {
  std::string manyFilters = R"({"structuredQuery":{"from":[{"collectionId":"T"}],"where":{"compositeFilter":{"op":"AND","filters":[)";
  // The 1200 filters make about 120 KB, under the body limit of 256 KiB. The 400 expected for them
  // thus comes from their number and not from their size.
  for (int i = 0; i < 1200; ++i) {
    manyFilters += std::string(i ? "," : "") +
                   R"({"fieldFilter":{"field":{"fieldPath":"updateOn"},"op":"GREATER_THAN","value":{"integerValue":")" +
                   std::to_string(i) + R"("}}})";
  }
  manyFilters += "]}}}}";
  const std::string query = R"({"structuredQuery":{"from":[{"collectionId":"T"}]}})";
  // Shared by the requests put together by hand. It ends without a blank line, so that each case
  // can add its own framing header, a broken one included.
  const std::string head = "Host: x\r\nAuthorization: Bearer " + idToken() + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  // The byte pairs are chosen to be invalid in different ways: FF and FE occur nowhere in UTF-8,
  // C0 never begins a character, and C3 needs a continuation byte, which 28 is not. The announced
  // 99,999,999 bytes are never sent, so that refusal has to come from the header alone.
  const std::vector<Case> cases{
      {"a body that is not UTF-8", rawPost(kDocuments + ":commit", commitBody("u", ",\"s\":{\"stringValue\":\"\xC0\xAF\"}")), 400},
      {"a bare invalid byte in the body", rawPost(kDocuments + ":commit", "{\"writes\xFF\":[]}"), 400},
      {"an account body that is not UTF-8", rawPost("/fsdb/get/rows", "{\"tableName\":\"\xFE\"}"), 400},
      {"a path that is not UTF-8", rawPost("/v1/\xFF\xFE:commit", "{}"), 404},
      {"a document path that is not UTF-8", rawPost(kDocuments + "/HAULVANE/c1/T/\xC3\x28:runQuery", query), 400},
      {"an origin that is not UTF-8", rawPost(kDocuments + ":commit", commitBody("o"), "Origin: http://\xFF\xFE\r\n"), 403},
      {"too many filters", rawPost(kDocuments + "/HAULVANE/c1:runQuery", manyFilters), 400},
      {"an unreadable Content-Length", "POST " + kDocuments + ":commit HTTP/1.1\r\n" + head + "Content-Length: 12x\r\n\r\n{}", 400},
      {"two Content-Lengths", "POST " + kDocuments + ":commit HTTP/1.1\r\n" + head + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400},
      {"an unknown transfer coding", "POST " + kDocuments + ":commit HTTP/1.1\r\n" + head + "Transfer-Encoding: gzip\r\n\r\n", 501},
      {"a broken chunk", "POST " + kDocuments + ":commit HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", 400},
      {"a body over the limit, announced", "POST " + kDocuments + ":commit HTTP/1.1\r\n" + head + "Content-Length: 99999999\r\n\r\n", 413},
      {"a head over the limit", "POST " + kDocuments + ":commit HTTP/1.1\r\n" + head + "X-Filler: " + std::string(70'000, 'f') + "\r\n\r\n", 431},
  };
  for (const Case& c : cases) {
    const auto [status, body] = exchangeRaw(c.request);
    EXPECT_EQ(status, c.status) << c.what << ": " << body;
    // A reply that repeated the offending bytes would not be valid JSON, so this also checks that
    // they are not echoed as they came.
    const json reply = json::parse(body, nullptr, false);  // strict: UTF-8 only
    ASSERT_FALSE(reply.is_discarded()) << c.what << ": " << body;
    // The target of the request decides the error shape, as in the account service's other
    // replies.
    if (c.request.find(" /fsdb/") != std::string::npos) {
      EXPECT_EQ(reply["SUCCESS"], 0) << c.what;
    } else {
      EXPECT_EQ(reply["error"]["code"], c.status) << c.what;
    }
  }
  // Both ids were sent in otherwise complete commits, so a refusal that came after the write would
  // show here.
  EXPECT_FALSE(stored("u"));
  EXPECT_FALSE(stored("o"));

  // A chunked body is read like any other.
  const std::string commit = commitBody("chunked");
  // The body is split into two chunks: "a" is hexadecimal for the first ten bytes, and the lambda
  // writes the length of the rest in the same way. The chunk of size 0 ends it.
  const std::string chunked = "POST " + kDocuments + ":commit HTTP/1.1\r\n" + head +
                              "Transfer-Encoding: chunked\r\n\r\n" + "a\r\n" + commit.substr(0, 10) + "\r\n" +
                              [&] { std::ostringstream hex; hex << std::hex << commit.size() - 10; return hex.str(); }() +
                              "\r\n" + commit.substr(10) + "\r\n0\r\n\r\n";
  EXPECT_EQ(exchangeRaw(chunked).first, 200);
  // The document is found under its id, so the two chunks were joined without their size lines
  // getting into the JSON.
  EXPECT_TRUE(stored("chunked"));
}

}  // namespace
}  // namespace haulvane::server::http
