#include "backup/retention.h"

#include <algorithm>
#include <functional>

namespace haulvane::server::backup {
namespace {

// The Monday that starts the week of `day`.
std::chrono::sys_days weekOf(Day day) {
  const std::chrono::sys_days date{day};
  const std::chrono::weekday weekday{date};
  return date - std::chrono::days{weekday.iso_encoding() - 1};
}

}  // namespace

std::vector<Day> daysToKeep(std::vector<Day> days, RetentionPolicy policy) {
  std::sort(days.begin(), days.end(), std::greater<>());
  const std::size_t daily = std::min(days.size(), static_cast<std::size_t>(std::max(policy.daily, 0)));
  std::vector<Day> kept(days.begin(), days.begin() + static_cast<std::ptrdiff_t>(daily));
  int weeks = 0;
  for (std::size_t i = daily; i < days.size() && weeks < policy.weekly; ++i) {
    // Newest first: the first copy met of a week is that week's newest.
    if (i > daily && weekOf(days[i]) == weekOf(days[i - 1])) continue;
    kept.push_back(days[i]);
    ++weeks;
  }
  return kept;
}

}  // namespace haulvane::server::backup
