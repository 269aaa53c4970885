// Claims: how the rules that span several records are held by the cloud store, not by one
// computer's copy. Each PC checks a save against what it has pulled, but two PCs saving at
// once, or one that saved while offline, each see a book where the rule holds. So a record
// that must be the only one of its kind writes a small claim document (table APP_CLAIMS) in
// the same commit as itself, and the claim names the version of it the save was made from
// (`base`: its `updateOn`, or 0 when there must be none yet). The store refuses the whole commit
// when that version moved on, so of two saves made from the same version exactly one wins.
//
// The claims, by the id made from what they claim:
// - "BL" + LR id: the active bill an LR is on. A bill's save holds one per LR; its cancel
//   releases them (inactive), so the LR can be billed again. An LR's save that changes what
//   its bill is made of (freight, lines, parties, cancellation) writes the claim again as it
//   stands, released, so a bill made of the LR on another computer meanwhile refuses the save.
// - "TL" + LR id: the open trip carrying an LR, held while the trip is open, released when the
//   trip lets the LR go, completes or is cancelled.
// - "LN" + a hash of the LR number (letter case and spaces ignored): the LR carrying that
//   number. An LR's save holds its number and, when renumbered, releases the old one.
// - "BS" + bill id: the amount settled on a bill, never above the bill's total. Made with the
//   bill; a receipt settling the bill raises it, a receipt's cancel lowers it, and the bill's
//   cancel closes it (inactive), which it may only do at 0. A receipt on one PC and the bill's
//   cancel on another therefore cannot both win.
// - "BO" + ledger id: the amount settled on a party's opening balance, never above it, the
//   same way: two PCs receiving against one opening balance at once cannot settle it twice.
//   Its limit is the opening balance as the settling computer has it (a ledger's opening can
//   be corrected later, unlike a bill's total); it is never closed.
//
// A save decides each claim from the claim as it stands here (`ClaimPlan.step`); when the
// store refuses the commit, the claims are read from the store and decided again, so a save
// that lost goes on when the claim is still free for it (another receipt moved a bill's total
// but left room) and otherwise stops with a message naming the record that holds the claim.
// Records made before claims existed have none; a claim that is not there is free (its save
// creates it with base 0), and `existingClaims.ts` makes the missing ones once per company.
import { getCompanyId } from "../../session/session";
import { isVersionRefusal, readCloudCopies } from "../../cloud/cloudStore";
import { OUTBOX_DOCS } from "../../cloud/outbox";
import { prepareWrite, saveWrites, type CloudSaved, type SaveOutcome } from "../../cloud/saveRule";
import { SelectQueryBuilder } from "../../db/queryBuilder";
import type { DbRecord, SqlValue } from "../../db/record";
import { formatMoney } from "../common/indianFormat";
import { roundPaise } from "../common/money";
import { lrDateText } from "../common/values";

export const CLAIMS = "APP_CLAIMS";
const LR_TABLE = "LOGISTICS_CONSIGNMENTS";

export type ClaimKind = "billLr" | "tripLr" | "lrNo" | "billSettled" | "openingSettled";

/** The record holding a claim, with what names it to a clerk. */
export type Holder = { table: string; id: string; no: string; date: number };

export type Claim = {
  id: string;
  kind: ClaimKind;
  /** What is claimed, as a clerk names it: the LR number, the bill number. */
  claimed: string;
  holder: Holder;
  /** The settled amount of a bill, and the bill's total (0 for the other kinds). */
  amount: number;
  limitAmount: number;
  active: boolean;
};

/** The claim as it stands, and the version a write of it names (0: there is none). */
type Standing = { claim: Claim | undefined; base: number };

/** A save's refusal because of a claim: the message names the record holding it. */
export class ClaimRefusal extends Error {
  constructor(message: string) {
    super(message);
    this.name = "ClaimRefusal";
  }
}

export function isClaimRefusal(error: unknown): error is ClaimRefusal {
  return error instanceof Error && error.name === "ClaimRefusal";
}

// ---- ids -------------------------------------------------------------------------------------

export const billLrClaimId = (lrId: string) => `BL${lrId}`;
export const tripLrClaimId = (lrId: string) => `TL${lrId}`;
export const billSettledClaimId = (billId: string) => `BS${billId}`;
export const openingSettledClaimId = (ledgerId: string) => `BO${ledgerId}`;

/** An LR number as its claim compares it: capitals, without any space. */
export function normalisedNumber(number: string): string {
  return number.toUpperCase().replace(/\s+/g, "");
}

