// Billing's face: what the pages read and save of freight bills, their tax and the book's settings.
export {
  BILL_CREDITED,
  CREDIT_NOTE_GROUP,
  TRANSPORT_SAC,
  billTax,
  cancelBill,
  creditDays,
  dueDateFor,
  financialYearStart,
  getBill,
  getBillList,
  getBillableLrs,
  partyStateCode,
  saveBill,
} from "./billData";
export type { BillLine, BillRow, BillableLr, CancelledBill, StoredBill } from "./billData";
export { BILL_NUMBER_MOST, REVERSE_CHARGE_RATE, billNumberProblem, reverseChargeTax } from "./billRules";
export { currentBillSettings, defaultBookSettings, isInLockedBooks, loadBookSettings, saveBookSettings } from "./bookSettings";
export type { BookSettings, GstMode } from "./bookSettings";
