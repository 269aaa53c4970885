#include "server_trust.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "user_config.h"

namespace haulvane::host {
namespace {

// Long enough for a PC across the office network; short enough that a start with the server
// switched off does not keep the document waiting for long.
constexpr guint kConnectTimeoutSeconds = 4;
// While the office server cannot be reached, its certificate is checked again this often, so
// the document can talk to it as soon as it is back.
constexpr guint kRetrySeconds = 15;

template <class T>
struct GObjectDeleter {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

std::optional<office_code::Fingerprint> fingerprintOf(GTlsCertificate* certificate) {
  GByteArray* der = nullptr;
  g_object_get(certificate, "certificate", &der, nullptr);
  if (!der) return std::nullopt;
  office_code::Fingerprint digest{};
  gsize length = digest.size();
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, der->data, der->len);
  g_checksum_get_digest(checksum, digest.data(), &length);
  g_checksum_free(checksum);
  g_byte_array_unref(der);
  return digest;
}

// One check under way: owned by the GIO callbacks until it reports.
struct Check {
  std::string host;
  std::uint16_t port = 0;
  office_code::Fingerprint expected{};
  std::function<void(CertificateCheckResult)> done;
  GObjectPtr<GSocketClient> client;
  GObjectPtr<GIOStream> tls;
  bool presentedOther = false;

  std::string address() const {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  }
};

void finish(std::unique_ptr<Check> check, CertificateCheckResult result) {
  if (check->tls) g_io_stream_close(check->tls.get(), nullptr, nullptr);
  auto done = std::move(check->done);
  check.reset();
  done(std::move(result));
}

CertificateCheckResult unreachable(const Check& check, const GError* error) {
  std::string message = "The server at " + check.address() + " cannot be reached";
  if (error && (g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_NOT_TLS) ||
                g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_MISC) ||
                g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_EOF))) {
    message = "The server at " + check.address() +
              " does not answer as a Haulvane office server (it does not speak TLS there)";
  } else if (error) {
    message += std::string(": ") + error->message;
  }
  return {CertificateCheck::Unreachable, message, nullptr};
}

// Called during the handshake for a certificate no authority vouches for (all of ours).
gboolean onAcceptCertificate(GTlsConnection*, GTlsCertificate* presented, GTlsCertificateFlags, gpointer data) {
  auto* check = static_cast<Check*>(data);
  const auto fingerprint = fingerprintOf(presented);
  if (fingerprint && *fingerprint == check->expected) return TRUE;
  check->presentedOther = true;
  return FALSE;
}

void onHandshake(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Check> check(static_cast<Check*>(data));
  GError* raw = nullptr;
  const gboolean ok = g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, &raw);
  const ErrorPtr error(raw);
  if (!ok) {
    if (check->presentedOther) {
      finish(std::move(check), {CertificateCheck::Mismatch, kCertificateMismatchMessage, nullptr});
    } else {
      const CertificateCheckResult failed = unreachable(*check, error.get());
      finish(std::move(check), failed);
    }
    return;
  }
  // A certificate some authority vouches for is accepted without asking: compare it here too.
  GTlsCertificate* peer = g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(source));
  const auto fingerprint = peer ? fingerprintOf(peer) : std::nullopt;
  if (!fingerprint || *fingerprint != check->expected) {
    finish(std::move(check), {CertificateCheck::Mismatch, kCertificateMismatchMessage, nullptr});
    return;
  }
  finish(std::move(check), {CertificateCheck::Matched, {}, G_TLS_CERTIFICATE(g_object_ref(peer))});
}

void onConnected(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Check> check(static_cast<Check*>(data));
  GError* raw = nullptr;
  GObjectPtr<GSocketConnection> connection(g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, &raw));
  ErrorPtr error(raw);
  if (!connection) {
    const CertificateCheckResult failed = unreachable(*check, error.get());
    finish(std::move(check), failed);
    return;
  }
  GObjectPtr<GSocketConnectable> identity(g_network_address_new(check->host.c_str(), check->port));
  raw = nullptr;
  check->tls.reset(g_tls_client_connection_new(G_IO_STREAM(connection.get()), identity.get(), &raw));
  error.reset(raw);
  if (!check->tls) {
    const CertificateCheckResult failed = unreachable(*check, error.get());
    finish(std::move(check), failed);
    return;
  }
  GTlsConnection* tls = G_TLS_CONNECTION(check->tls.get());
  g_signal_connect(tls, "accept-certificate", G_CALLBACK(onAcceptCertificate), check.get());
  g_tls_connection_handshake_async(tls, G_PRIORITY_DEFAULT, nullptr, onHandshake, check.release());
}

const char* trustName(int trust) {
  static constexpr const char* kNames[] = {"default", "address", "checking", "trusted", "mismatch", "unreachable"};
  return kNames[trust];
}

}  // namespace

void checkServerCertificate(const std::string& host, std::uint16_t port, const office_code::Fingerprint& expected,
                            std::function<void(CertificateCheckResult)> done) {
  auto check = std::make_unique<Check>();
  check->host = host;
  check->port = port;
  check->expected = expected;
  check->done = std::move(done);
  check->client.reset(g_socket_client_new());
  // Bounds the connection and every read and write after it, the handshake included.
  g_socket_client_set_timeout(check->client.get(), kConnectTimeoutSeconds);
  GObjectPtr<GSocketConnectable> address(g_network_address_new(host.c_str(), port));
  GSocketClient* client = check->client.get();
  g_socket_client_connect_async(client, address.get(), nullptr, onConnected, check.release());
}

