// The company's book settings, kept as key and value pairs in APP_PREFERENCE under the
// category "BOOKS": how GST on freight is charged, the company's GST state code, and the bank
// details printed on bills. The table carries no cloud stamp, so the settings are kept in each
// computer's company database.
import { insertRecord, updateRecords } from "../../../db/database";
import { SelectQueryBuilder } from "../../../db/queryBuilder";
import type { DbRecord } from "../../../db/record";

export const PREFERENCE_TABLE = "APP_PREFERENCE";
export const BOOKS_CATEGORY = "BOOKS";

/** "RCM": GST payable by the recipient (reverse charge); "FCM": charged on the bill (forward charge). */
export type GstMode = "RCM" | "FCM";

export type BookSettings = {
  gstMode: GstMode;
  /** Percent charged under forward charge, split in halves as CGST and SGST within the state. */
  gstRate: number;
  /** The company's two-digit GST state code; "" when not set (then taken from its GSTIN). */
  companyStateCode: string;
  bankName: string;
  bankAccountNo: string;
  bankIfsc: string;
  bankBranch: string;
};

export const defaultBookSettings: BookSettings = {
  gstMode: "RCM",
  gstRate: 12,
  companyStateCode: "",
  bankName: "",
  bankAccountNo: "",
  bankIfsc: "",
  bankBranch: "",
};

const textKeys = ["companyStateCode", "bankName", "bankAccountNo", "bankIfsc", "bankBranch"] as const;

const preferenceId = (key: string) => `${BOOKS_CATEGORY}_${key}`;

/** The stored settings, with the defaults for those not set. Raises when the database cannot be read. */
export async function loadBookSettings(): Promise<BookSettings> {
  const rows = await new SelectQueryBuilder()
    .from(PREFERENCE_TABLE)
    .where("category = ?", [BOOKS_CATEGORY])
    .getRows<DbRecord>();
  const settings: BookSettings = { ...defaultBookSettings };
  for (const row of rows) {
    const key = String(row.configKey ?? "");
    const text = row.configValue == null ? "" : String(row.configValue);
    if (key === "gstMode" && (text === "RCM" || text === "FCM")) settings.gstMode = text;
    else if (key === "gstRate") {
      const rate = Number(row.configNo);
      if (Number.isFinite(rate) && rate >= 0 && rate <= 28) settings.gstRate = rate;
    } else if ((textKeys as readonly string[]).includes(key)) settings[key as (typeof textKeys)[number]] = text;
  }
  return settings;
}

/** Stores every setting; false when one could not be written. */
export async function saveBookSettings(settings: BookSettings): Promise<boolean> {
  const rows: DbRecord[] = [
    { configKey: "gstMode", configValue: settings.gstMode, configNo: null },
    { configKey: "gstRate", configValue: String(settings.gstRate), configNo: settings.gstRate },
    ...textKeys.map((key) => ({ configKey: key, configValue: settings[key].trim(), configNo: null })),
  ];
  let ok = true;
  for (const row of rows) {
    const written = await upsertRecordWithoutStamp({ id: preferenceId(String(row.configKey)), category: BOOKS_CATEGORY, ...row });
    if (written === 0) ok = false;
  }
  return ok;
}

// APP_PREFERENCE has no `updateOn`, which the local upsert of the save rule adds; the row is
// written by id here: an update, or an insert when no row has the id.
async function upsertRecordWithoutStamp(record: DbRecord): Promise<number> {
  const { id, ...data } = record;
  const updated = await updateRecords(PREFERENCE_TABLE, data, { id });
  if (updated > 0) return updated;
  return insertRecord(PREFERENCE_TABLE, record);
}
