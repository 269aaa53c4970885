// Helpers shared by the bridge tests: a temporary folder removed afterwards, and reading a
// reply's JSON.
#pragma once

#include <gtest/gtest.h>
#include <haulvane/bridge.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace haulvane::bridge::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "haulvane-bridge-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& part) const { return path_ / part; }

 private:
  std::filesystem::path path_;
};

// The result of a successful reply, read as JSON; fails the test on a failure reply.
inline nlohmann::json okValue(const Reply& reply) {
  EXPECT_TRUE(reply.ok) << reply.text;
  if (!reply.ok) return nullptr;
  return nlohmann::json::parse(reply.text);
}

inline std::string errorText(const Reply& reply) {
  EXPECT_FALSE(reply.ok) << "expected a failure, got " << reply.text;
  return reply.ok ? std::string() : reply.text;
}

}  // namespace haulvane::bridge::testing
