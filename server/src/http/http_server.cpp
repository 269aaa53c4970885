#include "http/http_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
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
#include "http/connection_server.h"
#include "http/json_body.h"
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

// When the current request reached its handler (the log line's time); requests refused by
// the HTTP library before routing have none.
thread_local std::optional<Clock::time_point> requestStart;
// Why the current request was refused, for its log line (never the token itself).
thread_local std::string refusalNote;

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
std::string bearerToken(const httplib::Request& request) {
  const std::string header = request.get_header_value("Authorization");
  constexpr std::string_view scheme = "bearer ";
  if (header.size() <= scheme.size()) return {};
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(header[i])) != scheme[i]) return {};
  }
  std::size_t start = scheme.size();
  while (start < header.size() && header[start] == ' ') ++start;
  return header.substr(start);
}

// The path as sent, without the query string (which may carry an API key).
std::string rawPath(const httplib::Request& request) {
  const std::string& target = request.target.empty() ? request.path : request.target;
  return target.substr(0, target.find('?'));
}

// Errors in the shape each family of clients reads: the Google error object for the cloud
// store (its clients take the code from the HTTP status and show the message), the
// SUCCESS/MESSAGE object for the account service.
void sendError(const httplib::Request& request, httplib::Response& response, int status,
               const std::string& message) {
  response.status = status;
  if (isAccountPath(rawPath(request))) {
    response.set_content(jsonText(accounts::refusal(status, message).body), kJson);
    return;
  }
  const json body{{"error", {{"code", status}, {"message", message}, {"status", statusName(status)}}}};
  response.set_content(jsonText(body), kJson);
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    default: return status >= 500 ? "Internal Server Error" : "Bad Request";
  }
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
  ConnectionServer server;
  std::mutex logMutex;
  std::atomic<int> inFlight = 0;
  std::unique_ptr<tls::ServerContext> tls;

  static ConnectionLimits limitsOf(const ServerConfig& config) {
    ConnectionLimits limits;
    limits.workers = config.threads;
    limits.request.maxBodyBytes = config.maxBodyBytes;
    limits.request.maxDecodedBytes = config.maxBodyBytes;
    return limits;
  }

  Impl(cloudstore::DocumentStore& documents, accounts::AccountStore& accounts,
       const auth::TokenService& tokens, ServerConfig config)
      : documents(documents),
        accounts(accounts),
        tokens(tokens),
        config(std::move(config)),
        server(limitsOf(this->config),
               [this](const RequestHead& head, const Refusal& refusal) { return refuse(head, refusal); }) {}

  // The reply to a request refused before routing (too large, too slow, malformed framing),
  // in the same shape as every other error, logged like every other request.
  std::string refuse(const RequestHead& head, const Refusal& refusal) {
    httplib::Request request;
    request.method = head.method;
    request.target = head.target;
    if (!head.origin.empty()) request.headers.emplace("Origin", head.origin);
    httplib::Response response;
    allowOrigin(request, response);
    sendError(request, response, refusal.status, refusal.message);
    log(request, response);
    std::string text = "HTTP/1.1 " + std::to_string(refusal.status) + " " +
                       reasonPhrase(refusal.status) + "\r\n";
    for (const auto& [name, value] : response.headers) text += name + ": " + value + "\r\n";
    text += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    return text + response.body;
  }

  bool originAllowed(const std::string& origin) const {
    return std::find(config.allowedOrigins.begin(), config.allowedOrigins.end(), origin) !=
           config.allowedOrigins.end();
  }

  void allowOrigin(const httplib::Request& request, httplib::Response& response) const {
    const std::string origin = request.get_header_value("Origin");
    if (!origin.empty() && originAllowed(origin)) {
      response.set_header("Access-Control-Allow-Origin", origin);
      response.set_header("Vary", "Origin");
    }
  }

  void log(const httplib::Request& request, const httplib::Response& response) {
    std::string time = "-";
    if (requestStart) {
      --inFlight;
      const double ms =
          std::chrono::duration<double, std::milli>(Clock::now() - *requestStart).count();
      char text[32];
      std::snprintf(text, sizeof text, "%.1fms", ms);
      time = text;
      requestStart.reset();
    }
    const std::string line = rfc3339(nowMicros()) + " " + printable(request.method) + " " +
                             printable(rawPath(request)) + " " + std::to_string(response.status) +
                             " " + time;
    const std::string note = refusalNote.empty() ? "" : " (" + printable(refusalNote) + ")";
    refusalNote.clear();
    if (config.log) {
      config.log(line + note);
      return;
    }
    const std::lock_guard lock(logMutex);
    std::fprintf(stderr, "%s%s\n", line.c_str(), note.c_str());
  }

  void handleSafely(const httplib::Request& request, httplib::Response& response) {
    try {
      handle(request, response);
    } catch (const std::exception& error) {
      sendError(request, response, 500, std::string("internal error: ") + error.what());
    }
  }

  void handle(const httplib::Request& request, httplib::Response& response) {
    const std::string origin = request.get_header_value("Origin");
    if (!origin.empty() && !originAllowed(origin)) {
      sendError(request, response, 403, "requests from origin " + origin + " are not allowed");
      return;
    }
    allowOrigin(request, response);
    if (request.method == "OPTIONS") {
      response.status = 204;
      response.set_header("Access-Control-Allow-Methods", "POST, OPTIONS");
      const std::string requested = request.get_header_value("Access-Control-Request-Headers");
      if (!requested.empty()) {
        response.set_header("Access-Control-Allow-Headers", headerNameList(requested));
      }
      response.set_header("Access-Control-Max-Age", "600");
      response.set_header("Allow", "POST, OPTIONS");
      return;
    }

    const std::string path = rawPath(request);
    if (auth::isIdentityPath(path)) {
      if (request.method != "POST") {
        sendError(request, response, 405, "use POST for " + path);
        return;
      }
      const auth::IdentityReply reply =
          auth::answerIdentityRequest(tokens, path, request.body, auth::nowSeconds());
      if (reply.status != 200) refusalNote = reply.body["error"]["message"].get<std::string>();
      response.status = reply.status;
      response.set_content(jsonText(reply.body), kJson);
      return;
    }
    const bool isStore = path.starts_with("/v1/");
    const bool isPeople = accounts::isPeoplePath(path);
    const bool isSetup = path == "/fsdb/setup";
    const bool isAccounts = path == "/fsdb/get/rows" || path == "/fsdb/update" || isPeople || isSetup;
    if (request.method == "GET" && path == "/") {
      json status{{"service", "haulvane-server"}, {"version", HAULVANE_SERVER_VERSION}};
      status.update(accounts::setupStatus(accounts, request.remote_addr));
      response.set_content(jsonText(status), kJson);
      return;
    }
    if (!isStore && !isAccounts) {
      sendError(request, response, 404, "unknown path " + path);
      return;
    }
    if (request.method != "POST") {
      response.set_header("Allow", "POST, OPTIONS");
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
        refusalNote = identity.error().message;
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
      const accounts::ServiceReply reply =
          isSetup ? accounts::answerSetup(accounts, documents, *body, {request.remote_addr, config.setupCode})
          : isPeople ? accounts::answerPeople(accounts, tokens, path, *caller, *body)
          : path == "/fsdb/update"
              ? accounts::answerUpdate(accounts, *caller, *body)
              : accounts::answerGetRows(accounts, tokens, *body, {request.remote_addr, caller});
      if (reply.status >= 400) refusalNote = reply.body.value("MESSAGE", "");
      response.status = reply.status;
      response.set_content(jsonText(reply.body), kJson);
      return;
    }
    auto target = cloudstore::parseRestTarget(path);
    if (!target) {
      sendError(request, response, target.error().status, target.error().message);
      return;
    }
    auto answer = cloudstore::answerDocumentsRequest(documents, *target, *body, *caller);
    if (!answer) {
      if (answer.error().status == 403) refusalNote = answer.error().message;
      sendError(request, response, answer.error().status, answer.error().message);
      return;
    }
    response.set_content(*answer, kJson);
  }
};

