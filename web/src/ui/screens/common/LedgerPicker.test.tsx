// @vitest-environment jsdom
// The ledger picker against the real bridge and a small company database.
import { cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { clearSession } from "../../../session/session";
import type { DbRecord } from "../../../db/record";
import { signIn, useBridgeTool } from "../../../testing/bridgeFixture";
import { LedgerPicker } from "./LedgerPicker";
import { prepareLedgerCompany, seedLedgers } from "../../../testing/ledgerTestKit";
import { captureConsole } from "../../../testing/consoleCapture";

configure({ asyncUtilTimeout: 8000 });

const company = "picker-co";
const parties: DbRecord[] = [
  { id: "kaveri", ledgerName: "KAVERI CARRIERS", groupName: "SUNDRY CREDITOR", ledgerCity: "Hosur", cid: company, isActive: "Y" },
  { id: "ganga", ledgerName: "GANGA CARRIERS", groupName: "SUNDRY CREDITOR", ledgerCity: "Patna", cid: company, isActive: "Y" },
  { id: "closed", ledgerName: "CLOSED CARRIERS", groupName: "SUNDRY CREDITOR", ledgerCity: "Pune", cid: company, isActive: "N" },
];

/** The picker as a page holds it: the chosen id in state, every choice recorded. */
function Holder({ initial, onChange }: { initial: string; onChange(ledger: DbRecord | null): void }) {
  const [value, setValue] = useState(initial);
  return (
    <form onSubmit={submitted}>
      <LedgerPicker
        label="Consignor"
        value={value}
        onChange={(ledger) => {
          onChange(ledger);
          setValue(ledger ? String(ledger.id) : "");
        }}
      />
    </form>
  );
}

const submitted = vi.fn((event: { preventDefault(): void }) => event.preventDefault());
const field = () => screen.getByRole("combobox", { name: "Consignor" }) as HTMLInputElement;
const options = () => screen.queryAllByRole("option").map((option) => option.firstElementChild?.textContent);
const key = (name: string) => fireEvent.keyDown(field(), { key: name });

beforeEach(() => {
  captureConsole();
  submitted.mockClear();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("ledger picker", () => {
  useBridgeTool();
  beforeAll(async () => {
    await prepareLedgerCompany(company);
    await seedLedgers(parties);
  });
  beforeEach(() => signIn(company));
  afterAll(() => clearSession());

  it("shows the chosen ledger's name and chooses another with the keyboard", async () => {
    const onChange = vi.fn();
    render(<Holder initial="kaveri" onChange={onChange} />);
    await waitFor(() => expect(field().value).toBe("KAVERI CARRIERS"));

    fireEvent.change(field(), { target: { value: "carr" } });
    await waitFor(() => expect(options()).toEqual(["GANGA CARRIERS", "KAVERI CARRIERS"]));
    expect(field().getAttribute("aria-expanded")).toBe("true");

    key("ArrowDown");
    key("ArrowUp");
    key("ArrowDown");
    key("Enter");
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onChange.mock.calls[0][0]).toMatchObject({ id: "kaveri", ledgerName: "KAVERI CARRIERS" });
    expect(field().value).toBe("KAVERI CARRIERS");
    expect(screen.queryByRole("listbox")).toBeNull();

    fireEvent.change(field(), { target: { value: "ganga" } });
    await waitFor(() => expect(options()).toEqual(["GANGA CARRIERS"]));
    key("Enter");
    expect(onChange.mock.calls[1][0]).toMatchObject({ id: "ganga" });
    expect(field().value).toBe("GANGA CARRIERS");
    // Enter chose; it never submitted the form around the picker.
    expect(submitted).not.toHaveBeenCalled();
  });

  it("searches group and city too, offers no inactive ledger, and says when nothing matches", async () => {
    render(<Holder initial="" onChange={vi.fn()} />);
    fireEvent.change(field(), { target: { value: "patna" } });
    await waitFor(() => expect(options()).toEqual(["GANGA CARRIERS"]));
    fireEvent.change(field(), { target: { value: "closed" } });
    await screen.findByText("No matching ledgers");
    fireEvent.change(field(), { target: { value: "cash in hand" } });
    await waitFor(() => expect(options()).toEqual(["CASH"]));
  });

  it("Escape closes the list and keeps the choice; the clear button empties it", async () => {
    const onChange = vi.fn();
    render(<Holder initial="ganga" onChange={onChange} />);
    await waitFor(() => expect(field().value).toBe("GANGA CARRIERS"));

    key("ArrowDown");
    await waitFor(() => expect(options().length).toBeGreaterThan(2));
    key("Escape");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(field().value).toBe("GANGA CARRIERS");
    expect(onChange).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole("button", { name: "Clear Consignor" }));
    expect(onChange).toHaveBeenCalledWith(null);
    expect(field().value).toBe("");
    expect(screen.queryByRole("button", { name: "Clear Consignor" })).toBeNull();
  });

  it("chooses with the mouse", async () => {
    const onChange = vi.fn();
    render(<Holder initial="" onChange={onChange} />);
    fireEvent.click(field());
    fireEvent.change(field(), { target: { value: "kaveri" } });
    fireEvent.click(await screen.findByRole("option", { name: /KAVERI CARRIERS/ }));
    expect(onChange.mock.calls[0][0]).toMatchObject({ id: "kaveri" });
    expect(field().value).toBe("KAVERI CARRIERS");
  });

  it("a ledger that cannot be read shows the name the page kept", async () => {
    render(
      <LedgerPicker label="Consignor" value="gone" selectedName="OLD PARTY NAME" onChange={vi.fn()} />,
    );
    await waitFor(() => expect(field().value).toBe("OLD PARTY NAME"));
  });
});
