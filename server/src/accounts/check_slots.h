// One password check at a time per client address. Hashing is costly and the server hashes
// only a couple of passwords at once; a client that sends many checks together would
// otherwise fill that queue and stall everybody's sign-in. A client's second check while its
// first still runs is turned away at once instead of waiting (a sign-in page sends one at a
// time).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

namespace haulvane::server::accounts {

class CheckSlots {
 public:
  // Held while the client's check runs.
  class Slot {
   public:
    Slot(CheckSlots& owner, std::string client) : owner_(&owner), client_(std::move(client)) {}
    Slot(Slot&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), client_(std::move(other.client_)) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (owner_ == nullptr) return;
      const std::lock_guard guard(owner_->mutex_);
      owner_->busy_.erase(client_);
    }

   private:
    CheckSlots* owner_;
    std::string client_;
  };

  // The client's slot, or nothing while another check of the client runs.
  std::optional<Slot> take(const std::string& client) {
    const std::lock_guard guard(mutex_);
    if (!busy_.insert(client).second) return std::nullopt;
    return std::optional<Slot>(std::in_place, *this, client);
  }

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> busy_;
};

}  // namespace haulvane::server::accounts
