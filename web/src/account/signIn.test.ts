// Sign-in against the real haulvane-server: the choice of account, every message, the stored
// session and the activity stamp reaching the service.
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { initCloudClient } from "../cloud/cloudStore";
import { testCloudClient, testIdToken } from "../testing/testCloudSession";
import { startTestServer, type TestServer } from "../testing/serverFixture";
import { startBridgeTool } from "../testing/bridgeTool";
import {
  AccountTables,
  setAccountServiceBaseUrl,
  type AccountRecord,
} from "./accountService";
import { StorageKeys, clearSession, getLocalItem, getSignedInUser } from "../session/session";
import { SignInMessages, chooseAccount, completeSignIn, findSignInAccount } from "./signIn";
import { captureConsole, EVERY_CONSOLE_METHOD } from "../testing/consoleCapture";

let server: TestServer;
let previousBase: string;

async function admin(args: string[], stdin?: string): Promise<string> {
  const result = await server.admin(args, stdin);
  if (result.code !== 0) throw new Error(`admin ${args.join(" ")} failed: ${result.stderr}`);
  return result.stdout.trim();
}

async function addUser(
  company: string,
  phone: string,
  password: string,
  extra: { appName?: string; lastActive?: number; name?: string } = {},
): Promise<string> {
  const name = extra.name ?? `User ${phone}`;
  const args = ["add-user", "--company", company, "--phone", phone, "--full-name", name, "--user-name", name];
  if (extra.appName) args.push("--app-name", extra.appName);
  const id = (await admin([...args, "--password-stdin"], password)).split(/\s+/).pop() ?? "";
  if (extra.lastActive !== undefined) {
    // The stamp of that user, sent with that user's own token.
    const reply = await fetch(`${server.baseUrl}/fsdb/update`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${await testIdToken(server, id, company)}` },
      body: JSON.stringify({ tableName: AccountTables.CRM_SOFT_USER, columns: { lastActive: extra.lastActive }, params: { id } }),
    });
    if (!reply.ok) throw new Error(`stamp of ${id} refused: ${reply.status}`);
  }
  return id;
}

/** A read of the account service as a signed-in user of the company (other reads need a token). */
async function readAsUser(
  userId: string,
  company: string,
  tableName: string,
  params: Record<string, unknown>,
): Promise<{ CONTENTS?: AccountRecord[] }> {
  const reply = await fetch(`${server.baseUrl}/fsdb/get/rows`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: `Bearer ${await testIdToken(server, userId, company)}` },
    body: JSON.stringify({ tableName, params }),
  });
  if (!reply.ok) throw new Error(`read of ${tableName} refused: ${reply.status}`);
  return (await reply.json()) as { CONTENTS?: AccountRecord[] };
}

const ids: Record<string, string> = {};

/** Gives the account `id` the phone number `phone` in the service's own file, as data kept from before its rules. */
async function keptFromBefore(id: string, phone: string): Promise<void> {
  const tool = await startBridgeTool(server.dataDir);
  try {
    await tool.transport({ op: "db.load", db: "sqlite:haulvane-server.sqlite" });
    await tool.transport({
      op: "db.execute",
      db: "sqlite:haulvane-server.sqlite",
      query: "UPDATE CRM_SOFT_USER SET phoneNo = ? WHERE id = ?",
      values: [phone, id],
    });
  } finally {
    await tool.stop();
  }
}

beforeAll(async () => {
  server = await startTestServer();
  previousBase = setAccountServiceBaseUrl(server.baseUrl);
  initCloudClient(testCloudClient(server));
  await admin(["add-company", "--id", "CO-NORTH", "--name", "North Roadways"]);
  await admin(["add-company", "--id", "CO-SOUTH", "--name", "South Carriers"]);
  // One phone, two accounts of this application, as a store made before one number could hold
  // only one active account keeps them (the service refuses a new such pair): the more
  // recently active one is checked.
  ids.older = await addUser("CO-NORTH", "9000000001", "north-pass", { lastActive: 100, name: "Older" });
  ids.newer = await addUser("CO-SOUTH", "9000000091", "south-pass", { lastActive: 200, name: "Newer" });
  await keptFromBefore(ids.newer, "9000000001");
  // Another application's account, more recent than this application's one, is passed over.
  ids.otherApp = await addUser("CO-NORTH", "9000000002", "other-pass", { appName: "LEDGERLY", lastActive: 900 });
  ids.ours = await addUser("CO-NORTH", "9000000002", "ours-Pass", { lastActive: 300, name: "Ours" });
  // Only another application's account.
  ids.onlyOther = await addUser("CO-NORTH", "9000000003", "x", { appName: "LEDGERLY" });
  ids.guessed = await addUser("CO-NORTH", "9000000004", "right");
}, 60_000);

afterAll(async () => {
  setAccountServiceBaseUrl(previousBase);
  await server?.stop();
});

let logs: unknown[][];
beforeEach(() => {
  logs = captureConsole(EVERY_CONSOLE_METHOD).calls;
});
afterEach(() => {
  vi.restoreAllMocks();
  clearSession();
});

describe("choosing the account and checking the password", () => {
  it.each([
    ["an unknown phone number", "9999999999", "anything", SignInMessages.PHONE_NOT_FOUND],
    // The service answers only this application's accounts: to this page the number has none.
    ["only another application's account", "9000000003", "x", SignInMessages.PHONE_NOT_FOUND],
    ["a wrong password", "9000000002", "wrong", SignInMessages.INCORRECT_PASSWORD],
    ["the password in another letter case", "9000000002", "ours-pass", SignInMessages.INCORRECT_PASSWORD],
    ["the other application's password", "9000000002", "other-pass", SignInMessages.INCORRECT_PASSWORD],
    ["the less recently active account's password", "9000000001", "north-pass", SignInMessages.INCORRECT_PASSWORD],
    ["an empty phone number", "", "", SignInMessages.PHONE_NOT_FOUND],
  ])("%s: %s", async (_, phone, password, message) => {
    expect(await findSignInAccount(phone, password)).toEqual({ ok: false, message });
  });

  it.each([
    ["the most recently active of two accounts", "9000000001", "south-pass", "newer", "CO-SOUTH"],
    ["this application's account, passing over a more recent one of another", "9000000002", "ours-Pass", "ours", "CO-NORTH"],
  ])("%s", async (_, phone, password, which, companyId) => {
    const choice = await findSignInAccount(phone, password);
    expect(choice.ok).toBe(true);
    const account = (choice as { account: AccountRecord }).account;
    expect(account.id).toBe(ids[which]);
    expect(account.companyId).toBe(companyId);
    expect(account.appName).toBe("HAULVANE");
  });

  it("tells the user when the service locks the account after repeated wrong passwords", async () => {
    const messages: string[] = [];
    for (let attempt = 0; attempt < 8; attempt += 1) {
      const choice = await findSignInAccount("9000000004", "guess");
      if (!choice.ok) messages.push(choice.message);
    }
    expect(messages[0]).toBe(SignInMessages.INCORRECT_PASSWORD);
    expect(messages.at(-1)).toBe(SignInMessages.LOCKED);
    // While locked even the right password is refused, with the same message.
    expect(await findSignInAccount("9000000004", "right")).toEqual({ ok: false, message: SignInMessages.LOCKED });
  });

  it("logs nothing of an attempt", async () => {
    await findSignInAccount("9000000002", "ours-Pass");
    await findSignInAccount("9000000002", "wrong");
    expect(logs).toEqual([]);
  });
});

describe("ordering", () => {
  it("orders by lastActive, newest first, equal times keeping the service's order", () => {
    const accounts: AccountRecord[] = [
      { id: "a", appName: "HAULVANE", lastActive: 5 },
      { id: "b", appName: "HAULVANE", lastActive: 7 },
      { id: "c", appName: "HAULVANE", lastActive: 7 },
      { id: "d", appName: "OTHER", lastActive: 9 },
      { id: "e", appName: "haulvane", lastActive: 8 },
    ];
    expect(chooseAccount(accounts)?.id).toBe("b");
    expect(chooseAccount([accounts[2], accounts[1]])?.id).toBe("c");
    expect(chooseAccount([accounts[3], accounts[4]])).toBeUndefined();
    // An account never active (no time) comes after every active one.
    expect(chooseAccount([{ id: "x", appName: "HAULVANE" }, accounts[0]])?.id).toBe("a");
  });
});

describe("completing the sign-in", () => {
  it("stores the account without a password, active now, and stamps the company and the user", async () => {
    const started = Date.now();
    const choice = await findSignInAccount("9000000002", "ours-Pass");
    if (!choice.ok) throw new Error(choice.message);
    // Whatever a service might send, the session never keeps a password.
    await completeSignIn({ ...choice.account, password: "leaked" }, choice.token);
    const finished = Date.now();

    const stored = getSignedInUser();
    expect(stored).toBeDefined();
    expect(stored).not.toHaveProperty("password");
    expect(JSON.stringify(getLocalItem(StorageKeys.SOFT_USER))).not.toContain("leaked");
    expect(stored?.id).toBe(ids.ours);
    expect(stored?.companyId).toBe("CO-NORTH");
    expect(stored?.fullName).toBe("Ours");
    expect(Number(stored?.lastActive)).toBeGreaterThanOrEqual(started);
    expect(Number(stored?.lastActive)).toBeLessThanOrEqual(finished);

    const user = await readAsUser(ids.ours, "CO-NORTH", AccountTables.CRM_SOFT_USER, { id: ids.ours });
    const company = await readAsUser(ids.ours, "CO-NORTH", AccountTables.CRM_COMPANY, { id: "CO-NORTH" });
    for (const row of [user?.CONTENTS?.[0], company?.CONTENTS?.[0]]) {
      expect(Number(row?.lastActive)).toBeGreaterThanOrEqual(started);
      expect(Number(row?.lastActive)).toBeLessThanOrEqual(finished);
      expect(row?.updateOn).toBe(row?.lastActive);
    }
    // The other company was not touched.
    const south = await readAsUser(ids.newer, "CO-SOUTH", AccountTables.CRM_COMPANY, { id: "CO-SOUTH" });
    expect(Number(south?.CONTENTS?.[0]?.lastActive ?? 0)).toBeLessThan(started);
  });
});

describe("a service that does not answer properly", () => {
  async function withService(answer: string | undefined, run: () => Promise<void>, status = 200) {
    const stub = createServer((_, response) => {
      response.writeHead(status, { "Content-Type": "application/json" });
      response.end(answer);
    });
    await new Promise<void>((resolve) => stub.listen(0, "127.0.0.1", resolve));
    const url = `http://127.0.0.1:${(stub.address() as AddressInfo).port}`;
    // No answer at all: the port is closed before the attempt.
    if (answer === undefined) await new Promise((resolve) => stub.close(resolve));
    setAccountServiceBaseUrl(url);
    try {
      await run();
    } finally {
      setAccountServiceBaseUrl(server.baseUrl);
      if (answer !== undefined) await new Promise((resolve) => stub.close(resolve));
    }
  }

  it.each([
    ["no reply", undefined, SignInMessages.NO_REPLY],
    ["a reply that is not an object", "42", SignInMessages.UNREADABLE_REPLY],
    ["rows found but no CONTENTS", '{"SUCCESS":1}', SignInMessages.UNREADABLE_REPLY],
    ["CONTENTS that is not a list", '{"SUCCESS":1,"CONTENTS":{"id":"U1"}}', SignInMessages.UNREADABLE_REPLY],
  ])("%s", async (_, answer, message) => {
    await withService(answer, async () => {
      expect(await findSignInAccount("9000000002", "ours-Pass")).toEqual({ ok: false, message });
      expect(getSignedInUser()).toBeUndefined();
    });
  });

  it("says so when this computer has looked up too many numbers", async () => {
    const limited = '{"SUCCESS":0,"MESSAGE":"too many look-ups"}';
    await withService(limited, async () => {
      expect(await findSignInAccount("9000000002", "ours-Pass")).toEqual({
        ok: false,
        message: SignInMessages.LOOKUPS_LIMITED,
      });
    }, 429);
  });
});
