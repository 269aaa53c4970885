// @vitest-environment jsdom
// The shipment page as a clerk uses it: lines, amounts and totals as typed, the checks before a
// save, and the printed figures of the hidden note.
import { cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearSession } from "../../../session/session";
import { setHostTransport, type HostRequest } from "../../../platform/host";
import { addLine, lineInput, renderAt, summary, type } from "../../../testing/shipmentTestKit";
import { formatAmount, lrDateFromInput, lrDateInputValue, lrDateText, todayAsLrDate } from "../../../book/consignments/shipmentData";
import { captureConsole } from "../../../testing/consoleCapture";
import { watchMessages, type WatchedMessages } from "../../../testing/messageKit";
import { SAVE_FAILED_MESSAGE } from "./ShipmentEntry";

let requests: HostRequest[];
let restoreHost: () => void;
let messages: WatchedMessages;

beforeEach(() => {
  requests = [];
  // No database behind the page: every host request is recorded and refused.
  const previous = setHostTransport(async (request) => {
    requests.push(request);
    throw new Error("no host in this test");
  });
  restoreHost = () => setHostTransport(previous);
  messages = watchMessages();
  captureConsole();
});

afterEach(() => {
  messages.stop();
  cleanup();
  restoreHost();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  clearSession();
});

const noteText = () => document.querySelector("[data-consignment-note]")?.textContent ?? "";

describe("lines and totals", () => {
  it("computes amounts and totals from the typed text, shown with two decimals", () => {
    renderAt("/logistic/0/save");
    expect(screen.getByText('No items added. Click "+ Add Item" to begin.')).toBeTruthy();

    addLine({ qty: "3", rate: "150", weightKg: "12.5" });
    const first = document.querySelector("[data-line-amount]");
    expect(first?.textContent).toBe("450.00");
    // The number fields keep the text as typed.
    expect(lineInput("Qty", 1).value).toBe("3");

    addLine({ qty: "2.5", weightKg: "7.25" });
    expect(document.querySelectorAll("[data-line-amount]")[1]?.textContent).toBe("0.00");
    expect(summary("totalWeight")).toBe("19.75 Kg");
    expect(summary("totalQty")).toBe("5.5");
    expect(summary("itemTotal")).toBe("450.00");
    expect(summary("grandTotal")).toBe("450.00");

    type(screen.getByLabelText("Other Charges"), "100");
    expect(summary("otherCharges")).toBe("100.00");
    expect(summary("grandTotal")).toBe("550.00");

    // The note prints the same figures, an empty weight as 0.00 and no route as "Direct".
    type(lineInput("Weight (Kg)", 2), "");
    expect(noteText()).toContain("Route: Direct");
    expect(noteText()).toContain("Subtotal:₹450.00");
    expect(noteText()).toContain("Grand Total₹550.00");
    // Every copy is the same note; the first one is read.
    const noteRows = [...document.querySelectorAll("[data-consignment-note] [data-note-copy]:first-child tbody tr")].map((row) =>
      [...row.children].map((cell) => cell.textContent),
    );
    expect(noteRows).toEqual([
      ["1", "", "Box", "3", "12.50", "150.00", "₹450.00"],
      ["2", "", "Box", "2.5", "0.00", "0.00", "₹0.00"],
    ]);

    // Removing every line leaves the other charges alone in the grand total.
    fireEvent.click(screen.getByLabelText("Remove Item, line 1"));
    fireEvent.click(screen.getByLabelText("Remove Item, line 1"));
    expect(screen.getByText('No items added. Click "+ Add Item" to begin.')).toBeTruthy();
    expect(summary("grandTotal")).toBe("100.00");
    expect(summary("totalWeight")).toBe("0.00 Kg");
  });

  it("shows money in Indian digit grouping", () => {
    renderAt("/logistic/0/save");
    addLine({ qty: "1000", rate: "1234.5" });
    expect(summary("grandTotal")).toBe("12,34,500.00");
    expect(formatAmount(0.1 + 0.2 - 0.3)).toBe("0.00");
    expect(formatAmount("abc")).toBe("0.00");
  });

  it("Enter in the last line starts a new line with the focus in its description", () => {
    renderAt("/logistic/0/save");
    addLine();
    expect(document.activeElement).toBe(lineInput("Description of Goods", 1));
    fireEvent.keyDown(lineInput("Rate", 1), { key: "Enter" });
    expect(document.querySelectorAll("[data-line-id]")).toHaveLength(2);
    expect(document.activeElement).toBe(lineInput("Description of Goods", 2));
    const ids = [...document.querySelectorAll("[data-line-id]")].map((row) => row.getAttribute("data-line-id"));
    expect(new Set(ids).size).toBe(2);
  });
});

