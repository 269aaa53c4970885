// Setting up the first company from the application and the owner's management of its
// people, over a real listener: set-up only while no company exists and only from this
// computer or with the set-up code; every owner operation refused to anyone but the owner of
// that company; a reset or a deactivation ends the user's sessions and keeps them out.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "auth/identity_api.h"
#include "clock.h"
#include "commands.h"
#include "http/http_server.h"
#include "services.h"
#include "temp_folder.h"

namespace haulvane::server::http {
namespace {

using nlohmann::json;

constexpr const char* kCode = "7KQ2-M9XD-4RTE-WB8N";

json setupBody(const std::string& ownerPhone = "9800000001", const std::string& password = "Owner-Pass-1") {
  return {{"company",
           {{"companyName", "Sai Freight Carriers"}, {"address1", "12 Ring Road"}, {"city", "Nagpur"},
            {"state", "Maharashtra"}, {"pincode", "440001"}, {"gstin", "27ABCDE1234F1Z5"},
            {"phoneNo", "07122555000"}}},
          {"owner",
           {{"fullName", "Meera Kulkarni"}, {"userName", "meera"}, {"phoneNo", ownerPhone},
            {"password", password}}}};
}

struct Session {
  std::string idToken;
  std::string refreshToken;
};

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto services = openServices(folder_ / "data");
    ASSERT_TRUE(services) << services.error().message;
    services_ = std::move(*services);
    ServerConfig config;
    config.port = 0;
    config.setupCode = kCode;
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

  std::pair<int, json> post(const std::string& path, const json& body, const std::string& idToken = "") const {
    httplib::Client client("127.0.0.1", port_);
    httplib::Headers headers;
    if (!idToken.empty()) headers.emplace("Authorization", "Bearer " + idToken);
    auto reply = client.Post(path.c_str(), headers, body.dump(), "application/json");
    if (!reply) return {0, json()};
    return {reply->status, json::parse(reply->body)};
  }

  // A request as it would come from another computer of the network.
  std::pair<int, json> postFromNetwork(const std::string& path, const json& body) {
    auto reply = server_->answer("POST", path, {}, body.dump(), "192.168.1.40");
    return {reply.status, json::parse(reply.body)};
  }

  json status() const {
    httplib::Client client("127.0.0.1", port_);
    auto reply = client.Get("/");
    return reply ? json::parse(reply->body) : json();
  }

  // The sign-in of the application: look up the phone, check the password, exchange the
  // custom token. Empty tokens when the password was refused.
  Session signIn(const std::string& phone, const std::string& password) const {
    auto [found, accounts] = post("/fsdb/get/rows", {{"tableName", "CRM_SOFT_USER"}, {"params", {{"phoneNo", phone}}}});
    if (found != 200 || accounts["SUCCESS"] != 1) return {};
    const std::string id = accounts["CONTENTS"][0]["id"];
    auto [checked, row] = post("/fsdb/get/rows", {{"tableName", "CRM_SOFT_USER"}, {"params", {{"id", id}, {"password", password}}}});
    if (checked != 200 || !row.contains("TOKEN")) return {};
    auto [exchanged, session] = post(std::string(auth::kCustomTokenPath) + "?key=k",
                                     {{"token", row["TOKEN"]}, {"returnSecureToken", true}});
    if (exchanged != 200) return {};
    return {session["idToken"], session["refreshToken"]};
  }

  int refresh(const std::string& refreshToken) const {
    httplib::Client client("127.0.0.1", port_);
    auto reply = client.Post((std::string(auth::kRefreshPath) + "?key=k").c_str(),
                             "grant_type=refresh_token&refresh_token=" + refreshToken,
                             "application/x-www-form-urlencoded");
    return reply ? reply->status : 0;
  }

