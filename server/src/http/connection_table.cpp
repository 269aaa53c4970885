/*
 * Keeps the open connections in two maps, entries by id and a count per address, which admit() and
 * remove() change together. It closes nothing itself: the caller closes an evicted connection.
 * There is no lock, so calls must not overlap.
 */
#include "http/connection_table.h"

namespace haulvane::server::http {

std::size_t ConnectionTable::countOf(const std::string& address) const {
  const auto found = perAddressCount_.find(address);
  return found == perAddressCount_.end() ? 0 : found->second;
}

// A null address considers the connections of all addresses.
std::optional<ConnectionTable::Id> ConnectionTable::oldestIdle(const std::string* address) const {
  std::optional<Id> oldest;
  Time since{};
  for (const auto& [id, entry] : entries_) {
    if (!entry.idle || (address != nullptr && entry.address != *address)) continue;
    if (!oldest || entry.idleSince < since) {
      oldest = id;
      since = entry.idleSince;
    }
  }
  return oldest;
}

ConnectionTable::Admission ConnectionTable::admit(Id id, const std::string& address, Time now) {
  Admission admission;
  // Checked first, since replacing a connection of the same address also leaves the total
  // unchanged.
  if (countOf(address) >= perAddress_) {
    admission.evicted = oldestIdle(&address);
    if (!admission.evicted) return admission;
  } else if (entries_.size() >= total_) {
    admission.evicted = oldestIdle(nullptr);
    if (!admission.evicted) return admission;
  }
  if (admission.evicted) remove(*admission.evicted);
  entries_[id] = Entry{address, true, now};
  ++perAddressCount_[address];
  admission.admitted = true;
  return admission;
}

void ConnectionTable::setIdle(Id id, bool idle, Time now) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  // Only a change from busy to idle restarts the clock; repeated idle marks keep the earlier time.
  if (idle && !found->second.idle) found->second.idleSince = now;
  found->second.idle = idle;
}

void ConnectionTable::remove(Id id) {
  const auto found = entries_.find(id);
  // An evicted connection is removed again when its coroutine ends, so an unknown id is ignored.
  if (found == entries_.end()) return;
  const auto count = perAddressCount_.find(found->second.address);
  if (count != perAddressCount_.end() && --count->second == 0) perAddressCount_.erase(count);
  entries_.erase(found);
}

}  // namespace haulvane::server::http
