// Where the application keeps its databases on this platform. A port to another platform
// replaces this file.
#include "haulvane/bridge.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace haulvane::bridge {
namespace {

constexpr const char* kApplicationId = "app.web.haulvane";

std::filesystem::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  // No HOME (a service, a stripped environment): ask the user database.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return std::filesystem::current_path();
}

}  // namespace

std::filesystem::path defaultDataDir() {
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome != nullptr && *dataHome == '/') {
    return std::filesystem::path(dataHome) / kApplicationId;
  }
  return homeFolder() / ".local" / "share" / kApplicationId;
}

}  // namespace haulvane::bridge
