// Receipts: the list of money received (newest first, cancelled ones marked) and the entry of
// a receipt against the party's open bills and "Paid" / "To Pay" LRs; the pages themselves are
// shared with payments (MoneyPages.tsx).
import { MoneyForm, MoneyList, type MoneyPageSetup } from "./MoneyPages";
import { RECEIPT_LIST_PATH, receiptPath } from "./bookPaths";
import { RECEIPTS } from "../../../book/money";

const receiptPages: MoneyPageSetup = {
  kind: RECEIPTS,
  tag: "receipt",
  listPage: "ReceiptList",
  formPage: "ReceiptForm",
  listPath: RECEIPT_LIST_PATH,
  formPath: receiptPath,
  listTitle: "Receipts",
  listSubtitle: "Money received from parties",
  numberColumn: "Receipt No",
  accountColumn: "Into",
  formTitle: "New Receipt",
  formSubtitle: "Money received from a party",
  partyLabel: "Received From",
  partyPlaceholder: "Search party...",
  accountLabel: "Into (Cash / Bank / UPI Ledger)",
  itemsTitle: "Open bills and LRs",
  reopened: "The bills and LRs it settled become open again.",
};

export function ReceiptList() {
  return <MoneyList setup={receiptPages} />;
}

export function ReceiptForm() {
  return <MoneyForm setup={receiptPages} />;
}
