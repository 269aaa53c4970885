// The server's TLS identity: a self-signed certificate and its private key, kept as PEM files
// in the data folder. Computers of the office trust it by its SHA-256 fingerprint (carried in
// the office code), not through a certificate authority.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "result.h"

struct ssl_ctx_st;

namespace haulvane::server::tls {

inline constexpr const char* kCertificateFile = "tls-certificate.pem";
inline constexpr const char* kKeyFile = "tls-key.pem";

using Fingerprint = std::array<std::uint8_t, 32>;

// Makes a new key (ECDSA P-256) and a self-signed certificate for `names` (host names or IP
// addresses, all of them subject alternative names; the first is also the subject), valid
// for ten years. Both files are written readable by their owner only; existing files are
// replaced.
Result<Done> makeSelfSignedCertificate(const std::filesystem::path& certificateFile,
                                       const std::filesystem::path& keyFile,
                                       const std::vector<std::string>& names);

// SHA-256 of the certificate's DER encoding.
Result<Fingerprint> certificateFingerprint(const std::filesystem::path& certificateFile);

// The certificate's subject alternative names (DNS names and IP addresses), in their order.
Result<std::vector<std::string>> certificateNames(const std::filesystem::path& certificateFile);

// The TLS settings of a listening server with its certificate and key: TLS 1.3, or TLS 1.2
// with an ECDHE key exchange and an AEAD suite (AES-GCM, ChaCha20-Poly1305); no renegotiation,
// no compression. get() is the OpenSSL context, for an SSL per connection; it lives as long as
// this object. An asio::ssl::context made from it (its native-handle constructor) frees the
// handle it is given, so it must be given a reference of its own (SSL_CTX_up_ref first).
class ServerContext {
 public:
  static Result<std::unique_ptr<ServerContext>> load(const std::filesystem::path& certificateFile,
                                                     const std::filesystem::path& keyFile);
  ~ServerContext();
  ServerContext(const ServerContext&) = delete;
  ServerContext& operator=(const ServerContext&) = delete;
  ssl_ctx_st* get() const { return context_; }

 private:
  explicit ServerContext(ssl_ctx_st* context) : context_(context) {}
  ssl_ctx_st* context_;
};

}  // namespace haulvane::server::tls
