// The book's table names and the SQL text the book's pages share to read them. Names and text
// only: the modules that save (and so reach the cloud client) take them from here as the pages
// that only read do, so a page that only reads (the home page's receivables, the outstanding
// list) loads no cloud code with its own.

export const BILLS = "INV_VOUCHER_MASTER";
/** A bill's lines: one per LR billed (the line's `itemId` is the LR's id). */
export const BILL_LINES = "INV_VOUCHER_ITEM";
export const CONSIGNMENTS = "LOGISTICS_CONSIGNMENTS";
/** Voucher group of sales: a freight bill is the transporter's sale, listed by the sales register. */
export const SALES_GROUP = 1;
export const AC_VOUCHERS = "APP_AC_VOUCHER";
/** Ledger entries: one document per amount a voucher debits or credits to a ledger. */
export const ENTRIES = "APP_LEDGER_ACCOUNT";
export const LEDGERS = "APP_LEDGER_MASTER";
export const RECEIPT_TYPE = 123;

/**
 * SQL: the ledger that pays the LR `lc`: the billing party when the LR names one, else the
 * consignor of a "Paid" LR (paid at booking) and the consignee of a "To Pay" LR (paid at delivery).
 */
export const LR_PAYER =
  "COALESCE(NULLIF(lc.billingPartyId, ''), CASE lc.paymentMode WHEN 'Paid' THEN lc.consignorId ELSE lc.consigneeId END)";
