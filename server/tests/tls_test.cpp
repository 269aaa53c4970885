// The server's certificate and HTTPS, the office code that carries its fingerprint, the TLS
// versions and suites it agrees to, the refusal to serve plain HTTP beyond this computer, and a
// data folder kept private.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <haulvane/office_code.h>
#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "commands.h"
#include "http/http_server.h"
#include "services.h"
#include "temp_folder.h"
#include "tls/certificate.h"

namespace haulvane::server {
namespace {

mode_t modeOf(const std::filesystem::path& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

// Runs a command line of haulvane-server; its standard output and standard error.
struct CommandRun {
  int status;
  std::string out;
  std::string err;
};
CommandRun run(const std::vector<std::string>& arguments) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = runCommandLine(arguments);
  std::fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  return {status, out, err};
}

// One HTTPS GET of "/" from a client that trusts exactly the certificate whose SHA-256 is
// `pinned`; the reply, or empty when the connection was refused.
std::string pinnedGet(int port, const tls::Fingerprint& pinned) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, [](int, X509_STORE_CTX* store) {
    // Only the server's own certificate is looked at; its fingerprint decides.
    if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const auto* expected = static_cast<const tls::Fingerprint*>(SSL_get_app_data(ssl));
    tls::Fingerprint seen{};
    unsigned int length = 0;
    X509_digest(X509_STORE_CTX_get_current_cert(store), EVP_sha256(), seen.data(), &length);
    return seen == *expected ? 1 : 0;
  });
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  std::string reply;
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    SSL* ssl = SSL_new(context);
    SSL_set_app_data(ssl, const_cast<tls::Fingerprint*>(&pinned));
    SSL_set_fd(ssl, sock);
    if (SSL_connect(ssl) == 1) {
      const std::string request = "GET / HTTP/1.1\r\nHost: office-pc\r\nConnection: close\r\n\r\n";
      SSL_write(ssl, request.data(), static_cast<int>(request.size()));
      char chunk[4096];
      int got = 0;
      while ((got = SSL_read(ssl, chunk, sizeof chunk)) > 0) reply.append(chunk, static_cast<std::size_t>(got));
    }
    SSL_free(ssl);
  }
  ::close(sock);
  SSL_CTX_free(context);
  return reply;
}

TEST(Tls, InitTlsMakesAPrivateCertificateAndPrintsItsOfficeCode) {
  testing::TempFolder folder;
  const std::string data = (folder / "data").string();
  const CommandRun made = run({"init-tls", "--name", "office-pc", "--name", "192.168.1.20", "--data-dir", data});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(modeOf(folder / "data" / tls::kKeyFile), 0600u);
  EXPECT_EQ(modeOf(folder / "data" / tls::kCertificateFile), 0600u);
  EXPECT_EQ(modeOf(folder / "data"), 0700u);
  auto names = tls::certificateNames(folder / "data" / tls::kCertificateFile);
  ASSERT_TRUE(names) << names.error().message;
  EXPECT_EQ(*names, (std::vector<std::string>{"office-pc", "192.168.1.20", "127.0.0.1", "localhost"}));

  // The printed code names the first name and the certificate's fingerprint.
  auto fingerprint = tls::certificateFingerprint(folder / "data" / tls::kCertificateFile);
  ASSERT_TRUE(fingerprint);
  const std::string printed = made.out.substr(made.out.rfind("office-pc:"));
  const office_code::Decoded decoded = office_code::decode(printed);
  ASSERT_TRUE(decoded.code) << made.out << decoded.message;
  EXPECT_EQ(decoded.code->host, "office-pc");
  EXPECT_EQ(decoded.code->port, 47110);
  EXPECT_EQ(decoded.code->fingerprint, *fingerprint);

  // office-code prints it again, for another address too.
  const CommandRun again = run({"office-code", "--data-dir", data});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, printed);
  const CommandRun other = run({"office-code", "--listen", "192.168.1.20:8443", "--data-dir", data});
  const office_code::Decoded otherCode = office_code::decode(other.out);
  ASSERT_TRUE(otherCode.code) << other.out << other.err;
  EXPECT_EQ(otherCode.code->host, "192.168.1.20");
  EXPECT_EQ(otherCode.code->port, 8443);
  EXPECT_EQ(otherCode.code->fingerprint, *fingerprint);

  // A second init-tls does not replace the certificate every computer trusts.
  EXPECT_NE(run({"init-tls", "--data-dir", data}).status, 0);
  EXPECT_EQ(*tls::certificateFingerprint(folder / "data" / tls::kCertificateFile), *fingerprint);
  EXPECT_EQ(run({"init-tls", "--name", "bad/name", "--data-dir", (folder / "other").string()}).status, 2);
}

