// The application: one web context with persistent storage, the embedded document's scheme,
// the database bridge, and the main window. Runs the GTK main loop until the last window
// closes, then closes every database.
#pragma once

namespace haulvane::host {

// Returns the process exit code.
int runApplication();

}  // namespace haulvane::host
