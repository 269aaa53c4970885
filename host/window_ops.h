// Operations the document may carry out on its own window. They run on the GTK main thread;
// each reports completion through `done` once the window has carried it out.
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace haulvane::host {

using Done = std::function<void()>;

void centerWindow(GtkWindow* window);
void maximizeWindow(GtkWindow* window, Done done);
void unmaximizeWindow(GtkWindow* window, Done done);
void toggleMaximizeWindow(GtkWindow* window, Done done);
void minimizeWindow(GtkWindow* window);
bool isWindowMaximized(GtkWindow* window);
// Starts moving the window with the mouse until the primary button is released.
void startWindowDrag(GtkWindow* window);
// Closes the window after the current event has been handled.
void closeWindowSoon(GtkWindow* window);

}  // namespace haulvane::host
