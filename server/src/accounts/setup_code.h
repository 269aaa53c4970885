// Secrets the server makes up for people to type: the one-time set-up code (printed in the
// server's log at a start without any company, needed to set the company up from another
// computer) and the first passwords of accounts the owner adds or resets.
#pragma once

#include <string>

namespace haulvane::server::accounts {

// Four groups of four symbols of Crockford's base32 (80 random bits), e.g. "7KQ2-M9XD-…".
std::string newSetupCode();

// Whether `given` is `expected`, read as people type codes: letter case, hyphens and spaces
// do not matter. The comparison takes the same time wherever the codes differ. An empty
// `expected` (no code was made) matches nothing.
bool setupCodeMatches(const std::string& expected, const std::string& given);

// Twelve letters and digits without the look-alikes (0/O, 1/l/I): about 70 random bits.
std::string newFirstPassword();

}  // namespace haulvane::server::accounts
