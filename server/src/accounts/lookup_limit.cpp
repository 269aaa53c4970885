/*
 * Admits look-ups through a sliding window per client, dropping expired times first and recording
 * a time only when the look-up is admitted.
 */
#include "accounts/lookup_limit.h"

#include <algorithm>

namespace haulvane::server::accounts {

// Keeps the memory bounded however many addresses look up.
void LookupLimit::forgetQuietClients(Clock::time_point now) {
  if (recent_.size() <= sweepAbove_) return;
  std::erase_if(recent_, [&](const auto& entry) {
    return entry.second.empty() || now >= entry.second.back() + policy_.window;
  });
  sweepAbove_ = std::max<std::size_t>(4096, recent_.size() * 2);
}

LookupLimit::Clock::duration LookupLimit::admit(const std::string& client) {
  const std::lock_guard guard(mutex_);
  const Clock::time_point now = now_();
  forgetQuietClients(now);
  std::deque<Clock::time_point>& times = recent_[client];
  while (!times.empty() && now >= times.front() + policy_.window) times.pop_front();
  // The oldest time decides the wait: with 10 per 60 s, ten look-ups at 0 s make one at 20 s wait
  // 40 s.
  if (static_cast<int>(times.size()) >= policy_.perWindow) return times.front() + policy_.window - now;
  times.push_back(now);
  return Clock::duration::zero();
}

}  // namespace haulvane::server::accounts
