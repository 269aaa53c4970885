// haulvane: the desktop application. Opens the main window with the embedded document and
// serves the document's window and database requests. Reads no command-line arguments.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "application.h"

int main() {
  g_set_prgname("haulvane");
  g_set_application_name("haulvane");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland))
      std::fprintf(stderr,
                   "haulvane: no graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set. "
                   "Start it from a desktop session (or under Xvfb: xvfb-run -a ./build/bin/haulvane).\n");
    else
      std::fprintf(stderr, "haulvane: cannot open the display %s.\n", display && *display ? display : wayland);
    return 1;
  }
  return haulvane::host::runApplication();
}
