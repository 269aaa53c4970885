// How a save decides a claim from the claim as it stands, and what a waiting change the store
// refused says: the edges the two-computer tests pass through only once (a claim released by
// another holder, an amount a paisa over the bill's total, a bill of before claims).
import { describe, expect, it } from "vitest";
import {
  billClosed,
  billSettling,
  billUnsettling,
  claimMessages,
  clashMessage,
  lrOffBill,
  lrOnBill,
  lrOnTrip,
  openingSettling,
  openingUnsettling,
  type Claim,
  type ClaimPlan,
  type Holder,
} from "./claimData";

const bill = (id: string, no: string): Holder => ({ table: "INV_VOUCHER_MASTER", id, no, date: Date.UTC(2026, 11, 10) });
const trip = (id: string, no: string): Holder => ({ table: "LOGISTICS_TRIPS", id, no, date: Date.UTC(2026, 11, 2) });
const BILL_A = bill("A", "NGP/26-27/1");
const BILL_B = bill("B", "PNQ/26-27/4");
const LR = { id: "LR1", lrNo: "NGP-1001" };
// A party's opening balance is held under its ledger, named by the party's name.
const PARTY: Holder = { table: "APP_LEDGER_MASTER", id: "P1", no: "SHAH & SONS", date: Date.UTC(2025, 3, 1) };

const held = (kind: Claim["kind"], holder: Holder, fields: Partial<Claim> = {}): Claim => ({
  id: "X",
  kind,
  claimed: kind === "billSettled" ? holder.no : kind === "openingSettled" ? "Opening Balance" : LR.lrNo,
  holder,
  amount: 0,
  limitAmount: 0,
  active: true,
  ...fields,
});

/** The step as the table reads it: "write <active> <holder> <amount>", "skip", or the refusal. */
function decided(plan: ClaimPlan, current: Claim | undefined): string {
  const step = plan.step(current);
  if ("refuse" in step) return step.refuse;
  if ("skip" in step) return "skip";
  return `write ${step.write.active ? "held" : "released"} by ${step.write.holder.id} ${step.write.amount}`;
}

describe("a save decides each claim from the claim as it stands", () => {
  it.each<[string, ClaimPlan, Claim | undefined, string]>([
    ["an LR with no claim yet goes on the bill", lrOnBill(LR, BILL_A), undefined, "write held by A 0"],
    ["an LR released by a cancelled bill goes on another", lrOnBill(LR, BILL_B), held("billLr", BILL_A, { active: false }), "write held by B 0"],
    ["an LR on another active bill stays there", lrOnBill(LR, BILL_B), held("billLr", BILL_A), claimMessages.lrOnBill("NGP-1001", "NGP/26-27/1")],
    ["an LR on another open trip stays there", lrOnTrip(LR, trip("T1", "NGP-T1")), held("tripLr", trip("T0", "PNQ-T9")), claimMessages.lrOnTrip("NGP-1001", "PNQ-T9")],
    ["a claim held as it is needs no write", lrOnTrip(LR, trip("T1", "NGP-T1")), held("tripLr", trip("T1", "NGP-T1")), "skip"],
    ["a cancel releases its own claim", lrOffBill(LR, BILL_A), held("billLr", BILL_A), "write released by A 0"],
    ["a cancel leaves another bill's claim alone", lrOffBill(LR, BILL_A), held("billLr", BILL_B), "skip"],
    ["a cancel writes a claim it has not pulled as released", lrOffBill(LR, BILL_A), undefined, "write released by A 0"],
    ["a receipt raises the settled amount", billSettling(BILL_A, 1000, 400, 0), held("billSettled", BILL_A, { amount: 600, limitAmount: 1000 }), "write held by A 1000"],
    ["a paisa past the total is refused", billSettling(BILL_A, 1000, 400.01, 0), held("billSettled", BILL_A, { amount: 600, limitAmount: 1000 }), claimMessages.billOpen("NGP/26-27/1", 400)],
    ["a bill of before claims counts what this computer has settled", billSettling(BILL_A, 1000, 300, 800), undefined, claimMessages.billOpen("NGP/26-27/1", 200)],
    ["a cancelled bill takes no money", billSettling(BILL_A, 1000, 1, 0), held("billSettled", BILL_A, { active: false, limitAmount: 1000 }), claimMessages.billCancelled("NGP/26-27/1")],
    ["a receipt's cancel lowers the amount, never below 0", billUnsettling(BILL_A, 1000, 700, 0), held("billSettled", BILL_A, { amount: 500, limitAmount: 1000 }), "write held by A 0"],
    ["a bill with nothing settled is closed", billClosed(BILL_A, 1000), held("billSettled", BILL_A, { limitAmount: 1000 }), "write released by A 0"],
    ["a bill with money on it is not", billClosed(BILL_A, 1000), held("billSettled", BILL_A, { amount: 250, limitAmount: 1000 }), claimMessages.billHasMoney("NGP/26-27/1", 250)],
    ["a receipt against the opening balance raises its settled amount", openingSettling(PARTY, 5000, 2000, 0), held("openingSettled", PARTY, { amount: 3000, limitAmount: 5000 }), "write held by P1 5000"],
    ["a paisa past the opening balance is refused", openingSettling(PARTY, 5000, 2000.01, 0), held("openingSettled", PARTY, { amount: 3000, limitAmount: 5000 }), claimMessages.openingOpen("SHAH & SONS", 2000)],
    ["an opening balance without a claim counts what this computer has settled", openingSettling(PARTY, 5000, 1000, 4500), undefined, claimMessages.openingOpen("SHAH & SONS", 500)],
    // The ledger's opening balance was corrected upwards after the claim was made.
    ["the opening balance as this computer has it is the limit", openingSettling(PARTY, 8000, 4000, 0), held("openingSettled", PARTY, { amount: 3000, limitAmount: 5000 }), "write held by P1 7000"],
    ["a receipt's cancel lowers the opening's amount, never below 0", openingUnsettling(PARTY, 5000, 900, 0), held("openingSettled", PARTY, { amount: 600, limitAmount: 5000 }), "write held by P1 0"],
  ])("%s", (_case, plan, current, expected) => {
    expect(decided(plan, current)).toBe(expected);
  });

  it("writes money in Indian grouping", () => {
    expect(claimMessages.billOpen("NGP/26-27/1", 123456.5)).toBe("Bill NGP/26-27/1 has only ₹1,23,456.50 open now.");
    expect(claimMessages.billOpen("NGP/26-27/1", -5)).toBe("Bill NGP/26-27/1 has only ₹0.00 open now.");
  });
});

