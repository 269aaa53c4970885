// The per-user server choice file: where it lives, that it is written whole and private, and
// that anything unreadable in it leaves the built-in default in force.
#include "user_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace haulvane::host {
namespace {

namespace fs = std::filesystem;

// Gives a test its own uniquely named folder and deletes it with its contents when the object goes
// out of scope, also when an ASSERT leaves the test early.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "haulvane-host-XXXXXX").string();
    // mkdtemp replaces the Xs inside the buffer it is given, so pattern holds the real name only
    // after this call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    // The error_code overload keeps a failed clean-up from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets (or unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied into a string because the setenv or unsetenv below may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals used here
  // do.
  const char* name_;
  // Empty means the variable was unset before, which is restored differently from one that was set
  // to an empty string.
  std::optional<std::string> old_;
};

// Opening truncates the file, so each call replaces what an earlier one wrote; the stream is
// flushed and closed on return.
void writeText(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Keeps the permission bits and drops the file type, so a regular file gives 0600 here. A failed
// stat gives 0, which matches no expected mode.
mode_t permissionsOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

TEST(UserConfigDir, FollowsXdgConfigHomeElseHomeConfig) {
  // Fixed so that the fallback rows expect the same path on every machine.
  const ScopedEnv home("HOME", "/home/clerk");
  struct Case {
    const char* xdg;
    const char* expected;
  };
  const Case cases[] = {
      {"/tmp/profile/config", "/tmp/profile/config/haulvane"},
      {nullptr, "/home/clerk/.config/haulvane"},
      {"", "/home/clerk/.config/haulvane"},
      // A relative XDG_CONFIG_HOME is invalid by the base directory specification.
      {"relative/config", "/home/clerk/.config/haulvane"},
  };
  for (const Case& c : cases) {
    // Scoped to one pass of the loop: the earlier value is back before the next row sets its own.
    const ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(userConfigDir(), fs::path(c.expected)) << (c.xdg ? c.xdg : "(unset)");
    EXPECT_EQ(serverChoiceFile(), fs::path(c.expected) / "server.json");
  }
}

TEST(ServerChoiceFile, WrittenPrivatelyInANewFolderAndReadBack) {
  const TempFolder temp;
  // Neither "config" nor "haulvane" exists yet, so the write has to make both levels.
  const fs::path folder = temp.path() / "config" / "haulvane";
  const fs::path file = folder / "server.json";
  const std::string code = "192.168.1.20:47110/ABCD-EFGH";

  ASSERT_EQ(writeServerChoice(file, code), "");
  EXPECT_EQ(permissionsOf(file), 0600);
  EXPECT_EQ(permissionsOf(folder), 0700);
  const StoredServerChoice read = readServerChoice(file);
  EXPECT_EQ(read.server, code);
  EXPECT_EQ(read.problem, "");
  // Nothing is left beside it (no temporary file).
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(ServerChoiceFile, ReplacedByRenameNeverRewrittenInPlace) {
  const TempFolder temp;
  const fs::path file = temp.path() / "server.json";
  ASSERT_EQ(writeServerChoice(file, "http://127.0.0.1:1111"), "");
  // A second name for the old file: an in-place rewrite would change what it shows.
  const fs::path oldCopy = temp.path() / "old.json";
  // Both names refer to one inode. The rename gives server.json a new inode, while old.json keeps
  // the one with port 1111.
  fs::create_hard_link(file, oldCopy);
  const std::string before = readText(oldCopy);

  ASSERT_EQ(writeServerChoice(file, "http://127.0.0.1:2222"), "");
  EXPECT_EQ(readText(oldCopy), before);
  EXPECT_EQ(readServerChoice(file).server, "http://127.0.0.1:2222");
  EXPECT_EQ(permissionsOf(file), 0600);
}

TEST(ServerChoiceFile, NothingRemovesTheFile) {
  const TempFolder temp;
  const fs::path file = temp.path() / "server.json";
  ASSERT_EQ(writeServerChoice(file, "http://127.0.0.1:1111"), "");
  ASSERT_EQ(writeServerChoice(file, std::nullopt), "");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(writeServerChoice(file, std::nullopt), "") << "removing a choice that is not there is no error";
  const StoredServerChoice read = readServerChoice(file);
  EXPECT_FALSE(read.server.has_value());
  EXPECT_EQ(read.problem, "");
}

TEST(ServerChoiceFile, UnreadableContentIsIgnoredWithAReason) {
  const TempFolder temp;
  const fs::path file = temp.path() / "server.json";
  // No row may yield a server; problem says whether a reason must come with that.
  struct Case {
    std::string text;
    bool problem;
  };
  // The last row is valid JSON of 71,694 bytes, so only the 65,536-byte limit can turn it down.
  const Case cases[] = {
      {"", true},
      {"{\"server\": \"https://x:1\"", true},  // cut off
      {"[\"https://x:1\"]", true},
      {"\"https://x:1\"", true},
      {"{\"server\": 47110}", true},
      {"{\"server\": null}", true},
      {"{\"theme\": \"dark\"}", false},  // no choice made
      {"{\"server\": \"" + std::string(70 * 1024, 'a') + "\"}", true},
  };
  for (const Case& c : cases) {
    writeText(file, c.text);
    const StoredServerChoice read = readServerChoice(file);
    EXPECT_FALSE(read.server.has_value()) << c.text.substr(0, 40);
    EXPECT_EQ(!read.problem.empty(), c.problem) << c.text.substr(0, 40);
  }
}

TEST(ServerChoiceFile, AFolderThatCannotBeMadeIsReported) {
  const TempFolder temp;
  // With a plain file as the parent, mkdir for "haulvane" fails, and that error must come back as
  // text.
  writeText(temp.path() / "config", "a file where the folder should be");
  const std::string problem = writeServerChoice(temp.path() / "config" / "haulvane" / "server.json", "http://127.0.0.1:1");
  EXPECT_NE(problem, "");
}

}  // namespace
}  // namespace haulvane::host
