// What one backup came to: the copy's file, when its snapshot was taken, its size, and whether
// it passed its check (when not, why). Kept as the last backup's status and written to the log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace haulvane::server::backup {

struct BackupRecord {
  std::int64_t timeMillis = 0;  // when the copy's snapshot was taken, ms since the Unix epoch
  std::int64_t sizeBytes = 0;
  bool ok = false;              // the copy passed PRAGMA integrity_check and is kept
  std::filesystem::path file;   // where the copy is (or would have been, when it failed)
  std::string problem;          // why it failed; empty when ok
};

// One line for the log and the terminal, e.g.
// "backup /media/usb/haulvane-server-2026-12-18.sqlite (1.4 MB): integrity check ok".
std::string summaryOf(const BackupRecord& record);

}  // namespace haulvane::server::backup
