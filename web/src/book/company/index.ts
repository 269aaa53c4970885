// The company's face: its details for print and the state of its backups.
export { dateTimeText, describeBackup } from "./backupStatus";
export { getCompanyDetail } from "./companyDetail";
export { companyAddressLines, companyPan, joinedParts, jurisdictionClause, panOfGstin, partyPan } from "./letterhead";
