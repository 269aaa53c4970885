// The trips' face: what the pages read and save of trips, their LRs and expenses, and the printed
// LR's trip, vehicle, driver and party details.
export { copyShowsFreight, loadNoteDetails, noNoteDetails, noteCopies } from "./noteDetails";
export type { NoteCopy, NoteDetails, PartyDetail } from "./noteDetails";
export {
  getAssignableLrs,
  getTripById,
  getTripList,
  getTripLrs,
  lrFreight,
  newTrip,
  saveTrip,
  tripExpenses,
  tripProblem,
  tripResult,
  tripSaveNotice,
} from "./tripData";
export { tripChecks } from "./tripChecks";
export type { TripRow } from "./tripData";
