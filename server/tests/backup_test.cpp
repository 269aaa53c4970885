// The daily backups: which copies the retention rule keeps, when the first backup after a start
// is due, an online copy of a store that is being written meanwhile, a damaged store whose copy
// is reported and never kept, and one day's run (copy, prune, status) on a real folder.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "backup/backup_folder.h"
#include "backup/backup_status.h"
#include "backup/daily_backups.h"
#include "backup/make_backup.h"
#include "backup/retention.h"
#include "services.h"
#include "store_files.h"
#include "temp_folder.h"

namespace haulvane::server::backup {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using std::chrono::December;
using std::chrono::November;

constexpr const char* kLedgers = "HAULVANE/c1/APP_LEDGER_MASTER";

Day dec(unsigned day) { return std::chrono::year{2026} / December / std::chrono::day{day}; }
Day nov(unsigned day) { return std::chrono::year{2026} / November / std::chrono::day{day}; }

std::vector<Day> everyDay(Day first, Day last) {
  std::vector<Day> days;
  for (std::chrono::sys_days day{first}; day <= std::chrono::sys_days{last}; day += std::chrono::days{1}) {
    days.emplace_back(day);
  }
  return days;
}

std::vector<Day> without(std::vector<Day> days, const std::function<bool(Day)>& dropped) {
  std::erase_if(days, dropped);
  return days;
}

bool isSunday(Day day) { return std::chrono::weekday{std::chrono::sys_days{day}} == std::chrono::Sunday; }

std::string text(const std::vector<Day>& days) {
  std::string listed;
  for (const Day& day : days) listed += copyNameFor(day).substr(16, 10) + " ";
  return listed;
}

TEST(BackupRetentionTest, KeepsTheSevenNewestCopiesAndTheLastCopyOfEachOfFourWeeksBeforeThem) {
  struct Case {
    const char* what;
    std::vector<Day> copies;
    std::vector<Day> kept;  // newest first
  };
  const std::vector<Case> cases{
      {"a copy every day for six weeks", everyDay(nov(8), dec(18)),
       // Dec 12-18 daily; then the last copy of the weeks starting Dec 7, Nov 30, Nov 23, Nov 16.
       {dec(18), dec(17), dec(16), dec(15), dec(14), dec(13), dec(12), dec(11), dec(6), nov(29), nov(22)}},
      {"no copies on Sundays nor in a week the office was shut",
       without(everyDay(nov(2), dec(18)), [](Day day) { return isSunday(day) || (day >= nov(9) && day <= nov(14)); }),
       {dec(18), dec(17), dec(16), dec(15), dec(14), dec(12), dec(11), dec(10), dec(5), nov(28), nov(21)}},
      {"fewer than seven copies", {dec(1), dec(18), dec(10)}, {dec(18), dec(10), dec(1)}},
      {"copies months apart: each its own week",
       {dec(18), dec(1), nov(20), std::chrono::year{2026} / 10 / 5, std::chrono::year{2026} / 9 / 1,
        std::chrono::year{2026} / 8 / 3, std::chrono::year{2026} / 7 / 1, std::chrono::year{2026} / 6 / 1,
        std::chrono::year{2026} / 5 / 4, std::chrono::year{2026} / 4 / 1, std::chrono::year{2026} / 3 / 2,
        std::chrono::year{2026} / 2 / 2},
       {dec(18), dec(1), nov(20), std::chrono::year{2026} / 10 / 5, std::chrono::year{2026} / 9 / 1,
        std::chrono::year{2026} / 8 / 3, std::chrono::year{2026} / 7 / 1, std::chrono::year{2026} / 6 / 1,
        std::chrono::year{2026} / 5 / 4, std::chrono::year{2026} / 4 / 1, std::chrono::year{2026} / 3 / 2}},
      {"a year's turn inside one week (Mon Dec 28 to Sun Jan 3)",
       everyDay(dec(21), std::chrono::year{2027} / 1 / 12),
       {std::chrono::year{2027} / 1 / 12, std::chrono::year{2027} / 1 / 11, std::chrono::year{2027} / 1 / 10,
        std::chrono::year{2027} / 1 / 9, std::chrono::year{2027} / 1 / 8, std::chrono::year{2027} / 1 / 7,
        std::chrono::year{2027} / 1 / 6, std::chrono::year{2027} / 1 / 5, std::chrono::year{2027} / 1 / 3,
        dec(27)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(daysToKeep(c.copies)), text(c.kept)) << c.what;
  }
}

TEST(BackupRetentionTest, NamesACopyByItsDayAndTakesNoOtherFileForACopy) {
  EXPECT_EQ(copyNameFor(dec(8)), "haulvane-server-2026-12-08.sqlite");
  EXPECT_EQ(dayOfCopy("haulvane-server-2026-12-08.sqlite"), dec(8));
  for (const char* other : {"haulvane-server-2026-02-30.sqlite", "haulvane-server-2026-12-08.sqlite.partial",
                            "haulvane-server-2026-12-8.sqlite", "haulvane-server-2026_12_08.sqlite",
                            "haulvane-server-before-restore-2026-12-08-101500.sqlite", "haulvane-server.sqlite",
                            "Haulvane-server-2026-12-08.sqlite", "last-backup.json"}) {
    EXPECT_FALSE(dayOfCopy(other)) << other;
  }
}

TEST(BackupScheduleTest, TheFirstBackupComesSoonUnlessTheNewestCopyIsLessThanADayOld) {
  const DailyPolicy policy;  // soon = one minute, then daily
  const TimePoint now = std::chrono::system_clock::now();
  struct Case {
    const char* what;
    std::optional<TimePoint> newest;
    TimePoint due;
  };
  for (const Case& c : std::vector<Case>{
           {"no copy yet", std::nullopt, now + 1min},
           {"the newest copy is two days old", now - 48h, now + 1min},
           {"the newest copy is a day and an hour old", now - 25h, now + 1min},
           {"the newest copy is three hours old", now - 3h, now + 21h},
           {"the newest copy is due in half a minute", now - 24h + 30s, now + 1min},
           {"a copy from the future (the clock was set back)", now + 1h, now + 1min},
       }) {
    EXPECT_EQ(firstBackupDue(c.newest, now, policy), c.due) << c.what;
  }
}

// A store of the server with `count` ledgers of about 2 KB each.
std::filesystem::path storeWithLedgers(const std::filesystem::path& dataDir, int count) {
  auto services = openServices(dataDir);
  EXPECT_TRUE(services) << services.error().message;
  const std::string filler(2000, 'x');
  for (int first = 0; first < count; first += 200) {
    std::vector<cloudstore::DocumentWrite> writes;
    for (int i = first; i < std::min(count, first + 200); ++i) {
      writes.push_back(cloudstore::DocumentWrite::replace(
          {kLedgers, "seed-" + std::to_string(i)}, {{"ledgerName", {{"stringValue", filler}}}}));
    }
    EXPECT_TRUE(services->documents->commit(writes));
  }
  return dataDir / kDatabaseFile;
}

std::set<std::string> ledgerIdsIn(const std::filesystem::path& file) {
  return haulvane::server::testing::documentIdsIn(file, kLedgers);
}

std::string journalModeOf(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr);
  std::string mode = sqlite3_step(statement) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)) : "";
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return mode;
}