TEST(Tls, HttpsIsServedToAClientPinnedToTheFingerprint) {
  testing::TempFolder folder;
  ASSERT_EQ(run({"init-tls", "--name", "office-pc", "--data-dir", (folder / "data").string()}).status, 0);
  auto services = openServices(folder / "data");
  ASSERT_TRUE(services) << services.error().message;
  http::ServerConfig config;
  config.port = 0;
  config.tlsCertificate = folder / "data" / tls::kCertificateFile;
  config.tlsKey = folder / "data" / tls::kKeyFile;
  config.log = [](const std::string&) {};
  http::HttpServer server(*services->documents, *services->accounts, *services->tokens, config);
  auto port = server.bind();
  ASSERT_TRUE(port) << port.error().message;
  std::thread serving([&] { server.run(); });
  while (!server.running()) std::this_thread::yield();

  auto fingerprint = tls::certificateFingerprint(config.tlsCertificate);
  ASSERT_TRUE(fingerprint);
  const std::string reply = pinnedGet(*port, *fingerprint);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  EXPECT_NE(reply.find("haulvane-server"), std::string::npos) << reply;

  // Another certificate's fingerprint is not accepted, and plain HTTP gets no answer.
  tls::Fingerprint other = *fingerprint;
  other[0] ^= 1;
  EXPECT_EQ(pinnedGet(*port, other), "");
  httplib::Client plain("127.0.0.1", *port);
  plain.set_read_timeout(5, 0);
  auto plainReply = plain.Get("/");
  EXPECT_TRUE(!plainReply || plainReply->status != 200);

  server.stop();
  serving.join();
}

// haulvane-server serving HTTPS on a free loopback port with the certificate and key given.
class HttpsServer {
 public:
  HttpsServer(const std::filesystem::path& dataDir, const std::filesystem::path& certificate,
              const std::filesystem::path& key) {
    auto opened = openServices(dataDir);
    if (!opened) throw std::runtime_error(opened.error().message);
    services_ = std::move(*opened);
    http::ServerConfig config;
    config.port = 0;
    config.tlsCertificate = certificate;
    config.tlsKey = key;
    config.log = [](const std::string&) {};
    server_ = std::make_unique<http::HttpServer>(*services_.documents, *services_.accounts, *services_.tokens, config);
    auto port = server_->bind();
    if (!port) throw std::runtime_error(port.error().message);
    port_ = *port;
    serving_ = std::thread([this] { server_->run(); });
    while (!server_->running()) std::this_thread::yield();
  }
  ~HttpsServer() {
    server_->stop();
    serving_.join();
  }
  int port() const { return port_; }

 private:
  Services services_;
  std::unique_ptr<http::HttpServer> server_;
  std::thread serving_;
  int port_ = 0;
};

// A self-signed certificate with an RSA key. The server makes only ECDSA keys, with which no
// suite with RSA key transport could be agreed anyway; with an RSA key it could, so only the
// server's own list of suites keeps it out.
void makeRsaCertificate(const std::filesystem::path& certificateFile, const std::filesystem::path& keyFile) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -60 * 60);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 60 * 60);
  X509_set_pubkey(certificate, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
  X509_sign(certificate, key, EVP_sha256());
  std::FILE* out = std::fopen(keyFile.c_str(), "w");
  PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
  out = std::fopen(certificateFile.c_str(), "w");
  PEM_write_X509(out, certificate);
  std::fclose(out);
  X509_free(certificate);
  EVP_PKEY_free(key);
}

