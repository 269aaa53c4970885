// Which file a path names right now, so that a registered pool can tell whether its file is
// still the one at that path (it may have been deleted or replaced since the pool opened it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace haulvane::bridge {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Nothing when no file exists at `path`.
std::optional<FileIdentity> identityOf(const std::filesystem::path& path);

}  // namespace haulvane::bridge
