// The main window: borderless, 1000 x 600 logical pixels, centred, holding the web view.
#pragma once

#include <webkit2/webkit2.h>

#include "requests.h"

namespace haulvane::host {

struct MainWindowOptions {
  WebKitWebContext* context;
  HostServices* services;
  bool driven;      // created for a test driver's automation session
  bool loadStart;   // load the document's start page (a driver navigates on its own)
};

// Creates and shows the window; returns its web view (owned by the window).
WebKitWebView* createMainWindow(const MainWindowOptions& options);

// 0, or non-zero once a window gave up on its document (its web process kept ending).
int mainWindowExitCode();

}  // namespace haulvane::host
