/*
 * Opens a TCP connection, runs a TLS handshake over it and compares the SHA-256 of the presented
 * certificate with the expected fingerprint. Control passes from connectPinned to onConnected to
 * onHandshake, with onAcceptCertificate called in the middle of the handshake. One heap-allocated
 * Attempt carries the state: each asynchronous call receives it as a raw pointer, and the
 * completion callback takes it back into a unique_ptr. Every outcome leaves through finish, which
 * calls the caller's callback once.
 */
#include "pinned_tls.h"

#include <memory>
#include <optional>
#include <utility>

namespace haulvane::host {
namespace {

// Hashes the certificate's DER bytes. A certificate that yields no DER gives nullopt, which both
// callers count as a mismatch.
std::optional<office_code::Fingerprint> fingerprintOf(GTlsCertificate* certificate) {
  GByteArray* der = nullptr;
  // g_object_get hands out a reference to the byte array, so it is released below.
  g_object_get(certificate, "certificate", &der, nullptr);
  if (!der) return std::nullopt;
  office_code::Fingerprint digest{};
  // In: the room in the digest buffer; out: the bytes written. SHA-256 needs 32.
  gsize length = digest.size();
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, der->data, der->len);
  g_checksum_get_digest(checksum, digest.data(), &length);
  g_checksum_free(checksum);
  g_byte_array_unref(der);
  return digest;
}

// One connection under way: owned by the GIO callbacks until it reports.
struct Attempt {
  PinnedServer server;
  Waiting waiting = Waiting::Bounded;
  std::function<void(PinnedConnection)> done;
  GObjectPtr<GSocketClient> client;
  // A reference of its own, since the handshake starts after connectPinned has returned.
  GObjectPtr<GCancellable> cancellable;
  // Kept beside the TLS stream because onHandshake needs the socket underneath to change its
  // timeout.
  GObjectPtr<GSocketConnection> connection;
  GObjectPtr<GIOStream> tls;
  bool presentedOther = false;
};

// The callback is moved out and the attempt destroyed before the callback runs, so it may start
// another connection while nothing of this one is still held. On a match the TLS stream has
// already left the attempt and is not closed here.
void finish(std::unique_ptr<Attempt> attempt, PinnedConnection result) {
  if (attempt->tls && !result.stream) g_io_stream_close(attempt->tls.get(), nullptr, nullptr);
  auto done = std::move(attempt->done);
  attempt.reset();
  done(std::move(result));
}

PinnedConnection unreachable(const Attempt& attempt, const GError* error) {
  const std::string address = attempt.server.address();
  std::string message = "The server at " + address + " cannot be reached";
  // These TLS errors usually mean that something else listens on the port, so the message says
  // that instead of quoting the library's text.
  if (error && (g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_NOT_TLS) ||
                g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_MISC) ||
                g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_EOF))) {
    message = "The server at " + address + " does not answer as a Haulvane office server (it does not speak TLS there)";
  } else if (error) {
    message += std::string(": ") + error->message;
  }
  return {CertificateCheck::Unreachable, message, nullptr};
}

PinnedConnection mismatch() { return {CertificateCheck::Mismatch, kCertificateMismatchMessage, nullptr}; }

// Asked during the handshake for every certificate: with no certificate database on the
// connection, none is ever taken as trusted without asking.
gboolean onAcceptCertificate(GTlsConnection*, GTlsCertificate* presented, GTlsCertificateFlags, gpointer data) {
  auto* attempt = static_cast<Attempt*>(data);
  const auto fingerprint = fingerprintOf(presented);
  if (fingerprint && *fingerprint == attempt->server.fingerprint) return TRUE;
  // A refused certificate reaches onHandshake as an ordinary handshake error. This flag is what
  // lets it report Mismatch rather than Unreachable.
  attempt->presentedOther = true;
  return FALSE;
}

