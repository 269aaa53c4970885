/*
 * Changes the state and position of a GTK window on request and tells the caller when a maximise
 * or restore has taken effect. The maximise, restore and toggle calls meet in changeMaximized,
 * which either completes at once or hands a heap-allocated StateWait to a GLib timer that
 * pollState serves. Both the wait and the delayed close depend on the main loop running after the
 * call returns.
 */
#include "window_ops.h"

#include <memory>

namespace haulvane::host {
namespace {

// The window manager applies maximise and restore a little after the request (a few to ~50 ms);
// completion waits for the new state, but never longer than this, so that a session without a
// window manager (where the request does nothing) does not hang the document.
constexpr guint kStateWaitMs = 1000;
constexpr guint kPollMs = 10;

// Belongs to the timer once started; `window` carries a reference that pollState gives back.
struct StateWait {
  GtkWindow* window;
  bool wantMaximized;
  Done done;
  guint waited = 0;
};

gboolean pollState(gpointer data) {
  auto* wait = static_cast<StateWait*>(data);
  const bool reached = gtk_window_is_maximized(wait->window) == (wait->wantMaximized ? TRUE : FALSE);
  // Ticks are counted, not measured: the 100th call brings `waited` to 1000 and ends the wait even
  // if the state was not reached. A busy main loop makes the real wait longer.
  wait->waited += kPollMs;
  if (!reached && wait->waited < kStateWaitMs) return G_SOURCE_CONTINUE;
  // Called before the unref, so the window object still exists while the callback runs.
  wait->done();
  g_object_unref(wait->window);
  delete wait;
  return G_SOURCE_REMOVE;
}

void changeMaximized(GtkWindow* window, bool maximized, Done done) {
  // No state change would follow here, so `done` runs before this function returns.
  if (isWindowMaximized(window) == maximized) {
    done();
    return;
  }
  if (maximized)
    gtk_window_maximize(window);
  else
    gtk_window_unmaximize(window);
  auto wait = std::make_unique<StateWait>(StateWait{GTK_WINDOW(g_object_ref(window)), maximized, std::move(done)});
  g_timeout_add(kPollMs, pollState, wait.release());
}

}  // namespace

bool isWindowMaximized(GtkWindow* window) { return gtk_window_is_maximized(window); }

void centerWindow(GtkWindow* window) {
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdkWindow || isWindowMaximized(window)) return;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdkWindow), gdkWindow);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  // A 1200x800 window in a 1920x1050 work area at (0, 30) goes to (360, 155).
  gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

void maximizeWindow(GtkWindow* window, Done done) { changeMaximized(window, true, std::move(done)); }

void unmaximizeWindow(GtkWindow* window, Done done) { changeMaximized(window, false, std::move(done)); }

void toggleMaximizeWindow(GtkWindow* window, Done done) {
  changeMaximized(window, !isWindowMaximized(window), std::move(done));
}

void minimizeWindow(GtkWindow* window) { gtk_window_iconify(window); }

void startWindowDrag(GtkWindow* window) {
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdkWindow) return;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdkWindow));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
}

void closeWindowSoon(GtkWindow* window) {
  // The extra reference keeps the object valid until the idle callback has destroyed the window.
  g_idle_add(
      [](gpointer data) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(data));
        g_object_unref(data);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(window));
}

}  // namespace haulvane::host
