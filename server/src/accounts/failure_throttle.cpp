/*
 * Keeps failure counts and lock times in one map under three kinds of key: client, client with
 * account, and account. admit sweeps old entries, takes the longest of the three waits and, only
 * when none is left, counts a failure on all three. succeeded then undoes that for a right
 * password, so it must be given the same client and account. One mutex guards both entry points;
 * the helpers rely on it being held.
 */
#include "accounts/failure_throttle.h"

#include <algorithm>

namespace haulvane::server::accounts {
namespace {

// Client addresses hold no line breaks, so the two kinds of key never meet.
std::string clientKey(const std::string& client) { return "client\n" + client; }
std::string pairKey(const std::string& client, const std::string& account) {
  return "pair\n" + client + "\n" + account;
}
std::string accountKey(const std::string& account) { return "account\n" + account; }

}  // namespace

FailureThrottle::State& FailureThrottle::current(const std::string& key, Clock::time_point now) {
  State& state = states_[key];
  if (now >= std::max(state.lockedUntil, state.lastFailure) + policy_.longestLock) state = State{};
  return state;
}

void FailureThrottle::countFailure(State& state, const Steps& steps, Clock::time_point now) {
  state.failures += 1;
  state.lastFailure = now;
  const int beyond = state.failures - steps.freeFailures;
  if (beyond < 0) return;
  Clock::duration lock = steps.first;
  // With 5 free failures, 30 s first and 900 s longest, the 5th failure locks for 30 s, the 6th
  // for 60 s, and the 10th reaches 960 s and is cut to 900 s. Stopping at the cap keeps the
  // doubling from overflowing.
  for (int i = 0; i < beyond && lock < steps.longest; ++i) lock *= 2;
  state.lockedUntil = now + std::min<Clock::duration>(lock, steps.longest);
}

void FailureThrottle::refund(State& state, int freeFailures) {
  state.failures = std::max(0, state.failures - 1);
  // With 10 free failures, a count of 10 drops to 9 and its delay is lifted; a count of 11 drops
  // to 10 and the delay stands.
  if (state.failures < freeFailures) state.lockedUntil = {};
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
  // Must come before the references below are taken: erasing could leave one dangling, whereas
  // inserting into an unordered_map keeps references to its elements valid.
  forgetQuietStates(now);
  State& byClient = current(clientKey(client), now);
  State& byPair = current(pairKey(client, account), now);
  State& byAccount = current(accountKey(account), now);
  const Clock::duration wait = std::max({Clock::duration::zero(), byClient.lockedUntil - now,
                                         byPair.lockedUntil - now, byAccount.lockedUntil - now});
  if (wait > Clock::duration::zero()) return wait;
  countFailure(byClient, {policy_.freeClientFailures, policy_.firstLock, policy_.longestLock}, now);
  countFailure(byPair, {policy_.freeFailures, policy_.firstLock, policy_.longestLock}, now);
  countFailure(byAccount,
               {policy_.freeAccountFailures, policy_.firstAccountDelay, policy_.longestAccountDelay}, now);
  return Clock::duration::zero();
}

void FailureThrottle::succeeded(const std::string& client, const std::string& account) {
  const std::lock_guard guard(mutex_);
  states_.erase(pairKey(client, account));
  if (const auto found = states_.find(clientKey(client)); found != states_.end()) {
    refund(found->second, policy_.freeClientFailures);
  }
  // While others keep guessing, the account's count stays above its allowance and the delay
  // this check set stays too: a right password gives the guessers no extra try.
  if (const auto found = states_.find(accountKey(account)); found != states_.end()) {
    refund(found->second, policy_.freeAccountFailures);
  }
}

}  // namespace haulvane::server::accounts
