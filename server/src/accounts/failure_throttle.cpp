#include "accounts/failure_throttle.h"

#include <algorithm>

namespace haulvane::server::accounts {

FailureThrottle::Clock::duration FailureThrottle::lockedFor(const std::string& account) {
  const std::lock_guard lock(mutex_);
  const auto found = states_.find(account);
  if (found == states_.end()) return Clock::duration::zero();
  return std::max(Clock::duration::zero(), found->second.lockedUntil - now_());
}

void FailureThrottle::recordFailure(const std::string& account) {
  const std::lock_guard guard(mutex_);
  State& state = states_[account];
  state.failures += 1;
  const int beyond = state.failures - policy_.freeFailures;
  if (beyond < 0) return;
  Clock::duration lock = policy_.firstLock;
  for (int i = 0; i < beyond && lock < policy_.longestLock; ++i) lock *= 2;
  state.lockedUntil = now_() + std::min<Clock::duration>(lock, policy_.longestLock);
}

void FailureThrottle::recordSuccess(const std::string& account) {
  const std::lock_guard lock(mutex_);
  states_.erase(account);
}

}  // namespace haulvane::server::accounts
