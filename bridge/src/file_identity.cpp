/*
 * Turns a path into an identity that can be compared: device and inode from stat, or on Windows
 * one fixed value for any regular file, so there a replaced file still compares equal.
 */
#include "file_identity.h"

#if defined(_WIN32)
#include <system_error>
#else
#include <sys/stat.h>
#endif

namespace haulvane::bridge {

#if defined(_WIN32)
// Windows has no cheap inode; existence alone is the test there.
std::optional<FileIdentity> identityOf(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  return FileIdentity{};
}
#else
std::optional<FileIdentity> identityOf(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino)};
}
#endif

}  // namespace haulvane::bridge