describe("checks before a save", () => {
  it.each([
    ["no LR number", { lrNo: "", clearDate: false, lines: 1 }, "LR Number is required"],
    ["a cleared LR date", { lrNo: "LR-1", clearDate: true, lines: 1 }, "LR Date is required"],
    ["no lines", { lrNo: "LR-1", clearDate: false, lines: 0 }, "At least one item is required"],
  ])("%s stops the save with its message and writes nothing", async (_case, setup, message) => {
    renderAt("/logistic/0/save");
    type(screen.getByLabelText("LR Number"), setup.lrNo);
    if (setup.clearDate) type(screen.getByLabelText("LR Date"), "");
    for (let line = 0; line < setup.lines; line += 1) addLine({ qty: "1" });
    requests.length = 0;
    fireEvent.click(screen.getByRole("button", { name: "Save Shipment" }));
    await vi.waitFor(() => expect(messages.shown).toContain(message));
    expect(requests).toEqual([]);
  });

  it("Ctrl+S saves from anywhere on the page", async () => {
    renderAt("/logistic/0/save");
    fireEvent.keyDown(screen.getByLabelText("Other Charges"), { key: "s", ctrlKey: true });
    await vi.waitFor(() => expect(messages.shown).toContain("LR Number is required"));
  });
});

describe("typed figures and days", () => {
  const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
  it.each([
    ["a quantity in words", "Qty, line 1", "ten", "Not a number: type digits only, e.g. 1,25,000.50"],
    ["a rate with a stray letter", "Rate, line 1", "12,500.5x", "Not a number: type digits only, e.g. 1,25,000.50"],
    ["freight in western grouping", "Freight", "125,000", "Commas go in the Indian places, e.g. 1,25,000.50"],
    ["other charges to the tenth of a paisa", "Other Charges", "10.555", "At most 2 decimals, e.g. 1,25,000.50"],
    ["a day typed in a row that does not exist", "LR Date", "31022027", "Not a valid date: February 2027 has 28 days"],
    ["a day that does not exist", "LR Date", "31/02/2027", "Not a valid date: February 2027 has 28 days"],
    ["a day typed month first", "LR Date", "12/31/2026", "Not a valid date: there is no month 31"],
  ])("%s is kept as typed, refused at the field and by the save, naming the field", async (_case, label, typed, problem) => {
    renderAt("/logistic/0/save");
    type(screen.getByLabelText("LR Number"), "LR-9");
    addLine({ itemName: "Bags", qty: "1", rate: "100" });
    type(field(label), typed);
    fireEvent.blur(field(label));
    expect(field(label).value).toBe(typed);
    expect(field(label).getAttribute("aria-invalid")).toBe("true");
    expect(screen.getByText(problem)).toBeTruthy();

    requests.length = 0;
    fireEvent.click(screen.getByLabelText("Description of Goods, line 1"));
    fireEvent.click(screen.getByRole("button", { name: "Save Shipment" }));
    await vi.waitFor(() => expect(messages.shown).toEqual([`${label}: ${problem}`]));
    expect(requests).toEqual([]);
    expect(document.activeElement).toBe(field(label));
  });

  it("reads Indian grouping and days typed in a row as written", () => {
    renderAt("/logistic/0/save");
    addLine({ qty: "1,000", rate: "12.5" });
    type(screen.getByLabelText("Freight"), "12,500.50");
    expect(summary("grandTotal")).toBe("25,000.50");
    expect(summary("totalQty")).toBe("1,000");
    expect(lineInput("Qty", 1).value).toBe("1,000");
    type(screen.getByLabelText("LR Date"), "01032027");
    expect(field("LR Date").value).toBe("01032027");
    expect(noteText()).toContain("01-03-2027");
    // Once left, the day read is shown day first with its separators.
    fireEvent.blur(field("LR Date"));
    expect(field("LR Date").value).toBe("01/03/2027");
  });
});

