// Payments: the list of money paid to suppliers (newest first, cancelled ones marked) and the
// entry of a payment against what the supplier is owed; the pages themselves are shared with
// receipts (MoneyPages.tsx).
import { MoneyForm, MoneyList, type MoneyPageSetup } from "./MoneyPages";
import { PAYMENT_LIST_PATH, paymentPath } from "./bookPaths";
import { PAYMENTS } from "../../../book/money";

const paymentPages: MoneyPageSetup = {
  kind: PAYMENTS,
  tag: "payment",
  listPage: "PaymentList",
  formPage: "PaymentForm",
  listPath: PAYMENT_LIST_PATH,
  formPath: paymentPath,
  listTitle: "Payments",
  listSubtitle: "Money paid to suppliers",
  numberColumn: "Payment No",
  accountColumn: "From",
  formTitle: "New Payment",
  formSubtitle: "Money paid to a supplier",
  partyLabel: "Paid To (Supplier)",
  partyPlaceholder: "Search supplier...",
  accountLabel: "From (Cash / Bank / UPI Ledger)",
  itemsTitle: "Owed to the supplier",
  reopened: "What it settled is owed again.",
};

export function PaymentList() {
  return <MoneyList setup={paymentPages} />;
}

export function PaymentForm() {
  return <MoneyForm setup={paymentPages} />;
}
