#include "office_tunnel.h"

#include <cstdio>
#include <utility>

namespace haulvane::host {

struct OfficeTunnel::Shared {
  PinnedServer server;
  GObjectPtr<GSocketListener> listener;
  // Cancelled when the tunnel closes: ends the waiting accept, every connection being made and
  // every connection being relayed.
  GObjectPtr<GCancellable> closing;
  bool refusalReported = false;  // a run of refused connections is logged once, not each one
};

namespace {

using Shared = OfficeTunnel::Shared;

// After a failed accept that is not the end (no file descriptor left, say), the next one
// waits a little instead of failing again at once in a loop.
constexpr guint kAcceptRetryMillis = 200;

void acceptNext(const std::shared_ptr<Shared>& shared);

void onRelayed(GObject*, GAsyncResult* result, gpointer) {
  // The relay ends when either side closes, or the tunnel does; both streams are closed.
  g_io_stream_splice_finish(result, nullptr);
}

void joinToServer(const std::shared_ptr<Shared>& shared, std::shared_ptr<GSocketConnection> local) {
  connectPinned(shared->server, shared->closing.get(), Waiting::Unbounded,
                [shared, local](PinnedConnection remote) {
                  if (!remote.stream) {
                    if (!g_cancellable_is_cancelled(shared->closing.get()) && !shared->refusalReported) {
                      shared->refusalReported = true;
                      std::fprintf(stderr, "haulvane: the document's connection to %s was refused: %s\n",
                                   shared->server.address().c_str(), remote.message.c_str());
                    }
                    // The document sees the connection end without an answer, as with a server
                    // that is switched off.
                    g_io_stream_close(G_IO_STREAM(local.get()), nullptr, nullptr);
                    return;
                  }
                  shared->refusalReported = false;
                  g_io_stream_splice_async(
                      G_IO_STREAM(local.get()), remote.stream.get(),
                      static_cast<GIOStreamSpliceFlags>(G_IO_STREAM_SPLICE_CLOSE_STREAM1 | G_IO_STREAM_SPLICE_CLOSE_STREAM2),
                      G_PRIORITY_DEFAULT, shared->closing.get(), onRelayed, nullptr);
                });
}

void onAccepted(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<std::shared_ptr<Shared>> held(static_cast<std::shared_ptr<Shared>*>(data));
  const std::shared_ptr<Shared>& shared = *held;
  GError* raw = nullptr;
  GSocketConnection* accepted = g_socket_listener_accept_finish(G_SOCKET_LISTENER(source), result, nullptr, &raw);
  const ErrorPtr error(raw);
  if (g_cancellable_is_cancelled(shared->closing.get())) {
    if (accepted) g_object_unref(accepted);
    return;
  }
  if (!accepted) {
    std::fprintf(stderr, "haulvane: the office server's door on this computer failed: %s\n", error->message);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kAcceptRetryMillis,
        [](gpointer again) -> gboolean {
          const auto& retried = *static_cast<std::shared_ptr<Shared>*>(again);
          if (!g_cancellable_is_cancelled(retried->closing.get())) acceptNext(retried);
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Shared>(shared), [](gpointer again) { delete static_cast<std::shared_ptr<Shared>*>(again); });
    return;
  }
  acceptNext(shared);
  joinToServer(shared, sharedObject(accepted));
}

void acceptNext(const std::shared_ptr<Shared>& shared) {
  g_socket_listener_accept_async(shared->listener.get(), shared->closing.get(), onAccepted,
                                 new std::shared_ptr<Shared>(shared));
}

}  // namespace

std::unique_ptr<OfficeTunnel> OfficeTunnel::open(const PinnedServer& server, std::string& problem) {
  auto shared = std::make_shared<Shared>();
  shared->server = server;
  shared->listener.reset(g_socket_listener_new());
  shared->closing.reset(g_cancellable_new());
  GObjectPtr<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  GObjectPtr<GSocketAddress> any(g_inet_socket_address_new(loopback.get(), 0));
  GSocketAddress* bound = nullptr;
  GError* raw = nullptr;
  if (!g_socket_listener_add_address(shared->listener.get(), any.get(), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                     nullptr, &bound, &raw)) {
    const ErrorPtr error(raw);
    problem = std::string("no port on this computer's loopback address: ") + error->message;
    return nullptr;
  }
  const GObjectPtr<GSocketAddress> boundAddress(bound);
  const auto port = static_cast<std::uint16_t>(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound)));
  acceptNext(shared);
  return std::unique_ptr<OfficeTunnel>(new OfficeTunnel(std::move(shared), port));
}

OfficeTunnel::~OfficeTunnel() {
  g_cancellable_cancel(shared_->closing.get());
  g_socket_listener_close(shared_->listener.get());
}

std::string OfficeTunnel::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace haulvane::host
