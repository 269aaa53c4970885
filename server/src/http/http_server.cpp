#include "http/http_server.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "accounts/people_api.h"
#include "accounts/rest_api.h"
#include "accounts/setup_api.h"
#include "auth/identity_api.h"
#include "clock.h"
#include "cloudstore/document_name.h"
#include "cloudstore/rest_api.h"
#include "http/json_body.h"
#include "quoted.h"
#include "tls/certificate.h"

namespace haulvane::server::http {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kJson = "application/json; charset=utf-8";

// JSON text of a reply. Whatever of a request a reply repeats (a path, an origin, a parser's
// view of the body) may hold bytes that are not UTF-8; they become U+FFFD rather than an
// exception, so every reply stays valid JSON.
std::string jsonText(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// At most this much of anything a request sent is repeated in an error reply.
constexpr std::size_t kMaxEcho = 200;

// `message` cut to kMaxEcho bytes at a character boundary.
std::string capped(std::string_view message) { return excerpt(message, kMaxEcho); }

const char* statusName(int status) {
  switch (status) {
    case 400: return "INVALID_ARGUMENT";
    case 401: return "UNAUTHENTICATED";
    case 403: return "PERMISSION_DENIED";
    case 404: return "NOT_FOUND";
    case 405: return "NOT_FOUND";
    case 409: return "ALREADY_EXISTS";
    case 408: return "DEADLINE_EXCEEDED";
    case 413: return "INVALID_ARGUMENT";
    case 429: return "RESOURCE_EXHAUSTED";
    case 501: return "UNIMPLEMENTED";
    case 503: return "UNAVAILABLE";
    default: return status >= 500 ? "INTERNAL" : "FAILED_PRECONDITION";
  }
}

bool isAccountPath(const std::string& path) { return path.starts_with("/fsdb/"); }

// The token of "Authorization: Bearer <token>"; empty when the header is missing or another
// scheme.
std::string bearerToken(const Request& request) {
  const std::string header = request.header("Authorization");
  constexpr std::string_view scheme = "bearer ";
  if (header.size() <= scheme.size()) return {};
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(header[i])) != scheme[i]) return {};
  }
  std::size_t start = scheme.size();
  while (start < header.size() && header[start] == ' ') ++start;
  return header.substr(start);
}

// Errors in the shape each family of clients reads: the Google error object for the cloud
// store (its clients take the code from the HTTP status and show the message), the
// SUCCESS/MESSAGE object for the account service.
void setJson(Response& response, const json& body) {
  response.body = jsonText(body);
  response.set("Content-Type", kJson);
}

// `code` names the error where the status alone does not (a refused precondition is a 400
// named FAILED_PRECONDITION, as the hosted store answers it).
void sendError(const Request& request, Response& response, int status, const std::string& message,
               const std::string& code = {}) {
  response.status = status;
  if (isAccountPath(request.path())) {
    setJson(response, accounts::refusal(status, capped(message)).body);
    return;
  }
  const std::string name = code.empty() ? statusName(status) : code;
  setJson(response, json{{"error", {{"code", status}, {"message", capped(message)}, {"status", name}}}});
}

// Keeps header values to the characters a header list may hold, so nothing a client sends is
// reflected as anything but a list of names.
std::string headerNameList(const std::string& requested) {
  std::string list;
  for (const char c : requested) {
    const bool allowed = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
                         c == ',' || c == ' ';
    if (allowed) list += c;
  }
  return list;
}

std::string printable(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

}  // namespace

struct HttpServer::Impl {
  cloudstore::DocumentStore& documents;
  accounts::AccountStore& accounts;
  const auth::TokenService& tokens;
  ServerConfig config;
  std::mutex logMutex;
  std::unique_ptr<tls::ServerContext> tls;
  Engine engine;

  static EngineLimits limitsOf(const ServerConfig& config) {
    EngineLimits limits = config.limits;
    limits.maxBodyBytes = config.maxBodyBytes;
    limits.maxDecodedBytes = config.maxBodyBytes;
    limits.anonymousBodyBytes = std::min(limits.anonymousBodyBytes, config.maxBodyBytes);
    return limits;
  }

  Impl(cloudstore::DocumentStore& documents, accounts::AccountStore& accounts,
       const auth::TokenService& tokens, ServerConfig givenConfig)
      : documents(documents),
        accounts(accounts),
        tokens(tokens),
        config(std::move(givenConfig)),
        engine(limitsOf(config), EngineHandlers{
                                     .admitLargeBody = [this](const Request& head) { return admitLargeBody(head); },
                                     .respond = [this](const Request& request) { return respondSafely(request); },
                                     .refuse = [this](const Request& head, const Refusal& refusal) {
                                       return refuse(head, refusal);
                                     },
                                     .log = [this](const Request& request, const Response& response,
                                                   std::optional<double> millis) { log(request, response, millis); },
                                 }) {}

