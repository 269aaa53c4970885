// The reports' face: the statement, the outstanding list, the consignment report and the home page's figures.
// Reads only: nothing here reaches the cloud client, so the home page loads none of it with them.
export {
  emptyFigures,
  figuresReadAhead,
  forgetReadAhead,
  loadDashboardFigures,
  monthSpans,
  outstandingReadAhead,
  readHomePageAhead,
  type Comparison,
  type DashboardFigures,
  type KeyFigure,
  type RecentShipment,
} from "./dashboardData";
export { ageBuckets, getOutstanding, outstandingTotals, type PartyOutstanding } from "./outstandingData";
export {
  emptySummary,
  getConsignmentList,
  loadReportPage,
  loadReportSummary,
  rangeOfDays,
  reportCsv,
  getConsignmentExport,
  type ConsignmentExportRow,
  statusGroup,
  thisMonth,
  type ConsignmentRow,
  type ReportPageQuery,
  type ReportSort,
  type ReportSortColumn,
  type ReportSummary,
} from "./reportData";
export { balanceText, getStatement, type Statement } from "./statementData";
