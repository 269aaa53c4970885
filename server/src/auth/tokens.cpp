/*
 * Mints and checks signed tokens, whose kinds are told apart by their audience. The public checks
 * share one private path, which stops at the first refusal: signature, audience, times, the user
 * and company named, session generation and, for a custom token, its single use. An ID token that
 * got as far as the generation test is kept in memory, so its later uses test only the clock and
 * the generation. Minting copies the identity's generation into the token, and that copy is what
 * the ledger's current value is compared with.
 */
#include "auth/tokens.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "accounts/account_store.h"
#include "clock.h"
#include "ids.h"

namespace haulvane::server::auth {
namespace {

using nlohmann::json;

constexpr const char* kIssuer = "haulvane-server";
// The audience of custom tokens is the one Firebase Auth expects, so tokens of this shape are
// also what a cloud build's account service mints for Firebase Auth.
constexpr const char* kCustomAudience =
    "https://identitytoolkit.googleapis.com/google.identity.identitytoolkit.v1.IdentityToolkit";
// Issued tokens carry this text, so changing it refuses every ID token still in use.
constexpr const char* kIdAudience = "haulvane-id";
constexpr const char* kRefreshAudience = "haulvane-refresh";
// Tolerated difference between clocks for tokens issued "in the future".
constexpr std::int64_t kClockSkewSeconds = 300;

Error refused(std::string message) { return {401, std::move(message)}; }

// Enough for every ID token that a server's users hold at once (each lives an hour).
constexpr std::size_t kMaxCheckedTokens = 4096;

}  // namespace

// Every document-store request carries an ID token, and checking its signature and reading its
// claims cost more than the rest of a small request's handling. A token is the same text at
// each use, so what its signature and claims establish (the identity, the times) is kept by
// the token's exact text; the times against the clock and the session generation are checked
// again at every use, exactly as for a token seen the first time. The table is hashed with a
// secret key, so that no client can choose texts that collide with a kept token.
class TokenService::CheckedTokens {
 public:
  // What was read from one ID token. The generation in the identity is the token's own, not
  // necessarily the user's current one.
  struct Entry {
    Identity identity;
    std::int64_t issuedAt = 0;
    std::int64_t expiresAt = 0;
  };

  // The table is built before this body runs and its hasher only points at the key, so the key
  // must be filled here, while no entry has been hashed.
  CheckedTokens() { crypto_shorthash_keygen(hashKey_.data()); }

  // Gives back a copy, because another thread may erase the entry as soon as the lock is released.
  std::optional<Entry> find(std::string_view token) {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(token);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }

  // A full table first drops its expired entries. With 96 of 4096 expired, 4000 stay and the new
  // one makes 4001. When none has expired the whole table is emptied, which costs each dropped
  // token one more full check.
  void remember(std::string_view token, const Entry& entry, std::int64_t now) {
    const std::lock_guard lock(mutex_);
    if (entries_.size() >= kMaxCheckedTokens) {
      std::erase_if(entries_, [now](const auto& kept) { return kept.second.expiresAt <= now; });
      if (entries_.size() >= kMaxCheckedTokens) entries_.clear();
    }
    entries_.insert_or_assign(std::string(token), entry);
  }

 private:
  // The transparent hash, together with std::equal_to<>, lets find() take a string_view without
  // building a std::string for each request.
  struct KeyedHash {
    using is_transparent = void;
    const std::array<unsigned char, crypto_shorthash_KEYBYTES>* key;
    std::size_t operator()(std::string_view text) const {
      unsigned char out[crypto_shorthash_BYTES];
      crypto_shorthash(out, reinterpret_cast<const unsigned char*>(text.data()), text.size(), key->data());
      std::size_t hash = 0;
      // Copies no more than both sides hold, so a hash narrower than the output takes its first
      // bytes.
      std::memcpy(&hash, out, std::min(sizeof hash, sizeof out));
      return hash;
    }
  };

