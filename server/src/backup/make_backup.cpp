/*
 * Builds a copy of a database under a temporary name and moves it onto the target as the last step
 * that can fail. Each earlier failure leaves through one path that notes the size and the message
 * and deletes the temporary file, so a previous copy under the target name stays untouched. The
 * order matters: the copy is checked, then flushed, then renamed, and the folder is flushed last.
 */
#include "backup/make_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "clock.h"
#include "storage/private_folder.h"

namespace haulvane::server::backup {
namespace {

// Flushes `path` (a file, or a folder after a rename in it) to the disk. A file system that
// cannot sync folders (some mounted drives) only loses the rename's durability, not the copy.
Result<Done> syncToDisk(const std::filesystem::path& path, bool isFolder) {
  const int fd = ::open(path.c_str(), (isFolder ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return internalError("cannot open " + path.string() + ": " + std::strerror(errno));
  const int synced = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  // For a file the same two codes count as failures, since the copy's own bytes may not have
  // reached the disk.
  if (synced != 0 && !(isFolder && (error == EINVAL || error == EBADF))) {
    return internalError("cannot write " + path.string() + " to disk: " + std::strerror(error));
  }
  return Done{};
}

void removeQuietly(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  // SQLite would take a leftover rollback journal as belonging to the next database of that name.
  std::filesystem::remove(file.string() + "-journal", ignored);
}

}  // namespace

Result<Done> makeBackupFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return internalError("cannot create " + folder.string() + ": " + error.message());
  if (!std::filesystem::is_directory(folder, error)) return internalError(folder.string() + " is not a folder");
  if (::chmod(folder.c_str(), 0700) != 0 && errno != EPERM && errno != ENOTSUP) {
    return internalError("cannot make " + folder.string() + " private: " + std::strerror(errno));
  }
  return Done{};
}

BackupRecord makeBackup(const std::filesystem::path& database, const std::filesystem::path& target,
                        CopyPace pace) {
  BackupRecord record;
  record.timeMillis = nowMillis();
  record.file = target;
  const std::filesystem::path partial = target.string() + kPartialSuffix;
  const auto fail = [&](const Error& error) {
    std::error_code ignored;
    // Measured before the removal below; 0 when there is no file to measure.
    const auto size = std::filesystem::file_size(partial, ignored);
    record.sizeBytes = ignored ? 0 : static_cast<std::int64_t>(size);
    record.problem = error.message;
    removeQuietly(partial);
    return record;
  };

  std::error_code error;
  if (!std::filesystem::exists(database, error)) return fail(notFound("there is no store at " + database.string()));
  // A bare file name has an empty parent path, which stands for the current folder.
  if (auto made = makeBackupFolder(target.parent_path().empty() ? "." : target.parent_path()); !made) {
    return fail(made.error());
  }
  // A copy left by a run that was cut short (the process ended, the drive was pulled out).
  removeQuietly(partial);
  if (auto created = createPrivateFile(partial); !created) return fail(created.error());
  if (auto copied = copyDatabase(database, partial, pace); !copied) return fail(copied.error());
  if (auto checked = checkIntegrity(partial); !checked) return fail(checked.error());
  // Must come before the rename: otherwise a power cut could leave the target's name on contents
  // that never reached the disk, with the earlier copy already gone.
  if (auto synced = syncToDisk(partial, false); !synced) return fail(synced.error());
  // Read before the rename, while a failure can still leave the earlier copy in place.
  const auto size = std::filesystem::file_size(partial, error);
  if (error) return fail(internalError("cannot read the size of " + partial.string() + ": " + error.message()));
  // Both names lie in one folder, hence on one file system, so the rename replaces an earlier copy
  // in a single step.
  if (std::rename(partial.c_str(), target.c_str()) != 0) {
    return fail(internalError("cannot rename " + partial.string() + " to " + target.string() + ": " +
                              std::strerror(errno)));
  }
  (void)syncToDisk(target.parent_path().empty() ? "." : target.parent_path(), true);
  record.sizeBytes = static_cast<std::int64_t>(size);
  record.ok = true;
  return record;
}

}  // namespace haulvane::server::backup
