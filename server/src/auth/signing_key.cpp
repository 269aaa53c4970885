#include "auth/signing_key.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace haulvane::server::auth {
namespace {

// Closes the descriptor when it goes out of scope.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

Error fileError(const std::string& what, const std::filesystem::path& path) {
  return internalError("cannot " + what + " " + path.string() + ": " + std::strerror(errno));
}

Result<SigningKey> readKey(const std::filesystem::path& path) {
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return fileError("read", path);
  SigningKey key{};
  std::size_t filled = 0;
  while (filled < key.size()) {
    const ssize_t got = ::read(file.fd, key.data() + filled, key.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled != key.size()) {
    return internalError(path.string() + " is damaged (not " + std::to_string(kKeyBytes) +
                         " bytes); remove it to make a new key, which signs everyone out");
  }
  return key;
}

}  // namespace

Result<SigningKey> loadOrCreateSigningKey(const std::filesystem::path& dataDir) {
  if (sodium_init() < 0) return internalError("the cryptography library could not start");
  const std::filesystem::path path = dataDir / kSigningKeyFile;
  if (::access(path.c_str(), F_OK) == 0) return readKey(path);

  // The new key is written whole to a file of its own and then linked into place, so a process
  // that starts at the same moment never reads half a key: link() fails when the other one
  // won, and then that key is used.
  std::string pending = (dataDir / (std::string(kSigningKeyFile) + ".XXXXXX")).string();
  FileDescriptor created{::mkstemp(pending.data())};
  if (created.fd < 0) return fileError("create", pending);
  ::fchmod(created.fd, 0600);
  SigningKey key{};
  randombytes_buf(key.data(), key.size());
  std::size_t written = 0;
  while (written < key.size()) {
    const ssize_t put = ::write(created.fd, key.data() + written, key.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    written += static_cast<std::size_t>(put);
  }
  const bool stored = written == key.size() && ::fsync(created.fd) == 0;
  const Error writeError = fileError("write", pending);
  const bool linked = stored && ::link(pending.c_str(), path.c_str()) == 0;
  const int linkErrno = errno;
  ::unlink(pending.c_str());
  if (!stored) return writeError;
  if (!linked) {
    if (linkErrno == EEXIST) return readKey(path);
    errno = linkErrno;
    return fileError("create", path);
  }
  return key;
}

}  // namespace haulvane::server::auth
