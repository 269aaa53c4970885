// The HTTP face of the server, on a real listener: bad input answered with clear JSON errors
// and nothing stored, CORS only for configured origins, a request log without secrets, and
// clients served side by side.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "http/http_server.h"
#include "services.h"
#include "temp_folder.h"

namespace haulvane::server::http {
namespace {

using nlohmann::json;

const std::string kDocuments = "/v1/projects/haulvane-local/databases/(default)/documents";
const std::string kRoot = "projects/haulvane-local/databases/(default)/documents";

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto services = openServices(folder_ / "data");
    ASSERT_TRUE(services) << services.error().message;
    services_ = std::move(*services);
    ServerConfig config;
    config.port = 0;
    config.maxBodyBytes = 64 * 1024;
    config.allowedOrigins.push_back("http://127.0.0.1:5173");
    config.log = [this](const std::string& line) {
      const std::lock_guard lock(logMutex_);
      log_ += line + "\n";
    };
    server_ = std::make_unique<HttpServer>(*services_.documents, *services_.accounts, config);
    auto port = server_->bind();
    ASSERT_TRUE(port) << port.error().message;
    port_ = *port;
    thread_ = std::thread([this] { server_->run(); });
    while (!server_->running()) std::this_thread::yield();
  }

  void TearDown() override {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  httplib::Client client() const { return httplib::Client("127.0.0.1", port_); }

  httplib::Result post(const std::string& path, const std::string& body,
                       const httplib::Headers& headers = {}) const {
    return client().Post(path.c_str(), headers, body, "text/plain");
  }

  std::string commitBody(const std::string& id, const std::string& extra = "") const {
    return R"({"writes":[{"update":{"name":")" + kRoot + "/HAULVANE/c1/T/" + id +
           R"(","fields":{"updateOn":{"integerValue":"5"})" + extra + "}}}]}";
  }

  bool stored(const std::string& id) const {
    auto reply = post(kDocuments + ":batchGet",
                      json{{"documents", {kRoot + "/HAULVANE/c1/T/" + id}}}.dump());
    return reply && reply->status == 200 && json::parse(reply->body)[0].contains("found");
  }

  testing::TempFolder folder_;
  Services services_;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex logMutex_;
  std::string log_;
};

TEST_F(HttpTest, BadInputGetsAClearJsonErrorAndStoresNothing) {
  struct Case {
    const char* what;
    std::string method;
    std::string path;
    std::string body;
    int status;
  };
  std::string deep = commitBody("deep", R"(,"x":)" + std::string(200, '[') + std::string(200, ']'));
  const std::vector<Case> cases{
      {"malformed JSON", "POST", kDocuments + ":commit", commitBody("m").substr(0, 40), 400},
      {"not an object", "POST", kDocuments + ":commit", "[1,2]", 400},
      {"deep nesting", "POST", kDocuments + ":commit", deep, 400},
      {"too large", "POST", kDocuments + ":commit", commitBody("big", R"(,"b":{"stringValue":")" + std::string(70000, 'x') + "\"}"), 413},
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
      {"a GET of a REST method", "GET", kDocuments + ":commit", "", 405},
      {"a PUT to the account service", "PUT", "/fsdb/update", "{}", 405},
      {"account read of bad JSON", "POST", "/fsdb/get/rows", "{\"tableName\":", 400},
  };
  for (const Case& c : cases) {
    auto reply = c.method == "GET"   ? client().Get(c.path.c_str())
                 : c.method == "PUT" ? client().Put(c.path.c_str(), c.body, "application/json")
                                     : post(c.path, c.body);
    ASSERT_TRUE(reply) << c.what << ": no reply";
    EXPECT_EQ(reply->status, c.status) << c.what << ": " << reply->body;
    const json body = json::parse(reply->body, nullptr, false);
    ASSERT_FALSE(body.is_discarded()) << c.what << ": " << reply->body;
    if (c.path.starts_with("/fsdb/")) {
      EXPECT_EQ(body["SUCCESS"], 0) << c.what;
    } else {
      EXPECT_EQ(body["error"]["code"], c.status) << c.what;
      EXPECT_FALSE(body["error"]["message"].get<std::string>().empty()) << c.what;
    }
  }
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
  EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Headers"),
            "google-cloud-resource-prefix,x-goog-api-client,authorization");
  EXPECT_NE(answer->get_header_value("Access-Control-Allow-Methods").find("POST"), std::string::npos);
  EXPECT_FALSE(answer->get_header_value("Access-Control-Max-Age").empty());

  // Replies to an allowed origin carry the header, errors included.
  for (const auto& [body, status] : {std::pair{commitBody("cors"), 200}, std::pair{std::string("{"), 400}}) {
    auto reply = post(kDocuments + ":commit", body, {{"Origin", "http://127.0.0.1:5173"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, status);
    EXPECT_EQ(reply->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:5173");
  }

  // A page of any other origin can neither pass the preflight nor write with a simple request.
  httplib::Headers foreign = preflight;
  foreign.erase("Origin");
  foreign.emplace("Origin", "https://example.com");
  auto refused = client().Options((kDocuments + ":commit").c_str(), foreign);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_FALSE(refused->has_header("Access-Control-Allow-Origin"));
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
  ASSERT_TRUE(post(kDocuments + ":commit?key=API-KEY-77", commitBody("logged", R"(,"secretField":{"stringValue":"BODY-TEXT"})")));
  ASSERT_TRUE(client().Post("/fsdb/get/rows",
                            json{{"tableName", "CRM_SOFT_USER"}, {"params", {{"id", *user}, {"password", "Pass-Word-42"}}}}.dump(),
                            "application/json"));
  server_->stop();
  thread_.join();
  const std::lock_guard lock(logMutex_);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), '\n'), 2) << log_;
  EXPECT_NE(log_.find("POST " + kDocuments + ":commit 200"), std::string::npos) << log_;
  EXPECT_NE(log_.find("POST /fsdb/get/rows 200"), std::string::npos) << log_;
  for (const char* secret : {"API-KEY-77", "BODY-TEXT", "Pass-Word-42", "password"}) {
    EXPECT_EQ(log_.find(secret), std::string::npos) << secret;
  }
}

TEST_F(HttpTest, ASecondServerCannotTakeARunningServersPort) {
  ServerConfig config;
  config.port = port_;
  HttpServer second(*services_.documents, *services_.accounts, config);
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
  const std::string head = "POST " + kDocuments + ":commit HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{";
  ASSERT_EQ(::send(stalled, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));

  // Meanwhile several clients write at once, and all of them are answered.
  std::vector<std::thread> writers;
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
  EXPECT_EQ(::recv(stalled, &byte, 1, MSG_DONTWAIT), -1);
  ::close(stalled);
}

}  // namespace
}  // namespace haulvane::server::http
