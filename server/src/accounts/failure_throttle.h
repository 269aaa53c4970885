// Slows down password guessing per account: after a few wrong passwords in a row the account
// refuses verification for a while, and each further failure doubles that while (up to a
// cap). A right password clears the count. Kept in memory: a restart forgets it, which costs
// an attacker a restart of the server they cannot reach.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace haulvane::server::accounts {

struct ThrottlePolicy {
  int freeFailures = 5;
  std::chrono::seconds firstLock{30};
  std::chrono::seconds longestLock{15 * 60};
};

class FailureThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  using Policy = ThrottlePolicy;

  explicit FailureThrottle(Policy policy = {}, std::function<Clock::time_point()> now = Clock::now)
      : policy_(policy), now_(std::move(now)) {}

  // How long `account` stays locked; zero when it may try now.
  Clock::duration lockedFor(const std::string& account);
  void recordFailure(const std::string& account);
  void recordSuccess(const std::string& account);

 private:
  struct State {
    int failures = 0;
    Clock::time_point lockedUntil{};
  };

  Policy policy_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::unordered_map<std::string, State> states_;
};

}  // namespace haulvane::server::accounts
