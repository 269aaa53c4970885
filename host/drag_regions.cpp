#include "drag_regions.h"

namespace haulvane::host {

// Only a press whose target is itself marked counts (a press on an unmarked child does not),
// and only with the primary button. A single press starts moving the window; the second press
// of a double press toggles maximised. Either way the press goes no further, so text is not
// selected and the document's own handlers do not see it.
const char* const kDragRegionScript = R"js(
(() => {
  const host = () => window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.haulvane;
  window.addEventListener("mousedown", (event) => {
    const target = event.target;
    if (event.button !== 0 || !(target instanceof Element)) return;
    if (!target.hasAttribute("data-drag-region")) return;
    if (target.getAttribute("data-drag-region") === "false") return;
    event.preventDefault();
    event.stopImmediatePropagation();
    const channel = host();
    if (!channel) return;
    const op = event.detail === 2 ? "window.toggleMaximize" : "window.startDragging";
    channel.postMessage(JSON.stringify({ op })).catch(() => {});
  }, { capture: true });
})();
)js";

}  // namespace haulvane::host
