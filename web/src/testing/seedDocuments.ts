// Tests and benchmarks: fills the cloud store the way other computers' saves would have.
import { doc, writeBatch } from "firebase/firestore/lite";
import type { DbRecord } from "../db/record";
import { cloudRequest, requireCompanyDocument } from "../cloud/cloudStore";

/**
 * Writes documents (each record less its `id`) straight into the signed-in company's cloud
 * collection, as other computers' saves would have, a few hundred per commit.
 */
export async function cloudDocuments(table: string, documents: readonly DbRecord[]): Promise<void> {
  const company = requireCompanyDocument();
  for (let at = 0; at < documents.length; at += 250) {
    const batch = writeBatch(company.firestore);
    for (const { id, ...fields } of documents.slice(at, at + 250)) {
      batch.set(doc(company, table, String(id)), fields);
    }
    await cloudRequest(() => batch.commit());
  }
}
