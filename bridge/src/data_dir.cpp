// Where the application keeps its databases on this platform.
#include "haulvane/bridge.h"
#include "haulvane/user_folders.h"

namespace haulvane::bridge {

std::filesystem::path defaultDataDir() { return userDataHome() / "app.web.haulvane"; }

}  // namespace haulvane::bridge