const ID_ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const NUMBER_HASH_LENGTH = 38;

/** The claim id of an LR number: "LN" and 38 letters and digits of the SHA-256 of the normalised number. */
export async function lrNumberClaimId(number: string): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(normalisedNumber(number))));
  let value = 0n;
  for (const byte of digest) value = (value << 8n) | BigInt(byte);
  let text = "";
  while (text.length < NUMBER_HASH_LENGTH) {
    text += ID_ALPHABET[Number(value % 62n)];
    value /= 62n;
  }
  return `LN${text}`;
}

// ---- records ---------------------------------------------------------------------------------

const text = (value: SqlValue | undefined) => (value === undefined || value === null ? "" : String(value));
const number = (value: SqlValue | undefined) => {
  const parsed = Number(value ?? 0);
  return Number.isFinite(parsed) ? parsed : 0;
};
const KINDS: readonly ClaimKind[] = ["billLr", "tripLr", "lrNo", "billSettled", "openingSettled"];

/** The claim a row or document holds; undefined for none (an empty record). */
export function claimOf(record: DbRecord | undefined): Claim | undefined {
  if (!record || record.id === undefined || record.id === null) return undefined;
  const kind = KINDS.find((known) => known === record.kind);
  if (!kind) return undefined;
  return {
    id: text(record.id),
    kind,
    claimed: text(record.claimed),
    holder: { table: text(record.holderTable), id: text(record.holderId), no: text(record.holderNo), date: number(record.holderDate) },
    amount: roundPaise(number(record.amount)),
    limitAmount: roundPaise(number(record.limitAmount)),
    active: record.isActive !== "N",
  };
}

/** The claim as its row and document hold it. */
export function claimRecord(claim: Claim, companyId: string): DbRecord {
  return {
    id: claim.id,
    kind: claim.kind,
    claimed: claim.claimed,
    holderTable: claim.holder.table,
    holderId: claim.holder.id,
    holderNo: claim.holder.no,
    holderDate: claim.holder.date,
    amount: claim.amount,
    limitAmount: claim.limitAmount,
    cid: companyId,
    createOn: Date.now(),
    createBy: "",
    isActive: claim.active ? "Y" : "N",
  };
}

// ---- the messages ------------------------------------------------------------------------------

const rupees = (amount: number) => `₹${formatMoney(amount, 2)}`;

export const claimMessages = {
  lrOnBill: (lrNo: string, billNo: string) => `LR ${lrNo} is already on bill ${billNo}.`,
  lrOnTrip: (lrNo: string, tripNo: string) => `LR ${lrNo} is already on trip ${tripNo}.`,
  /** An LR on a bill keeps what the bill was made of: `what` is "freight", "item lines", … */
  lrBilled: (lrNo: string, billNo: string, what: string) =>
    what === "cancel"
      ? `LR ${lrNo} is on bill ${billNo} and cannot be cancelled. Cancel the bill first (a credit note is made where its period is locked).`
      : `LR ${lrNo} is on bill ${billNo}: its ${what} cannot be changed. Cancel the bill first (a credit note is made where its period is locked).`,
  lrNumber: (lrNo: string, holder: Holder) =>
    holder.date ? `LR number ${lrNo} is already used (LR of ${lrDateText(holder.date)}).` : `LR number ${lrNo} is already used by another LR.`,
  billOpen: (billNo: string, open: number) => `Bill ${billNo} has only ${rupees(Math.max(0, open))} open now.`,
  openingOpen: (partyName: string, open: number) => `The opening balance of ${partyName} has only ${rupees(Math.max(0, open))} open now.`,
  billCancelled: (billNo: string) => `Bill ${billNo} has been cancelled; nothing can be received against it.`,
  billHasMoney: (billNo: string, amount: number) =>
    `${rupees(amount)} has been received against bill ${billNo}. Cancel those receipts first, then the bill.`,
  changedMeanwhile: (what: string) => `${what} was changed on another computer meanwhile. Discard this change and make it again.`,
  busy: "The records of this save kept changing on other computers. Try again.",
};

/** The message of a claim another record holds, by its kind. */
function heldMessage(kind: ClaimKind, claimed: string, holder: Holder): string {
  if (kind === "billLr") return claimMessages.lrOnBill(claimed, holder.no);
  if (kind === "tripLr") return claimMessages.lrOnTrip(claimed, holder.no);
  return claimMessages.lrNumber(claimed, holder);
}

// ---- what a save does with a claim ---------------------------------------------------------------

export type ClaimStep = { write: Claim } | { refuse: string } | { skip: true };