// Takes the attempt back and settles the result: a failed handshake is a mismatch or unreachable,
// a finished one is compared once more before the stream is handed over.
void onHandshake(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Attempt> attempt(static_cast<Attempt*>(data));
  GError* raw = nullptr;
  const gboolean ok = g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, &raw);
  const ErrorPtr error(raw);
  // The handler holds a raw pointer to the attempt, while on a match the TLS object outlives it.
  // It must be disconnected before the attempt is freed.
  g_signal_handlers_disconnect_by_data(source, attempt.get());
  if (!ok) {
    if (attempt->presentedOther) {
      finish(std::move(attempt), mismatch());
    } else {
      // Built in its own statement because it reads the attempt, which the next line moves away.
      const PinnedConnection failed = unreachable(*attempt, error.get());
      finish(std::move(attempt), failed);
    }
    return;
  }
  // The handshake went on only through onAcceptCertificate; compare again all the same.
  GTlsCertificate* peer = g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(source));
  const auto fingerprint = peer ? fingerprintOf(peer) : std::nullopt;
  if (!fingerprint || *fingerprint != attempt->server.fingerprint) {
    finish(std::move(attempt), mismatch());
    return;
  }
  // The client's timeout stays on the socket after connecting, so a relayed connection idle for
  // more than 4 seconds would fail. Zero removes the limit.
  if (attempt->waiting == Waiting::Unbounded) {
    g_socket_set_timeout(g_socket_connection_get_socket(attempt->connection.get()), 0);
  }
  // release() empties attempt->tls, so finish neither closes nor frees the stream that the caller
  // now owns.
  PinnedConnection matched{CertificateCheck::Matched, {}, sharedObject(attempt->tls.release())};
  finish(std::move(attempt), std::move(matched));
}

void onConnected(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Attempt> attempt(static_cast<Attempt*>(data));
  GError* raw = nullptr;
  attempt->connection.reset(g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, &raw));
  ErrorPtr error(raw);
  // A cancelled connect also ends here, with the cancellation as its error.
  if (!attempt->connection) {
    const PinnedConnection failed = unreachable(*attempt, error.get());
    finish(std::move(attempt), failed);
    return;
  }
  // The server's name goes out for SNI only; the certificate is judged by its fingerprint.
  GObjectPtr<GSocketConnectable> identity(g_network_address_new(attempt->server.host.c_str(), attempt->server.port));
  // GLib expects the error location to be null when a call begins.
  raw = nullptr;
  attempt->tls.reset(g_tls_client_connection_new(G_IO_STREAM(attempt->connection.get()), identity.get(), &raw));
  error.reset(raw);
  if (!attempt->tls) {
    const PinnedConnection failed = unreachable(*attempt, error.get());
    finish(std::move(attempt), failed);
    return;
  }
  GTlsConnection* tls = G_TLS_CONNECTION(attempt->tls.get());
  g_tls_connection_set_database(tls, nullptr);
  // Must be connected before the handshake starts: without a handler, a certificate that fails
  // verification is rejected.
  g_signal_connect(tls, "accept-certificate", G_CALLBACK(onAcceptCertificate), attempt.get());
  // Read out first, because release() among the arguments below may run before the others and
  // leave the attempt empty.
  GCancellable* cancellable = attempt->cancellable.get();
  g_tls_connection_handshake_async(tls, G_PRIORITY_DEFAULT, cancellable, onHandshake, attempt.release());
}

}  // namespace

std::string PinnedServer::address() const {
  // A host name cannot contain a colon, so a colon marks an IPv6 address. Brackets keep its last
  // group apart from the port.
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Returns at once. The server is copied into the attempt, so the caller's object need not outlive
// the call.
void connectPinned(const PinnedServer& server, GCancellable* cancellable, Waiting waiting,
                   std::function<void(PinnedConnection)> done) {
  auto attempt = std::make_unique<Attempt>();
  attempt->server = server;
  attempt->waiting = waiting;
  attempt->done = std::move(done);
  if (cancellable) attempt->cancellable.reset(G_CANCELLABLE(g_object_ref(cancellable)));
  attempt->client.reset(g_socket_client_new());
  // Bounds the connection and every read and write after it, the handshake included.
  g_socket_client_set_timeout(attempt->client.get(), kConnectTimeoutSeconds);
  GObjectPtr<GSocketConnectable> address(g_network_address_new(server.host.c_str(), server.port));
  GSocketClient* client = attempt->client.get();
  g_socket_client_connect_async(client, address.get(), cancellable, onConnected, attempt.release());
}

}  // namespace haulvane::host
