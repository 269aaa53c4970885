/*
 * Writes a text to the file chosen in a native save dialog, or straight to the path in
 * HAULVANE_SAVE_FILE when that is set. With the dialog, the text and the callback wait in a
 * PendingSave until onResponse writes the file and reports; with the variable, the callback runs
 * before saveTextFile returns.
 */
#include "save_file.h"

#include <cstdlib>
#include <memory>

namespace haulvane::host {
namespace {

struct PendingSave {
  // Holds the creating reference. GTK does not keep a native dialog alive by itself, so onResponse
  // drops it.
  GtkFileChooserNative* chooser;
  std::string text;
  SaveDone done;
};

// The length is passed explicitly, so a text with null bytes is written whole and an empty one
// gives an empty file.
SaveOutcome writeText(const std::string& path, const std::string& text) {
  GError* error = nullptr;
  if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
    SaveOutcome failed{std::nullopt, error ? error->message : "the file could not be written"};
    g_clear_error(&error);
    return failed;
  }
  return SaveOutcome{path, {}};
}

void onResponse(GtkNativeDialog*, gint response, gpointer data) {
  const std::unique_ptr<PendingSave> pending(static_cast<PendingSave*>(data));
  // Left as it is, with neither path nor error, this means the user cancelled.
  SaveOutcome outcome;
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(pending->chooser));
    if (path) {
      outcome = writeText(path, pending->text);
      g_free(path);
    } else {
      outcome.error = "the chosen place is not a local file";
    }
  }
  g_object_unref(pending->chooser);
  pending->done(outcome);
}

}  // namespace

// For example, "../a\b.csv" becomes "..ab.csv": separators are dropped, not replaced. Bytes from
// 0x80 up are kept, so UTF-8 names survive.
std::string plainFileName(const std::string& suggested) {
  std::string name;
  for (const char c : suggested) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) continue;
    name += c;
  }
  // A name made only of dots would name a folder.
  if (name.find_first_not_of('.') == std::string::npos) return "export.csv";
  return name;
}

void saveTextFile(GtkWindow* window, const std::string& suggestedName, std::string text, SaveDone done) {
  const char* testPath = std::getenv("HAULVANE_SAVE_FILE");
  if (testPath && *testPath) {
    done(writeText(testPath, text));
    return;
  }
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new("Save As", window, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                              "_Save", "_Cancel");
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), plainFileName(suggestedName).c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  auto* pending = new PendingSave{chooser, std::move(text), std::move(done)};
  // The pending save is freed by its response, which the dialog always gives (cancel included).
  g_signal_connect(chooser, "response", G_CALLBACK(onResponse), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace haulvane::host