// What one client's handshake with the server agreed on; `agreed` false when it failed.
struct Handshake {
  bool agreed = false;
  std::string version;
  std::string suite;
  bool renegotiated = false;  // a second handshake on the same connection succeeded
};

// A TLS handshake with the server at `port` by a client that `restrict` limits to some
// versions, suites or groups. The client accepts any certificate: only what the two agree
// on matters here. With `renegotiate`, the client then asks for a new handshake on the same
// connection (TLS 1.2), which the server reads while it waits for a request.
Handshake handshakeWith(int port, const std::function<void(SSL_CTX*)>& restrict, bool renegotiate = false) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  restrict(context);
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  // A server that neither answers nor hangs up must not stall the test for ever.
  timeval limit{10, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  Handshake result;
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, sock);
    if (SSL_connect(ssl) == 1) {
      result.agreed = true;
      result.version = SSL_get_version(ssl);
      result.suite = SSL_get_cipher_name(ssl);
      if (renegotiate) result.renegotiated = SSL_renegotiate(ssl) == 1 && SSL_do_handshake(ssl) == 1;
    }
    SSL_free(ssl);
  }
  ::close(sock);
  SSL_CTX_free(context);
  return result;
}

// A client of TLS 1.2 only, offering only `suites`.
std::function<void(SSL_CTX*)> tls12Offering(const char* suites) {
  return [suites](SSL_CTX* context) {
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(context, suites);
  };
}

TEST(Tls, OnlyTls13AndTls12WithEcdheAndAeadSuitesAreAgreed) {
  testing::TempFolder folder;
  ASSERT_EQ(run({"init-tls", "--name", "office-pc", "--data-dir", (folder / "data").string()}).status, 0);
  makeRsaCertificate(folder / "rsa-certificate.pem", folder / "rsa-key.pem");

  struct Case {
    const char* what;
    const char* certificate;  // "ecdsa": the server's own; "rsa": one with an RSA key
    std::function<void(SSL_CTX*)> client;
    bool agreed;
    const char* version = nullptr;  // of an agreed handshake
    const char* suite = nullptr;    // of an agreed handshake, when the case names one
  };
  const Case cases[] = {
      {"TLS 1.2 ECDHE-ECDSA with AES-GCM", "ecdsa", tls12Offering("ECDHE-ECDSA-AES128-GCM-SHA256"), true, "TLSv1.2",
       "ECDHE-ECDSA-AES128-GCM-SHA256"},
      {"TLS 1.2 ECDHE-ECDSA with ChaCha20-Poly1305", "ecdsa", tls12Offering("ECDHE-ECDSA-CHACHA20-POLY1305"), true,
       "TLSv1.2", "ECDHE-ECDSA-CHACHA20-POLY1305"},
      {"TLS 1.3", "ecdsa",
       [](SSL_CTX* context) { SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION); }, true, "TLSv1.3", nullptr},
      {"CBC with a SHA-1 MAC", "ecdsa", tls12Offering("ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA"), false},
      {"CBC with a SHA-256 MAC", "ecdsa", tls12Offering("ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA384"), false},
      {"TLS 1.1", "ecdsa",
       [](SSL_CTX* context) {
         // Security level 0: without it the client itself would refuse TLS 1.1.
         SSL_CTX_set_security_level(context, 0);
         SSL_CTX_set_min_proto_version(context, TLS1_1_VERSION);
         SSL_CTX_set_max_proto_version(context, TLS1_1_VERSION);
         SSL_CTX_set_cipher_list(context, "ALL:@SECLEVEL=0");
       },
       false},
      {"TLS 1.3 with finite-field groups only", "ecdsa",
       [](SSL_CTX* context) {
         SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
         SSL_CTX_set1_groups_list(context, "ffdhe2048:ffdhe3072");
       },
       false},
      {"TLS 1.2 ECDHE-RSA with AES-GCM", "rsa", tls12Offering("ECDHE-RSA-AES128-GCM-SHA256"), true, "TLSv1.2",
       "ECDHE-RSA-AES128-GCM-SHA256"},
      {"RSA key transport with AES-GCM", "rsa", tls12Offering("AES128-GCM-SHA256:AES256-GCM-SHA384"), false},
      {"finite-field DHE with AES-GCM", "rsa", tls12Offering("DHE-RSA-AES128-GCM-SHA256"), false},
  };
  HttpsServer ecdsa(folder / "data", folder / "data" / tls::kCertificateFile, folder / "data" / tls::kKeyFile);
  HttpsServer rsa(folder / "rsa-data", folder / "rsa-certificate.pem", folder / "rsa-key.pem");
  for (const Case& c : cases) {
    const int port = std::string_view(c.certificate) == "rsa" ? rsa.port() : ecdsa.port();
    const Handshake handshake = handshakeWith(port, c.client);
    EXPECT_EQ(handshake.agreed, c.agreed) << c.what << ": " << handshake.version << " " << handshake.suite;
    if (c.agreed && handshake.agreed) {
      EXPECT_EQ(handshake.version, c.version) << c.what;
      if (c.suite) {
        EXPECT_EQ(handshake.suite, c.suite) << c.what;
      }
    }
  }
}

