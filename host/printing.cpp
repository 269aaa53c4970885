#include "printing.h"

#include <cstdlib>
#include <cstdio>

namespace haulvane::host {
namespace {

// The printed pages' margin on every side. The web view ignores the page size and margins a
// page asks for in CSS (@page): the printed documents are laid out for A4 with 15 mm margins.
constexpr double kMarginMm = 15.0;

// Without an explicit setup the paper follows the locale (often US Letter) and the margins the
// printer's defaults (6.35 mm on A4), so both are set here.
GtkPageSetup* a4PageSetup() {
  GtkPageSetup* setup = gtk_page_setup_new();
  GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
  gtk_page_setup_set_paper_size(setup, a4);
  gtk_page_setup_set_top_margin(setup, kMarginMm, GTK_UNIT_MM);
  gtk_page_setup_set_bottom_margin(setup, kMarginMm, GTK_UNIT_MM);
  gtk_page_setup_set_left_margin(setup, kMarginMm, GTK_UNIT_MM);
  gtk_page_setup_set_right_margin(setup, kMarginMm, GTK_UNIT_MM);
  gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_paper_size_free(a4);
  return setup;
}

void onPrintFailed(WebKitPrintOperation*, GError* error, gpointer) {
  std::fprintf(stderr, "haulvane: printing failed: %s\n", error ? error->message : "unknown error");
}

gboolean onPrint(WebKitWebView*, WebKitPrintOperation* operation, gpointer window) {
  GtkPageSetup* setup = a4PageSetup();
  webkit_print_operation_set_page_setup(operation, setup);
  g_signal_connect(operation, "failed", G_CALLBACK(onPrintFailed), nullptr);

  const char* pdfPath = std::getenv("HAULVANE_PRINT_PDF");
  if (pdfPath && *pdfPath) {
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gchar* uri = g_filename_to_uri(pdfPath, nullptr, nullptr);
    if (uri) gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    gtk_print_settings_set_paper_size(settings, gtk_page_setup_get_paper_size(setup));
    webkit_print_operation_set_print_settings(operation, settings);
    webkit_print_operation_print(operation);
    g_object_unref(settings);
  } else {
    webkit_print_operation_run_dialog(operation, GTK_WINDOW(window));
  }
  g_object_unref(setup);
  return TRUE;
}

}  // namespace

void handlePrinting(WebKitWebView* view, GtkWindow* window) {
  // The view lives inside the window, so the window outlives every print request.
  g_signal_connect(view, "print", G_CALLBACK(onPrint), window);
}

}  // namespace haulvane::host