  testing::TempFolder folder_;
  Services services_;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(SetupTest, SetUpIsOpenToThisComputerOrTheCodeAndOnlyWhileNoCompanyExists) {
  EXPECT_EQ(status()["setupOpen"], true);
  EXPECT_EQ(status()["setupNeedsCode"], false);

  struct Refused {
    const char* what;
    json body;
    int status;
  };
  json withoutCode = setupBody();
  json wrongCode = setupBody();
  wrongCode["setupCode"] = "7KQ2-M9XD-4RTE-WB8P";
  json emptyCode = setupBody();
  emptyCode["setupCode"] = "";
  json shortPassword = setupBody("9800000001", "Short-1");
  shortPassword["setupCode"] = kCode;
  json noCompanyName = setupBody();
  noCompanyName["company"]["companyName"] = "";
  noCompanyName["setupCode"] = kCode;
  for (const Refused& c : std::vector<Refused>{{"no code", withoutCode, 403},
                                               {"wrong code", wrongCode, 403},
                                               {"empty code", emptyCode, 403},
                                               {"short password", shortPassword, 400},
                                               {"no company name", noCompanyName, 400}}) {
    EXPECT_EQ(postFromNetwork("/fsdb/setup", c.body).first, c.status) << c.what;
  }
  // Nothing was made by the refused attempts.
  EXPECT_EQ(*services_.accounts->companyCount(), 0);

  // The code as people type it: other letter case, no hyphens.
  json rightCode = setupBody();
  rightCode["setupCode"] = "7kq2m9xd4rtewb8n";
  const auto [made, reply] = postFromNetwork("/fsdb/setup", rightCode);
  ASSERT_EQ(made, 200) << reply.dump();
  const std::string companyId = reply["companyId"];

  // Once there is a company, set-up is closed, also to this computer.
  EXPECT_EQ(status()["setupOpen"], false);
  EXPECT_EQ(post("/fsdb/setup", setupBody("9800000002")).first, 403);
  EXPECT_EQ(postFromNetwork("/fsdb/setup", rightCode).first, 403);
  EXPECT_EQ(*services_.accounts->companyCount(), 1);

  // The owner signs in as any user does, and the company's detail document exists.
  const Session owner = signIn("9800000001", "Owner-Pass-1");
  ASSERT_FALSE(owner.idToken.empty());
  httplib::Client client("127.0.0.1", port_);
  const std::string documents = "/v1/projects/p/databases/(default)/documents";
  auto detail = client.Post((documents + ":batchGet").c_str(), {{"Authorization", "Bearer " + owner.idToken}},
                            json{{"documents", {"projects/p/databases/(default)/documents/HAULVANE/" + companyId +
                                                "/APP_COMPANY_DETAIL/" + companyId}}}.dump(),
                            "application/json");
  ASSERT_TRUE(detail);
  const json found = json::parse(detail->body)[0];
  ASSERT_TRUE(found.contains("found")) << detail->body;
  EXPECT_EQ(found["found"]["fields"]["companyName"]["stringValue"], "Sai Freight Carriers");
  EXPECT_EQ(found["found"]["fields"]["gstin"]["stringValue"], "27ABCDE1234F1Z5");
}

TEST_F(SetupTest, FromThisComputerSetUpNeedsNoCode) {
  const auto [made, reply] = post("/fsdb/setup", setupBody());
  ASSERT_EQ(made, 200) << reply.dump();
  EXPECT_FALSE(signIn("9800000001", "Owner-Pass-1").idToken.empty());
}

class PeopleTest : public SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    ASSERT_EQ(post("/fsdb/setup", setupBody()).first, 200);
    owner_ = signIn("9800000001", "Owner-Pass-1");
    ASSERT_FALSE(owner_.idToken.empty());
  }

  // Adds a user as the owner; its id and first password.
  std::pair<std::string, std::string> addUser(const std::string& phone) {
    auto [added, reply] = post("/fsdb/users/add", {{"fullName", "Ravi Shinde"}, {"userName", "ravi"}, {"phoneNo", phone}},
                               owner_.idToken);
    EXPECT_EQ(added, 200) << reply.dump();
    return {reply.value("id", ""), reply.value("password", "")};
  }