TEST(Tls, RenegotiationIsRefused) {
  testing::TempFolder folder;
  ASSERT_EQ(run({"init-tls", "--name", "office-pc", "--data-dir", (folder / "data").string()}).status, 0);
  HttpsServer server(folder / "data", folder / "data" / tls::kCertificateFile, folder / "data" / tls::kKeyFile);
  const Handshake handshake = handshakeWith(server.port(), tls12Offering("ECDHE-ECDSA-AES128-GCM-SHA256"), true);
  ASSERT_TRUE(handshake.agreed);
  EXPECT_FALSE(handshake.renegotiated);
}

TEST(Tls, PlainHttpIsServedOnlyOnTheLoopbackAddress) {
  testing::TempFolder folder;
  const std::string data = (folder / "data").string();
  for (const char* listen : {"0.0.0.0:0", "192.168.1.20:47110", "[::]:0"}) {
    const CommandRun refused = run({"serve", "--listen", listen, "--data-dir", data});
    EXPECT_EQ(refused.status, 1) << listen;
    EXPECT_NE(refused.err.find("haulvane-server init-tls --name <host>"), std::string::npos) << refused.err;
  }
}

TEST(DataFolder, EveryFileInItBecomesPrivate) {
  testing::TempFolder folder;
  const std::filesystem::path data = folder / "data";
  // A folder made by hand, holding files copied in with the usual modes.
  std::filesystem::create_directories(data);
  ::chmod(data.c_str(), 0755);
  for (const char* name : {tls::kCertificateFile, tls::kKeyFile}) {
    std::ofstream(data / name) << "pem";
    ::chmod((data / name).c_str(), 0644);
  }
  for (int opening = 0; opening < 2; ++opening) {
    {
      auto services = openServices(data);
      ASSERT_TRUE(services) << services.error().message;
      ASSERT_TRUE(services->accounts->listUsers());
      EXPECT_EQ(modeOf(data), 0700u);
      for (const auto& entry : std::filesystem::directory_iterator(data)) {
        EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();
      }
      EXPECT_TRUE(std::filesystem::exists(data / (std::string(kDatabaseFile) + "-wal")));
      EXPECT_TRUE(std::filesystem::exists(data / (std::string(kDatabaseFile) + "-shm")));
    }
    // Everything loosened again (the database, its -wal and -shm, the signing key): the next
    // start makes it private once more.
    ::chmod(data.c_str(), 0755);
    for (const auto& entry : std::filesystem::directory_iterator(data)) ::chmod(entry.path().c_str(), 0644);
  }
}

}  // namespace
}  // namespace haulvane::server