/** What a save does with one claim, decided from the claim as it stands (undefined: none yet). */
export type ClaimPlan = { id: string; step(current: Claim | undefined): ClaimStep };

const SKIP: ClaimStep = { skip: true };
const sameHolder = (a: Holder, b: Holder) => a.id === b.id && a.table === b.table;

/** `holder` takes the claim: free when there is none, it is released or `holder` has it already. */
function holdPlan(kind: ClaimKind, id: string, claimed: string, holder: Holder): ClaimPlan {
  return {
    id,
    step(current) {
      if (current?.active && !sameHolder(current.holder, holder)) return { refuse: heldMessage(kind, claimed, current.holder) };
      if (current?.active && current.claimed === claimed && current.holder.no === holder.no && current.holder.date === holder.date) return SKIP;
      return { write: { id, kind, claimed, holder, amount: 0, limitAmount: 0, active: true } };
    },
  };
}

/**
 * `holder` lets the claim go. A claim another record holds, or one already released, stays as
 * it is; one that is not there is written released, so a claim this computer has not pulled
 * yet is found by the store and released by the retry.
 */
function releasePlan(kind: ClaimKind, id: string, claimed: string, holder: Holder): ClaimPlan {
  return {
    id,
    step(current) {
      if (current && (!current.active || !sameHolder(current.holder, holder))) return SKIP;
      return { write: { id, kind, claimed, holder, amount: 0, limitAmount: 0, active: false } };
    },
  };
}

export type LrRef = { id: string; lrNo: string };

export const lrOnBill = (lr: LrRef, bill: Holder) => holdPlan("billLr", billLrClaimId(lr.id), lr.lrNo, bill);
export const lrOffBill = (lr: LrRef, bill: Holder) => releasePlan("billLr", billLrClaimId(lr.id), lr.lrNo, bill);
/**
 * The LR's save changes what a bill would be made of (`what`, for the message): the LR must be
 * on no active bill. The claim is written again as it stands, released, on the version this
 * computer knows, so the store refuses the save when a bill took the LR meanwhile elsewhere.
 */
export function lrKeptOffBill(lr: LrRef, lrHolder: Holder, what: string): ClaimPlan {
  const id = billLrClaimId(lr.id);
  return {
    id,
    step(current) {
      if (current?.active) return { refuse: claimMessages.lrBilled(lr.lrNo, current.holder.no, what) };
      return { write: { id, kind: "billLr", claimed: lr.lrNo, holder: lrHolder, amount: 0, limitAmount: 0, active: false } };
    },
  };
}

export const lrOnTrip = (lr: LrRef, trip: Holder) => holdPlan("tripLr", tripLrClaimId(lr.id), lr.lrNo, trip);
export const lrOffTrip = (lr: LrRef, trip: Holder) => releasePlan("tripLr", tripLrClaimId(lr.id), lr.lrNo, trip);

/** The LR `lr` carries the number `lrNo` (as typed). */
export async function lrNumberHeld(lrNo: string, lr: Holder): Promise<ClaimPlan> {
  return holdPlan("lrNo", await lrNumberClaimId(lrNo), lrNo.trim(), lr);
}

/** The LR `lr` no longer carries the number `lrNo`. */
export async function lrNumberReleased(lrNo: string, lr: Holder): Promise<ClaimPlan> {
  return releasePlan("lrNo", await lrNumberClaimId(lrNo), lrNo.trim(), lr);
}

function settledClaim(bill: Holder, limitAmount: number, amount: number, active: boolean): Claim {
  return { id: billSettledClaimId(bill.id), kind: "billSettled", claimed: bill.no, holder: bill, amount: roundPaise(amount), limitAmount: roundPaise(limitAmount), active };
}

/** A new bill: nothing settled on it yet. */
export function billOpened(bill: Holder, total: number): ClaimPlan {
  return { id: billSettledClaimId(bill.id), step: () => ({ write: settledClaim(bill, total, 0, true) }) };
}

/**
 * A receipt settles `part` on the bill of `total`. `settledHere` is what this computer counts
 * as settled on it already, taken when the bill has no claim yet (a bill of before claims).
 */
export function billSettling(bill: Holder, total: number, part: number, settledHere: number): ClaimPlan {
  return {
    id: billSettledClaimId(bill.id),
    step(current) {
      if (current && !current.active) return { refuse: claimMessages.billCancelled(bill.no) };
      const limit = current?.limitAmount || total;
      const before = current ? current.amount : settledHere;
      const after = roundPaise(before + part);
      if (after > limit) return { refuse: claimMessages.billOpen(bill.no, roundPaise(limit - before)) };
      return { write: settledClaim(bill, limit, after, true) };
    },
  };
}

