// How often one client may look accounts up by phone number without a token. The look-up
// tells whether a number has an account of this application; a client on the network that
// tries number after number would learn who uses it. A few look-ups a minute are plenty for a
// person signing in, and too few to go through the numbers.
//
// Counted per client address over a sliding window, in memory (a restart forgets it).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace haulvane::server::accounts {

struct LookupPolicy {
  int perWindow = 10;
  std::chrono::seconds window{60};
};

class LookupLimit {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LookupLimit(LookupPolicy policy = {}, std::function<Clock::time_point()> now = Clock::now)
      : policy_(policy), now_(std::move(now)) {}

  // Counts one look-up of `client`; or, when the client has made its allowance within the
  // window, counts nothing and gives how long until it may look up again (zero: admitted).
  Clock::duration admit(const std::string& client);

 private:
  void forgetQuietClients(Clock::time_point now);

  LookupPolicy policy_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  // The times of each client's admitted look-ups within the window, oldest first.
  std::unordered_map<std::string, std::deque<Clock::time_point>> recent_;
  std::size_t sweepAbove_ = 4096;
};

}  // namespace haulvane::server::accounts
