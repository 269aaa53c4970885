// The consignments' face: what the pages read and save of LRs and their lines, their numbering,
// statuses, totals and dates.
export {
  LR_CANCELLED,
  LR_DELIVERED,
  TRIP_CANCELLED,
  TRIP_COMPLETED,
  TRIP_IN_TRANSIT,
  TRIP_PLANNED,
  isClosedLr,
  isOpenTrip,
  lrStatusOf,
} from "./consignmentStatus";
export { LR_SERIES, TRIP_SERIES, getNumberPrefix, lrNumberProblem, proposeNumber, setNumberPrefix, tripNumberProblem } from "./numberSeries";
export {
  CONSIGNMENTS,
  changeLine,
  formatAmount,
  formatCount,
  getConsignmentById,
  itemsTotal,
  lrDateFromInput,
  lrDateInputValue,
  lrDateText,
  newConsignment,
  newItemLine,
  packagingTypes,
  parseAmount,
  paymentModes,
  saveConsignment,
  saveLr,
  saveLrState,
  shipmentProblem,
  todayAsLrDate,
  withConsignmentId,
  withTotals,
} from "./shipmentData";
export { stateFields, withStoredState } from "./storedState";
export { lrsWithStaleTotals, settleLrTotals } from "./lrTotals";
export { BILL_LOCKED_FIELDS, billHoldingLr, type HoldingBill } from "./billLock";
export { LR_MOST_DAYS_AHEAD, lrChecks } from "./lrChecks";
