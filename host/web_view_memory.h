// What the web view costs in memory: the web context's cache model and memory-pressure
// handling, and the features each view's settings leave on. The document is one page of
// forms and tables served from memory, so every choice here is the cheapest that still shows
// and behaves the same (bench/memory.mjs measures each one; bench/README.md has the figures).
#pragma once

#include <webkit2/webkit2.h>

namespace haulvane::host {

// A web context over `data`, with the cache model and the web processes' memory-pressure
// handling chosen for the document. Call once, before any other WebKit object is made: the
// network process's memory-pressure handling is set for the whole program.
WebKitWebContext* newDocumentWebContext(WebKitWebsiteDataManager* data);

// Turns off, on a view's settings, what the document never uses and what costs memory.
void applyDocumentViewSettings(WebKitSettings* settings);

}  // namespace haulvane::host
