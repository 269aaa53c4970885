// A private temporary folder for one fuzz run, removed when the process ends normally.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace haulvane::fuzz {

inline const std::filesystem::path& runFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "haulvane-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::filesystem::path made(pattern);
    static const std::filesystem::path removeAtExit = made;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removeAtExit, ignored);
    });
    return made;
  }();
  return folder;
}

}  // namespace haulvane::fuzz
