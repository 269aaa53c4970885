// The last backup's status, for the owner to see: kept in the data folder as a small JSON file
// beside the database ("last-backup.json"), not in the database itself. A restore puts an older
// database in place, and a status kept inside it would go back in time with it; and whoever
// reads the status (the account service, any admin command) needs only the data folder, not
// the backups folder that `serve` was given.
#pragma once

#include <filesystem>
#include <optional>

#include "backup/backup_record.h"
#include "result.h"

namespace haulvane::server::backup {

inline constexpr const char* kStatusFile = "last-backup.json";

// Replaces the status kept in `dataDir` with `record`: written whole to a temporary file and
// renamed, so a reader never sees half of it. Private (0600) like the rest of the folder.
Result<Done> recordLastBackup(const std::filesystem::path& dataDir, const BackupRecord& record);

// The status kept in `dataDir`; nothing before the first backup.
Result<std::optional<BackupRecord>> readLastBackup(const std::filesystem::path& dataDir);

}  // namespace haulvane::server::backup
