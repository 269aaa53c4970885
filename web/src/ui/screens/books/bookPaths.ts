// The books' page paths.
export const BILL_LIST_PATH = "/books/bill/list";
export const billPath = (id: string) => `/books/bill/${encodeURIComponent(id)}/save`;
export const RECEIPT_LIST_PATH = "/books/receipt/list";
export const receiptPath = (partyId: string) => `/books/receipt/${encodeURIComponent(partyId)}/save`;
export const PAYMENT_LIST_PATH = "/books/payment/list";
export const paymentPath = (partyId: string) => `/books/payment/${encodeURIComponent(partyId)}/save`;
export const statementPath = (ledgerId: string) => `/books/statement/${encodeURIComponent(ledgerId)}`;
export const OUTSTANDING_PATH = "/books/outstanding";
export const BOOK_SETTINGS_PATH = "/books/settings";
