/*
 * Keeps two kinds of session state in the database: a generation number for each user whose
 * sessions have been ended, and the ids of sign-in tokens already exchanged. Each method borrows a
 * connection from the shared pool and passes database errors on to its caller. The two methods
 * that write do so inside a transaction, so that changing a row and learning the outcome belong
 * together.
 */
#include "auth/session_ledger.h"

namespace haulvane::server::auth {
namespace {

// The primary keys do more than identify rows: both ON CONFLICT clauses below depend on them. The
// index serves the removal of expired entries.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS AUTH_SESSION_GENERATION (
  userId TEXT PRIMARY KEY,
  generation INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS AUTH_EXCHANGED_TOKEN (
  tokenId TEXT PRIMARY KEY,
  expiresAt INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS AUTH_EXCHANGED_TOKEN_by_expiry ON AUTH_EXCHANGED_TOKEN (expiresAt);
)sql";

}  // namespace

// Creates the tables before a ledger exists, so the other methods can count on them. Running it
// again on a filled database changes nothing. The pool is moved into the ledger last, after its
// use here.
Result<std::unique_ptr<SessionLedger>> SessionLedger::open(std::shared_ptr<ConnectionPool> pool) {
  auto connection = pool->acquire();
  if (!connection) return connection.error();
  if (auto created = (*connection)->execute(kSchema); !created) return created.error();
  return std::unique_ptr<SessionLedger>(new SessionLedger(std::move(pool)));
}

Result<std::int64_t> SessionLedger::generation(const std::string& userId) {
  auto connection = pool_->acquire();
  if (!connection) return connection.error();
  // Read on every request that carries a token; the connection keeps it prepared.
  auto select = (*connection)->cached("SELECT generation FROM AUTH_SESSION_GENERATION WHERE userId = ?");
  if (!select) return select.error();
  (*select)->bind(1, userId);
  auto row = (*select)->step();
  if (!row) return row.error();
  // A user without a row has generation 0, so no entry is needed until sessions are first ended.
  return *row ? (*select)->integer(0) : std::int64_t{0};
}

Result<std::int64_t> SessionLedger::endSessions(const std::string& userId) {
  auto connection = pool_->acquire();
  if (!connection) return connection.error();
  return (*connection)->transaction<std::int64_t>([&]() -> Result<std::int64_t> {
    // The first call for a user stores 1, one above the 0 that generation reports for a missing
    // row; later calls give 2, 3 and so on.
    auto bump = (*connection)->prepare(
        "INSERT INTO AUTH_SESSION_GENERATION (userId, generation) VALUES (?, 1) "
        "ON CONFLICT (userId) DO UPDATE SET generation = generation + 1");
    if (!bump) return bump.error();
    bump->bind(1, userId);
    if (auto done = bump->run(); !done) return done.error();
    auto select = (*connection)->prepare(
        "SELECT generation FROM AUTH_SESSION_GENERATION WHERE userId = ?");
    if (!select) return select.error();
    select->bind(1, userId);
    // Read back in the same transaction, so the number returned is the one this call stored.
    auto row = select->step();
    if (!row) return row.error();
    if (!*row) return internalError("the session generation was not stored");
    return select->integer(0);
  });
}

Result<bool> SessionLedger::markExchanged(const std::string& tokenId, std::int64_t expiresAt,
                                          std::int64_t now) {
  auto connection = pool_->acquire();
  if (!connection) return connection.error();
  return (*connection)->transaction<bool>([&]() -> Result<bool> {
    // Tokens past their expiry are refused for that alone; their entries are no longer needed.
    auto forget = (*connection)->prepare("DELETE FROM AUTH_EXCHANGED_TOKEN WHERE expiresAt < ?");
    if (!forget) return forget.error();
    forget->bind(1, now);
    if (auto done = forget->run(); !done) return done.error();
    auto insert = (*connection)->prepare(
        "INSERT INTO AUTH_EXCHANGED_TOKEN (tokenId, expiresAt) VALUES (?, ?) "
        "ON CONFLICT (tokenId) DO NOTHING");
    if (!insert) return insert.error();
    insert->bind(1, tokenId).bind(2, expiresAt);
    if (auto done = insert->run(); !done) return done.error();
    // Must directly follow the insert, because it reports the rows changed by the latest
    // statement. One row means the token id is new and gives true; a known id inserts nothing and
    // gives false.
    return (*connection)->changes() == 1;
  });
}

}  // namespace haulvane::server::auth
