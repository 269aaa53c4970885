// A TLS connection to the office server that goes on only when the server presents the one
// certificate its office code names. This is the application's only decision about the office
// server's certificate: the connection check, the test of a code and every connection of the
// document (see office_tunnel.h) are made here. Plain GIO, no GTK.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>

#include "glib_handles.h"
#include "haulvane/office_code.h"

namespace haulvane::host {

// An office server: where it listens and the SHA-256 of its certificate (DER).
struct PinnedServer {
  std::string host;  // a host name or an IP address (IPv6 without brackets)
  std::uint16_t port = 0;
  office_code::Fingerprint fingerprint{};

  // host:port as people write it (IPv6 in brackets).
  std::string address() const;
};

enum class CertificateCheck { Matched, Mismatch, Unreachable };

inline constexpr const char* kCertificateMismatchMessage = "The server's certificate does not match the office code";

// Long enough for a PC across the office network; short enough that a start with the server
// switched off does not keep the document waiting for long.
inline constexpr guint kConnectTimeoutSeconds = 4;

struct PinnedConnection {
  CertificateCheck outcome = CertificateCheck::Unreachable;
  std::string message;  // for the person at the PC; empty on a match
  // On a match: the TLS connection, its handshake done and no byte sent yet.
  std::shared_ptr<GIOStream> stream;
};

// Whether reads and writes on the connection keep the connection's time limit after the
// handshake (a short exchange) or may wait as long as the peers like (a relayed connection).
enum class Waiting { Bounded, Unbounded };

// Connects to server.host:server.port and makes the TLS handshake; calls `done` from the
// thread-default main context of the caller. Every certificate is judged by its fingerprint
// alone, one that a certificate authority vouches for included: any other certificate ends the
// handshake, so not a byte of a request reaches that server. The connection and the handshake
// are bounded by kConnectTimeoutSeconds. `cancellable` (may be null) ends it early, reported
// as Unreachable.
void connectPinned(const PinnedServer& server, GCancellable* cancellable, Waiting waiting,
                   std::function<void(PinnedConnection)> done);

}  // namespace haulvane::host
