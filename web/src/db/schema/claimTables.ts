// Claims: small documents that rules spanning several records lean on. A record that must be the
// only one of its kind (the one active bill an LR is on, the one LR with a number, the one open
// trip carrying an LR) writes a claim document under an id made from what it claims, in the
// same commit as itself and with a precondition on the claim's version; a bill's settled amount
// is one claim document per bill. The cloud store then decides at commit time which of two
// computers wins, whatever either had pulled.
import type { ColumnDefinition } from "./columns";

export const claimTables = {
  APP_CLAIMS: {
    id: "TEXT PRIMARY KEY NOT NULL",
    /** "billLr", "tripLr", "lrNo" or "billSettled". */
    kind: "TEXT NOT NULL",
    /** What is claimed, as a clerk names it: the LR number, the bill number. */
    claimed: "TEXT",
    holderTable: "TEXT",
    holderId: "TEXT",
    /** The holder's number and date, so another computer can name it without having it. */
    holderNo: "TEXT",
    holderDate: "INTEGER",
    /** A bill's settled amount and the bill's total, which the amount never passes. */
    amount: "REAL",
    limitAmount: "REAL",
    cid: "TEXT",
    updateOn: "INTEGER",
    createOn: "INTEGER",
    createBy: "TEXT",
    isActive: "TEXT DEFAULT 'Y'",
  },
} as const satisfies { readonly [table: string]: ColumnDefinition };
