// Carries the document's requests to the host: checks each against the permission set and the
// sender's origin, runs window operations on the main thread and database requests on the
// worker pool (a short read, when no other database request is outstanding, on the main thread
// at once), and answers each request once it is done.
#pragma once

#include <webkit2/webkit2.h>

#include "haulvane/bridge.h"
#include "haulvane/worker_pool.h"
#include "server_trust.h"

namespace haulvane::host {

struct HostServices {
  bridge::Bridge& bridge;
  WorkerPool& workers;
  ServerTrust& servers;
};

// Registers the "haulvane" message handler on the view's own content manager. The window is
// the one the view lives in; requests act on it.
void attachRequestHandler(WebKitWebView* view, GtkWindow* window, HostServices& services);

}  // namespace haulvane::host