  Session owner_;
};

TEST_F(PeopleTest, OnlyTheOwnerOfTheCompanyManagesItsUsers) {
  const auto [clerkId, clerkPassword] = addUser("9800000002");
  EXPECT_GE(clerkPassword.size(), 12u);
  const Session clerk = signIn("9800000002", clerkPassword);
  ASSERT_FALSE(clerk.idToken.empty());

  // Another company and its owner (made by the administrator; set-up is closed now).
  accounts::CompanyInput other;
  other.id = "other-co";
  other.name = "Other Roadways";
  ASSERT_TRUE(services_.accounts->addCompany(other));
  accounts::UserInput otherOwner{"other-co", "9700000001", "Other Owner", "oo"};
  otherOwner.isOwner = true;
  ASSERT_TRUE(services_.accounts->addUser(otherOwner, "Other-Pass-1"));
  const Session stranger = signIn("9700000001", "Other-Pass-1");
  ASSERT_FALSE(stranger.idToken.empty());

  const std::vector<std::pair<std::string, json>> operations{
      {"/fsdb/users/list", json::object()},
      {"/fsdb/users/add", {{"fullName", "X"}, {"userName", "x"}, {"phoneNo", "9800000009"}}},
      {"/fsdb/users/reset-password", {{"id", clerkId}}},
      {"/fsdb/users/deactivate", {{"id", clerkId}}},
  };
  for (const auto& [path, body] : operations) {
    EXPECT_EQ(post(path, body).first, 401) << path << " without a token";
    EXPECT_EQ(post(path, body, clerk.idToken).first, 403) << path << " with a clerk's token";
  }
  // Another company's owner manages only that company: this company's accounts cannot be
  // named, and its own list and additions stay within its company.
  for (const char* path : {"/fsdb/users/reset-password", "/fsdb/users/deactivate"}) {
    EXPECT_EQ(post(path, {{"id", clerkId}}, stranger.idToken).first, 403) << path << " with another company's owner";
  }
  const auto [strangerListed, strangerList] = post("/fsdb/users/list", json::object(), stranger.idToken);
  ASSERT_EQ(strangerListed, 200);
  ASSERT_EQ(strangerList["CONTENTS"].size(), 1u);
  EXPECT_EQ(strangerList["CONTENTS"][0]["phoneNo"], "9700000001");

  // Nothing changed: the clerk still signs in with the first password, and no user was added.
  EXPECT_FALSE(signIn("9800000002", clerkPassword).idToken.empty());
  EXPECT_EQ(post("/fsdb/get/rows", {{"tableName", "CRM_SOFT_USER"}, {"params", {{"phoneNo", "9800000009"}}}}).second["SUCCESS"], 0);

  // The owner's list: both accounts, the owner marked, no password anywhere.
  const auto [listed, list] = post("/fsdb/users/list", json::object(), owner_.idToken);
  ASSERT_EQ(listed, 200);
  ASSERT_EQ(list["CONTENTS"].size(), 2u);
  EXPECT_EQ(list["CONTENTS"][0]["userName"], "meera");
  EXPECT_EQ(list["CONTENTS"][0]["isOwner"], 1);
  EXPECT_EQ(list["CONTENTS"][1]["phoneNo"], "9800000002");
  EXPECT_EQ(list["CONTENTS"][1]["isOwner"], 0);
  EXPECT_EQ(list.dump().find("password"), std::string::npos);
  EXPECT_EQ(list.dump().find("argon2"), std::string::npos);
}

