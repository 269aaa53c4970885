// The engine's own rules, without sockets: which connections it keeps when full, and what it
// answers for bytes as they come off a connection (the path the fuzz target takes).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "http/connection_table.h"
#include "http/http_server.h"
#include "http/url_text.h"
#include "services.h"
#include "temp_folder.h"

namespace haulvane::server::http {
namespace {

using namespace std::chrono_literals;
using Time = ConnectionTable::Time;

// The table is made for two connections of one address and three in all. The times are counted
// from a zero time point and handed in with each call, so the test needs no clock and no sleep.
TEST(ConnectionTable, ANewConnectionTakesThePlaceOfTheLongestIdle) {
  const Time t0{};
  ConnectionTable table(2, 3);
  EXPECT_TRUE(table.admit(1, "a", t0).admitted);
  EXPECT_TRUE(table.admit(2, "a", t0 + 1s).admitted);
  // Address "a" is full: its longest idle connection (1) makes room.
  auto third = table.admit(3, "a", t0 + 2s);
  EXPECT_TRUE(third.admitted);
  EXPECT_EQ(third.evicted, 1u);
  EXPECT_EQ(table.countOf("a"), 2u);

  // With both of "a" busy, a third from "a" is refused; "b" still gets in.
  table.setIdle(2, false, t0 + 3s);
  table.setIdle(3, false, t0 + 3s);
  // Connections 2 and 3 are both busy since t0 + 3s, so there is none of "a" to evict. The server
  // as a whole still has a free place, which is why "b" gets in on the next line.
  EXPECT_FALSE(table.admit(4, "a", t0 + 4s).admitted);
  EXPECT_TRUE(table.admit(5, "b", t0 + 4s).admitted);
  // The server is full (3): the only idle connection, of another address, gives way.
  auto sixth = table.admit(6, "c", t0 + 5s);
  EXPECT_TRUE(sixth.admitted);
  EXPECT_EQ(sixth.evicted, 5u);
  // Full and nobody idle: refused.
  table.setIdle(6, false, t0 + 6s);
  EXPECT_FALSE(table.admit(7, "d", t0 + 7s).admitted);
  // A connection idle again counts from when it became idle.
  table.setIdle(3, true, t0 + 8s);
  table.setIdle(2, true, t0 + 9s);
  // Connection 3 has been idle since t0 + 8s and 2 since t0 + 9s, so 3 goes first, although 2 was
  // admitted earlier.
  EXPECT_EQ(table.admit(8, "d", t0 + 10s).evicted, 3u);
  table.remove(2);
  // Removing a connection that is already gone must change nothing. After 3 was evicted the table
  // held 2, 6 and 8; taking 2 out once leaves two connections and none of "a".
  table.remove(2);
  EXPECT_EQ(table.countOf("a"), 0u);
  EXPECT_EQ(table.size(), 2u);
}

TEST(UrlText, PercentEscapesAndFormsDecode) {
  struct Case {
    const char* text;
    bool plusIsSpace;
    const char* decoded;
  };
  // An escape that is cut short or not hexadecimal stays as it was written, and decoding goes on
  // behind it: "%zz%41" gives "%zzA". A plus becomes a space only when the caller asks for the
  // form rule.
  for (const Case& c : std::initializer_list<Case>{
           {"a%20b", false, "a b"},
           {"a+b", false, "a+b"},
           {"a+b", true, "a b"},
           {"%", false, "%"},
           {"%4", false, "%4"},
           {"%zz%41", false, "%zzA"},
           {"%c3%a9", false, "\xc3\xa9"},
       }) {
    EXPECT_EQ(percentDecoded(c.text, c.plusIsSpace), c.decoded) << c.text;
  }
  // The first of two fields with one name wins, and a name without "=" counts as an empty value.
  // An escaped plus must survive the form rule: "a%2Bb+c" becomes "a+b c", so pluses are turned
  // into spaces before or while escapes are decoded, not afterwards.
  const auto form = formFields("grant_type=refresh_token&refresh_token=a%2Bb+c&&empty=&grant_type=x&bare");
  EXPECT_EQ(form.at("grant_type"), "refresh_token");
  EXPECT_EQ(form.at("refresh_token"), "a+b c");
  EXPECT_EQ(form.at("empty"), "");
  EXPECT_EQ(form.at("bare"), "");
}

// Feeds bytes straight to an HttpServer that is never bound to a port. The members are destroyed
// from last to first, so the server goes before the services it was given and the folder goes
// last.
class EngineBytesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto services = openServices(folder_ / "data");
    ASSERT_TRUE(services) << services.error().message;
    // The services move into the fixture before the server is built, because the server is handed
    // references to what they hold.
    services_ = std::move(*services);
    ServerConfig config;
    config.maxBodyBytes = 256 * 1024;
    config.log = [](const std::string&) {};
    server_ = std::make_unique<HttpServer>(*services_.documents, *services_.accounts, *services_.tokens, config);
    token_ = services_.tokens->startSession({"u1", "c1"}, auth::nowSeconds()).idToken;
  }

