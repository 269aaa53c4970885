// The routes of haulvane-server on its HTTP engine: the cloud store's REST methods under /v1/,
// the account service under /fsdb/, the identity endpoints of the sign-in tokens, CORS for the
// configured origins only, JSON errors for every failure (never repeating more than 200 bytes
// of a request), TLS when it has a certificate, and one log line per request (never a body, a
// password or a token).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/account_store.h"
#include "auth/tokens.h"
#include "cloudstore/document_store.h"
#include "http/engine.h"
#include "result.h"

namespace haulvane::server::http {

inline constexpr const char* kAppOrigin = "app://localhost";

struct ServerConfig {
  std::string host = "127.0.0.1";
  int port = 47110;  // 0 picks a free port
  // Origins whose pages may call the services; requests that carry any other Origin are
  // refused, so that a web page the user happens to open cannot write to the local store.
  std::vector<std::string> allowedOrigins{kAppOrigin};
  // A body's size as sent, and once decompressed (a "gzip" or "deflate" body).
  std::size_t maxBodyBytes = 16 * 1024 * 1024;
  // Time limits, connection caps and the handler threads (see EngineLimits); the body sizes
  // there are taken from maxBodyBytes.
  EngineLimits limits;
  // PEM files of the certificate and its key; with them every connection is TLS.
  std::filesystem::path tlsCertificate;
  std::filesystem::path tlsKey;
  // The one-time code that lets another computer set up the first company (printed in the
  // log at a start without any company); empty: set-up only from this computer.
  std::string setupCode;
  // Where the request log goes; stderr when empty.
  std::function<void(const std::string&)> log;
};

class HttpServer {
 public:
  // Document-store requests and the activity stamp need "Authorization: Bearer <ID token>"
  // naming the company whose documents or rows they touch.
  HttpServer(cloudstore::DocumentStore& documents, accounts::AccountStore& accounts,
             const auth::TokenService& tokens, ServerConfig config);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Loads the certificate when there is one and binds the listening socket; the result is
  // the bound port.
  Result<int> bind();
  // Serves until stop(); returns false when serving failed.
  bool run();
  // Stops serving; safe from any thread.
  void stop();
  // The reply to one request, through the same routing, checks and error replies as a request
  // that arrives on a connection, without one (for fuzzing the whole request handling).
  struct Reply {
    int status = 0;
    std::string body;
  };
  Reply answer(const std::string& method, const std::string& target,
               const std::vector<std::pair<std::string, std::string>>& headers, std::string body,
               const std::string& clientAddress = "");
  // The bytes sent back for `received` as it comes off a connection, through the engine's
  // parser and limits as well (for fuzzing the whole request path).
  std::string answerBytes(std::string_view received, const std::string& clientAddress = "127.0.0.1");

  // Whether run() is accepting connections.
  bool running() const;
  // Whether no request is being answered at this moment (idle keep-alive connections do not
  // count).
  bool idle() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace haulvane::server::http
