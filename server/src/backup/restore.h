// Putting a backup in place of the store. Only while no server runs on the folder (the caller
// holds the folder's lock), and only a file that passes PRAGMA integrity_check and holds this
// server's tables. The file is copied into the data folder and checked again there, then
// swapped in with renames; the store it replaces (with its -wal and -shm) is kept aside in the
// folder, and put back when the new one cannot be opened.
#pragma once

#include <filesystem>
#include <optional>

#include "result.h"
#include "storage/folder_lock.h"

namespace haulvane::server::backup {

struct RestoreOutcome {
  // The store as it was before, kept as "<store>-before-restore-<local date and time>.sqlite";
  // nothing when the folder held no store.
  std::optional<std::filesystem::path> keptAside;
};

// Replaces `database` (a file in the locked folder) with a copy of the database `from`.
Result<RestoreOutcome> restoreStore(const DataFolderLock& lock, const std::filesystem::path& database,
                                    const std::filesystem::path& from);

}  // namespace haulvane::server::backup