HttpServer::HttpServer(cloudstore::DocumentStore& documents, accounts::AccountStore& accounts,
                       const auth::TokenService& tokens, ServerConfig config)
    : impl_(std::make_unique<Impl>(documents, accounts, tokens, std::move(config))) {
  Impl& impl = *impl_;
  // SO_REUSEADDR only: a restarted server may take its port back at once, but a second server
  // must not share the port with a running one (the library's default, SO_REUSEPORT, would let
  // both listen and split the clients between two data folders).
  impl.server.set_socket_options([](socket_t sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  impl.server.set_pre_routing_handler([&impl](const httplib::Request&, httplib::Response&) {
    // A request of this thread that never reached the log (its client went away) is over.
    if (requestStart) --impl.inFlight;
    ++impl.inFlight;
    requestStart = Clock::now();
    refusalNote.clear();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  const auto handler = [&impl](const httplib::Request& request, httplib::Response& response) {
    impl.handleSafely(request, response);
  };
  // Every path and method goes through handle(), which does its own routing.
  const char* everything = R"(.*)";
  impl.server.Get(everything, handler);
  impl.server.Post(everything, handler);
  impl.server.Put(everything, handler);
  impl.server.Patch(everything, handler);
  impl.server.Delete(everything, handler);
  impl.server.Options(everything, handler);
  // Failures the library answers by itself (a body over the limit, an unreadable request).
  impl.server.set_error_handler(httplib::Server::HandlerWithResponse(
      [&impl](const httplib::Request& request, httplib::Response& response) {
    if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    impl.allowOrigin(request, response);
    const std::string message =
        response.status == 413
            ? "the request body is too large"
            : "the request could not be read";
    sendError(request, response, response.status, message);
    return httplib::Server::HandlerResponse::Handled;
  }));
  impl.server.set_logger([&impl](const httplib::Request& request, const httplib::Response& response) {
    impl.log(request, response);
  });
}

HttpServer::~HttpServer() { stop(); }

HttpServer::Reply HttpServer::answer(const std::string& method, const std::string& target,
                                     const std::vector<std::pair<std::string, std::string>>& headers,
                                     std::string body, const std::string& clientAddress) {
  httplib::Request request;
  request.remote_addr = clientAddress;
  request.method = method;
  request.target = target;
  request.path = target.substr(0, target.find('?'));
  for (const auto& [name, value] : headers) request.headers.emplace(name, value);
  request.body = std::move(body);
  httplib::Response response;
  impl_->handleSafely(request, response);
  return {response.status == -1 ? 200 : response.status, response.body};
}

Result<int> HttpServer::bind() {
  Impl& impl = *impl_;
  if (!impl.config.tlsCertificate.empty()) {
    auto context = tls::ServerContext::load(impl.config.tlsCertificate, impl.config.tlsKey);
    if (!context) return context.error();
    impl.tls = std::move(*context);
    impl.server.useTls(impl.tls->get());
  }
  if (impl.config.port == 0) {
    const int port = impl.server.bind_to_any_port(impl.config.host);
    if (port < 0) return internalError("cannot listen on " + impl.config.host);
    return port;
  }
  if (!impl.server.bind_to_port(impl.config.host, impl.config.port)) {
    return internalError("cannot listen on " + impl.config.host + ":" +
                         std::to_string(impl.config.port) + " (is another server running there?)");
  }
  return impl.config.port;
}

bool HttpServer::run() { return impl_->server.listen_after_bind(); }

bool HttpServer::running() const { return impl_->server.is_running(); }

bool HttpServer::idle() const { return impl_->inFlight.load() == 0; }

void HttpServer::stop() {
  if (!impl_) return;
  impl_->server.beginStop();
  if (impl_->server.is_running()) impl_->server.stop();
}

}  // namespace haulvane::server::http
