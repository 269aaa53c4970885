// The backups `serve` makes by itself: one online copy of the store a day into its backups
// folder, checked, pruned to the retention rule, its outcome kept as the last backup's status
// and written to the log as one line. The first one comes soon after the start when the newest
// copy in the folder is older than a day (or there is none), otherwise a day after that copy;
// then one a day. A failed one (the drive not plugged in, a copy that failed its check) is
// tried again an hour later.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "backup/backup_record.h"
#include "backup/online_copy.h"
#include "backup/retention.h"

namespace haulvane::server::backup {

using TimePoint = std::chrono::system_clock::time_point;

struct DailyPolicy {
  std::chrono::seconds firstDelay{60};
  std::chrono::seconds interval{std::chrono::hours(24)};
  std::chrono::seconds retryAfterFailure{std::chrono::hours(1)};
  RetentionPolicy retention;
  CopyPace pace;
};

// When the first backup after a start is due, given the time of the newest copy in the folder.
TimePoint firstBackupDue(std::optional<TimePoint> newestCopy, TimePoint now, const DailyPolicy& policy);

// One day's backup of `database` into `folder` (after removing what runs cut short left there)
// as the copy of the local day of `now` (replacing
// an earlier copy of the same day only once the new one passed its check), then the pruning of
// older copies (only after a good copy: a failed backup deletes nothing), and the status kept
// beside the database. `logLine` gets the line to log.
BackupRecord runDailyBackup(const std::filesystem::path& database, const std::filesystem::path& folder,
                            TimePoint now, const DailyPolicy& policy, std::string& logLine);

// The schedule, on a thread of its own for the object's life.
class DailyBackups {
 public:
  DailyBackups(std::filesystem::path database, std::filesystem::path folder, DailyPolicy policy,
               std::function<void(const std::string&)> log);
  ~DailyBackups();
  DailyBackups(const DailyBackups&) = delete;
  DailyBackups& operator=(const DailyBackups&) = delete;

 private:
  void run();
  // Waits until `due` or until stopped; false when stopped.
  bool waitUntil(TimePoint due);

  const std::filesystem::path database_;
  const std::filesystem::path folder_;
  const DailyPolicy policy_;
  const std::function<void(const std::string&)> log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace haulvane::server::backup
