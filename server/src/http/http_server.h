// The one HTTP listener of haulvane-server: the cloud store's REST methods under /v1/, the
// account service under /fsdb/, the identity endpoints of the sign-in tokens, CORS for the
// configured origins only, JSON errors for every failure, size and time limits on requests,
// TLS when it has a certificate, and one log line per request (never a body, a password or a
// token).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "accounts/account_store.h"
#include "auth/tokens.h"
#include "cloudstore/document_store.h"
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
  // Connections served at once; each holds a worker while a request is read and answered,
  // and between requests only while no other connection waits, up to 5 s. A request's head
  // must arrive within 10 s of its first byte and the whole request within 60 s.
  std::size_t threads = 128;
  // PEM files of the certificate and its key; with them every connection is TLS.
  std::filesystem::path tlsCertificate;
  std::filesystem::path tlsKey;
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
               const std::vector<std::pair<std::string, std::string>>& headers, std::string body);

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
