// Which connections the server keeps: at most `perAddress` from one client address and `total`
// in all. A new connection that would pass a limit takes the place of the connection that has
// been idle longest (waiting for its next request or its TLS handshake), of its own address
// when that address is full, of any address when the server is; when none is idle it is
// refused. So a client that opens many connections crowds out only itself, and idle keep-alive
// connections give way to clients that want to be answered.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace haulvane::server::http {

class ConnectionTable {
 public:
  using Id = std::uint64_t;
  using Time = std::chrono::steady_clock::time_point;

  ConnectionTable(std::size_t perAddress, std::size_t total) : perAddress_(perAddress), total_(total) {}

  struct Admission {
    bool admitted = false;
    // A connection that must be closed to make room (already removed from the table).
    std::optional<Id> evicted;
  };
  // Admits the new connection `id` from `address`, idle from `now`.
  Admission admit(Id id, const std::string& address, Time now);
  // Marks a connection busy (a request is being read or answered) or idle again.
  void setIdle(Id id, bool idle, Time now);
  void remove(Id id);

  std::size_t size() const { return entries_.size(); }
  std::size_t countOf(const std::string& address) const;

 private:
  struct Entry {
    std::string address;
    bool idle = true;
    Time idleSince;
  };
  // The connection idle longest, of `address` only unless it is empty.
  std::optional<Id> oldestIdle(const std::string* address) const;

  std::size_t perAddress_;
  std::size_t total_;
  std::unordered_map<Id, Entry> entries_;
  std::unordered_map<std::string, std::size_t> perAddressCount_;
};

}  // namespace haulvane::server::http
