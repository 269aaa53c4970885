// Printing the current page: the system print dialog on A4 paper. When HAULVANE_PRINT_PDF
// names a file, the page is written there as a PDF without a dialog, so that tests can read
// the printed page. (WebKit ignores window.print() in a page driven by WebDriver, so such
// tests start the application on their own.)
#pragma once

#include <webkit2/webkit2.h>

namespace haulvane::host {

void handlePrinting(WebKitWebView* view, GtkWindow* window);

}  // namespace haulvane::host
