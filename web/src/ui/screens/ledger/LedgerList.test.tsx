// @vitest-environment jsdom
// The ledger list page against the real bridge: a company database with 10,000 parties.
import { cleanup, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter, useLocation } from "react-router";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { clearSession } from "../../../session/session";
import { signIn, useBridgeTool } from "../../../testing/bridgeFixture";
import type { HostRequest } from "../../../platform/host";
import { LedgerList } from "./LedgerList";
import { partyLedgers, prepareLedgerCompany, seedLedgers } from "../../../testing/ledgerTestKit";
import { captureConsole } from "../../../testing/consoleCapture";

function PathProbe() {
  return <output data-testid="path">{useLocation().pathname}</output>;
}

function renderList() {
  return render(
    <MemoryRouter initialEntries={["/ledger/0/list"]}>
      <LedgerList />
      <PathProbe />
    </MemoryRouter>,
  );
}

/** The shown rows as [S.No, Ledger Name, Group, City, Phone, Current Bal]. */
function shownRows(): string[][] {
  const body = document.querySelector(".rdt_TableBody");
  if (!body) return [];
  return within(body as HTMLElement)
    .getAllByRole("row")
    .map((row) => within(row).getAllByRole("cell").slice(0, 6).map((cell) => cell.textContent ?? ""));
}

const search = () => screen.getByPlaceholderText("Search by name, group or city...");

// Drawing a grid in jsdom is slow on a busy machine; waits may take a few seconds.
configure({ asyncUtilTimeout: 8000 });

