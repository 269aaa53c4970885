import { afterEach, describe, expect, it, vi } from "vitest";
import { localStore } from "../platform/storage";
import {
  StorageKeys,
  clearSession,
  getCompanyId,
  getLocalItem,
  getSignedInUser,
  getUserId,
  setLocalItem,
} from "./session";
import { captureConsole } from "../testing/consoleCapture";

afterEach(() => {
  clearSession();
  vi.restoreAllMocks();
});

describe("signed-in session", () => {
  it.each<[string, string | null, boolean, string | undefined, string | undefined]>([
    ["nobody signed in", null, false, undefined, undefined],
    ["a full record", JSON.stringify({ id: "u1", companyId: "Ab-12" }), true, "Ab-12", "u1"],
    ["numeric ids", JSON.stringify({ id: 7, companyId: 42 }), true, "42", "7"],
    ["a record without ids", JSON.stringify({ fullName: "R" }), true, undefined, undefined],
    ["null ids", JSON.stringify({ id: null, companyId: null }), true, undefined, undefined],
    ["stored null", "null", false, undefined, undefined],
    ["a stored list", JSON.stringify([{ companyId: "A" }]), false, undefined, undefined],
    ["a damaged entry", "{not json", false, undefined, undefined],
  ])("%s", (_, stored, signedIn, companyId, userId) => {
    captureConsole();
    if (stored !== null) localStore().setItem(StorageKeys.SOFT_USER, stored);
    expect(getCompanyId()).toBe(companyId);
    expect(getUserId()).toBe(userId);
    expect(getSignedInUser() !== undefined).toBe(signedIn);
  });

  it("sees a change of the stored user at once", () => {
    setLocalItem(StorageKeys.SOFT_USER, { id: "u1", companyId: "A" });
    expect(getCompanyId()).toBe("A");
    setLocalItem(StorageKeys.SOFT_USER, { id: "u2", companyId: "B" });
    expect(getCompanyId()).toBe("B");
  });

  it("logs a damaged entry instead of failing", () => {
    const log = captureConsole().log;
    localStore().setItem(StorageKeys.APP_COMPANY, "{");
    expect(getLocalItem(StorageKeys.APP_COMPANY)).toBeUndefined();
    expect(JSON.stringify(log.mock.calls)).toContain(StorageKeys.APP_COMPANY);
  });

  it("sign-out removes the three session keys and nothing else", () => {
    for (const key of [StorageKeys.SOFT_USER, StorageKeys.APP_COMPANY, StorageKeys.APP_COMPANY_DETAIL]) {
      setLocalItem(key, { id: key });
    }
    setLocalItem("other", 1);
    clearSession();
    expect(getSignedInUser()).toBeUndefined();
    expect(getLocalItem(StorageKeys.APP_COMPANY)).toBeUndefined();
    expect(getLocalItem(StorageKeys.APP_COMPANY_DETAIL)).toBeUndefined();
    expect(getLocalItem("other")).toBe(1);
  });
});
