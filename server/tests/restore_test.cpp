// Restoring a backup with the real commands on a store written by the server's own code: the
// drill an office would run (write, back up, write more, restore: the first writes are back,
// the later ones are gone, the replaced store is kept aside), and the files a restore refuses
// before it touches the store.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "backup/backup_status.h"
#include "services.h"
#include "server_process.h"
#include "store_files.h"
#include "temp_folder.h"

namespace haulvane::server {
namespace {

using nlohmann::json;
using testing::runServerCommand;

constexpr const char* kShipments = "HAULVANE/c1/APP_SHIPMENT";

json shipment(const std::string& consignee) { return {{"consignee", {{"stringValue", consignee}}}}; }

class RestoreTest : public ::testing::Test {
 protected:
  std::filesystem::path dataDir() const { return folder_ / "data"; }

  Services open() {
    auto services = openServices(dataDir());
    EXPECT_TRUE(services) << services.error().message;
    return std::move(*services);
  }

  testing::CommandRun command(std::vector<std::string> arguments, const std::string& input = "") {
    arguments.insert(arguments.end(), {"--data-dir", dataDir().string()});
    return runServerCommand(arguments, input);
  }

  // Each document's consignee, or "-" when the document does not exist.
  std::vector<std::string> consignees(const std::vector<std::string>& ids) {
    Services services = open();
    std::vector<cloudstore::DocumentKey> keys;
    for (const std::string& id : ids) keys.push_back({kShipments, id});
    auto found = services.documents->get(keys);
    EXPECT_TRUE(found) << found.error().message;
    std::vector<std::string> shown;
    for (const auto& document : *found) {
      shown.push_back(document ? json::parse(document->fields)["consignee"]["stringValue"].get<std::string>() : "-");
    }
    return shown;
  }

  std::vector<std::string> userNames() {
    Services services = open();
    auto users = services.accounts->listUsers();
    EXPECT_TRUE(users);
    std::vector<std::string> names;
    for (const json& user : *users) names.push_back(user["userName"]);
    return names;
  }

  std::vector<std::filesystem::path> keptAside() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(dataDir())) {
      if (entry.path().filename().string().find("before-restore") != std::string::npos) found.push_back(entry.path());
    }
    return found;
  }

  // The store with the company c1, the user "asha" and two shipments; then a backup of it;
  // then more: a changed and a deleted shipment, a new one, and the user "ravi".
  std::filesystem::path writeBackUpAndWriteMore() {
    {
      Services services = open();
      accounts::CompanyInput company;
      company.id = "c1";
      company.name = "Shree Transport";
      EXPECT_TRUE(services.accounts->addCompany(company));
      EXPECT_TRUE(services.accounts->addUser({"c1", "9800000001", "Asha Patil", "asha"}, "Asha-Pass-1"));
      EXPECT_TRUE(services.documents->commit({cloudstore::DocumentWrite::replace({kShipments, "LR-1"}, shipment("Pune Traders")),
                                              cloudstore::DocumentWrite::replace({kShipments, "LR-2"}, shipment("Nagpur Steel"))}));
    }
    const auto backup = folder_ / "usb" / "before-the-mistake.sqlite";
    const auto made = command({"backup", "--to", backup.string()});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    EXPECT_NE(made.out.find("integrity check ok"), std::string::npos) << made.out;
    // The later writes by a process that ends as `serve` does, without closing the store: they
    // are still in the store's -wal when the restore comes.
    const pid_t writer = ::fork();
    if (writer == 0) {
      auto services = openServices(dataDir());
      const bool written =
          services && services->accounts->addUser({"c1", "9800000002", "Ravi Shinde", "ravi"}, "Ravi-Pass-1") &&
          services->documents->commit({cloudstore::DocumentWrite::replace({kShipments, "LR-1"}, shipment("changed")),
                                       cloudstore::DocumentWrite::remove({kShipments, "LR-2"}),
                                       cloudstore::DocumentWrite::replace({kShipments, "LR-3"}, shipment("Later Ltd"))});
      ::_exit(written ? 0 : 1);
    }
    int status = 0;
    ::waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return backup;
  }

  haulvane::testing::TempFolder folder_;
};

