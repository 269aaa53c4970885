// Which daily copies to keep. Copies are named by the day they were made; of them are kept
//   - the 7 newest ("daily"), and
//   - of the older ones, the newest copy of each calendar week (Monday to Sunday), for the 4
//     newest such weeks ("weekly").
// The rest are deleted. The rule counts copies, not calendar days, so a computer that is off
// on Sundays and holidays still keeps seven copies; and a week's kept copy moves to its last
// day as that day's copy leaves the seven, so every week keeps its last state.
#pragma once

#include <chrono>
#include <vector>

namespace haulvane::server::backup {

using Day = std::chrono::year_month_day;

struct RetentionPolicy {
  int daily = 7;
  int weekly = 4;
};

// The days of `days` (each a day that has a copy; any order, no duplicates) whose copies are
// kept, newest first.
std::vector<Day> daysToKeep(std::vector<Day> days, RetentionPolicy policy = {});

}  // namespace haulvane::server::backup
