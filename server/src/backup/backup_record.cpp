/*
 * Turns a backup's outcome into one line of text, with the size on success and the reason on
 * failure.
 */
#include "backup/backup_record.h"

#include <cstdio>

namespace haulvane::server::backup {
namespace {

// Kilobytes are rounded up, so 1 byte shows as "1 KB" and not as 0. From 1048576 bytes on it is
// megabytes: 1468006 gives "1.4 MB".
std::string sizeText(std::int64_t bytes) {
  char text[32];
  if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%lld KB", static_cast<long long>((bytes + 1023) / 1024));
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return text;
}

}  // namespace

std::string summaryOf(const BackupRecord& record) {
  if (record.ok) return "backup " + record.file.string() + " (" + sizeText(record.sizeBytes) + "): integrity check ok";
  return "backup " + record.file.string() + " failed, not kept: " + record.problem;
}

}  // namespace haulvane::server::backup
