// One haulvane-server per data folder: `serve` holds an advisory lock (flock) on a file in the
// folder for as long as it runs, and `restore`, which replaces the database under it, takes the
// same lock. A second process that wants the lock is refused at once, with the process id of
// the holder. The admin commands (add-user, backup, ...) never take it: they share the database
// with a running server through SQLite's own locking.
//
// The lock belongs to the open file, so it ends with the process however the process ends (a
// crash or SIGKILL included); a stale lock file is harmless.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

namespace haulvane::server {

inline constexpr const char* kLockFile = "haulvane-server.lock";

class DataFolderLock {
 public:
  // Takes the lock of `folder`, creating the folder (private) when it is missing. `holder` says
  // what the process does with the folder ("serve", "restore"); it is written into the lock
  // file with the process id, for the refusal another process gets. Status 409 when another
  // process holds the lock: the message names that process.
  static Result<DataFolderLock> acquire(const std::filesystem::path& folder, std::string_view holder);

  DataFolderLock(DataFolderLock&& other) noexcept;
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;
  DataFolderLock& operator=(DataFolderLock&&) = delete;
  ~DataFolderLock();

  const std::filesystem::path& folder() const { return folder_; }

 private:
  DataFolderLock(std::filesystem::path folder, int fd) : folder_(std::move(folder)), fd_(fd) {}

  std::filesystem::path folder_;
  int fd_ = -1;
};

}  // namespace haulvane::server