/** A receipt's cancel takes `part` off the bill; `settledHereAfter` is this computer's count without it. */
export function billUnsettling(bill: Holder, total: number, part: number, settledHereAfter: number): ClaimPlan {
  return {
    id: billSettledClaimId(bill.id),
    step(current) {
      if (current && !current.active) return SKIP;
      const after = current ? Math.max(0, roundPaise(current.amount - part)) : Math.max(0, settledHereAfter);
      return { write: settledClaim(bill, current?.limitAmount || total, after, true) };
    },
  };
}

/** The bill's cancel: allowed only with nothing settled on it. */
export function billClosed(bill: Holder, total: number): ClaimPlan {
  return {
    id: billSettledClaimId(bill.id),
    step(current) {
      if (current && !current.active) return SKIP;
      if (current && current.amount > 0) return { refuse: claimMessages.billHasMoney(bill.no, current.amount) };
      return { write: settledClaim(bill, current?.limitAmount || total, 0, false) };
    },
  };
}

function openingClaim(party: Holder, limitAmount: number, amount: number): Claim {
  return {
    id: openingSettledClaimId(party.id),
    kind: "openingSettled",
    claimed: "Opening Balance",
    holder: party,
    amount: roundPaise(amount),
    limitAmount: roundPaise(limitAmount),
    active: true,
  };
}

/**
 * A receipt settles `part` on the opening balance `opening` of the party (`party.no`: its
 * name). `settledHere` is what this computer counts as settled on it already, taken when there
 * is no claim yet.
 */
export function openingSettling(party: Holder, opening: number, part: number, settledHere: number): ClaimPlan {
  return {
    id: openingSettledClaimId(party.id),
    step(current) {
      const before = current ? current.amount : settledHere;
      const after = roundPaise(before + part);
      if (after > roundPaise(opening)) return { refuse: claimMessages.openingOpen(party.no, roundPaise(opening - before)) };
      return { write: openingClaim(party, opening, after) };
    },
  };
}

/** A receipt's cancel takes `part` off the opening balance; `settledHereAfter` is this computer's count without it. */
export function openingUnsettling(party: Holder, opening: number, part: number, settledHereAfter: number): ClaimPlan {
  return {
    id: openingSettledClaimId(party.id),
    step(current) {
      const after = current ? Math.max(0, roundPaise(current.amount - part)) : Math.max(0, settledHereAfter);
      return { write: openingClaim(party, current?.limitAmount || opening, after) };
    },
  };
}

// ---- where the claims stand ------------------------------------------------------------------------

/** The claims as the store holds them now, in one read. Raises when the store cannot be read. */
async function storedStandings(ids: readonly string[]): Promise<Standing[]> {
  const copies = await readCloudCopies(ids.map((id) => ({ table: CLAIMS, id })));
  return copies.map((copy) => {
    const claim = claimOf(copy?.record);
    return { claim, base: claim && copy ? copy.version : 0 };
  });
}

/**
 * The claim as this computer knows it and the version a write of it is made from, as the save
 * rule works it out for any record (`prepareWrite`): the version pulled or confirmed last, or
 * the one a waiting change of it was made from (a new save folds into that change); 0 when
 * there is none here. When this computer holds the claim but not its version, the store's
 * copy is read; when that cannot be read either, the save names 0, so the store refuses it
 * rather than let it pass unchecked.
 */
async function localStanding(id: string): Promise<Standing> {
  const row = await new SelectQueryBuilder().from(CLAIMS).where("id = ?", [id]).getRow<DbRecord>();
  const { base } = await prepareWrite(CLAIMS, { id });
  if (base !== undefined) return { claim: claimOf(row), base };
  try {
    return (await storedStandings([id]))[0]!;
  } catch {
    return { claim: claimOf(row), base: 0 };
  }
}

/** How often a save decides its claims again after the store refused them. */
const MAX_TRIES = 5;

/**
 * Saves `writes` with their claims in one commit (`saveWrites`: online, or waiting on this
 * computer when the store cannot be reached). Each claim is written whole, on the version it
 * was decided from, and the cloud client never merges it (see cloud/merge.ts): a version that
 * moved on refuses the commit. Raises a ClaimRefusal naming the holder when a claim is not free
 * for the save, here or in the store; other failures as `saveWrites` does.
 */
