// The cloud store served over HTTP on a real listener, in process, for tests that drive it
// as a client does: a signed-in user of a company posts REST requests and reads the replies.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/tokens.h"
#include "clock.h"
#include "http/http_server.h"
#include "services.h"
#include "temp_folder.h"

namespace haulvane::server::http {

using nlohmann::json;

inline const std::string kDocuments = "/v1/projects/p/databases/(default)/documents";
inline const std::string kRoot = "projects/p/databases/(default)/documents";
inline const std::string kLedgers = "HAULVANE/c1/APP_LEDGER_MASTER";

inline json text(const std::string& value) { return {{"stringValue", value}}; }

inline json update(const std::string& path, const json& fields) {
  return {{"update", {{"name", kRoot + "/" + path}, {"fields", fields}}}};
}
inline json removal(const std::string& path) { return {{"delete", kRoot + "/" + path}}; }

// The instant of an RFC 3339 time, in microseconds.
inline std::int64_t micros(const std::string& time) {
  const auto parsed = parseRfc3339(time);
  EXPECT_TRUE(parsed) << time;
  return parsed ? parsed->micros : 0;
}

// The number of an integer Value.
inline std::int64_t number(const json& value) { return std::stoll(value.at("integerValue").get<std::string>()); }

struct Reply {
  int status = 0;
  json body;

  // The error's name ("FAILED_PRECONDITION" ...), empty for a success.
  std::string code() const { return body.contains("error") ? body["error"]["status"].get<std::string>() : ""; }
  std::string message() const { return body.contains("error") ? body["error"]["message"].get<std::string>() : ""; }
};

class ServedStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto services = openServices(folder_ / "data");
    ASSERT_TRUE(services) << services.error().message;
    services_ = std::move(*services);
    ServerConfig config;
    config.port = 0;
    config.log = [](const std::string&) {};
    server_ = std::make_unique<HttpServer>(*services_.documents, *services_.accounts, *services_.tokens, config);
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

  Reply post(const std::string& target, const json& body, const std::string& user = "u1",
             const std::string& company = "c1") const {
    const std::string token = services_.tokens->startSession({user, company}, auth::nowSeconds()).idToken;
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(60);
    auto reply = client.Post(target.c_str(), {{"Authorization", "Bearer " + token}}, body.dump(), "application/json");
    if (!reply) return {};
    return {reply->status, json::parse(reply->body, nullptr, false)};
  }

  Reply commit(const std::vector<json>& writes, const std::string& user = "u1") const {
    return post(kDocuments + ":commit", {{"writes", json(writes)}}, user);
  }

  // Commits the writes, failing the test unless the store takes them.
  json commitOk(const std::vector<json>& writes, const std::string& user = "u1") const {
    const Reply reply = commit(writes, user);
    EXPECT_EQ(reply.status, 200) << reply.body.dump();
    return reply.body;
  }

  // The document as batchGet reports it; nothing when it is missing.
  std::optional<json> read(const std::string& path) const {
    const Reply reply = post(kDocuments + ":batchGet", {{"documents", json::array({kRoot + "/" + path})}});
    EXPECT_EQ(reply.status, 200) << reply.body.dump();
    if (reply.status != 200 || !reply.body[0].contains("found")) return std::nullopt;
    return reply.body[0]["found"];
  }

  std::string versionOf(const std::string& path) const {
    const auto document = read(path);
    EXPECT_TRUE(document) << path;
    return document ? (*document)["updateTime"].get<std::string>() : "";
  }

  std::int64_t lastStamp() const {
    auto stamp = services_.documents->lastStamp();
    EXPECT_TRUE(stamp);
    return stamp ? *stamp : -1;
  }

  haulvane::testing::TempFolder folder_;
  Services services_;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace haulvane::server::http
