// The data folder holds password hashes, the token signing key and the TLS key: it and every
// file in it are kept readable by the server's user only (0700 and 0600), whatever modes they
// had before (a folder made by hand, files copied in, an older version).
#pragma once

#include <filesystem>

#include "result.h"

namespace haulvane::server {

// Creates `folder` when it is missing and makes it and the regular files directly in it
// private. Symbolic links are left alone.
Result<Done> makeFolderPrivate(const std::filesystem::path& folder);

// Creates `file` empty and private when it is missing, so that whatever is made from it later
// (SQLite gives its -wal and -shm files the mode of the database) is private from the start.
Result<Done> createPrivateFile(const std::filesystem::path& file);

}  // namespace haulvane::server
