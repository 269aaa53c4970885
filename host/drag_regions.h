// The script that turns elements marked with data-drag-region into handles for moving the
// borderless window. It is injected before any of the document's own scripts run, so its
// capturing listener sees every press first.
#pragma once

namespace haulvane::host {

extern const char* const kDragRegionScript;

}  // namespace haulvane::host
