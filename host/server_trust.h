// Which server this PC's document talks to, and whether the host lets WebKit trust it.
//
// The document reaches the server directly through WebKit's network process, which refuses a
// self-signed certificate. When the saved choice is an office code, the host connects to the
// server itself, reads the certificate it presents and compares its SHA-256 with the code's
// fingerprint; only on a match does it tell WebKit to accept that one certificate for that one
// host. Any other certificate is never allowed, so WebKit refuses the connection during the
// TLS handshake and not a byte of a request reaches the server.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server_setting.h"

namespace haulvane::host {

// How the check of a server's certificate ended.
enum class CertificateCheck { Matched, Mismatch, Unreachable };

struct CertificateCheckResult {
  CertificateCheck outcome = CertificateCheck::Unreachable;
  std::string message;                 // for the person at the PC; empty on a match
  GTlsCertificate* certificate = nullptr;  // the matching certificate (a reference owned by the result)
};

inline constexpr const char* kCertificateMismatchMessage = "The server's certificate does not match the office code";

// Connects to host:port over TLS (main loop, asynchronously) and calls `done` on the main thread
// with the outcome. The handshake goes on only with a certificate whose SHA-256 is `expected`.
void checkServerCertificate(const std::string& host, std::uint16_t port, const office_code::Fingerprint& expected,
                            std::function<void(CertificateCheckResult)> done);

using JsonAnswer = std::function<void(const nlohmann::json&)>;

class ServerTrust {
 public:
  explicit ServerTrust(WebKitWebContext* context) : context_(context) {}
  ServerTrust(const ServerTrust&) = delete;
  ServerTrust& operator=(const ServerTrust&) = delete;

  // Reads the saved choice and, for an office code, starts checking the server's certificate.
  void start();

  // "server.get": the saved choice and its trust state, answered once a check under way is over.
  void current(JsonAnswer answer);
  // "server.test": what `entry` means and, for an office code, whether the server presents the
  // certificate it names (on a match WebKit is told to accept it for that host).
  void test(const std::string& entry, JsonAnswer answer);
  // "server.save": keeps `entry` as this user's choice (nothing: back to the built-in server).
  void save(const std::optional<std::string>& entry, JsonAnswer answer);

 private:
  enum class Trust { Default, Address, Checking, Trusted, Mismatch, Unreachable };

  void checkSaved();
  void settle();  // answers those waiting for the outcome of a check
  void allow(const std::string& host, GTlsCertificate* certificate);
  nlohmann::json describe() const;
  static gboolean retry(gpointer self);

  WebKitWebContext* context_;
  std::optional<ServerSetting> saved_;
  Trust trust_ = Trust::Default;
  std::string message_;
  unsigned generation_ = 0;  // a check answers only for the choice it was started for
  bool retryPending_ = false;
  std::vector<JsonAnswer> waiting_;
};

}  // namespace haulvane::host
