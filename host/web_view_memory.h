// What the web view costs in memory: the GL driver kept out of the host process, the web
// context's cache model and each view's drawing policy. bench/memory.mjs measures every choice
// here, and the candidates that were not taken, against the shipped settings in one run;
// bench/README.md has the figures.
#pragma once

#include <webkit2/webkit2.h>

namespace haulvane::host {

// Names the GPU's render node for WebKit (WEBKIT_WEB_RENDER_DEVICE_FILE, unless set), so that
// the host does not open an EGL display to find it. Call before the first web view loads.
void nameWebRenderDevice();

// A web context over `data`, with the cache model chosen for the document. Call it before
// anything loads: the benchmark's memory-pressure trial is set for the whole program.
WebKitWebContext* newDocumentWebContext(WebKitWebsiteDataManager* data);

// The drawing policy of a view (and the benchmark's trial of turning off unused features).
void applyDocumentViewSettings(WebKitSettings* settings);

}  // namespace haulvane::host
