// @vitest-environment jsdom
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setHostTransport, type HostTransport } from "../../platform/host";
import { renderFrameAt, shownPage } from "../../testing/frameTestKit";
import { matchRoute } from "./routeMatch";
import { appRoutes } from "./routes";

// The waiting page asks the host for window operations; here they never complete, so the
// page stays put while the table is checked.
let previousTransport: HostTransport;
beforeEach(() => {
  previousTransport = setHostTransport(() => new Promise(() => {}));
});
afterEach(() => {
  cleanup();
  setHostTransport(previousTransport);
});

// path → page the page area shows, and the id the page reads (undefined: none).
const shown: Array<[string, string, string | undefined]> = [
  ["/", "StartupPage", undefined],
  ["/app/0/home", "Dashboard", undefined],
  ["/app/0/home/", "Dashboard", undefined],
  ["/dboard/0/home", "Dashboard", undefined],
  ["/usr/sign/in", "SignInGate", undefined],
  ["/usr/sign/out", "SignOutPage", undefined],
  ["/ledger/0/list", "LedgerList", undefined],
  ["/ledger/0/list/", "LedgerList", undefined],
  ["/ledger/0/save", "LedgerForm", "0"],
  ["/ledger/Ab12Cd34Ef56Gh78Ij90/save", "LedgerForm", "Ab12Cd34Ef56Gh78Ij90"],
  ["/logistic/0/home", "ConsignmentReport", undefined],
  ["/logistic/vehicle/list", "VehicleList", undefined],
  ["/logistic/vehicle/list/", "VehicleList", undefined],
  ["/logistic/vehicle/0/save", "VehicleForm", "0"],
  ["/logistic/vehicle/V77/save", "VehicleForm", "V77"],
  ["/logistic/vehicle/V77/save/", "VehicleForm", "V77"],
  ["/logistic/0/save", "ShipmentEntry", "0"],
  ["/logistic/0/save/", "ShipmentEntry", "0"],
  ["/logistic/1718000000000/save", "ShipmentEntry", "1718000000000"],
  // ":id" takes any one segment, "vehicle" and "home" included.
  ["/logistic/vehicle/save", "ShipmentEntry", "vehicle"],
  ["/logistic/home/save", "ShipmentEntry", "home"],
  ["/logistic/a%20b/save", "ShipmentEntry", "a b"],
];

const unmatched = [
  "/nowhere",
  "/ledger/0",
  "/ledger//save",
  "/Ledger/0/list",
  "/app/0/home//",
  "/logistic/vehicle/list/extra",
  "/logistic/vehicle/save/now",
  "/usr/sign",
];

describe("page area routing", () => {
  it.each(shown)("%s shows %s", (path, page, id) => {
    renderFrameAt(path);
    expect(shownPage()?.getAttribute("data-page")).toBe(page);
    // The id the page reads from its route parameters.
    expect(matchRoute(appRoutes, path)?.params.id).toBe(id);
  });

  it.each(unmatched)("%s leaves the page area empty inside the frame", (path) => {
    renderFrameAt(path);
    const area = document.querySelector('[data-frame="page-area"]');
    expect(area?.childElementCount).toBe(0);
    expect(document.querySelector('[data-frame="title-bar"]')).not.toBeNull();
    expect(document.querySelector('[data-frame="status-bar"]')).not.toBeNull();
  });

  it("prefers the route with more literal segments whatever the order of the table", () => {
    const reversed = [...appRoutes].reverse();
    for (const [path] of shown) {
      expect(matchRoute(reversed, path)?.route.page, path).toBe(matchRoute(appRoutes, path)?.route.page);
    }
    expect(matchRoute(reversed, "/logistic/0/save")?.route.path).toBe("/logistic/0/save");
    expect(matchRoute(reversed, "/logistic/vehicle/0/save")?.route.path).toBe("/logistic/vehicle/0/save");
  });
});
