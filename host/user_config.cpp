/*
 * Finds, reads and replaces one small JSON file that holds the user's server entry. The path is
 * worked out from the environment at each call. Reading checks existence, size, syntax and type in
 * that order and stops at the first that does not hold. Writing makes the folder, fills a
 * temporary file in it, flushes and closes that, renames it over the target and then flushes the
 * folder; a failure before the rename leaves the old file as it was. System call errors come back
 * as text, with an empty string for success.
 */
#include "user_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

namespace haulvane::host {
namespace {

constexpr const char* kFolderName = "haulvane";
constexpr const char* kServerFile = "server.json";
constexpr const char* kServerKey = "server";
// A settings file is a few hundred bytes; anything much larger is not ours.
constexpr std::uintmax_t kMaxFileBytes = 64 * 1024;

std::string systemError(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// Closes a file descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Gives up ownership: with -1 stored, the destructor closes nothing.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool writeAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    // A write interrupted before any byte went out is retried; a short write moves the offset on
    // and the loop sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Makes the folder (and its parents) when missing; the folder itself only for its owner.
std::string ensureFolder(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return {};
  std::filesystem::create_directories(folder.parent_path(), error);
  // A failed create_directories shows up here, since mkdir then fails too. EEXIST passes because
  // another process may have made the folder meanwhile.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return systemError("cannot make the folder " + folder.string(), errno);
  }
  return {};
}

// Flushes a folder's entries, so a rename inside it survives a crash.
void syncFolder(const std::filesystem::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

std::filesystem::path userConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // XDG base directories: a relative path is not valid and is ignored.
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / kFolderName;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / ".config" / kFolderName;
}

std::filesystem::path serverChoiceFile() { return userConfigDir() / kServerFile; }

StoredServerChoice readServerChoice(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return {};
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error) return {std::nullopt, "cannot read " + file.string() + ": " + error.message()};
  if (size > kMaxFileBytes) return {std::nullopt, file.string() + " is too large to be a settings file"};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {std::nullopt, "cannot read " + file.string()};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions off, empty or cut-off text gives a discarded value, which is_object() rejects
  // along with arrays and plain strings.
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_object()) return {std::nullopt, file.string() + " is not a JSON object"};
  const auto server = value.find(kServerKey);
  if (server == value.end()) return {};
  if (!server->is_string()) return {std::nullopt, file.string() + ": \"server\" is not text"};
  return {server->get<std::string>(), {}};
}

std::string writeServerChoice(const std::filesystem::path& file, const std::optional<std::string>& entry) {
  const std::filesystem::path folder = file.parent_path();
  if (!entry) {
    std::error_code error;
    // Removing a missing file sets no error, so clearing the choice twice succeeds.
    std::filesystem::remove(file, error);
    if (error) return "cannot remove " + file.string() + ": " + error.message();
    syncFolder(folder);
    return {};
  }
  if (std::string problem = ensureFolder(folder); !problem.empty()) return problem;

  const std::string text = nlohmann::json{{kServerKey, *entry}}.dump(2) + "\n";
  // Placed in the target's folder so that the rename stays within one filesystem. mkstemp fills in
  // the Xs, so this string then holds the real name.
  std::string temporary = (folder / (file.filename().string() + ".XXXXXX")).string();
  // mkstemp makes the file for its owner only (0600) and never reuses an existing name.
  FileDescriptor fd(::mkstemp(temporary.data()));
  if (fd.get() < 0) return systemError("cannot write in " + folder.string(), errno);
  // Callers build the message before this runs, so unlink cannot change the errno it reports.
  const auto discard = [&temporary](const std::string& problem) {
    ::unlink(temporary.c_str());
    return problem;
  };
  if (::fchmod(fd.get(), 0600) != 0) return discard(systemError("cannot protect " + temporary, errno));
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // empty file.
  if (!writeAll(fd.get(), text) || ::fsync(fd.get()) != 0) {
    return discard(systemError("cannot write " + temporary, errno));
  }
  // Released first so that the destructor does not close the same number again, which might by
  // then belong to another file.
  if (::close(fd.release()) != 0) return discard(systemError("cannot write " + temporary, errno));
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    return discard(systemError("cannot replace " + file.string(), errno));
  }
  syncFolder(folder);
  return {};
}

}  // namespace haulvane::host