  // The statuses of the replies in `bytes`, in order.
  static std::vector<int> statuses(const std::string& bytes) {
    // A status is the three digits after the nine characters of "HTTP/1.1 ". Replies are found by
    // that text alone, so a reply body must not hold it.
    std::vector<int> found;
    for (std::size_t at = bytes.find("HTTP/1.1 "); at != std::string::npos; at = bytes.find("HTTP/1.1 ", at + 1)) {
      found.push_back(std::stoi(bytes.substr(at + 9, 3)));
    }
    return found;
  }

  testing::TempFolder folder_;
  Services services_;
  std::unique_ptr<HttpServer> server_;
  std::string token_;
};

TEST_F(EngineBytesTest, RequestsOffTheWireAreFramedByOneParser) {
  const std::string query = "/v1/projects/p/databases/(default)/documents/HAULVANE/c1:runQuery";
  const std::string body = R"({"structuredQuery":{"from":[{"collectionId":"T"}]}})";
  const std::string signedIn = "Authorization: Bearer " + token_ + "\r\n";
  const std::string one = "POST " + query + " HTTP/1.1\r\nHost: x\r\n" + signedIn +
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // Eighty chunks of 0x400 bytes make 81,920 bytes, well below the 256 KiB set in SetUp. The 401
  // expected for them therefore does not come from the general body limit.
  std::string chunkedLarge = "POST " + query + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 80; ++i) chunkedLarge += "400\r\n" + std::string(1024, ' ') + "\r\n";
  chunkedLarge += "0\r\n\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<int> statuses;
  };
  // Where a valid request follows a broken or HTTP/1.0 one, a single status is expected, which
  // shows that nothing behind the first reply is answered. The request cut short lacks three bytes
  // of its announced length, so it gets no reply at all.
  const std::vector<Case> cases{
      {"two requests in one write", one + one, {200, 200}},
      {"a request cut short", one.substr(0, one.size() - 3), {}},
      {"a bare LF ends the connection", "GET / HTTP/1.1\nHost: x\r\n\r\n" + one, {400}},
      {"an unsigned chunked body past the anonymous limit", chunkedLarge, {401}},
      {"a Range header is not applied", "GET / HTTP/1.1\r\nHost: x\r\nRange: bytes=0-1,2-3\r\n\r\n", {200}},
      {"HTTP/1.0 gets one reply", "GET / HTTP/1.0\r\n\r\n" + one, {200}},
      {"an unknown method", "BREW / HTTP/1.1\r\nHost: x\r\n\r\n", {404}},
  };
  for (const Case& c : cases) {
    const std::string reply = server_->answerBytes(c.bytes);
    EXPECT_EQ(statuses(reply), c.statuses) << c.what << ":\n" << reply.substr(0, 400);
    EXPECT_EQ(reply.find("Content-Range"), std::string::npos) << c.what;
  }
}

TEST_F(EngineBytesTest, ErrorsRepeatLittleOfTheRequest) {
  const std::string longPath = "/" + std::string(5000, 'p');
  const std::string reply = server_->answerBytes("GET " + longPath + " HTTP/1.1\r\nHost: x\r\n\r\n");
  // This must stop the test on a mismatch, since the next line cuts the body out after the blank
  // line and parses it.
  ASSERT_EQ(statuses(reply), std::vector<int>{404});
  const auto body = nlohmann::json::parse(reply.substr(reply.find("\r\n\r\n") + 4));
  EXPECT_LE(body["error"]["message"].get<std::string>().size(), 210u);
}

}  // namespace
}  // namespace haulvane::server::http
