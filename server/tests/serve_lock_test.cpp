// One server per data folder, with real processes: a second `serve` on a folder in use refuses
// to start and says which process holds it, while the first goes on serving and the admin
// commands (an online backup among them) keep working beside it; a restore is refused until
// the server has stopped; the lock ends with its process however that ends.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <sstream>

#include "server_process.h"
#include "temp_folder.h"

namespace haulvane::server {
namespace {

using testing::runServerCommand;
using testing::ServeProcess;

std::string contentsOf(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int statusOfRoot(int port) {
  httplib::Client client("127.0.0.1", port);
  auto reply = client.Get("/");
  return reply ? reply->status : 0;
}

class ServeLockTest : public ::testing::Test {
 protected:
  std::vector<std::string> onData(std::vector<std::string> arguments) const {
    arguments.insert(arguments.end(), {"--data-dir", (folder_ / "data").string()});
    return arguments;
  }
  std::string addUser(const std::string& phone, const std::string& userName) {
    const auto added = runServerCommand(onData({"add-user", "--company", "c1", "--phone", phone, "--full-name", userName,
                                                "--user-name", userName, "--password-stdin"}),
                                        "A-Pass-Word-1\n");
    EXPECT_EQ(added.exitCode, 0) << added.err;
    return added.out;
  }
  std::string listedUsers() {
    const auto listed = runServerCommand(onData({"list-users"}));
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    return listed.out;
  }

  haulvane::testing::TempFolder folder_;
};

TEST_F(ServeLockTest, ASecondServeRefusesWhileAdminCommandsAndBackupsWorkAndRestoreWaitsForTheStop) {
  ServeProcess first(onData({}), folder_ / "first.log");
  ASSERT_TRUE(first.port()) << contentsOf(folder_ / "first.log");

  ServeProcess second(onData({}), folder_ / "second.log");
  EXPECT_FALSE(second.port()) << second.out();
  EXPECT_EQ(second.waitForEnd(), 1);
  const std::string refusal = contentsOf(folder_ / "second.log");
  EXPECT_NE(refusal.find("is in use by another haulvane-server (process " + std::to_string(first.pid()) + ", serving it)"),
            std::string::npos)
      << refusal;
  EXPECT_NE(refusal.find("Only one server may use a data folder at a time"), std::string::npos) << refusal;
  EXPECT_EQ(statusOfRoot(*first.port()), 200) << "the first server goes on";

  // The admin commands share the store with the running server.
  ASSERT_EQ(runServerCommand(onData({"add-company", "--id", "c1", "--name", "Shree Transport"})).exitCode, 0);
  addUser("9800000001", "asha");
  const auto backup = folder_ / "usb" / "copy.sqlite";
  const auto copied = runServerCommand(onData({"backup", "--to", backup.string()}));
  ASSERT_EQ(copied.exitCode, 0) << copied.err;
  addUser("9800000002", "ravi");

  const auto refused = runServerCommand(onData({"restore", "--from", backup.string()}));
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("process " + std::to_string(first.pid())), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("Stop the server before restoring"), std::string::npos) << refused.err;
  EXPECT_NE(listedUsers().find("ravi"), std::string::npos) << "the refused restore changed the store";
  EXPECT_EQ(statusOfRoot(*first.port()), 200);

  // Stopped, the folder is free: the restore goes through, and a server starts on it again.
  EXPECT_EQ(first.stop(SIGTERM), 0);
  const auto restored = runServerCommand(onData({"restore", "--from", backup.string()}));
  ASSERT_EQ(restored.exitCode, 0) << restored.err;
  const std::string users = listedUsers();
  EXPECT_NE(users.find("asha"), std::string::npos) << users;
  EXPECT_EQ(users.find("ravi"), std::string::npos) << users;
  ServeProcess again(onData({}), folder_ / "again.log");
  EXPECT_TRUE(again.port()) << contentsOf(folder_ / "again.log");
}

TEST_F(ServeLockTest, TheLockEndsWithAKilledServerAndOtherFoldersAreFree) {
  ServeProcess killed(onData({}), folder_ / "killed.log");
  ASSERT_TRUE(killed.port());
  ServeProcess elsewhere({"--data-dir", (folder_ / "other-data").string()}, folder_ / "elsewhere.log");
  EXPECT_TRUE(elsewhere.port()) << contentsOf(folder_ / "elsewhere.log");
  killed.stop(SIGKILL);
  ServeProcess next(onData({}), folder_ / "next.log");
  EXPECT_TRUE(next.port()) << contentsOf(folder_ / "next.log");
}

}  // namespace
}  // namespace haulvane::server
