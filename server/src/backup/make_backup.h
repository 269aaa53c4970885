// One backup of the live store into a file: copied online, checked, and only then given its
// name. The copy is written under a temporary name beside the target ("<target>.partial") and
// renamed when PRAGMA integrity_check passed, so a copy that was cut short or failed its check
// is never found under a backup's name; the temporary file is removed either way.
#pragma once

#include <filesystem>

#include "backup/backup_record.h"
#include "backup/online_copy.h"

namespace haulvane::server::backup {

inline constexpr const char* kPartialSuffix = ".partial";

// Copies the database `database` to `target`, replacing a file of that name only once the new
// copy passed its check. The folder of `target` is created (private) when it is missing. The
// result says what came of it; a failure leaves no file behind.
BackupRecord makeBackup(const std::filesystem::path& database, const std::filesystem::path& target,
                        CopyPace pace = {});

// Creates `folder` when it is missing and makes it private (0700) where its file system keeps
// Unix modes; a USB drive formatted for Windows has none, and that is not an error.
Result<Done> makeBackupFolder(const std::filesystem::path& folder);

}  // namespace haulvane::server::backup