  // A body over the anonymous limit is read only for a request that carries a valid token:
  // the sign-in's reads and the identity endpoints never need one that large.
  std::optional<Refusal> admitLargeBody(const Request& head) const {
    const std::string token = bearerToken(head);
    if (!token.empty()) {
      auto identity = tokens.verifyIdToken(token, auth::nowSeconds());
      if (identity) return std::nullopt;
      if (identity.error().status != 401) return Refusal{identity.error().status, identity.error().message};
    }
    const std::string path = head.path();
    if (path.starts_with("/v1/") || path == "/fsdb/update" || accounts::isPeoplePath(path)) {
      return Refusal{401, "sign-in required: a valid token is needed to send a body this large"};
    }
    return Refusal{413, "the request body is too large"};
  }

  // The reply to a request refused by the engine (too large, too slow, malformed framing), in
  // the same shape as every other error.
  Response refuse(const Request& head, const Refusal& refusal) const {
    Response response;
    allowOrigin(head, response);
    sendError(head, response, refusal.status, refusal.message);
    return response;
  }

  bool originAllowed(const std::string& origin) const {
    return std::find(config.allowedOrigins.begin(), config.allowedOrigins.end(), origin) !=
           config.allowedOrigins.end();
  }

  void allowOrigin(const Request& request, Response& response) const {
    const std::string origin = request.header("Origin");
    if (!origin.empty() && originAllowed(origin)) {
      response.set("Access-Control-Allow-Origin", origin);
      response.set("Vary", "Origin");
    }
  }

  void log(const Request& request, const Response& response, std::optional<double> millis) {
    std::string time = "-";
    if (millis) {
      char text[32];
      std::snprintf(text, sizeof text, "%.1fms", *millis);
      time = text;
    }
    const std::string line = rfc3339(nowMicros()) + " " + printable(capped(request.method)) + " " +
                             printable(capped(request.path())) + " " + std::to_string(response.status) + " " + time;
    const std::string note = response.note.empty() ? "" : " (" + printable(capped(response.note)) + ")";
    if (config.log) {
      config.log(line + note);
      return;
    }
    const std::lock_guard lock(logMutex);
    std::fprintf(stderr, "%s%s\n", line.c_str(), note.c_str());
  }

  Response respondSafely(const Request& request) {
    Response response;
    try {
      handle(request, response);
    } catch (const std::exception& error) {
      // bad_alloc included: this request fails, the server goes on.
      response = Response{};
      allowOrigin(request, response);
      sendError(request, response, 500, std::string("internal error: ") + error.what());
    }
    // Memory a large body took goes back to the system, not only to this process's heap.
    if (request.body.size() > 1024 * 1024) ::malloc_trim(0);
    return response;
  }

