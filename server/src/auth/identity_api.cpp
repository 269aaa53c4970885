/*
 * Answers the client's identity calls by picking a handler from the exact path, parsing the body,
 * having TokenService judge the token in it, and shaping the result as the client expects. Sign-in
 * and refresh both end in startSession, so each hands out an ID token together with a refresh
 * token; the look-up only verifies. Nothing is kept between calls here, and the time is passed in
 * by the caller.
 */
#include "auth/identity_api.h"

#include <map>

#include "http/json_body.h"
#include "http/url_text.h"

namespace haulvane::server::auth {
namespace {

using nlohmann::json;

// The status appears both as the reply's status and as the error's "code", and the client's code
// text appears twice, in "message" and in the single entry of "errors". The user id stays empty.
IdentityReply failure(int status, const std::string& code) {
  return {status,
          json{{"error",
                {{"code", status},
                 {"message", code},
                 {"errors", json::array({{{"message", code}, {"domain", "global"}, {"reason", "invalid"}}})}}}},
          {}};
}

// The client's code for a refused token: an expired one, or one of an ended session, signs its
// user out. A token that could not be checked (the database failed) is no verdict on the
// session, so it is answered as the server's own failure, which the client does not act on.
IdentityReply refusedToken(const Error& error, const char* invalidCode) {
  if (error.status >= 500) return failure(error.status, "INTERNAL_ERROR");
  // An ended session is told from other refusals by the text of the message, so these two
  // constants must stay the exact messages TokenService puts in its errors.
  const bool ended = error.message == kTokenExpired || error.message == kSessionEnded;
  return failure(400, ended ? "TOKEN_EXPIRED" : invalidCode);
}

// A body that is not an object, a missing key and a value that is not text all give an empty
// string, which then goes to the token check like any other token text.
std::string text(const json& body, const char* key) {
  if (!body.is_object()) return {};
  const auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

IdentityReply signInWithCustomToken(const TokenService& tokens, std::string_view body,
                                    std::int64_t now) {
  auto request = http::parseJsonBody(body);
  if (!request) return failure(400, "INVALID_CUSTOM_TOKEN");
  auto identity = tokens.acceptCustomToken(text(*request, "token"), now);
  if (!identity) {
    // Keeps a failure of the server apart from a bad token: 500 and above pass through with their
    // status, and everything else becomes a 400.
    if (identity.error().status >= 500) return failure(identity.error().status, "INTERNAL_ERROR");
    return failure(400, "INVALID_CUSTOM_TOKEN");
  }
  const SessionTokens session = tokens.startSession(*identity, now);
  // The lifetime is sent as decimal text, not as a JSON number; the refresh reply does the same.
  return {200,
          json{{"kind", "identitytoolkit#VerifyCustomTokenResponse"},
               {"idToken", session.idToken},
               {"refreshToken", session.refreshToken},
               {"expiresIn", std::to_string(session.expiresInSeconds)},
               {"localId", identity->userId},
               {"isNewUser", false}},
          identity->userId};
}

IdentityReply lookUp(const TokenService& tokens, std::string_view body, std::int64_t now) {
  auto request = http::parseJsonBody(body);
  if (!request) return failure(400, "INVALID_ID_TOKEN");
  auto identity = tokens.verifyIdToken(text(*request, "idToken"), now);
  if (!identity) return refusedToken(identity.error(), "INVALID_ID_TOKEN");
  // Both times in the reply are simply the time of this request, from seconds to milliseconds:
  // 1700000000 becomes "1700000000000". They are not read from the account.
  const std::string millis = std::to_string(now * 1000);
  return {200,
          json{{"kind", "identitytoolkit#GetAccountInfoResponse"},
               {"users", json::array({{{"localId", identity->userId},
                                       {"lastLoginAt", millis},
                                       {"createdAt", millis},
                                       {"customAuth", true}}})}},
          identity->userId};
}

IdentityReply refresh(const TokenService& tokens, std::string_view body, std::int64_t now) {
  // This endpoint takes a form, unlike the other two, and its grant type is checked before the
  // token is looked at.
  const std::map<std::string, std::string> form = http::formFields(body);
  const auto grant = form.find("grant_type");
  if (grant == form.end() || grant->second != "refresh_token") {
    return failure(400, "INVALID_GRANT_TYPE");
  }
  const auto token = form.find("refresh_token");
  if (token == form.end() || token->second.empty()) return failure(400, "MISSING_REFRESH_TOKEN");
  auto identity = tokens.verifyRefreshToken(token->second, now);
  if (!identity) return refusedToken(identity.error(), "INVALID_REFRESH_TOKEN");
  const SessionTokens session = tokens.startSession(*identity, now);
  // The ID token is sent under two names, "access_token" and "id_token", with the same value.
  return {200,
          json{{"access_token", session.idToken},
               {"expires_in", std::to_string(session.expiresInSeconds)},
               {"token_type", "Bearer"},
               {"refresh_token", session.refreshToken},
               {"id_token", session.idToken},
               {"user_id", identity->userId}},
          identity->userId};
}

}  // namespace

bool isIdentityPath(std::string_view path) {
  // Wider than the set of paths answered: an unknown path under either prefix still belongs here
  // and gets NOT_FOUND in the client's error shape.
  return path.starts_with("/identitytoolkit.googleapis.com/") ||
         path.starts_with("/securetoken.googleapis.com/");
}

IdentityReply answerIdentityRequest(const TokenService& tokens, std::string_view path,
                                    std::string_view body, std::int64_t now) {
  if (path == kCustomTokenPath) return signInWithCustomToken(tokens, body, now);
  if (path == kLookupPath) return lookUp(tokens, body, now);
  if (path == kRefreshPath) return refresh(tokens, body, now);
  return failure(404, "NOT_FOUND");
}

}  // namespace haulvane::server::auth
