// What the server remembers about sign-in sessions, in its database so that the admin
// commands (another process) and the server see the same state:
// - each user's session generation: every token carries the generation it was issued in, and
//   a token of an older generation is refused, so ending a user's sessions is one increment
//   that takes effect on the very next request or refresh;
// - the custom sign-in tokens already exchanged, so that each is exchanged at most once (kept
//   until the token would have expired anyway).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "result.h"
#include "storage/database.h"

namespace haulvane::server::auth {

class SessionLedger {
 public:
  // Creates the ledger's tables in the pool's database when they are missing.
  static Result<std::unique_ptr<SessionLedger>> open(std::shared_ptr<ConnectionPool> pool);

  // The user's current generation; 0 until their sessions are first ended.
  Result<std::int64_t> generation(const std::string& userId);

  // Ends every session of the user: tokens issued so far stop working. The result is the new
  // generation.
  Result<std::int64_t> endSessions(const std::string& userId);

  // Records the exchange of the custom token `tokenId` (valid until `expiresAt`, seconds since
  // the Unix epoch); false when it has been exchanged before.
  Result<bool> markExchanged(const std::string& tokenId, std::int64_t expiresAt,
                             std::int64_t nowSeconds);

 private:
  explicit SessionLedger(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace haulvane::server::auth
