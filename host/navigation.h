// Keeps a window on the application's own document. A navigation anywhere else (a link, a
// script, a redirect) never happens in the window, where the page would have no title bar and
// every request of it would be refused: web links (http, https) open in the user's browser,
// anything else is refused.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace haulvane::host {

void keepOnApplicationDocument(WebKitWebView* view, GtkWindow* window);

}  // namespace haulvane::host