export async function saveClaimed(writes: readonly CloudSaved[], plans: readonly ClaimPlan[]): Promise<SaveOutcome> {
  const companyId = getCompanyId() ?? "";
  const standing = new Map<string, Standing>();
  for (const plan of plans) standing.set(plan.id, await localStanding(plan.id));
  for (let tries = 1; ; tries += 1) {
    const claimWrites: CloudSaved[] = [];
    for (const plan of plans) {
      const { claim, base } = standing.get(plan.id)!;
      const step = plan.step(claim);
      if ("refuse" in step) throw new ClaimRefusal(step.refuse);
      if ("skip" in step) continue;
      const prepared = await prepareWrite(CLAIMS, claimRecord(step.write, companyId));
      claimWrites.push({ ...prepared, record: { ...prepared.record, updateOn: base }, base, fields: undefined });
    }
    try {
      return await saveWrites([...writes, ...claimWrites]);
    } catch (error) {
      if (plans.length === 0 || !isVersionRefusal(error)) throw error;
      const stored = await storedStandings(plans.map((plan) => plan.id));
      // Refused for another document than a claim: every claim stands as the save took it.
      if (plans.every((plan, index) => stored[index]!.base === standing.get(plan.id)!.base)) throw error;
      if (tries >= MAX_TRIES) throw new ClaimRefusal(claimMessages.busy);
      for (const [index, plan] of plans.entries()) standing.set(plan.id, stored[index]!);
    }
  }
}

// ---- a waiting change the store refused ------------------------------------------------------------

const parsedRecord = (value: SqlValue | undefined): DbRecord | undefined => {
  if (value === null || value === undefined) return undefined;
  try {
    return JSON.parse(String(value)) as DbRecord;
  } catch {
    return undefined;
  }
};

/** Why the store refused the claim `sent`, which was made from `before`, now that it holds `stored`. */
export function clashMessage(sent: Claim, before: Claim | undefined, stored: Claim | undefined): string | undefined {
  if (sent.kind === "openingSettled") {
    if (!stored) return undefined;
    const partyName = sent.holder.no;
    if (!before || sent.amount > before.amount) return claimMessages.openingOpen(partyName, roundPaise((sent.limitAmount || stored.limitAmount) - stored.amount));
    return claimMessages.changedMeanwhile(`The opening balance of ${partyName}`);
  }
  if (sent.kind !== "billSettled") {
    // An LR's change, made while this computer knew of no bill on it, that a bill took meanwhile.
    if (sent.kind === "billLr" && !sent.active && sent.holder.table === LR_TABLE) {
      if (stored?.active && stored.holder.table !== LR_TABLE) return claimMessages.lrBilled(sent.claimed, stored.holder.no, "freight, lines and parties");
      // No bill holds it, but another computer changed what a bill is made of meanwhile.
      if (stored) return claimMessages.changedMeanwhile(`LR ${sent.claimed}`);
    }
    if (sent.active && stored?.active && !sameHolder(stored.holder, sent.holder)) return heldMessage(sent.kind, sent.claimed, stored.holder);
    return undefined;
  }
  const billNo = sent.holder.no;
  if (!stored) return undefined;
  if (!sent.active) return stored.active && stored.amount > 0 ? claimMessages.billHasMoney(billNo, stored.amount) : undefined;
  if (!stored.active) return claimMessages.billCancelled(billNo);
  // A receipt raised the amount: the bill's room is what the store leaves it now.
  if (!before || sent.amount > before.amount) return claimMessages.billOpen(billNo, roundPaise((stored.limitAmount || sent.limitAmount) - stored.amount));
  return claimMessages.changedMeanwhile(`Bill ${billNo}`);
}

/**
 * The message of a waiting change the store refused because of a claim, naming the record
 * holding it; undefined when the change holds no clashing claim or the store cannot be read.
 */
export async function refusedChangeMessage(changeId: number): Promise<string | undefined> {
  const documents = await new SelectQueryBuilder()
    .from(OUTBOX_DOCS)
    .where("changeId = ? AND tableName = ?", [changeId, CLAIMS])
    .orderBy("rowid")
    .getRows<DbRecord>();
  for (const waiting of documents) {
    const sent = claimOf(parsedRecord(waiting.record));
    if (!sent) continue;
    let stored: Claim | undefined;
    try {
      stored = (await storedStandings([sent.id]))[0]!.claim;
    } catch {
      return undefined;
    }
    const message = clashMessage(sent, claimOf(parsedRecord(waiting.baseRecord)), stored);
    if (message) return message;
  }
  return undefined;
}
