/*
 * Makes, reads and serves the server's TLS identity with OpenSSL. A new key and certificate are
 * built and signed in memory, then written as PEM files; the readers parse the certificate file
 * again for its fingerprint or its names, and ServerContext::load puts both files into a context
 * limited to modern TLS. OpenSSL handles sit in owning pointers, so early returns free them, and
 * OpenSSL failures are reported through its error queue.
 */
#include "tls/certificate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace haulvane::server::tls {
namespace {

// The free function is a template argument, so the deleter holds no state. unique_ptr does not
// call it for a null handle, which lets a failed OpenSSL call be wrapped first and tested
// afterwards.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* handle) const { Free(handle); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Names = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;
using Number = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

// Nobody sees the result of fclose here, so code that writes must flush and check before the File
// goes away.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The reason OpenSSL gives for its last failure.
std::string openSslReason() {
  // Takes the oldest entry of this thread's error queue; clearing the rest keeps them from being
  // reported as the reason of a later, unrelated failure.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown reason";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Call it straight after the failing step, before another OpenSSL call can change the error queue.
Error failed(const std::string& what) { return internalError(what + ": " + openSslReason()); }

// Opens `path` for writing, created (or truncated) readable by its owner only, whatever the
// file's mode was before.
Result<File> openPrivate(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return internalError("cannot write " + path.string());
  ::fchmod(fd, 0600);
  File file(::fdopen(fd, "w"));
  // fdopen takes over the descriptor only when it succeeds; after a failure it still has to be
  // closed by hand.
  if (!file) {
    ::close(fd);
    return internalError("cannot write " + path.string());
  }
  return file;
}

// Reads the first certificate in the file. A file that cannot be opened and one that holds no
// valid certificate give different errors.
Result<Certificate> readCertificate(const std::filesystem::path& path) {
  File file(std::fopen(path.c_str(), "re"));
  if (!file) return internalError("cannot read " + path.string());
  Certificate certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
  if (!certificate) return failed("cannot read the certificate in " + path.string());
  return certificate;
}

bool addName(GENERAL_NAMES* names, const std::string& name) {
  unsigned char address[16];
  GENERAL_NAME* entry = nullptr;
  if (::inet_pton(AF_INET, name.c_str(), address) == 1 || ::inet_pton(AF_INET6, name.c_str(), address) == 1) {
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str());
    if (ip == nullptr) return false;
    entry = GENERAL_NAME_new();
    GENERAL_NAME_set0_value(entry, GEN_IPADD, ip);
  } else {
    ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
    if (dns == nullptr || ASN1_STRING_set(dns, name.data(), static_cast<int>(name.size())) != 1) {
      ASN1_IA5STRING_free(dns);
      return false;
    }
    entry = GENERAL_NAME_new();
    GENERAL_NAME_set0_value(entry, GEN_DNS, dns);
  }
  return sk_GENERAL_NAME_push(names, entry) > 0;
}

// TLS 1.2 only with an ephemeral elliptic-curve key exchange (forward secrecy) and an AEAD
// cipher, and TLS 1.3 (whose suites are all AEAD). Nothing older, nothing with RSA key
// transport, CBC or SHA-1 MACs. Every computer of the office runs this application (GnuTLS
// through WebKit and GIO), which speaks all of these, so there is no older client to serve.
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kTls13Suites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
// Key exchange on elliptic curves only, TLS 1.3 included (no finite-field groups).
constexpr const char* kGroups = "X25519:P-256:P-384";

// OpenSSL keeps the TLS 1.2 ciphers and the TLS 1.3 suites in separate lists, so both must be set:
// limiting one leaves the other at its defaults.
Result<Done> limitToModernTls(SSL_CTX* context) {
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(context, kTls12Suites) != 1 || SSL_CTX_set_ciphersuites(context, kTls13Suites) != 1 ||
      SSL_CTX_set1_groups_list(context, kGroups) != 1) {
    return failed("cannot limit TLS to its modern versions and suites");
  }
  // No renegotiation (from either side), no compression, and the server's order of suites wins.
  SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  return Done{};
}

}  // namespace

