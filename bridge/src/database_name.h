// Reading a database name ("sqlite:" followed by a file name) into the file it stands for.
#pragma once

#include <filesystem>
#include <string_view>

#include "result.h"

namespace haulvane::bridge {

// The file name part of `name`, checked to stay inside the database folder. Fails with
// "invalid connection url: <name>" when the scheme is not exactly "sqlite", and also when
// the file part could reach outside the folder (absolute, holding a path separator, "." or
// "..") or cannot name a file at all (empty, holding a NUL). The names the application
// forms (letters, digits, "_", "-" and ".db") all pass, "sqlite:.db" included.
Result<std::filesystem::path> fileNameOf(std::string_view name);

std::string invalidUrlMessage(std::string_view name);

}  // namespace haulvane::bridge
