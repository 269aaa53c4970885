#include "database_name.h"

#include <string>

namespace haulvane::bridge {

std::string invalidUrlMessage(std::string_view name) {
  return "invalid connection url: " + std::string(name);
}

Result<std::filesystem::path> fileNameOf(std::string_view name) {
  const auto colon = name.find(':');
  if (colon == std::string_view::npos || name.substr(0, colon) != "sqlite") {
    return Error{invalidUrlMessage(name)};
  }
  const std::string_view file = name.substr(colon + 1);
  // Joining the folder with an unchecked file part would let a name open or create any file
  // the user can write; only a plain name inside the folder is accepted.
  const bool unusable = file.empty() || file == "." || file == ".." ||
                        file.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
  if (unusable) return Error{invalidUrlMessage(name)};
  std::filesystem::path path{std::string(file)};
  if (path.is_absolute() || path.has_root_name() || path.has_root_directory() ||
      path.has_parent_path()) {
    return Error{invalidUrlMessage(name)};
  }
  return path;
}

}  // namespace haulvane::bridge
