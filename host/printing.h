// Printing the current page: the system print dialog on A4 paper. When the application is
// driven by a test and HAULVANE_PRINT_PDF names a file, the page is written there as a PDF
// without a dialog, so that the test can read the printed page.
#pragma once

#include <webkit2/webkit2.h>

namespace haulvane::host {

void handlePrinting(WebKitWebView* view, GtkWindow* window, bool driven);

}  // namespace haulvane::host