Result<Done> makeSelfSignedCertificate(const std::filesystem::path& certificateFile,
                                       const std::filesystem::path& keyFile,
                                       const std::vector<std::string>& names) {
  // names.front() below relies on this check.
  if (names.empty()) return badRequest("a certificate needs at least one name");
  KeyContext keyContext(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
  EVP_PKEY* rawKey = nullptr;
  // Generation needs an initialised context with its curve chosen, so the order of these calls
  // matters. rawKey is owned by nobody until it is wrapped below.
  if (!keyContext || EVP_PKEY_keygen_init(keyContext.get()) != 1 ||
      EVP_PKEY_CTX_set_ec_paramgen_curve_nid(keyContext.get(), NID_X9_62_prime256v1) != 1 ||
      EVP_PKEY_keygen(keyContext.get(), &rawKey) != 1) {
    return failed("cannot make a key");
  }
  const Key key(rawKey);

  Certificate certificate(X509_new());
  if (!certificate) return failed("cannot make a certificate");
  X509_set_version(certificate.get(), 2);  // X.509 v3
  // A random 128-bit serial number, positive.
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return failed("cannot make a serial number");
  // Clearing the top bit (0xC3 becomes 0x43) keeps the number below 2^127, so its DER form needs
  // no extra leading zero byte to stay positive.
  serial[0] &= 0x7f;
  const Number serialNumber(BN_bin2bn(serial, sizeof serial, nullptr));
  // The number is written into the certificate's own serial field, so there is no new object to
  // free.
  if (!serialNumber || BN_to_ASN1_INTEGER(serialNumber.get(), X509_get_serialNumber(certificate.get())) == nullptr) {
    return failed("cannot set the serial number");
  }
  // Valid from an hour ago, so that a computer whose clock runs a little behind does not see a
  // certificate from the future.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60 * 60);
  // Counting 366 days a year gives 3660 days, a little over ten calendar years. That is
  // 316,224,000 seconds, which also fits a 32-bit long.
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 10L * 366 * 24 * 60 * 60);
  X509_set_pubkey(certificate.get(), key.get());
  // This points into the certificate and must not be freed.
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  // OpenSSL refuses a common name of more than 64 characters. The full name still goes into the
  // alternative names.
  const std::string commonName = names.front().substr(0, 64);
  X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("haulvane-server"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  // Self-signed means issuer and subject are equal. The name is copied, so both entries must be in
  // the subject before this call.
  X509_set_issuer_name(certificate.get(), subject);

  Names alternativeNames(sk_GENERAL_NAME_new_null());
  for (const std::string& name : names) {
    if (!addName(alternativeNames.get(), name)) return badRequest("\"" + name + "\" is not a host name or an IP address");
  }
  // The list is encoded into the extension, not handed over, so alternativeNames still frees it.
  if (X509_add1_ext_i2d(certificate.get(), NID_subject_alt_name, alternativeNames.get(), 0, 0) != 1) {
    return failed("cannot add the names to the certificate");
  }
  // Marks the certificate, in a critical extension, as one that may not issue others.
  BASIC_CONSTRAINTS constraints{};
  constraints.ca = 0;
  X509_add1_ext_i2d(certificate.get(), NID_basic_constraints, &constraints, 1, 0);
  // Signing comes last because the signature covers all the fields set above. X509_sign returns
  // the signature's length, hence the test for zero or less.
  if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0) return failed("cannot sign the certificate");

  // Opening truncates, so the files are touched only now, when nothing is left to build: an
  // earlier failure leaves an existing pair as it was.
  auto keyOut = openPrivate(keyFile);
  if (!keyOut) return keyOut.error();
  // The key is written without a passphrase, so load can read it unattended. fflush must come
  // before fsync: it moves the buffered text to the system, and fsync then puts it on the disk.
  if (PEM_write_PrivateKey(keyOut->get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      std::fflush(keyOut->get()) != 0 || ::fsync(::fileno(keyOut->get())) != 0) {
    return failed("cannot write " + keyFile.string());
  }
  auto certificateOut = openPrivate(certificateFile);
  if (!certificateOut) return certificateOut.error();
  if (PEM_write_X509(certificateOut->get(), certificate.get()) != 1 ||
      std::fflush(certificateOut->get()) != 0 || ::fsync(::fileno(certificateOut->get())) != 0) {
    return failed("cannot write " + certificateFile.string());
  }
  return Done{};
}

// Hashes the whole certificate, serial number and key included, so making a new one for the same
// names changes the fingerprint.
Result<Fingerprint> certificateFingerprint(const std::filesystem::path& certificateFile) {
  auto certificate = readCertificate(certificateFile);
  if (!certificate) return certificate.error();
  Fingerprint fingerprint{};
  unsigned int length = 0;
  if (X509_digest(certificate->get(), EVP_sha256(), fingerprint.data(), &length) != 1 ||
      length != fingerprint.size()) {
    return failed("cannot hash the certificate");
  }
  return fingerprint;
}

// A certificate without alternative names gives an empty list, not an error. Entries other than
// DNS names and IP addresses are left out.
Result<std::vector<std::string>> certificateNames(const std::filesystem::path& certificateFile) {
  auto certificate = readCertificate(certificateFile);
  if (!certificate) return certificate.error();
  const Names names(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate->get(), NID_subject_alt_name, nullptr, nullptr)));
  std::vector<std::string> result;
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type == GEN_DNS) {
      // Taken with its explicit length, so the text does not depend on a terminating zero.
      const ASN1_STRING* text = name->d.dNSName;
      result.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                          static_cast<std::size_t>(ASN1_STRING_length(text)));
    } else if (name->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* bytes = name->d.iPAddress;
      const int family = ASN1_STRING_length(bytes) == 4 ? AF_INET : AF_INET6;
      char text[INET6_ADDRSTRLEN];
      // IPv6 comes back in its short form, which may differ from the text first given:
      // "2001:db8:0:0:0:0:0:1" returns as "2001:db8::1".
      if (::inet_ntop(family, ASN1_STRING_get0_data(bytes), text, sizeof text) != nullptr) {
        result.emplace_back(text);
      }
    }
  }
  return result;
}

Result<std::unique_ptr<ServerContext>> ServerContext::load(const std::filesystem::path& certificateFile,
                                                           const std::filesystem::path& keyFile) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) return failed("cannot start TLS");
  // Owned from here on, so each error return below frees the context through the destructor.
  std::unique_ptr<ServerContext> owned(new ServerContext(context));
  if (auto limited = limitToModernTls(context); !limited) return limited.error();
  if (SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1) {
    return failed("cannot use the certificate " + certificateFile.string());
  }
  // The certificate is loaded first because the key is checked against it: a key from another pair
  // is refused here, not at the first handshake.
  if (SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(context) != 1) {
    return failed("cannot use the key " + keyFile.string());
  }
  return owned;
}

// Drops this object's reference; the context itself goes when the last reference does.
ServerContext::~ServerContext() { SSL_CTX_free(context_); }

}  // namespace haulvane::server::tls
