// Copies of a SQLite database made with SQLite's online backup API while other connections keep
// reading and writing it, and the checks a copy must pass before it is trusted.
#pragma once

#include <chrono>
#include <filesystem>

#include "result.h"

namespace haulvane::server::backup {

// How the copy proceeds: so many pages per step, with a pause between steps, so that a large
// store is copied in slices and the requests being served get the disk and the processors in
// between.
struct CopyPace {
  int pagesPerStep = 256;
  std::chrono::milliseconds pause{2};
};

// Copies the database `source` into the new file `target` (which must not hold a database yet)
// as it stands at one moment: the copy reads one snapshot from start to end, so writes that
// land while it runs are neither half in it nor make it start over. `source` is only read.
// The copy is one self-contained file (a rollback journal, not WAL), synced to disk.
Result<Done> copyDatabase(const std::filesystem::path& source, const std::filesystem::path& target,
                          CopyPace pace = {});

// Opens `file` read-only and runs PRAGMA integrity_check; an error carries the first problem
// SQLite reports (or why the file could not be read as a database).
Result<Done> checkIntegrity(const std::filesystem::path& file);

// Whether `file` holds the tables of this server's store (documents and accounts), so that a
// restore never installs some other program's database.
Result<Done> checkServerTables(const std::filesystem::path& file);

}  // namespace haulvane::server::backup
