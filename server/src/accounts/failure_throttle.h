// Slows down password guessing without handing anyone a way to lock others out. Failures are
// counted per client address: per client and account (a few wrong passwords in a row lock that
// account for that client only) and per client over all accounts, unknown ones included (a
// client that sprays guesses across accounts is stopped too). Each lock lasts a while that
// doubles with every further failure, up to a cap; a client's counts are forgotten after a
// quiet spell of that cap.
//
// Guesses spread over many addresses are counted per account as well, over all clients. Past
// its free failures an account is not locked but delayed: after each further failure, the
// next check of that account from any client waits a while that doubles up to a cap of a few
// minutes. Whoever guesses gets one try per delay at most; the account's real user, from an
// address that is not locked on its own, is admitted once the delay is over, so nobody can
// keep the account shut for good by guessing on it.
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
  // Failures on one account, over all clients, before each further check of it is delayed.
  // Twice a client's own allowance: one client alone is locked by its own count first.
  int freeAccountFailures = 10;
  std::chrono::seconds firstAccountDelay{5};
  std::chrono::seconds longestAccountDelay{5 * 60};
};

class FailureThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  using Policy = ThrottlePolicy;

  explicit FailureThrottle(Policy policy = {}, std::function<Clock::time_point()> now = Clock::now)
      : policy_(policy), now_(std::move(now)) {}

  // Admits one check of `client` on `account` and counts it as a failure; or, when the client
  // or the pair is locked or the account delayed, counts nothing and gives how long it must
  // wait (zero: admitted).
  Clock::duration admit(const std::string& client, const std::string& account);
  // The admitted check found the right password: the pair's count is cleared and the
  // client's and the account's failure refunded.
  void succeeded(const std::string& client, const std::string& account);

 private:
  struct State {
    int failures = 0;
    Clock::time_point lockedUntil{};
    Clock::time_point lastFailure{};
  };

  struct Steps {
    int freeFailures;
    Clock::duration first;
    Clock::duration longest;
  };

  State& current(const std::string& key, Clock::time_point now);
  static void countFailure(State& state, const Steps& steps, Clock::time_point now);
  static void refund(State& state, int freeFailures);
  void forgetQuietStates(Clock::time_point now);

  Policy policy_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::unordered_map<std::string, State> states_;
  std::size_t sweepAbove_ = 4096;
};

}  // namespace haulvane::server::accounts
