// Saving a text the document made (an exported report) to a file the user picks in the
// system's save dialog. The document gives only a suggested file name and the text; where the
// file goes is the user's choice in the dialog, never the document's. When HAULVANE_SAVE_FILE
// names a file, the text is written there without a dialog, so that tests can read it.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace haulvane::host {

// The outcome of a save: the path written, nothing when the user cancelled, or an error text.
struct SaveOutcome {
  std::optional<std::string> path;
  std::string error;
};

using SaveDone = std::function<void(const SaveOutcome&)>;

// The suggested name reduced to a plain file name: no folders, no control characters.
std::string plainFileName(const std::string& suggested);

void saveTextFile(GtkWindow* window, const std::string& suggestedName, std::string text, SaveDone done);

}  // namespace haulvane::host
