// The company's book settings, kept as key and value pairs in APP_PREFERENCE under the
// category "BOOKS": how GST on freight is charged, the company's GST state code, the bank
// details printed on bills, and the day the books are locked up to. They are the company's, not one computer's: saved by the save rule
// as documents APP_PREFERENCE/BOOKS_<key> and brought to the other computers by the pull.
// Whatever belongs to one computer only (its LR and bill number prefix) is kept in that
// computer's local storage, never in this table.
import { prepareWrite, saveWrites, type CloudSaved, type DocumentClash } from "../../cloud/saveRule";
import { SelectQueryBuilder } from "../../db/queryBuilder";
import type { DbRecord } from "../../db/record";
import { getCompanyDetail } from "../company/companyDetail";
import { lrDateText, todayAsLrDate } from "../common/values";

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
  /**
   * The books are locked up to this day (a stored day, both ends included); 0 when they are
   * not locked. A bill dated within is not undone any more: its cancellation makes a credit note.
   */
  booksLockedUpTo: number;
};

export const defaultBookSettings: BookSettings = {
  gstMode: "RCM",
  gstRate: 12,
  companyStateCode: "",
  bankName: "",
  bankAccountNo: "",
  bankIfsc: "",
  bankBranch: "",
  booksLockedUpTo: 0,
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
    } else if (key === "booksLockedUpTo") {
      const day = Number(row.configNo ?? 0);
      settings.booksLockedUpTo = Number.isFinite(day) && day > 0 ? day : 0;
    } else if ((textKeys as readonly string[]).includes(key)) settings[key as (typeof textKeys)[number]] = text;
  }
  return settings;
}

/**
 * The settings as rows of APP_PREFERENCE: one per key, under the same id ("BOOKS_<key>") on
 * every computer, so all of them edit the same cloud documents.
 */
function settingRows(settings: BookSettings): DbRecord[] {
  const rows: DbRecord[] = [
    { configKey: "gstMode", configValue: settings.gstMode, configNo: null },
    { configKey: "gstRate", configValue: String(settings.gstRate), configNo: settings.gstRate },
    ...textKeys.map((key) => ({ configKey: key, configValue: settings[key].trim(), configNo: null })),
    {
      configKey: "booksLockedUpTo",
      configValue: settings.booksLockedUpTo > 0 ? lrDateText(settings.booksLockedUpTo) : "",
      configNo: settings.booksLockedUpTo > 0 ? settings.booksLockedUpTo : null,
    },
  ];
  return rows.map((row) => ({ id: preferenceId(String(row.configKey)), category: BOOKS_CATEGORY, ...row }));
}

/**
 * Saves the settings by the save rule, in one commit (or as one waiting change while the store
 * cannot be reached); `queued` tells which, `conflict` names the settings another computer
 * changed too meanwhile (the change then waits for the user's choice). Only the settings that
 * differ from `loaded` (the settings as the page loaded them; without it, as stored here) are
 * written, and those never stored yet. Raises when the store refuses the save or it cannot be
 * kept; then nothing was written. The books are never locked beyond today (`today`, a stored
 * day): a bill could then be neither cancelled nor undone by a credit note.
 */
export async function saveBookSettings(
  settings: BookSettings,
  loaded?: BookSettings,
  today: number = todayAsLrDate(),
): Promise<{ queued: boolean; conflict?: DocumentClash[] }> {
  if (settings.booksLockedUpTo > today && settings.booksLockedUpTo !== loaded?.booksLockedUpTo) {
    throw new Error(`The books can be locked up to today (${lrDateText(today)}) at the most.`);
  }
  const rows = settingRows(settings);
  const loadedRows = loaded === undefined ? [] : settingRows(loaded);
  const writes: CloudSaved[] = [];
  for (const [index, row] of rows.entries()) writes.push(await prepareWrite(PREFERENCE_TABLE, row, loadedRows[index]));
  const { queued, conflict } = await saveWrites(writes);
  return conflict ? { queued, conflict } : { queued };
}

/** Whether the day `date` lies within the locked books (on or before the lock day). */
export function isInLockedBooks(date: number, settings: Pick<BookSettings, "booksLockedUpTo">): boolean {
  return settings.booksLockedUpTo > 0 && date <= settings.booksLockedUpTo;
}

/** The company's GST state code: the setting, else the first two digits of its GSTIN. */
export async function companyStateCode(settings: BookSettings): Promise<string> {
  if (/^\d{2}$/.test(settings.companyStateCode)) return settings.companyStateCode;
  try {
    const gstin = String((await getCompanyDetail()).gstin ?? "");
    return /^\d{2}/.test(gstin) ? gstin.slice(0, 2) : "";
  } catch {
    return "";
  }
}

/**
 * The settings a bill is made with, read at the moment it is made: a setting that another
 * computer changed and the pull brought in applies to the next bill at once.
 */
export async function currentBillSettings(): Promise<{ settings: BookSettings; companyStateCode: string }> {
  const settings = await loadBookSettings();
  return { settings, companyStateCode: await companyStateCode(settings) };
}
