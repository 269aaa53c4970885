// The signed-in company's letterhead (name, address, GSTIN, phone, logo) for the printed note.
// It is kept in the cloud store, written by the company's administrator, and cached in local
// storage so that printing does not wait on the network.
import { StorageKeys, getCompanyId, getLocalItem, setLocalItem } from "../../session/session";
import { getCloudRecord } from "../../cloud/cloudStore";
import { isNonEmptyRecord, type DbRecord } from "../../db/record";

export const COMPANY_DETAIL = "APP_COMPANY_DETAIL";

/**
 * The company detail: the cached one when it has fields and belongs to the signed-in company;
 * otherwise the cloud document (a record without fields when there is none), which is cached.
 * An empty record is cached too, but a cache without fields is read again next time, so a
 * detail added later reaches the note. Raises when the cloud read fails or nobody is signed in.
 */
export async function getCompanyDetail(): Promise<DbRecord> {
  const companyId = getCompanyId();
  const cached = getLocalItem<unknown>(StorageKeys.APP_COMPANY_DETAIL);
  // A detail cached for another company (a session switched without signing out) must not
  // print another firm's name and GSTIN on this firm's note.
  const cachedForThisCompany =
    isNonEmptyRecord(cached) && (cached.id === undefined || cached.id === null || String(cached.id) === companyId);
  if (cachedForThisCompany) return cached;

  if (!companyId) throw new Error("nobody is signed in");
  const detail = await getCloudRecord(COMPANY_DETAIL, companyId);
  setLocalItem(StorageKeys.APP_COMPANY_DETAIL, detail);
  const stored = getLocalItem<unknown>(StorageKeys.APP_COMPANY_DETAIL);
  return isNonEmptyRecord(stored) ? stored : {};
}
