// The per-user data folder of this platform, shared by the application and the server. A port
// to another platform replaces this file.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace haulvane {

// $XDG_DATA_HOME, or ~/.local/share; the XDG rules ignore a relative XDG_DATA_HOME.
inline std::filesystem::path userDataHome() {
  if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome != nullptr && *dataHome == '/') {
    return dataHome;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".local" / "share";
  }
  // No HOME (a service, a stripped environment): ask the user database.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return std::filesystem::path(found->pw_dir) / ".local" / "share";
  }
  return std::filesystem::current_path() / ".local" / "share";
}

}  // namespace haulvane