describe("LR date", () => {
  it("a new shipment is dated today's local calendar day, also early in the morning in India", () => {
    // 00:30 on 15 March in India is still 14 March in UTC.
    const zone = process.env.TZ;
    process.env.TZ = "Asia/Kolkata";
    let stored: number;
    try {
      const earlyMorning = new Date(2026, 2, 15, 0, 30);
      expect(earlyMorning.toISOString()).toBe("2026-03-14T19:00:00.000Z");
      stored = todayAsLrDate(earlyMorning);
    } finally {
      if (zone === undefined) delete process.env.TZ;
      else process.env.TZ = zone;
    }
    expect(stored).toBe(Date.UTC(2026, 2, 15));
    expect(lrDateInputValue(stored)).toBe("2026-03-15");
    expect(lrDateText(stored)).toBe("15-03-2026");
  });

  it.each([
    ["2026-01-05", Date.UTC(2026, 0, 5), "05-01-2026"],
    ["", 0, ""],
    ["not a date", 0, ""],
  ])("the field's %j is stored as %d and printed as %j", (input, stored, printed) => {
    expect(lrDateFromInput(input)).toBe(stored);
    expect(lrDateText(stored)).toBe(printed);
  });

  it.each(["0002-03-15", "0020-03-15", "0202-03-15", "1999-12-31", "2026-03-15"])(
    "%s, as the field reports a year while it is typed, reads back unchanged",
    (text) => {
      expect(lrDateInputValue(lrDateFromInput(text))).toBe(text);
    },
  );

  it("a year typed into the page's field is not rewritten on the way", () => {
    renderAt("/logistic/0/save");
    const field = screen.getByLabelText("LR Date") as HTMLInputElement;
    for (const text of ["0002-03-15", "0020-03-15", "0202-03-15", "2026-03-15"]) {
      type(field, text);
      expect(field.value).toBe(text);
    }
  });
});

describe("sanity checks before the save", () => {
  const ahead = (days: number) => lrDateText(todayAsLrDate() + days * 86_400_000).replace(/-/g, "/");
  it.each([
    ["a rate of ₹99,999,999,999", { rate: "99999999999" }, "Rate, line 1 is more than ₹99,99,99,999.99, the largest amount the book takes"],
    ["an LR dated three months ahead", { date: 91 }, `LR Date ${ahead(91)} is 91 days after today: an LR cannot be dated more than 30 days ahead`],
  ])("%s is refused with its message and writes nothing", async (_case, { rate, date }: { rate?: string; date?: number }, message) => {
    renderAt("/logistic/0/save");
    type(screen.getByLabelText("LR Number"), "LR-9");
    addLine({ itemName: "Bags", qty: "1", rate: rate ?? "100" });
    if (date !== undefined) type(screen.getByLabelText("LR Date"), ahead(date));
    requests.length = 0;
    fireEvent.click(screen.getByRole("button", { name: "Save Shipment" }));
    await vi.waitFor(() => expect(messages.shown).toEqual([message]));
    expect(messages.questions).toEqual([]);
    expect(requests).toEqual([]);
  });

  it("an LR dated tomorrow is asked about: Go back writes nothing, Save anyway goes on to the save", async () => {
    renderAt("/logistic/0/save");
    type(screen.getByLabelText("LR Number"), "LR-9");
    addLine({ itemName: "Bags", qty: "1", rate: "100" });
    type(screen.getByLabelText("LR Date"), ahead(1));
    messages.answers.push(false);
    requests.length = 0;
    fireEvent.click(screen.getByRole("button", { name: "Save Shipment" }));
    await vi.waitFor(() => expect(messages.questions).toEqual([`LR Date ${ahead(1)} is 1 day after today.\n\nSave anyway?`]));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(requests).toEqual([]);
    expect(messages.shown).toEqual([]);

    // Answered "Save anyway", the page goes on to the save (which fails here: nobody is signed in).
    fireEvent.click(screen.getByRole("button", { name: "Save Shipment" }));
    await vi.waitFor(() => expect(messages.questions).toHaveLength(2));
    await vi.waitFor(() => expect(messages.shown).toEqual([SAVE_FAILED_MESSAGE]));
  });
});
