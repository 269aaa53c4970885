/*
 * A background thread sleeps until a backup is due, makes it, logs one line and picks the next due
 * time from the outcome. The constructor starts the thread; the destructor raises the stop flag,
 * wakes the waiter and joins, so a backup under way is finished first.
 */
#include "backup/daily_backups.h"

#include <algorithm>

#include "backup/backup_folder.h"
#include "backup/backup_status.h"
#include "backup/make_backup.h"
#include "clock.h"

namespace haulvane::server::backup {

TimePoint firstBackupDue(std::optional<TimePoint> newestCopy, TimePoint now, const DailyPolicy& policy) {
  const TimePoint soon = now + policy.firstDelay;
  // A copy from the future means the clock was set back since: it says nothing of today.
  if (!newestCopy || *newestCopy > now) return soon;
  // With the default policy a copy 10 hours old is due again in 14 hours, while one that falls due
  // in 30 seconds still waits the full 60 of firstDelay.
  return std::max(soon, *newestCopy + policy.interval);
}

BackupRecord runDailyBackup(const std::filesystem::path& database, const std::filesystem::path& folder,
                            TimePoint now, const DailyPolicy& policy, std::string& logLine) {
  removeUnfinishedCopies(folder);
  const BackupRecord record = makeBackup(database, folder / copyNameFor(localDayOf(now)), policy.pace);
  logLine = rfc3339(nowMicros()) + " " + summaryOf(record);
  if (record.ok) {
    auto removed = pruneCopies(folder, policy.retention);
    if (!removed) {
      logLine += "; " + removed.error().message;
    } else if (!removed->empty()) {
      logLine += "; removed " + std::to_string(removed->size()) + (removed->size() == 1 ? " old copy" : " old copies");
    }
  }
  // Kept for a failed backup too. Trouble here only lengthens the log line: the returned record,
  // and so the retry delay, depends on the backup alone.
  if (auto recorded = recordLastBackup(database.parent_path(), record); !recorded) {
    logLine += "; " + recorded.error().message;
  }
  return record;
}

DailyBackups::DailyBackups(std::filesystem::path database, std::filesystem::path folder, DailyPolicy policy,
                           std::function<void(const std::string&)> log)
    : database_(std::move(database)), folder_(std::move(folder)), policy_(policy), log_(std::move(log)) {
  thread_ = std::thread([this] { run(); });
}

DailyBackups::~DailyBackups() {
  {
    // Without the lock the flag could change between waitUntil's check and its wait, and the
    // wake-up would be lost for up to a minute.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool DailyBackups::waitUntil(TimePoint due) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Tested before the time, so a stop wins over a backup that is already due.
    if (stopping_) return false;
    const TimePoint now = std::chrono::system_clock::now();
    if (now >= due) return true;
    // A minute at most at a time: the wall clock may be set, or the computer may sleep.
    wake_.wait_for(lock, std::min<std::chrono::system_clock::duration>(due - now, std::chrono::minutes(1)));
  }
}

void DailyBackups::run() {
  TimePoint due = firstBackupDue(newestCopyTime(folder_), std::chrono::system_clock::now(), policy_);
  while (waitUntil(due)) {
    const TimePoint now = std::chrono::system_clock::now();
    std::string line;
    const BackupRecord record = runDailyBackup(database_, folder_, now, policy_, line);
    log_(line);
    // Counted from the end of the run: a copy that takes 10 minutes starts the next one 24 hours
    // 10 minutes after this start.
    due = std::chrono::system_clock::now() + (record.ok ? policy_.interval : policy_.retryAfterFailure);
  }
}

}  // namespace haulvane::server::backup