TEST(BackupCopyTest, ACopyMadeWhileTheServerWritesHoldsOneMomentOfTheStoreAndPassesItsCheck) {
  haulvane::testing::TempFolder folder;
  const auto database = storeWithLedgers(folder / "data", 3000);  // about 6 MB
  auto services = openServices(folder / "data");
  ASSERT_TRUE(services) << services.error().message;

  // Each commit writes a pair: a copy that holds one of a pair but not the other holds no one
  // moment of the store.
  std::atomic<int> confirmed = 0;
  std::atomic<bool> stop = false;
  std::atomic<bool> failedWrites = false;
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      const std::string n = std::to_string(i);
      const auto committed = services->documents->commit(
          {cloudstore::DocumentWrite::replace({kLedgers, "a-" + n}, {{"ledgerName", {{"stringValue", n}}}}),
           cloudstore::DocumentWrite::replace({kLedgers, "b-" + n}, {{"ledgerName", {{"stringValue", n}}}})});
      if (!committed) {
        ADD_FAILURE() << committed.error().message;
        failedWrites = true;
        return;
      }
      ++confirmed;
    }
  });
  while (confirmed < 3 && !failedWrites) std::this_thread::yield();
  const int before = confirmed;
  // Small, slow steps: the copy takes long enough for many commits to land while it runs. A
  // copy that started over at every write would never end while the writes go on: it gets
  // two minutes, then the writes stop so that the test ends either way.
  auto copying = std::async(std::launch::async,
                            [&] { return makeBackup(database, folder / "usb" / "copy.sqlite", {8, 5ms}); });
  const bool finished = copying.wait_for(120s) == std::future_status::ready;
  const int after = confirmed;
  stop = true;
  writer.join();
  const BackupRecord record = copying.get();
  EXPECT_TRUE(finished) << "the copy did not finish while the store was being written";

  ASSERT_TRUE(record.ok) << record.problem;
  EXPECT_GT(after, before) << "the store took no write while the copy ran";
  EXPECT_TRUE(checkIntegrity(folder / "usb" / "copy.sqlite"));
  EXPECT_EQ(record.sizeBytes, static_cast<std::int64_t>(std::filesystem::file_size(folder / "usb" / "copy.sqlite")));

  const std::set<std::string> ids = ledgerIdsIn(folder / "usb" / "copy.sqlite");
  int pairs = 0;
  for (const std::string& id : ids) {
    if (!id.starts_with("a-")) continue;
    EXPECT_TRUE(ids.contains("b-" + id.substr(2))) << id << " without its pair";
    ++pairs;
  }
  EXPECT_EQ(static_cast<int>(ids.size()), 3000 + 2 * pairs);
  EXPECT_GE(pairs, before);
  EXPECT_LE(pairs, after + 1);  // a commit visible just before its writer counted it

  // The copy stands alone: one file, not a WAL database that needs its -wal beside it.
  EXPECT_EQ(journalModeOf(folder / "usb" / "copy.sqlite"), "delete");
  EXPECT_FALSE(std::filesystem::exists(folder / "usb" / "copy.sqlite-wal"));
  EXPECT_FALSE(std::filesystem::exists(folder / "usb" / "copy.sqlite.partial"));
  EXPECT_EQ(std::filesystem::status(folder / "usb").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(folder / "usb" / "copy.sqlite").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

void touch(const std::filesystem::path& file, const std::string& text = "an older copy") {
  std::ofstream(file) << text;
}

// The backups folder as a person would find it: copies of many days, and files that are no
// copies of this server's.
std::set<std::string> namesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(BackupCopyTest, ADayOfBackupsKeepsTheCheckedCopyPrunesTheOldOnesAndRecordsTheStatus) {
  haulvane::testing::TempFolder folder;
  const auto database = storeWithLedgers(folder / "data", 10);
  const auto usb = folder / "usb";
  std::filesystem::create_directories(usb);
  const TimePoint now = std::chrono::system_clock::now();
  const Day today = localDayOf(now);
  // Twelve earlier days, one a day, and three files that are not copies.
  std::vector<Day> earlier;
  for (int back = 1; back <= 12; ++back) {
    earlier.emplace_back(std::chrono::sys_days{today} - std::chrono::days{back});
    touch(usb / copyNameFor(earlier.back()));
  }
  for (const char* other : {"notes.txt", "haulvane-server-before-restore-2026-01-01-101500.sqlite", "year-end.sqlite"}) {
    touch(usb / other);
  }
  // What a run that was cut short left, days ago.
  touch(usb / (copyNameFor(earlier[4]) + ".partial"));
  touch(usb / (copyNameFor(earlier[4]) + ".partial-journal"));

  std::string logLine;
  const BackupRecord record = runDailyBackup(database, usb, now, DailyPolicy{}, logLine);
  ASSERT_TRUE(record.ok) << record.problem;
  EXPECT_EQ(record.file, usb / copyNameFor(today));
  EXPECT_TRUE(checkIntegrity(record.file));
  EXPECT_EQ(ledgerIdsIn(record.file).size(), 10u);

  std::vector<Day> all = earlier;
  all.push_back(today);
  std::set<std::string> expected{"notes.txt", "haulvane-server-before-restore-2026-01-01-101500.sqlite",
                                 "year-end.sqlite"};
  for (const Day& day : daysToKeep(all)) expected.insert(copyNameFor(day));
  EXPECT_EQ(namesIn(usb), expected);
  EXPECT_LT(expected.size(), 3 + all.size()) << "the case prunes nothing";
  EXPECT_NE(logLine.find("integrity check ok"), std::string::npos) << logLine;
  EXPECT_NE(logLine.find("removed"), std::string::npos) << logLine;

  auto status = readLastBackup(folder / "data");
  ASSERT_TRUE(status) << status.error().message;
  ASSERT_TRUE(status->has_value());
  EXPECT_TRUE((*status)->ok);
  EXPECT_EQ((*status)->file, record.file);
  EXPECT_EQ((*status)->sizeBytes, record.sizeBytes);
  EXPECT_EQ((*status)->timeMillis, record.timeMillis);

  // A second run the same day replaces that day's copy with a newer one.
  touch(usb / (copyNameFor(today) + ".partial"), "left by a run that was cut short");
  {
    auto services = openServices(folder / "data");
    ASSERT_TRUE(services);
    ASSERT_TRUE(services->documents->commit(
        {cloudstore::DocumentWrite::replace({kLedgers, "later"}, {{"ledgerName", {{"stringValue", "later"}}}})}));
  }
  ASSERT_TRUE(runDailyBackup(database, usb, now, DailyPolicy{}, logLine).ok) << logLine;
  EXPECT_EQ(ledgerIdsIn(record.file).size(), 11u);
  EXPECT_EQ(namesIn(usb), expected);
}

TEST(BackupCopyTest, ACopyThatFailsItsCheckIsReportedAndNotKeptAndNothingIsPruned) {
  haulvane::testing::TempFolder folder;
  const auto database = storeWithLedgers(folder / "data", 20);
  haulvane::server::testing::damageIndex(database);
  const auto usb = folder / "usb";
  std::filesystem::create_directories(usb);
  const TimePoint now = std::chrono::system_clock::now();
  const Day today = localDayOf(now);
  for (int back = 1; back <= 12; ++back) touch(usb / copyNameFor(std::chrono::sys_days{today} - std::chrono::days{back}));
  const std::set<std::string> before = namesIn(usb);

  std::string logLine;
  const BackupRecord record = runDailyBackup(database, usb, now, DailyPolicy{}, logLine);
  EXPECT_FALSE(record.ok);
  EXPECT_NE(record.problem.find("integrity check"), std::string::npos) << record.problem;
  EXPECT_NE(logLine.find("failed, not kept"), std::string::npos) << logLine;
  EXPECT_EQ(logLine.find('\n'), std::string::npos) << "one line";
  // Neither the bad copy (under its name or the temporary one) nor fewer old copies.
  EXPECT_EQ(namesIn(usb), before);

  auto status = readLastBackup(folder / "data");
  ASSERT_TRUE(status && status->has_value());
  EXPECT_FALSE((*status)->ok);
  EXPECT_EQ((*status)->file, usb / copyNameFor(today));
  EXPECT_EQ((*status)->problem, record.problem);

  // The command says so too, and keeps nothing.
  EXPECT_FALSE(makeBackup(database, folder / "by-hand.sqlite").ok);
  EXPECT_FALSE(std::filesystem::exists(folder / "by-hand.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(folder / "by-hand.sqlite.partial"));
}

TEST(BackupCopyTest, ABackupThatCannotWriteItsFolderIsReportedAsFailed) {
  haulvane::testing::TempFolder folder;
  const auto database = storeWithLedgers(folder / "data", 1);
  touch(folder / "not-a-folder");  // a drive that is not there: its path is no folder
  std::string logLine;
  const BackupRecord record = runDailyBackup(database, folder / "not-a-folder" / "backups",
                                             std::chrono::system_clock::now(), DailyPolicy{}, logLine);
  EXPECT_FALSE(record.ok);
  EXPECT_NE(record.problem.find("not-a-folder"), std::string::npos) << record.problem;
  auto status = readLastBackup(folder / "data");
  ASSERT_TRUE(status && status->has_value());
  EXPECT_FALSE((*status)->ok);
}

// The schedule's thread: a due backup is made and logged; a stop ends the wait at once.
TEST(BackupScheduleTest, TheScheduleMakesTheDueBackupOnItsThreadAndStopsWhileWaiting) {
  haulvane::testing::TempFolder folder;
  const auto database = storeWithLedgers(folder / "data", 5);
  std::mutex mutex;
  std::condition_variable logged;
  std::vector<std::string> lines;
  const auto log = [&](const std::string& line) {
    const std::lock_guard lock(mutex);
    lines.push_back(line);
    logged.notify_all();
  };
  DailyPolicy soon;
  soon.firstDelay = 0s;
  {
    DailyBackups backups(database, folder / "usb", soon, log);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(logged.wait_for(lock, 60s, [&] { return !lines.empty(); }));
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("integrity check ok"), std::string::npos) << lines[0];
  const std::set<std::string> made = namesIn(folder / "usb");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(dayOfCopy(*made.begin()));

  // With that copy just made, the next one is a day away: the schedule waits, and its end
  // (the server's) does not wait for it.
  { DailyBackups backups(database, folder / "usb", soon, log); }
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(namesIn(folder / "usb"), made);
}

}  // namespace
}  // namespace haulvane::server::backup
