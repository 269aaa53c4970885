/*
 * Names the daily copies, finds the newest and deletes those no longer wanted. What counts as a
 * copy is decided in one place, by parsing the file name into a day, and listing, pruning and the
 * clean-up of unfinished files all depend on that test before they touch a file. Pruning goes by
 * the day in the name, whereas the newest copy is found by the time its file was last written.
 */
#include "backup/backup_folder.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace haulvane::server::backup {
namespace {

constexpr std::string_view kPrefix = "haulvane-server-";
constexpr std::string_view kSuffix = ".sqlite";

struct Copy {
  std::filesystem::path path;
  Day day;
};

// A folder that does not exist gives an empty list, not an error.
Result<std::vector<Copy>> copiesIn(const std::filesystem::path& folder) {
  std::vector<Copy> copies;
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) return copies;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (!entry.is_regular_file(error)) continue;
    if (const auto day = dayOfCopy(entry.path().filename().string())) copies.push_back({entry.path(), *day});
  }
  if (error) return internalError("cannot list " + folder.string() + ": " + error.message());
  return copies;
}

// The file clock may have another epoch and precision than the system clock, so both are converted
// before times are compared or returned.
std::chrono::system_clock::time_point toSystemTime(std::filesystem::file_time_type time) {
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(time));
}

}  // namespace

// The zero padding keeps name order equal to date order and gives the date the ten characters that
// dayOfCopy requires: 7 March 2026 becomes "2026-03-07".
std::string copyNameFor(Day day) {
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return std::string(kPrefix) + text + std::string(kSuffix);
}

// The length is tested first: 16 for the prefix, 10 for the date and 7 for the suffix make 33, so
// the fixed positions read below exist.
std::optional<Day> dayOfCopy(std::string_view fileName) {
  // "YYYY-MM-DD" between the prefix and the suffix, digits exactly where they belong.
  if (fileName.size() != kPrefix.size() + 10 + kSuffix.size() || !fileName.starts_with(kPrefix) ||
      !fileName.ends_with(kSuffix)) {
    return std::nullopt;
  }
  const std::string_view date = fileName.substr(kPrefix.size(), 10);
  for (std::size_t i = 0; i < date.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? date[i] != '-' : (date[i] < '0' || date[i] > '9')) return std::nullopt;
  }
  // Relies on the digit test above. For "12" the value goes from 0 to 1 to 12.
  const auto number = [&](std::size_t from, std::size_t length) {
    int value = 0;
    for (std::size_t i = from; i < from + length; ++i) value = value * 10 + (date[i] - '0');
    return value;
  };
  const Day day{std::chrono::year{number(0, 4)}, std::chrono::month{static_cast<unsigned>(number(5, 2))},
                std::chrono::day{static_cast<unsigned>(number(8, 2))}};
  // The right shape is not yet a date: "2026-02-30" gets this far and is rejected here.
  if (!day.ok()) return std::nullopt;
  return day;
}

// The tm fields count years from 1900 and months from 0, so 126 and 11 mean December 2026. The day
// depends on the process's time zone.
Day localDayOf(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  return Day{std::chrono::year{local.tm_year + 1900}, std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
             std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

// A failed listing looks the same to the caller as a folder without copies, and a copy whose time
// cannot be read is passed over.
std::optional<std::chrono::system_clock::time_point> newestCopyTime(const std::filesystem::path& folder) {
  auto copies = copiesIn(folder);
  if (!copies) return std::nullopt;
  std::optional<std::chrono::system_clock::time_point> newest;
  for (const Copy& copy : *copies) {
    std::error_code error;
    const auto written = std::filesystem::last_write_time(copy.path, error);
    if (error) continue;
    const auto time = toSystemTime(written);
    if (!newest || time > *newest) newest = time;
  }
  return newest;
}

// Files are collected first and deleted afterwards, so the folder does not change while it is
// being read. A file that cannot be deleted is left without a report.
void removeUnfinishedCopies(const std::filesystem::path& folder) {
  std::error_code error;
  std::vector<std::filesystem::path> unfinished;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    for (const std::string_view suffix : {".partial", ".partial-journal"}) {
      // What remains without the suffix must itself be a copy's name, so another program's
      // ".partial" file stays.
      if (name.ends_with(suffix) && dayOfCopy(std::string_view(name).substr(0, name.size() - suffix.size()))) {
        unfinished.push_back(entry.path());
      }
    }
  }
  for (const auto& file : unfinished) std::filesystem::remove(file, error);
}

// Stops at the first file that cannot be deleted. Copies deleted before it stay deleted, though
// the error does not name them.
Result<std::vector<std::filesystem::path>> pruneCopies(const std::filesystem::path& folder,
                                                       RetentionPolicy policy) {
  auto copies = copiesIn(folder);
  if (!copies) return copies.error();
  std::vector<Day> days;
  for (const Copy& copy : *copies) days.push_back(copy.day);
  const std::vector<Day> kept = daysToKeep(days, policy);
  std::vector<std::filesystem::path> removed;
  for (const Copy& copy : *copies) {
    if (std::find(kept.begin(), kept.end(), copy.day) != kept.end()) continue;
    std::error_code error;
    // remove() also gives false when the file is already gone. That is no error, and the copy is
    // still listed as removed.
    if (!std::filesystem::remove(copy.path, error) && error) {
      return internalError("cannot delete the old copy " + copy.path.string() + ": " + error.message());
    }
    removed.push_back(copy.path);
  }
  // Directory order is unspecified; sorting by name puts the oldest day first.
  std::sort(removed.begin(), removed.end());
  return removed;
}

}  // namespace haulvane::server::backup
