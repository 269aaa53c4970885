// The postings' face: the ledger postings a page's save of an LR carries with it.
export { lrPostingWrites } from "./lrPostings";