TEST_F(RestoreTest, ARestoredBackupHoldsTheWritesBeforeItAndNoneAfterAndTheOldStoreIsKeptAside) {
  const auto backup = writeBackUpAndWriteMore();
  ASSERT_TRUE(std::filesystem::exists(dataDir() / (std::string(kDatabaseFile) + "-wal")));
  ASSERT_EQ(testing::documentIdsIn(dataDir() / kDatabaseFile, kShipments), (std::set<std::string>{"LR-1", "LR-3"}));

  const auto restored = command({"restore", "--from", backup.string()});
  ASSERT_EQ(restored.exitCode, 0) << restored.err;

  EXPECT_EQ(consignees({"LR-1", "LR-2", "LR-3"}), (std::vector<std::string>{"Pune Traders", "Nagpur Steel", "-"}));
  EXPECT_EQ(userNames(), (std::vector<std::string>{"asha"}));
  EXPECT_FALSE(std::filesystem::exists(dataDir() / (std::string(kDatabaseFile) + ".restoring")));

  // The replaced store, whole in one file (its log was moved with it and folded in).
  const auto aside = keptAside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_NE(restored.out.find(aside[0].string()), std::string::npos) << restored.out;
  EXPECT_FALSE(std::filesystem::exists(aside[0].string() + "-wal"));
  EXPECT_EQ(testing::documentIdsIn(aside[0], kShipments), (std::set<std::string>{"LR-1", "LR-3"}));

  // The last backup's status lives beside the store, not in it: the restore did not roll it back.
  auto status = backup::readLastBackup(dataDir());
  ASSERT_TRUE(status && status->has_value());
  EXPECT_EQ((*status)->file, backup);
  EXPECT_TRUE((*status)->ok);

  // The server's own start on the restored folder works, and writes go on from there.
  Services services = open();
  EXPECT_TRUE(services.documents->commit({cloudstore::DocumentWrite::replace({kShipments, "LR-4"}, shipment("After"))}));
}

TEST_F(RestoreTest, ARestoreRefusesAFileThatIsNotAGoodStoreAndLeavesTheStoreAsItWas) {
  const auto backup = writeBackUpAndWriteMore();
  const auto damaged = folder_ / "damaged.sqlite";
  std::filesystem::copy_file(backup, damaged);
  testing::damageIndex(damaged);
  const auto text = folder_ / "notes.sqlite";
  std::ofstream(text) << "not a database at all, though it is named like one\n";
  const auto foreign = folder_ / "other-program.sqlite";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE invoices (id INTEGER PRIMARY KEY)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }

  struct Case {
    const char* what;
    std::filesystem::path from;
    const char* says;
  };
  for (const Case& c : std::vector<Case>{
           {"a damaged store", damaged, "integrity check"},
           {"a file that is no database", text, "file is not a database"},
           {"another program's database", foreign, "not a haulvane-server store (it has no table documents)"},
           {"a file that does not exist", folder_ / "missing.sqlite", "is not a file"},
           {"the store itself", dataDir() / kDatabaseFile, "is the store itself"},
       }) {
    const auto refused = command({"restore", "--from", c.from.string()});
    EXPECT_EQ(refused.exitCode, 1) << c.what;
    EXPECT_NE(refused.err.find(c.says), std::string::npos) << c.what << ": " << refused.err;
    EXPECT_EQ(consignees({"LR-1", "LR-2", "LR-3"}), (std::vector<std::string>{"changed", "-", "Later Ltd"})) << c.what;
    EXPECT_TRUE(keptAside().empty()) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dataDir() / (std::string(kDatabaseFile) + ".restoring"))) << c.what;
  }
  EXPECT_EQ(userNames(), (std::vector<std::string>{"asha", "ravi"}));
}

TEST_F(RestoreTest, ABackupRestoresIntoANewFolderOnAnotherComputer) {
  const auto backup = writeBackUpAndWriteMore();
  const auto other = folder_ / "new-computer" / "haulvane-server";
  const auto restored = runServerCommand({"restore", "--from", backup.string(), "--data-dir", other.string()});
  ASSERT_EQ(restored.exitCode, 0) << restored.err;
  EXPECT_EQ(restored.out.find("kept as"), std::string::npos) << "there was no store to keep aside";
  EXPECT_EQ(testing::documentIdsIn(other / kDatabaseFile, kShipments), (std::set<std::string>{"LR-1", "LR-2"}));
  EXPECT_EQ(std::filesystem::status(other).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(other / kDatabaseFile).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace haulvane::server
