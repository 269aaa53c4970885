// The money's face: what the pages read and save of receipts and payments and how they settle bills.
export { allocateOldestFirst, cancelMoney, getMoneyList, moneyModes, saveMoney } from "./moneyData";
export type { MoneyKind, MoneyMode, MoneyRow, OpenItem } from "./moneyData";
export { PAYMENTS } from "./paymentData";
export { RECEIPTS, getReceiptItems } from "./receiptData";
