// Whether a client is on this computer: the set-up needs no code from it, and its look-ups
// of accounts are not limited.
#pragma once

#include <string>

namespace haulvane::server::accounts {

// 127.0.0.0/8 and ::1, also in their IPv4-mapped IPv6 form.
bool isLoopbackClient(const std::string& address);

}  // namespace haulvane::server::accounts
