// @vitest-environment jsdom
// The route picker against the real bridge and a company database: a route made while the page
// is open (the last LR's save makes one) is offered the next time the field is used.
import { cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { insertRecord } from "../../../db/database";
import { runSchemaCheck } from "../../../db/upkeep";
import { signIn, useBridgeTool } from "../../../testing/bridgeFixture";
import { captureConsole } from "../../../testing/consoleCapture";
import { RoutePicker } from "./RoutePicker";

configure({ asyncUtilTimeout: 8000 });

const company = "route-picker-co";

function Holder() {
  const [route, setRoute] = useState({ routeId: "", routeName: "" });
  return <RoutePicker label="Route Name" routeId={route.routeId} routeName={route.routeName} onChange={setRoute} />;
}

const field = () => screen.getByRole("combobox", { name: "Route Name" }) as HTMLInputElement;
const offered = () => screen.queryAllByRole("option").map((option) => option.textContent);

describe("route picker", () => {
  useBridgeTool();
  beforeAll(async () => {
    signIn(company);
    await runSchemaCheck();
    expect(await insertRecord("LOGISTICS_ROUTES", { id: "r1", routeName: "Nagpur to Pune", sourcePlace: "Nagpur", destinationPlace: "Pune", isActive: "Y" })).toBe(1);
  });
  beforeEach(() => {
    signIn(company);
    captureConsole();
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  it("offers a route made after the page opened, without a reload", async () => {
    render(<Holder />);
    fireEvent.focus(field());
    fireEvent.change(field(), { target: { value: "to" } });
    await waitFor(() => expect(offered()).toEqual(["Nagpur to PuneNagpur → Pune"]));
    fireEvent.blur(field());

    // The last LR's save made a route while the picker stayed on the page.
    expect(await insertRecord("LOGISTICS_ROUTES", { id: "r2", routeName: "Nagpur to Raipur", sourcePlace: "Nagpur", destinationPlace: "Raipur", isActive: "Y" })).toBe(1);
    fireEvent.focus(field());
    fireEvent.change(field(), { target: { value: "raipur" } });
    await waitFor(() => expect(offered()).toEqual(["Nagpur to RaipurNagpur → Raipur"]));
    fireEvent.click(screen.getByRole("option"));
    expect(field().value).toBe("Nagpur to Raipur");
    expect(screen.queryByText("New route: saved with the shipment")).toBeNull();
  });
});
