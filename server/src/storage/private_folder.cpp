/*
 * Takes group and other access away from a folder and the regular files directly in it, and
 * creates single files with owner-only access. Subfolders are not entered, and the first chmod
 * that fails ends the pass with an error.
 */
#include "storage/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace haulvane::server {

Result<Done> makeFolderPrivate(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return internalError("cannot create " + folder.string() + ": " + error.message());
  if (::chmod(folder.c_str(), 0700) != 0) {
    return internalError("cannot make " + folder.string() + " private: " + std::strerror(errno));
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    // is_regular_file follows symbolic links, so links to regular files need the second test.
    if (!entry.is_regular_file(error) || entry.is_symlink(error)) continue;
    struct stat status {};
    if (::lstat(entry.path().c_str(), &status) != 0 || (status.st_mode & 077) == 0) continue;
    // The owner's bits stay as they were: 0644 becomes 0600 and 0755 becomes 0700.
    if (::chmod(entry.path().c_str(), status.st_mode & 0700) != 0) {
      return internalError("cannot make " + entry.path().string() + " private: " + std::strerror(errno));
    }
  }
  if (error) return internalError("cannot list " + folder.string() + ": " + error.message());
  return Done{};
}

// Without O_TRUNC or O_EXCL, an existing file is accepted and keeps its contents.
Result<Done> createPrivateFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return internalError("cannot create " + file.string() + ": " + std::strerror(errno));
  ::fchmod(fd, 0600);
  ::close(fd);
  return Done{};
}

}  // namespace haulvane::server