let log: MockInstance<typeof console.log>;
beforeEach(() => {
  log = captureConsole().log;
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("ledger list", () => {
  const bridge = useBridgeTool();
  const company = "list-big";

  beforeAll(async () => {
    await prepareLedgerCompany(company);
    const parties = partyLedgers(10_000, company);
    // Balances as a clerk may find them: empty fields, credits, fractions.
    parties[0] = { ...parties[0], ledgerName: "ACME TRADERS", ledgerPhoneNo: "9822012345", openingBalance: null, totalDebit: null, totalCredit: null };
    parties[1] = { ...parties[1], ledgerName: "KAVERI CARRIERS", openingBalance: 250000, totalDebit: 1000.5, totalCredit: 200 };
    parties[2] = { ...parties[2], ledgerName: "OLD ACCOUNT", openingBalance: -1500, isActive: "N" };
    await seedLedgers(parties);
    clearSession();
  }, 60_000);
  beforeEach(() => signIn(company));
  afterAll(() => clearSession());

  it("shows the loading text, then the first page of every ledger", async () => {
    renderList();
    expect(screen.getByText("Loading Ledgers...")).toBeTruthy();
    await screen.findByText("1-10 of 10019");
    expect(shownRows()[0].slice(0, 2)).toEqual(["1", "CASH"]);
    // Sortable headers carry their sort arrow after the name.
    expect(screen.getAllByRole("columnheader").map((h) => h.textContent?.replace(/[▲▼]/g, ""))).toEqual([
      "S.No", "Ledger Name", "Group", "City", "Phone", "Current Bal", "Actions",
    ]);

    fireEvent.click(screen.getByRole("button", { name: "Next Page" }));
    await screen.findByText("11-20 of 10019");
    await waitFor(() => expect(shownRows()[0].slice(0, 2)).toEqual(["11", "GST"]));
  });

  it("draws each page before its count comes, showing the search's last count meanwhile", async () => {
    const isCount = (request: HostRequest) => request.op === "db.select" && String(request.query).startsWith("SELECT COUNT(*)");
    let releaseCount = () => {};
    const holdCounts = () => {
      const held = new Promise<void>((resolve) => (releaseCount = resolve));
      bridge.intercept = (request) => (isCount(request) ? held : undefined);
    };
    holdCounts();
    try {
      renderList();
      await waitFor(() => expect(shownRows()[0]?.slice(0, 2)).toEqual(["1", "CASH"]));
      // Until the first count comes the grid counts the rows it has.
      expect(screen.getByText("1-10 of 10")).toBeTruthy();
      releaseCount();
      await screen.findByText("1-10 of 10019");

      holdCounts();
      fireEvent.click(screen.getByRole("button", { name: "Next Page" }));
      await waitFor(() => expect(shownRows()[0].slice(0, 2)).toEqual(["11", "GST"]));
      expect(screen.getByText("11-20 of 10019")).toBeTruthy();
      fireEvent.click(screen.getByRole("columnheader", { name: /^Ledger Name/ }));
      await waitFor(() => expect(shownRows()[0][1]).toBe("ACME TRADERS"));
      expect(screen.getByText("1-10 of 10019")).toBeTruthy();
      releaseCount();

      fireEvent.change(search(), { target: { value: "hosur" } });
      await screen.findByText("1-10 of 1250");
    } finally {
      bridge.intercept = undefined;
      releaseCount();
    }
  });

  it("reads each search's page once, takes the count from a page that is not full, and counts only after a full page", async () => {
    const counted: string[] = [];
    const paged: string[] = [];
    bridge.intercept = (request) => {
      if (request.op !== "db.select") return;
      const pattern = String((request.values as unknown[] | undefined)?.[0] ?? "");
      if (String(request.query).startsWith("SELECT COUNT(*)")) counted.push(pattern);
      else if (String(request.query).includes("LIMIT")) paged.push(pattern);
    };
    try {
      renderList();
      await screen.findByText("1-10 of 10019");
      const cases: { text: string; shown: string; counts: string[] }[] = [
        // PARTY 00004 to 00009 (the first three were renamed).
        { text: "party 0000", shown: "1-6 of 6", counts: [] },
        { text: "no such party", shown: "There are no records to display", counts: [] },
        // Ten matches fill the page: there may be more, so they are counted.
        { text: "party 0001", shown: "1-10 of 10", counts: ["%party 0001%"] },
      ];
      for (const { text, shown, counts } of cases) {
        counted.length = 0;
        paged.length = 0;
        fireEvent.change(search(), { target: { value: text } });
        await screen.findByText(shown);
        expect(counted).toEqual(counts);
        expect(paged).toEqual([`%${text}%`]);
      }

      fireEvent.change(search(), { target: { value: "party 000" } });
      await screen.findByText("1-10 of 96");
      counted.length = 0;
      fireEvent.click(screen.getByRole("button", { name: "Last Page" }));
      await waitFor(() => expect(shownRows().map((row) => row[1])).toEqual(
        Array.from({ length: 6 }, (_, index) => `PARTY 000${94 + index}`),
      ));
      expect(screen.getByText("91-96 of 96")).toBeTruthy();
      expect(counted).toEqual([]);
    } finally {
      bridge.intercept = undefined;
    }
  });

  it("draws only the newest search, and a page chosen while a search is read keeps to its view", async () => {
    // Holds the page read of each search named, until released.
    const held = new Map<string, () => void>();
    const asked: string[] = [];
    const hold = (...patterns: string[]) => {
      bridge.intercept = (request) => {
        if (request.op !== "db.select" || !String(request.query).includes("LIMIT")) return;
        const pattern = String((request.values as unknown[] | undefined)?.[0] ?? "");
        asked.push(pattern);
        if (!patterns.includes(pattern)) return;
        return new Promise<void>((resolve) => held.set(pattern, resolve));
      };
    };
    const release = (pattern: string) => held.get(pattern)?.();
    try {
      renderList();
      await screen.findByText("1-10 of 10019");

      // "hosur" is being read when the clerk types on to "pune": hosur is never drawn.
      hold("%hosur%");
      fireEvent.change(search(), { target: { value: "hosur" } });
      await waitFor(() => expect(held.has("%hosur%")).toBe(true));
      fireEvent.change(search(), { target: { value: "pune" } });
      await waitFor(() => expect(new Set(shownRows().map((row) => row[3]))).toEqual(new Set(["Pune"])));
      release("%hosur%");
      await new Promise((resolve) => setTimeout(resolve, 100));
      expect(new Set(shownRows().map((row) => row[3]))).toEqual(new Set(["Pune"]));
      // The count is read apart from the rows: on a loaded machine it may come a little later.
      expect(await screen.findByText("1-10 of 1250")).toBeTruthy();

      // Chosen while a search's first page is read: the next page of the search before, which
      // the new search replaces, and the name order, which the search's page must follow.
      const cases = [
        { text: "surat", choose: () => fireEvent.click(screen.getByRole("button", { name: "Next Page" })), shown: "11-20 of 1250", readAgain: [] as string[] },
        { text: "kochi", choose: () => fireEvent.click(screen.getByRole("columnheader", { name: /^Ledger Name/ })), shown: "1-10 of 1250", readAgain: ["%kochi%"] },
      ];
      for (const { text, choose, shown, readAgain } of cases) {
        hold(`%${text}%`);
        fireEvent.change(search(), { target: { value: text } });
        await waitFor(() => expect(held.has(`%${text}%`)).toBe(true));
        choose();
        await screen.findByText(shown);
        asked.length = 0;
        hold();
        release(`%${text}%`);
        const city = text[0].toUpperCase() + text.slice(1);
        await waitFor(() => expect(new Set(shownRows().map((row) => row[3]))).toEqual(new Set([city])));
        await screen.findByText("1-10 of 1250");
        expect(asked).toEqual(readAgain);
      }
      const names = shownRows().map((row) => row[1]);
      expect(names).toEqual([...names].sort());

      // Keys typed while a search's read is going start no read until their pause is over, so
      // fast typing on a large table does not queue reads.
      hold("%k%");
      asked.length = 0;
      fireEvent.change(search(), { target: { value: "k" } });
      await waitFor(() => expect(held.has("%k%")).toBe(true));
      fireEvent.change(search(), { target: { value: "ko" } });
      fireEvent.change(search(), { target: { value: "koc" } });
      await waitFor(() => expect(asked).toEqual(["%k%", "%koc%"]));
      await waitFor(() => expect(new Set(shownRows().map((row) => row[3]))).toEqual(new Set(["Kochi"])));
    } finally {
      bridge.intercept = undefined;
      for (const resolve of held.values()) resolve();
    }
  });

  it("searches name, group and city over the whole table, ignoring case, not the phone", async () => {
    renderList();
    await screen.findByText("1-10 of 10019");

    fireEvent.change(search(), { target: { value: "party 09999" } });
    await waitFor(() => expect(shownRows().map((row) => row[1])).toEqual(["PARTY 09999"]));
    // The S.No is the row's place in the list, not the stored number (0 for ledgers made here).
    expect(shownRows().map((row) => row[0])).toEqual(["1"]);

    fireEvent.change(search(), { target: { value: "hosur" } });
    await screen.findByText("1-10 of 1250");
    expect(new Set(shownRows().map((row) => row[3]))).toEqual(new Set(["Hosur"]));

    fireEvent.change(search(), { target: { value: "9822012345" } });
    await screen.findByText("There are no records to display");

    fireEvent.change(search(), { target: { value: "Old Acc" } });
    await waitFor(() => expect(shownRows().map((row) => row[1])).toEqual(["OLD ACCOUNT"]));
  });

  it("shows the current balance with empty fields as 0, in Indian digit grouping and bold", async () => {
    renderList();
    await screen.findByText("1-10 of 10019");
    fireEvent.change(search(), { target: { value: "acme traders" } });
    await waitFor(() => expect(shownRows().map((row) => row[5])).toEqual(["0.00"]));

    fireEvent.change(search(), { target: { value: "kaveri" } });
    await waitFor(() => expect(shownRows().map((row) => row[5])).toEqual(["2,50,800.50"]));
    const cell = screen.getByText("2,50,800.50");
    expect(cell.className).toContain("font-bold");

    fireEvent.change(search(), { target: { value: "old account" } });
    await waitFor(() => expect(shownRows().map((row) => row[5])).toEqual(["-1,500.00"]));
  });

  it("sorts every match, not just the page, and leads to the form", async () => {
    renderList();
    await screen.findByText("1-10 of 10019");
    fireEvent.change(search(), { target: { value: "party" } });
    await screen.findByText(/of 9997$/);
    const nameHeader = screen.getByRole("columnheader", { name: /^Ledger Name/ });
    fireEvent.click(nameHeader);
    fireEvent.click(nameHeader);
    await waitFor(() => expect(shownRows()[0][1]).toBe("PARTY 10000"));
    expect(shownRows().map((row) => row[0])).toEqual(["1", "2", "3", "4", "5", "6", "7", "8", "9", "10"]);
    fireEvent.click(screen.getByRole("button", { name: "Next Page" }));
    await waitFor(() => expect(shownRows()[0][1]).toBe("PARTY 09990"));
    expect(shownRows()[0][0]).toBe("11");
    fireEvent.click(screen.getByRole("button", { name: "Previous Page" }));
    await waitFor(() => expect(shownRows()[0][1]).toBe("PARTY 10000"));

    fireEvent.click(within(document.querySelector(".rdt_TableBody") as HTMLElement).getAllByRole("button", { name: "Edit" })[0]);
    expect(screen.getByTestId("path").textContent).toBe("/ledger/party10000/save");
  });

  it("New Ledger opens an empty form", async () => {
    renderList();
    fireEvent.click(screen.getByRole("button", { name: "New Ledger" }));
    expect(screen.getByTestId("path").textContent).toBe("/ledger/0/save");
  });

  it("a failed load is logged and shows the empty grid", async () => {
    clearSession();
    renderList();
    await screen.findByText("There are no records to display");
    expect(log.mock.calls.some((call) => call[0] === "Failed to load ledgers:")).toBe(true);
  });
});
