#include "backup/restore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

#include "backup/online_copy.h"
#include "storage/database.h"
#include "storage/private_folder.h"

namespace haulvane::server::backup {
namespace {

constexpr const char* kSidecars[] = {"-wal", "-shm"};

std::filesystem::path withSuffix(const std::filesystem::path& file, const std::string& suffix) {
  return file.string() + suffix;
}

void removeQuietly(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

void syncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// "2026-12-18-143005", the local time.
std::string localStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d-%H%M%S", &local);
  return text;
}

Error renameError(const std::filesystem::path& from, const std::filesystem::path& to) {
  return internalError("cannot rename " + from.string() + " to " + to.string() + ": " + std::strerror(errno));
}

// The files of a store moved aside (the main file by a link when the file system has links, so
// that the store's name never stands empty), and how to move them back.
class SetAside {
 public:
  SetAside(std::filesystem::path database, std::filesystem::path aside)
      : database_(std::move(database)), aside_(std::move(aside)) {}

  Result<Done> move() {
    if (::link(database_.c_str(), aside_.c_str()) != 0 && std::rename(database_.c_str(), aside_.c_str()) != 0) {
      return renameError(database_, aside_);
    }
    // The store's log goes with it: beside the new store it would be replayed into it.
    for (const char* sidecar : kSidecars) {
      const auto from = withSuffix(database_, sidecar);
      std::error_code error;
      if (!std::filesystem::exists(from, error)) continue;
      if (std::rename(from.c_str(), withSuffix(aside_, sidecar).c_str()) != 0) {
        const Error failed = renameError(from, withSuffix(aside_, sidecar));
        moveBack();
        return failed;
      }
      moved_.push_back(sidecar);
    }
    return Done{};
  }

  // Puts the old store back where it was, over whatever stands there now.
  void moveBack() {
    for (const char* sidecar : kSidecars) removeQuietly(withSuffix(database_, sidecar));
    for (const std::string& sidecar : moved_) {
      std::rename(withSuffix(aside_, sidecar).c_str(), withSuffix(database_, sidecar).c_str());
    }
    moved_.clear();
    std::error_code error;
    if (std::filesystem::equivalent(aside_, database_, error)) {
      removeQuietly(aside_);  // the link was made, the store was never replaced
    } else {
      std::rename(aside_.c_str(), database_.c_str());
    }
  }

  // The old store as one file: its log checkpointed into it. A damaged old store stays as its
  // files are.
  void consolidate() const {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(aside_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(db);
  }

 private:
  std::filesystem::path database_;
  std::filesystem::path aside_;
  std::vector<std::string> moved_;
};

// Whether the installed store opens as the server opens it (WAL journal and all) and reads.
Result<Done> opensAsStore(const std::filesystem::path& database) {
  auto connection = Connection::open(database);
  if (!connection) return connection.error();
  auto read = (*connection)->prepare("SELECT count(*) FROM documents");
  if (!read) return read.error();
  auto stepped = read->step();
  if (!stepped) return stepped.error();
  return Done{};
}

}  // namespace

Result<RestoreOutcome> restoreStore(const DataFolderLock& lock, const std::filesystem::path& database,
                                    const std::filesystem::path& from) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(from, error)) return badRequest(from.string() + " is not a file");
  if (std::filesystem::exists(database, error) && std::filesystem::equivalent(from, database, error)) {
    return badRequest(from.string() + " is the store itself");
  }
  if (auto checked = checkIntegrity(from); !checked) return checked.error();
  if (auto checked = checkServerTables(from); !checked) return checked.error();

  // The copy comes into the data folder first (the file may be on a slow or read-only drive),
  // and is checked again there: that is what will be installed.
  const std::filesystem::path incoming = withSuffix(database, ".restoring");
  removeQuietly(incoming);
  removeQuietly(withSuffix(incoming, "-journal"));
  const auto fail = [&](Error problem) {
    removeQuietly(incoming);
    removeQuietly(withSuffix(incoming, "-journal"));
    return problem;
  };
  if (auto created = createPrivateFile(incoming); !created) return fail(created.error());
  if (auto copied = copyDatabase(from, incoming); !copied) return fail(copied.error());
  if (auto checked = checkIntegrity(incoming); !checked) return fail(checked.error());
  if (auto checked = checkServerTables(incoming); !checked) return fail(checked.error());

  RestoreOutcome outcome;
  std::optional<SetAside> aside;
  if (std::filesystem::exists(database, error)) {
    outcome.keptAside =
        lock.folder() / (database.stem().string() + "-before-restore-" + localStamp() + database.extension().string());
    aside.emplace(database, *outcome.keptAside);
    if (auto moved = aside->move(); !moved) return fail(moved.error());
  }
  if (std::rename(incoming.c_str(), database.c_str()) != 0) {
    const Error failed = renameError(incoming, database);
    if (aside) aside->moveBack();
    return fail(failed);
  }
  syncFolder(lock.folder());
  if (auto opened = opensAsStore(database); !opened) {
    if (aside) {
      aside->moveBack();
    } else {
      for (const char* sidecar : kSidecars) removeQuietly(withSuffix(database, sidecar));
      removeQuietly(database);
    }
    syncFolder(lock.folder());
    return internalError("the restored store could not be opened (" + opened.error().message +
                         "); the store is as it was");
  }
  if (aside) aside->consolidate();
  // Whatever the swap made (the new store's -wal and -shm) is private like the rest.
  if (auto made = makeFolderPrivate(lock.folder()); !made) return made.error();
  return outcome;
}

}  // namespace haulvane::server::backup
