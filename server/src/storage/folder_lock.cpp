/*
 * Guards a data folder with a non-blocking flock on a file inside it. acquire makes the folder
 * private, opens the file, takes the lock and only then writes its own text; a refused process
 * reads the holder's text instead and turns it into the 409 message. The open descriptor carries
 * the lock, so moving the object hands the lock on and destroying it gives the lock up.
 */
#include "storage/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "storage/private_folder.h"

namespace haulvane::server {
namespace {

// What the holder wrote into the lock file: "<pid> <what it does>", or nothing yet.
std::string holderOf(int fd) {
  char text[128];
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return {};
  std::string holder(text, static_cast<std::size_t>(got));
  while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\0')) holder.pop_back();
  return holder;
}

// "4242 serve" becomes "another haulvane-server (process 4242, serving it)". An unknown word
// leaves just the process id; empty text or text without a space gives the general wording.
std::string describe(const std::string& holder) {
  const std::size_t space = holder.find(' ');
  if (holder.empty() || space == std::string::npos) return "another haulvane-server";
  const std::string pid = holder.substr(0, space);
  const std::string what = holder.substr(space + 1);
  const std::string doing = what == "serve" ? ", serving it" : what == "restore" ? ", restoring it" : "";
  return "another haulvane-server (process " + pid + doing + ")";
}

}  // namespace

Result<DataFolderLock> DataFolderLock::acquire(const std::filesystem::path& folder, std::string_view holder) {
  if (auto made = makeFolderPrivate(folder); !made) return made.error();
  const std::filesystem::path file = folder / kLockFile;
  // Opened without O_TRUNC, because a process about to be refused must not wipe the holder's text.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return internalError("cannot open " + file.string() + ": " + std::strerror(errno));
  DataFolderLock lock(folder, fd);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      return Error{409, folder.string() + " is in use by " + describe(holderOf(fd))};
    }
    return internalError("cannot lock " + file.string() + ": " + std::strerror(errno));
  }
  const std::string text = std::to_string(::getpid()) + " " + std::string(holder) + "\n";
  // Truncated first, since a shorter text would leave the tail of a longer old one behind it.
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    return internalError("cannot write " + file.string() + ": " + std::strerror(errno));
  }
  return lock;
}

// The source keeps -1, so its destructor does not close the descriptor and end the lock.
DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept
    : folder_(std::move(other.folder_)), fd_(std::exchange(other.fd_, -1)) {}

DataFolderLock::~DataFolderLock() {
  // Closing the file releases the lock; its text stays, and a later holder overwrites it.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace haulvane::server