  // Declared before the table, whose hasher holds its address, so it is built first and destroyed
  // last.
  std::array<unsigned char, crypto_shorthash_KEYBYTES> hashKey_{};
  std::mutex mutex_;
  std::unordered_map<std::string, Entry, KeyedHash, std::equal_to<>> entries_{
      16, KeyedHash{&hashKey_}};
};

// The key is copied, while the ledger and the table of checked tokens are held by shared pointers,
// so copies of a service share both.
TokenService::TokenService(const SigningKey& key, TokenLifetimes lifetimes,
                           std::shared_ptr<SessionLedger> ledger)
    : key_(key),
      lifetimes_(lifetimes),
      ledger_(std::move(ledger)),
      checkedIdTokens_(std::make_shared<CheckedTokens>()) {}

std::int64_t nowSeconds() { return nowMillis() / 1000; }

// With now at 1000, the default lifetime gives an expiry of 4600, and a validSeconds of -1 gives
// 999, which is refused at once. The fresh "jti" is what the ledger later records as exchanged, so
// two tokens for the same identity are used up separately.
std::string TokenService::mintCustomToken(const Identity& identity, std::int64_t now,
                                          std::optional<std::int64_t> validSeconds) const {
  return signJwt(key_, json{{"iss", kIssuer},
                            {"sub", kIssuer},
                            {"aud", kCustomAudience},
                            {"iat", now},
                            {"exp", now + validSeconds.value_or(lifetimes_.customSeconds)},
                            {"jti", newRecordId()},
                            {"gen", identity.generation},
                            {"uid", identity.userId},
                            {"claims", {{kCompanyClaim, identity.companyId}}}});
}

// Both tokens start at the same moment in the same generation, so ending the sessions stops them
// together. With now at 1000 and the default lifetimes, the ID token expires at 4600 and the
// refresh token at 7777000.
SessionTokens TokenService::startSession(const Identity& identity, std::int64_t now) const {
  const json idClaims{{"iss", kIssuer},
                      {"aud", kIdAudience},
                      {"auth_time", now},
                      {"iat", now},
                      {"exp", now + lifetimes_.idSeconds},
                      {"sub", identity.userId},
                      {"user_id", identity.userId},
                      {kCompanyClaim, identity.companyId},
                      {"gen", identity.generation},
                      {"firebase", {{"identities", json::object()}, {"sign_in_provider", "custom"}}}};
  const json refreshClaims{{"iss", kIssuer},
                           {"aud", kRefreshAudience},
                           {"iat", now},
                           {"exp", now + lifetimes_.refreshSeconds},
                           {"sub", identity.userId},
                           {kCompanyClaim, identity.companyId},
                           {"gen", identity.generation}};
  return {signJwt(key_, idClaims), signJwt(key_, refreshClaims), lifetimes_.idSeconds};
}

Result<Identity> TokenService::verify(std::string_view token, const char* audience,
                                      std::int64_t now) const {
  const bool idToken = std::string_view(audience) == kIdAudience;
  if (idToken) {
    // Only tokens that passed the ID audience test are put in the table, so a hit needs no second
    // look at the audience.
    if (auto checked = checkedIdTokens_->find(token)) {
      return checkCurrent(std::move(checked->identity), checked->issuedAt, checked->expiresAt, now);
    }
  }
  auto claims = verifyJwt(key_, token);
  if (!claims) return claims.error();
  const json& c = *claims;
  // A missing claim reads as null, which differs from the audience, so it is refused here instead
  // of throwing.
  if (c.value("aud", json()) != audience) return refused("the token is not meant for this use");
  const json exp = c.value("exp", json());
  const json iat = c.value("iat", json());
  if (!exp.is_number_integer() || !iat.is_number_integer()) {
    return refused("the token has no valid times");
  }
  const std::int64_t issuedAt = iat.get<std::int64_t>();
  const std::int64_t expiresAt = exp.get<std::int64_t>();
  // Only the issue time gets the tolerance. With now at 1000, a token issued at 1300 passes and
  // one issued at 1301 does not, while an expiry of exactly 1000 is already too late.
  if (issuedAt > now + kClockSkewSeconds) return refused("the token is not valid yet");
  if (expiresAt <= now) return refused(kTokenExpired);

  Identity identity;
  const bool custom = std::string_view(audience) == kCustomAudience;
  // A custom token has the issuer as its "sub", so its user is read from "uid" and its company
  // from the nested "claims".
  const json user = custom ? c.value("uid", json()) : c.value("sub", json());
  const json extra = custom ? c.value("claims", json()) : c;
  const json company = extra.is_object() ? extra.value(kCompanyClaim, json()) : json();
  // The type tests must come before get<std::string>(), which throws on any other type.
  if (!user.is_string() || user.get<std::string>().empty() || !company.is_string() ||
      !accounts::isValidCompanyId(company.get<std::string>())) {
    return refused("the token does not name a user and a company");
  }
  identity.userId = user.get<std::string>();
  identity.companyId = company.get<std::string>();
  // Tokens issued before generations existed belong to the first one.
  const json generation = c.value("gen", json(0));
  // A missing generation has been read as 0, which is also the ledger's value for a user whose
  // sessions were never ended.
  if (!generation.is_number_integer()) return refused("the token has no valid session generation");
  identity.generation = generation.get<std::int64_t>();

  // The entry does not say that the session is still current: checkCurrent asks the ledger again
  // at each later use.
  if (idToken) checkedIdTokens_->remember(token, {identity, issuedAt, expiresAt}, now);
  if (auto current = checkGeneration(identity); !current) return current.error();
  // The exchange is recorded last, so a token refused for an earlier reason is not used up.
  if (custom) {
    const json tokenId = c.value("jti", json());
    if (!tokenId.is_string() || tokenId.get<std::string>().empty()) {
      return refused("the custom token has no id");
    }
    if (ledger_) {
      auto first = ledger_->markExchanged(tokenId.get<std::string>(), exp.get<std::int64_t>(), now);
      // A ledger that could not answer is passed on as its own error. Only a clear "false" means
      // that the token was used before.
      if (!first) return first.error();
      if (!*first) return refused("the custom token has already been exchanged");
    }
  }
  return identity;
}

// Any difference is refused, not just an older generation: when the current one is 3, tokens of 2
// and of 4 both fail.
Result<Done> TokenService::checkGeneration(const Identity& identity) const {
  if (!ledger_) return Done{};
  auto current = ledger_->generation(identity.userId);
  if (!current) return current.error();
  if (*current != identity.generation) return refused(kSessionEnded);
  return Done{};
}

// Repeats the time limits of verify() for a remembered token, so a change to the limits must be
// made in both places.
Result<Identity> TokenService::checkCurrent(Identity identity, std::int64_t issuedAt,
                                            std::int64_t expiresAt, std::int64_t now) const {
  if (issuedAt > now + kClockSkewSeconds) return refused("the token is not valid yet");
  if (expiresAt <= now) return refused(kTokenExpired);
  if (auto current = checkGeneration(identity); !current) return current.error();
  return identity;
}

Result<Identity> TokenService::acceptCustomToken(std::string_view token, std::int64_t now) const {
  return verify(token, kCustomAudience, now);
}

Result<Identity> TokenService::verifyIdToken(std::string_view token, std::int64_t now) const {
  return verify(token, kIdAudience, now);
}

Result<Identity> TokenService::verifyRefreshToken(std::string_view token, std::int64_t now) const {
  return verify(token, kRefreshAudience, now);
}

Result<std::int64_t> TokenService::currentGeneration(const std::string& userId) const {
  if (!ledger_) return std::int64_t{0};
  return ledger_->generation(userId);
}

// Without a ledger there is no generation to raise, so this reports an error instead of a success
// that ended nothing. Remembered ID tokens need no removal, since their next use compares
// generations.
Result<Done> TokenService::endSessions(const std::string& userId) const {
  if (!ledger_) return internalError("sessions cannot be ended without the session ledger");
  auto ended = ledger_->endSessions(userId);
  if (!ended) return ended.error();
  return Done{};
}

}  // namespace haulvane::server::auth
