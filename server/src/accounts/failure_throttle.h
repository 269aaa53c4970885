// Slows down password guessing without handing anyone a way to lock others out. Failures are
// counted per client address: per client and account (a few wrong passwords in a row lock that
// account for that client only) and per client over all accounts, unknown ones included (a
// client that sprays guesses across accounts is stopped too). Each lock lasts a while that
// doubles with every further failure, up to a cap; a client's counts are forgotten after a
// quiet spell of that cap.
//
// A check is counted as a failure when it is admitted, before the hash runs, and refunded
// when the password turns out right; so guesses sent at once cannot get past the lock while
// the earlier ones are still being hashed.
//
// Kept in memory: a restart forgets it, which costs an attacker a restart of the server they
// cannot reach.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace haulvane::server::accounts {

struct ThrottlePolicy {
  // Failures in a row of one client on one account before that pair is locked.
  int freeFailures = 5;
  // Failures of one client, over all accounts, before the client is locked.
  int freeClientFailures = 20;
  std::chrono::seconds firstLock{30};
  std::chrono::seconds longestLock{15 * 60};
};

class FailureThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  using Policy = ThrottlePolicy;

  explicit FailureThrottle(Policy policy = {}, std::function<Clock::time_point()> now = Clock::now)
      : policy_(policy), now_(std::move(now)) {}

  // Admits one check of `client` on `account` and counts it as a failure; or, when the client
  // or the pair is locked, counts nothing and gives how long it must wait (zero: admitted).
  Clock::duration admit(const std::string& client, const std::string& account);
  // The admitted check found the right password: the pair's count is cleared and the
  // client's failure refunded.
  void succeeded(const std::string& client, const std::string& account);

 private:
  struct State {
    int failures = 0;
    Clock::time_point lockedUntil{};
    Clock::time_point lastFailure{};
  };

  State& current(const std::string& key, Clock::time_point now);
  void countFailure(State& state, int freeFailures, Clock::time_point now) const;
  void forgetQuietStates(Clock::time_point now);

  Policy policy_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::unordered_map<std::string, State> states_;
  std::size_t sweepAbove_ = 4096;
};

}  // namespace haulvane::server::accounts
