/*
 * Keeps the outcome of the last backup as a small JSON file in the data folder. Writing goes to a
 * temporary file that is then renamed over the old status, so a reader finds either the old record
 * or the new one whole. Reading checks the fields' types before it fills a record.
 */
#include "backup/backup_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace haulvane::server::backup {

using nlohmann::json;

Result<Done> recordLastBackup(const std::filesystem::path& dataDir, const BackupRecord& record) {
  const json status{{"time", record.timeMillis}, {"size", record.sizeBytes}, {"ok", record.ok},
                    {"file", record.file.string()}, {"problem", record.problem}};
  // Invalid UTF-8 in a path or a message must not make the file unreadable.
  const std::string text = status.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  const std::filesystem::path file = dataDir / kStatusFile;
  // The temporary file is in the same folder because rename() cannot move a file to another file
  // system.
  std::string pending = (dataDir / (std::string(kStatusFile) + ".XXXXXX")).string();
  const int fd = ::mkstemp(pending.data());
  if (fd < 0) return internalError("cannot create " + pending + ": " + std::strerror(errno));
  ::fchmod(fd, 0600);
  // A short write counts as a failure, and the data is flushed to disk before the rename can
  // replace the old status.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  // Saved at once, because close() may change errno.
  const int error = errno;
  ::close(fd);
  if (!written || std::rename(pending.c_str(), file.c_str()) != 0) {
    // When the writing succeeded it was rename() that failed, so errno is still the right one;
    // otherwise the saved value is.
    const std::string reason = std::strerror(written ? errno : error);
    ::unlink(pending.c_str());
    return internalError("cannot write " + file.string() + ": " + reason);
  }
  return Done{};
}

Result<std::optional<BackupRecord>> readLastBackup(const std::filesystem::path& dataDir) {
  const std::filesystem::path file = dataDir / kStatusFile;
  std::error_code error;
  // No file means that no backup has been recorded, which is an empty result and not an error.
  if (!std::filesystem::exists(file, error) && !error) return std::optional<BackupRecord>();
  std::ifstream in(file, std::ios::binary);
  if (!in) return internalError("cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  // With exceptions off, text that is not JSON gives a discarded value, which fails the
  // is_object() test below. That test must stay first, because value() throws on anything but an
  // object.
  const json status = json::parse(text.str(), nullptr, false);
  if (!status.is_object() || !status.value("time", json()).is_number_integer() ||
      !status.value("size", json()).is_number_integer() || !status.value("ok", json()).is_boolean() ||
      !status.value("file", json()).is_string()) {
    return internalError(file.string() + " is damaged; the next backup writes it again");
  }
  BackupRecord record;
  record.timeMillis = status["time"].get<std::int64_t>();
  record.sizeBytes = status["size"].get<std::int64_t>();
  record.ok = status["ok"].get<bool>();
  record.file = status["file"].get<std::string>();
  // The reason may be missing or of another type without making the record damaged; it then stays
  // empty.
  if (const json problem = status.value("problem", json()); problem.is_string()) {
    record.problem = problem.get<std::string>();
  }
  return std::optional<BackupRecord>(std::move(record));
}

}  // namespace haulvane::server::backup
