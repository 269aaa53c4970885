#include "accounts/failure_throttle.h"

#include <algorithm>

namespace haulvane::server::accounts {
namespace {

// Client addresses hold no line breaks, so the two kinds of key never meet.
std::string clientKey(const std::string& client) { return "client\n" + client; }
std::string pairKey(const std::string& client, const std::string& account) {
  return "pair\n" + client + "\n" + account;
}

}  // namespace

FailureThrottle::State& FailureThrottle::current(const std::string& key, Clock::time_point now) {
  State& state = states_[key];
  if (now >= std::max(state.lockedUntil, state.lastFailure) + policy_.longestLock) state = State{};
  return state;
}

void FailureThrottle::countFailure(State& state, int freeFailures, Clock::time_point now) const {
  state.failures += 1;
  state.lastFailure = now;
  const int beyond = state.failures - freeFailures;
  if (beyond < 0) return;
  Clock::duration lock = policy_.firstLock;
  for (int i = 0; i < beyond && lock < policy_.longestLock; ++i) lock *= 2;
  state.lockedUntil = now + std::min<Clock::duration>(lock, policy_.longestLock);
}

// Keeps the memory bounded however many addresses and account ids are tried.
void FailureThrottle::forgetQuietStates(Clock::time_point now) {
  if (states_.size() <= sweepAbove_) return;
  std::erase_if(states_, [&](const auto& entry) {
    const State& state = entry.second;
    return now >= std::max(state.lockedUntil, state.lastFailure) + policy_.longestLock;
  });
  sweepAbove_ = std::max<std::size_t>(4096, states_.size() * 2);
}

FailureThrottle::Clock::duration FailureThrottle::admit(const std::string& client,
                                                        const std::string& account) {
  const std::lock_guard guard(mutex_);
  const Clock::time_point now = now_();
  forgetQuietStates(now);
  State& byClient = current(clientKey(client), now);
  State& byPair = current(pairKey(client, account), now);
  const Clock::duration wait =
      std::max({Clock::duration::zero(), byClient.lockedUntil - now, byPair.lockedUntil - now});
  if (wait > Clock::duration::zero()) return wait;
  countFailure(byClient, policy_.freeClientFailures, now);
  countFailure(byPair, policy_.freeFailures, now);
  return Clock::duration::zero();
}

void FailureThrottle::succeeded(const std::string& client, const std::string& account) {
  const std::lock_guard guard(mutex_);
  states_.erase(pairKey(client, account));
  const auto found = states_.find(clientKey(client));
  if (found == states_.end()) return;
  State& byClient = found->second;
  byClient.failures = std::max(0, byClient.failures - 1);
  if (byClient.failures < policy_.freeClientFailures) byClient.lockedUntil = {};
}

}  // namespace haulvane::server::accounts