describe("a waiting change the store refused says why", () => {
  const settled = (fields: Partial<Claim>) => held("billSettled", BILL_A, { limitAmount: 1000, ...fields });
  it.each<[string, Claim, Claim | undefined, Claim | undefined, string | undefined]>([
    ["an LR another bill took", held("billLr", BILL_B), undefined, held("billLr", BILL_A), claimMessages.lrOnBill("NGP-1001", "NGP/26-27/1")],
    ["an LR its own bill holds (nothing clashes)", held("billLr", BILL_A), undefined, held("billLr", BILL_A), undefined],
    ["a receipt against a bill with less room now", settled({ amount: 900 }), settled({ amount: 600 }), settled({ amount: 800 }), claimMessages.billOpen("NGP/26-27/1", 200)],
    ["a receipt against a bill cancelled meanwhile", settled({ amount: 300 }), settled({ amount: 0 }), settled({ active: false }), claimMessages.billCancelled("NGP/26-27/1")],
    ["a cancel of a bill with money received meanwhile", settled({ active: false }), settled({}), settled({ amount: 500 }), claimMessages.billHasMoney("NGP/26-27/1", 500)],
    ["a receipt's cancel on a bill that moved", settled({ amount: 100 }), settled({ amount: 400 }), settled({ amount: 700 }), claimMessages.changedMeanwhile("Bill NGP/26-27/1")],
    ["a receipt against an opening balance with less room now", held("openingSettled", PARTY, { amount: 900, limitAmount: 1000 }), held("openingSettled", PARTY, { amount: 600, limitAmount: 1000 }), held("openingSettled", PARTY, { amount: 800, limitAmount: 1000 }), claimMessages.openingOpen("SHAH & SONS", 200)],
    ["a receipt's cancel on an opening balance that moved", held("openingSettled", PARTY, { amount: 100, limitAmount: 1000 }), held("openingSettled", PARTY, { amount: 400, limitAmount: 1000 }), held("openingSettled", PARTY, { amount: 700, limitAmount: 1000 }), claimMessages.changedMeanwhile("The opening balance of SHAH & SONS")],
  ])("%s", (_case, sent, before, stored, expected) => {
    expect(clashMessage(sent, before, stored)).toBe(expected);
  });
});
