// The folder of the daily copies: one file per day, "haulvane-server-2026-12-18.sqlite" (the
// local date of the copy), so that the copies sort by name, a person finds a day's copy at a
// glance, and the names are valid on any drive. Only files named exactly so are the folder's
// copies: nothing else in the folder is ever deleted.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/retention.h"
#include "result.h"

namespace haulvane::server::backup {

// "haulvane-server-2026-12-18.sqlite"
std::string copyNameFor(Day day);
// The day a copy's file name names; nothing for any other name (or an impossible date).
std::optional<Day> dayOfCopy(std::string_view fileName);
// The local calendar day of `time`.
Day localDayOf(std::chrono::system_clock::time_point time);

// When the newest copy in `folder` was written; nothing when the folder holds none (or does not
// exist).
std::optional<std::chrono::system_clock::time_point> newestCopyTime(const std::filesystem::path& folder);

// Deletes what runs that were cut short (the server stopped, the drive pulled out) left of
// their copies: "<copy name>.partial" and its journal.
void removeUnfinishedCopies(const std::filesystem::path& folder);

// Deletes the copies in `folder` that the retention rule does not keep; the result names them.
Result<std::vector<std::filesystem::path>> pruneCopies(const std::filesystem::path& folder,
                                                       RetentionPolicy policy = {});

}  // namespace haulvane::server::backup