void ServerTrust::start() {
  const StoredServerChoice stored = readServerChoice(serverChoiceFile());
  if (!stored.problem.empty()) {
    std::fprintf(stderr, "haulvane: %s; using the built-in server\n", stored.problem.c_str());
  }
  if (stored.server) {
    ParsedServerEntry parsed = parseServerEntry(*stored.server);
    if (parsed.setting) {
      saved_ = std::move(parsed.setting);
    } else {
      std::fprintf(stderr, "haulvane: the saved server \"%s\" is not usable (%s); using the built-in server\n",
                   stored.server->c_str(), parsed.message.c_str());
    }
  }
  checkSaved();
}

void ServerTrust::checkSaved() {
  ++generation_;
  message_.clear();
  if (!saved_ || !saved_->fingerprint) {
    trust_ = saved_ ? Trust::Address : Trust::Default;
    settle();
    return;
  }
  trust_ = Trust::Checking;
  const unsigned generation = generation_;
  checkServerCertificate(saved_->host, saved_->port, *saved_->fingerprint,
                         [this, generation](CertificateCheckResult result) {
                           if (generation == generation_) {
                             message_ = result.message;
                             switch (result.outcome) {
                               case CertificateCheck::Matched:
                                 allow(saved_->host, result.certificate);
                                 trust_ = Trust::Trusted;
                                 break;
                               case CertificateCheck::Mismatch:
                                 trust_ = Trust::Mismatch;
                                 std::fprintf(stderr, "haulvane: %s (%s)\n", message_.c_str(), saved_->entry.c_str());
                                 break;
                               case CertificateCheck::Unreachable:
                                 trust_ = Trust::Unreachable;
                                 if (!retryPending_) {
                                   retryPending_ = true;
                                   g_timeout_add_seconds(kRetrySeconds, retry, this);
                                 }
                                 break;
                             }
                             settle();
                           }
                           if (result.certificate) g_object_unref(result.certificate);
                         });
}

void ServerTrust::settle() {
  const nlohmann::json state = describe();
  for (const JsonAnswer& answer : std::exchange(waiting_, {})) answer(state);
}

gboolean ServerTrust::retry(gpointer data) {
  auto* self = static_cast<ServerTrust*>(data);
  self->retryPending_ = false;
  if (self->trust_ == Trust::Unreachable) self->checkSaved();
  return G_SOURCE_REMOVE;
}

void ServerTrust::allow(const std::string& host, GTlsCertificate* certificate) {
  // Only this certificate, only for this host; every other TLS error stays fatal.
  webkit_web_context_allow_tls_certificate_for_host(context_, certificate, host.c_str());
}

nlohmann::json ServerTrust::describe() const {
  nlohmann::json state{{"trust", trustName(static_cast<int>(trust_))}, {"message", message_}};
  if (saved_) {
    state["entry"] = saved_->entry;
    state["baseUrl"] = saved_->baseUrl();
    state["officeCode"] = saved_->fingerprint.has_value();
  } else {
    state["entry"] = nullptr;
    state["baseUrl"] = nullptr;
    state["officeCode"] = false;
  }
  return state;
}

void ServerTrust::current(JsonAnswer answer) {
  if (trust_ == Trust::Checking) {
    waiting_.push_back(std::move(answer));
    return;
  }
  answer(describe());
}

void ServerTrust::test(const std::string& entry, JsonAnswer answer) {
  ParsedServerEntry parsed = parseServerEntry(entry);
  if (!parsed.setting) {
    answer({{"ok", false}, {"reason", "entry"}, {"message", parsed.message}});
    return;
  }
  const ServerSetting setting = std::move(*parsed.setting);
  nlohmann::json found{{"ok", true},
                       {"entry", setting.entry},
                       {"baseUrl", setting.baseUrl()},
                       {"officeCode", setting.fingerprint.has_value()}};
  if (!setting.fingerprint) {
    answer(found);
    return;
  }
  checkServerCertificate(setting.host, setting.port, *setting.fingerprint,
                         [this, host = setting.host, found = std::move(found),
                          answer = std::move(answer)](CertificateCheckResult result) mutable {
                           if (result.outcome == CertificateCheck::Matched) {
                             allow(host, result.certificate);
                             g_object_unref(result.certificate);
                             answer(found);
                             return;
                           }
                           const bool mismatch = result.outcome == CertificateCheck::Mismatch;
                           answer({{"ok", false},
                                   {"reason", mismatch ? "mismatch" : "unreachable"},
                                   {"entry", found["entry"]},
                                   {"message", result.message}});
                         });
}

void ServerTrust::save(const std::optional<std::string>& entry, JsonAnswer answer) {
  std::optional<ServerSetting> setting;
  const bool useDefault = !entry || entry->find_first_not_of(" \t\r\n") == std::string::npos;
  if (!useDefault) {
    ParsedServerEntry parsed = parseServerEntry(*entry);
    if (!parsed.setting) {
      answer({{"ok", false}, {"reason", "entry"}, {"message", parsed.message}});
      return;
    }
    setting = std::move(parsed.setting);
  }
  const std::string problem =
      writeServerChoice(serverChoiceFile(), setting ? std::optional<std::string>(setting->entry) : std::nullopt);
  if (!problem.empty()) {
    answer({{"ok", false}, {"reason", "file"}, {"message", "The choice could not be saved: " + problem}});
    return;
  }
  saved_ = std::move(setting);
  checkSaved();
  answer({{"ok", true}, {"entry", saved_ ? nlohmann::json(saved_->entry) : nlohmann::json(nullptr)}});
}

}  // namespace haulvane::host
