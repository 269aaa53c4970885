// The document's way to the office server: a door on this computer's loopback address, where
// the document speaks plain HTTP and the host joins each connection to the office server over
// TLS, only after the server presented the certificate the office code names (pinned_tls.h).
//
// WebKit is never told to accept the office server's self-signed certificate. Its own way to
// accept one (webkit_web_context_allow_tls_certificate_for_host) trusts a certificate for a
// host name, every port included, for as long as its network process lives: a certificate it
// was once told to accept cannot be taken back, so another choice of server would need a
// restart of the application to take effect. Here the trust is exactly the saved code's
// host:port and certificate, checked on every connection, and closing a tunnel ends it at once.
//
// Whoever can open a connection on this computer's loopback address can use the door, as they
// could connect to the office server directly: it adds no credential (every request still
// needs the signed-in user's token, and the server refuses pages of other web origins).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pinned_tls.h"

namespace haulvane::host {

class OfficeTunnel {
 public:
  // Listens on 127.0.0.1 at a port the system picks, from the caller's thread-default main
  // context. Nothing, and `problem` said, when no port can be had.
  static std::unique_ptr<OfficeTunnel> open(const PinnedServer& server, std::string& problem);

  // Stops listening and closes every connection it joined or was joining.
  ~OfficeTunnel();
  OfficeTunnel(const OfficeTunnel&) = delete;
  OfficeTunnel& operator=(const OfficeTunnel&) = delete;

  std::uint16_t port() const { return port_; }
  // http://127.0.0.1:PORT, the base of the document's requests to the office server.
  std::string url() const;

  struct Shared;  // what the connections in flight hold on to

 private:
  OfficeTunnel(std::shared_ptr<Shared> shared, std::uint16_t port) : shared_(std::move(shared)), port_(port) {}

  std::shared_ptr<Shared> shared_;
  std::uint16_t port_;
};

}  // namespace haulvane::host