TEST_F(PeopleTest, AResetEndsTheUsersSessionsAndADeactivatedUserCannotSignIn) {
  const auto [clerkId, firstPassword] = addUser("9800000002");
  const Session clerk = signIn("9800000002", firstPassword);
  ASSERT_EQ(refresh(clerk.refreshToken), 200);

  const auto [reset, replaced] = post("/fsdb/users/reset-password", {{"id", clerkId}}, owner_.idToken);
  ASSERT_EQ(reset, 200);
  const std::string newPassword = replaced["password"];
  EXPECT_NE(newPassword, firstPassword);
  // The running session ends at its next refresh; the old password no longer signs in.
  EXPECT_EQ(refresh(clerk.refreshToken), 400);
  EXPECT_TRUE(signIn("9800000002", firstPassword).idToken.empty());
  const Session again = signIn("9800000002", newPassword);
  ASSERT_FALSE(again.idToken.empty());
  // The owner's own session is untouched.
  EXPECT_EQ(refresh(owner_.refreshToken), 200);

  ASSERT_EQ(post("/fsdb/users/deactivate", {{"id", clerkId}}, owner_.idToken).first, 200);
  EXPECT_EQ(refresh(again.refreshToken), 400);
  EXPECT_TRUE(signIn("9800000002", newPassword).idToken.empty());
  const auto [listed, list] = post("/fsdb/users/list", json::object(), owner_.idToken);
  EXPECT_EQ(list["CONTENTS"][1]["active"], 0);

  // The owner's own account cannot be reset or deactivated here (it would lock the company
  // out), nor an account of another company be named.
  const std::string ownerId = list["CONTENTS"][0]["id"];
  EXPECT_EQ(post("/fsdb/users/deactivate", {{"id", ownerId}}, owner_.idToken).first, 403);
  EXPECT_EQ(post("/fsdb/users/reset-password", {{"id", "no-such-user"}}, owner_.idToken).first, 403);
}

TEST_F(PeopleTest, TheOwnerSeesTheLastBackupGoodOrFailedAndNobodyElseDoes) {
  const auto [before, nothing] = post("/fsdb/users/backup-status", json::object(), owner_.idToken);
  ASSERT_EQ(before, 200) << nothing.dump();
  EXPECT_EQ(nothing["SUCCESS"], 1);
  EXPECT_TRUE(nothing["lastBackup"].is_null()) << nothing.dump();

  // A backup by the command, while this server serves the folder.
  const std::string dataDir = (folder_ / "data").string();
  const auto copy = folder_ / "usb" / "copy.sqlite";
  ASSERT_EQ(runCommandLine({"backup", "--to", copy.string(), "--data-dir", dataDir}), 0);
  const auto [seen, good] = post("/fsdb/users/backup-status", json::object(), owner_.idToken);
  ASSERT_EQ(seen, 200) << good.dump();
  const json& last = good["lastBackup"];
  EXPECT_EQ(last["file"], copy.string());
  EXPECT_EQ(last["ok"], true);
  EXPECT_EQ(last["size"], std::filesystem::file_size(copy));
  EXPECT_NEAR(static_cast<double>(last["time"].get<std::int64_t>()), static_cast<double>(nowMillis()), 60'000.0);

  // A failed one is the last backup from then on: the owner learns of it at once.
  const auto nowhere = copy / "cannot-be-made.sqlite";  // below a file
  EXPECT_EQ(runCommandLine({"backup", "--to", nowhere.string(), "--data-dir", dataDir}), 1);
  const auto [seenAgain, failed] = post("/fsdb/users/backup-status", json::object(), owner_.idToken);
  ASSERT_EQ(seenAgain, 200);
  EXPECT_EQ(failed["lastBackup"]["ok"], false);
  EXPECT_EQ(failed["lastBackup"]["file"], nowhere.string());
  EXPECT_NE(failed["lastBackup"]["problem"].get<std::string>().find(copy.string()), std::string::npos) << failed.dump();

  const auto [clerkId, clerkPassword] = addUser("9800000002");
  const Session clerk = signIn("9800000002", clerkPassword);
  ASSERT_FALSE(clerk.idToken.empty());
  EXPECT_EQ(post("/fsdb/users/backup-status", json::object(), clerk.idToken).first, 403);
  EXPECT_EQ(post("/fsdb/users/backup-status", json::object()).first, 401);
}

}  // namespace
}  // namespace haulvane::server::http
