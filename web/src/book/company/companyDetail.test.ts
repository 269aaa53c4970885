// The note's letterhead: read from the real haulvane-server's document store, where its admin
// command writes it, and cached in local storage.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { StorageKeys, clearSession, getLocalItem, setLocalItem } from "../../session/session";
import { initCloudClient } from "../../cloud/cloudStore";
import { testCloudClient } from "../../testing/testCloudSession";
import { signIn } from "../../testing/bridgeFixture";
import { startTestServer, type TestServer } from "../../testing/serverFixture";
import { getCompanyDetail } from "./companyDetail";

let server: TestServer;

beforeAll(async () => {
  server = await startTestServer();
  initCloudClient(testCloudClient(server));
  const added = await server.admin([
    "add-company",
    ...["--id", "detailco", "--name", "Sharma Roadways"],
    ...["--address1", "12 Transport Nagar", "--address2", "Near Octroi Naka"],
    ...["--city", "Nagpur", "--state", "Maharashtra", "--pincode", "440001"],
    ...["--gstin", "27ABCDE1234F1Z5", "--phone", "9822012345"],
  ]);
  expect(added.code, added.stderr).toBe(0);
});

afterAll(async () => {
  await server?.stop();
});

afterEach(() => {
  vi.restoreAllMocks();
  clearSession();
});

/** Counts the document store requests made while `run` runs. */
async function cloudRequests<T>(run: () => Promise<T>): Promise<{ result: T; requests: number }> {
  const fetchSpy = vi.spyOn(globalThis, "fetch");
  try {
    const result = await run();
    return { result, requests: fetchSpy.mock.calls.length };
  } finally {
    fetchSpy.mockRestore();
  }
}

describe("getCompanyDetail", () => {
  it("reads the company's detail document once, then serves it from the cache until sign-out", async () => {
    signIn("detailco");
    const first = await cloudRequests(getCompanyDetail);
    expect(first.result).toMatchObject({
      id: "detailco",
      companyName: "Sharma Roadways",
      address1: "12 Transport Nagar",
      city: "Nagpur",
      pincode: "440001",
      gstin: "27ABCDE1234F1Z5",
      phoneNo: "9822012345",
      logoLink: "",
    });
    expect(first.requests).toBeGreaterThan(0);
    expect(getLocalItem(StorageKeys.APP_COMPANY_DETAIL)).toEqual(first.result);

    const second = await cloudRequests(getCompanyDetail);
    expect(second).toEqual({ result: first.result, requests: 0 });

    clearSession();
    signIn("detailco");
    expect((await cloudRequests(getCompanyDetail)).requests).toBeGreaterThan(0);
  });

  it("without a document gives an empty detail and asks the cloud again next time", async () => {
    signIn("nodetailco");
    expect(await getCompanyDetail()).toEqual({});
    expect(getLocalItem(StorageKeys.APP_COMPANY_DETAIL)).toEqual({});
    expect((await cloudRequests(getCompanyDetail)).requests).toBeGreaterThan(0);
  });

  it("does not print another company's cached detail", async () => {
    setLocalItem(StorageKeys.APP_COMPANY_DETAIL, { id: "someoneelse", companyName: "Other Firm" });
    signIn("detailco");
    expect(await getCompanyDetail()).toMatchObject({ id: "detailco", companyName: "Sharma Roadways" });
  });

  it("raises when the cloud cannot be reached, and caches nothing", async () => {
    initCloudClient({ host: "127.0.0.1:9" });
    try {
      signIn("detailco");
      await expect(getCompanyDetail()).rejects.toThrow();
      expect(getLocalItem(StorageKeys.APP_COMPANY_DETAIL)).toBeUndefined();
    } finally {
      initCloudClient(testCloudClient(server));
    }
  });
});