  void handle(const Request& request, Response& response) {
    const std::string origin = request.header("Origin");
    if (!origin.empty() && !originAllowed(origin)) {
      sendError(request, response, 403, "requests from origin " + origin + " are not allowed");
      return;
    }
    allowOrigin(request, response);
    if (request.method == "OPTIONS") {
      response.status = 204;
      response.set("Access-Control-Allow-Methods", "POST, OPTIONS");
      const std::string requested = request.header("Access-Control-Request-Headers");
      if (!requested.empty()) {
        response.set("Access-Control-Allow-Headers", capped(headerNameList(requested)));
      }
      response.set("Access-Control-Max-Age", "600");
      response.set("Allow", "POST, OPTIONS");
      return;
    }

    const std::string path = request.path();
    if (auth::isIdentityPath(path)) {
      if (request.method != "POST") {
        sendError(request, response, 405, "use POST for " + path);
        return;
      }
      const auth::IdentityReply reply =
          auth::answerIdentityRequest(tokens, path, request.body, auth::nowSeconds());
      if (reply.status != 200) response.note = reply.body["error"]["message"].get<std::string>();
      response.status = reply.status;
      setJson(response, reply.body);
      return;
    }
    const bool isStore = path.starts_with("/v1/");
    const bool isPeople = accounts::isPeoplePath(path);
    const bool isSetup = path == "/fsdb/setup";
    const bool isAccounts = path == "/fsdb/get/rows" || path == "/fsdb/update" || isPeople || isSetup;
    if (request.method == "GET" && path == "/") {
      json status{{"service", "haulvane-server"}, {"version", HAULVANE_SERVER_VERSION}};
      status.update(accounts::setupStatus(accounts, request.remoteAddress));
      setJson(response, status);
      return;
    }
    if (!isStore && !isAccounts) {
      sendError(request, response, 404, "unknown path " + path);
      return;
    }
    if (request.method != "POST") {
      response.set("Allow", "POST, OPTIONS");
      sendError(request, response, 405, "use POST for " + path);
      return;
    }
    auto body = parseJsonBody(request.body);
    if (!body) {
      sendError(request, response, body.error().status, body.error().message);
      return;
    }

    // The reads of the sign-in come before there is a token; everything else needs one.
    std::optional<auth::Identity> caller;
    if (isStore || path == "/fsdb/update" || isPeople) {
      auto identity = tokens.verifyIdToken(bearerToken(request), auth::nowSeconds());
      if (!identity) {
        response.note = identity.error().message;
        // A token that could not be checked (the database failed) is not a refused one.
        const int status = identity.error().status;
        sendError(request, response, status,
                  status == 401 ? "sign-in required: " + identity.error().message
                                : identity.error().message);
        return;
      }
      caller = std::move(*identity);
    } else if (const std::string token = bearerToken(request); !token.empty()) {
      // A read of the account service: the sign-in's reads need no token, the others do.
      if (auto identity = tokens.verifyIdToken(token, auth::nowSeconds())) caller = std::move(*identity);
    }

    if (isAccounts) {
      accounts::ServiceReply reply =
          isSetup ? accounts::answerSetup(accounts, documents, *body, {request.remoteAddress, config.setupCode})
          : isPeople ? accounts::answerPeople(accounts, tokens, path, *caller, *body)
          : path == "/fsdb/update"
              ? accounts::answerUpdate(accounts, *caller, *body)
              : accounts::answerGetRows(accounts, tokens, *body, {request.remoteAddress, caller});
      if (reply.status >= 400) {
        response.note = reply.body.value("MESSAGE", "");
        if (reply.body.contains("MESSAGE") && reply.body["MESSAGE"].is_string()) {
          reply.body["MESSAGE"] = capped(reply.body["MESSAGE"].get<std::string>());
        }
      }
      response.status = reply.status;
      setJson(response, reply.body);
      return;
    }
    auto target = cloudstore::parseRestTarget(path);
    if (!target) {
      sendError(request, response, target.error().status, target.error().message);
      return;
    }
    auto answer = cloudstore::answerDocumentsRequest(documents, *target, *body, *caller);
    if (!answer) {
      if (answer.error().status == 403) response.note = answer.error().message;
      sendError(request, response, answer.error().status, answer.error().message, answer.error().code);
      return;
    }
    response.body = std::move(*answer);
    response.set("Content-Type", kJson);
  }
};

HttpServer::HttpServer(cloudstore::DocumentStore& documents, accounts::AccountStore& accounts,
                       const auth::TokenService& tokens, ServerConfig config)
    : impl_(std::make_unique<Impl>(documents, accounts, tokens, std::move(config))) {}

HttpServer::~HttpServer() { stop(); }

HttpServer::Reply HttpServer::answer(const std::string& method, const std::string& target,
                                     const std::vector<std::pair<std::string, std::string>>& headers,
                                     std::string body, const std::string& clientAddress) {
  Request request;
  request.remoteAddress = clientAddress;
  request.method = method;
  request.target = target;
  request.headers = headers;
  request.body = std::move(body);
  const Response response = impl_->respondSafely(request);
  return {response.status, response.body};
}

std::string HttpServer::answerBytes(std::string_view received, const std::string& clientAddress) {
  return impl_->engine.answerBytes(received, clientAddress);
}

Result<int> HttpServer::bind() {
  Impl& impl = *impl_;
  if (!impl.config.tlsCertificate.empty()) {
    auto context = tls::ServerContext::load(impl.config.tlsCertificate, impl.config.tlsKey);
    if (!context) return context.error();
    impl.tls = std::move(*context);
  }
  return impl.engine.bind(impl.config.host, impl.config.port, impl.tls ? impl.tls->get() : nullptr);
}

bool HttpServer::run() { return impl_->engine.run(); }

bool HttpServer::running() const { return impl_->engine.running(); }

bool HttpServer::idle() const { return impl_->engine.idle(); }

void HttpServer::stop() {
  if (impl_) impl_->engine.stop();
}

}  // namespace haulvane::server::http
