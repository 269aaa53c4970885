#include "auth/tokens.h"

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
constexpr const char* kIdAudience = "haulvane-id";
constexpr const char* kRefreshAudience = "haulvane-refresh";
// Tolerated difference between clocks for tokens issued "in the future".
constexpr std::int64_t kClockSkewSeconds = 300;

Error refused(std::string message) { return {401, std::move(message)}; }

}  // namespace

std::int64_t nowSeconds() { return nowMillis() / 1000; }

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
  auto claims = verifyJwt(key_, token);
  if (!claims) return claims.error();
  const json& c = *claims;
  if (c.value("aud", json()) != audience) return refused("the token is not meant for this use");
  const json exp = c.value("exp", json());
  const json iat = c.value("iat", json());
  if (!exp.is_number_integer() || !iat.is_number_integer()) {
    return refused("the token has no valid times");
  }
  if (iat.get<std::int64_t>() > now + kClockSkewSeconds) return refused("the token is not valid yet");
  if (exp.get<std::int64_t>() <= now) return refused(kTokenExpired);

  Identity identity;
  const bool custom = std::string_view(audience) == kCustomAudience;
  const json user = custom ? c.value("uid", json()) : c.value("sub", json());
  const json extra = custom ? c.value("claims", json()) : c;
  const json company = extra.is_object() ? extra.value(kCompanyClaim, json()) : json();
  if (!user.is_string() || user.get<std::string>().empty() || !company.is_string() ||
      !accounts::isValidCompanyId(company.get<std::string>())) {
    return refused("the token does not name a user and a company");
  }
  identity.userId = user.get<std::string>();
  identity.companyId = company.get<std::string>();
  // Tokens issued before generations existed belong to the first one.
  const json generation = c.value("gen", json(0));
  if (!generation.is_number_integer()) return refused("the token has no valid session generation");
  identity.generation = generation.get<std::int64_t>();

  if (ledger_) {
    auto current = ledger_->generation(identity.userId);
    if (!current) return current.error();
    if (*current != identity.generation) return refused(kSessionEnded);
  }
  if (custom) {
    const json tokenId = c.value("jti", json());
    if (!tokenId.is_string() || tokenId.get<std::string>().empty()) {
      return refused("the custom token has no id");
    }
    if (ledger_) {
      auto first = ledger_->markExchanged(tokenId.get<std::string>(), exp.get<std::int64_t>(), now);
      if (!first) return first.error();
      if (!*first) return refused("the custom token has already been exchanged");
    }
  }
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

Result<Done> TokenService::endSessions(const std::string& userId) const {
  if (!ledger_) return internalError("sessions cannot be ended without the session ledger");
  auto ended = ledger_->endSessions(userId);
  if (!ended) return ended.error();
  return Done{};
}

}  // namespace haulvane::server::auth
