// The claims' face: what the pages call about the claims that hold the book's rules across
// computers: why the store refused a waiting change, and making the claims of older records.
export { ClaimRefusal, isClaimRefusal, refusedChangeMessage } from "./claimData";
export { makeMissingClaims, makeMissingClaimsQuietly, type ClaimsOutcome } from "./existingClaims";
