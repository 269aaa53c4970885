// The ledgers' face: what the pages read, check and save of ledgers (parties, cash, bank, tax).
export {
  LEDGER_TABLE,
  countLedgers,
  currentBalance,
  formatBalance,
  getLedgerBalance,
  getLedgerById,
  ledgerNameProblem,
  loadLedgerPage,
  loadLedgerRows,
  searchLedgers,
  type LedgerPageQuery,
  type LedgerSort,
  type LedgerSortColumn,
} from "./ledgerData";
export { gstinStateProblem, isValidGstin, isValidIfsc, ledgerNameKey, normaliseLedgerName, stateForCode, taxIdErrors } from "./ledgerRules";
export { ledgerFromStored, ledgerTemplate, saveLedger } from "./saveLedger";
export { LEDGER_REFERENCES, shareDefaultLedgers, shareDefaultLedgersQuietly, type SharingOutcome } from "./sharedLedgers";
