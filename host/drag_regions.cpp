#include "drag_regions.h"

namespace haulvane::host {

// Only a press whose target is itself marked counts (a press on an unmarked child does not),
// and only with the primary button. The window starts moving once the pressed pointer has
// moved a few pixels, not at the press itself: the window manager takes the pointer for a
// move, so a move begun at the first press of a double press would swallow the second one.
// The second press of a double press toggles maximised. Either way the press goes no
// further: text is not selected, and the document's own handlers see neither its pointerdown
// nor its mousedown. (The pointerdown is only stopped, not cancelled: cancelling it would
// suppress the mousedown that carries the press count.)
const char* const kDragRegionScript = R"js(
(() => {
  const host = () => window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.haulvane;
  const send = (op) => {
    const channel = host();
    if (channel) channel.postMessage(JSON.stringify({ op })).catch(() => {});
  };
  const threshold = 4;
  let pressedAt = null;
  const isRegionPress = (event) => {
    const target = event.target;
    if (event.button !== 0 || !(target instanceof Element)) return false;
    return target.hasAttribute("data-drag-region") && target.getAttribute("data-drag-region") !== "false";
  };
  window.addEventListener("pointerdown", (event) => {
    if (isRegionPress(event)) event.stopImmediatePropagation();
  }, { capture: true });
  window.addEventListener("mousedown", (event) => {
    if (!isRegionPress(event)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    if (event.detail === 2) {
      pressedAt = null;
      send("window.toggleMaximize");
    } else {
      pressedAt = { x: event.screenX, y: event.screenY };
    }
  }, { capture: true });
  window.addEventListener("mousemove", (event) => {
    if (!pressedAt) return;
    if ((event.buttons & 1) === 0) {
      pressedAt = null;
      return;
    }
    if (Math.abs(event.screenX - pressedAt.x) < threshold && Math.abs(event.screenY - pressedAt.y) < threshold) return;
    pressedAt = null;
    send("window.startDragging");
  }, { capture: true });
  window.addEventListener("mouseup", () => {
    pressedAt = null;
  }, { capture: true });
})();
)js";

}  // namespace haulvane::host
