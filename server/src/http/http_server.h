// The one HTTP listener of haulvane-server: the cloud store's REST methods under /v1/, the
// account service under /fsdb/, the identity endpoints of the sign-in tokens, CORS for the configured origins only, JSON errors for every
// failure, a size limit on bodies, and one log line per request (never a body, a password or
// a token).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "accounts/account_store.h"
#include "auth/tokens.h"
#include "cloudstore/document_store.h"
#include "result.h"

namespace httplib {
class Server;
}

namespace haulvane::server::http {

inline constexpr const char* kAppOrigin = "app://localhost";

struct ServerConfig {
  std::string host = "127.0.0.1";
  int port = 47110;  // 0 picks a free port
  // Origins whose pages may call the services; requests that carry any other Origin are
  // refused, so that a web page the user happens to open cannot write to the local store.
  std::vector<std::string> allowedOrigins{kAppOrigin};
  std::size_t maxBodyBytes = 16 * 1024 * 1024;
  // Each open connection holds a thread while it is kept alive (up to 5 s after its last
  // request), so this bounds the connections served at once.
  std::size_t threads = 32;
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

  // Binds the listening socket; the result is the bound port.
  Result<int> bind();
  // Serves until stop(); returns false when serving failed.
  bool run();
  // Stops serving; safe from any thread.
  void stop();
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
