// The account service client: exact request bodies and headers, and every failure absorbed.
// A small HTTP stand-in records what the client sends and answers as each case needs; the
// real service is exercised by the sign-in tests.
import { createServer, type IncomingHttpHeaders, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import {
  AccountTables,
  findAccountsByPhone,
  getAccountRows,
  postToAccountService,
  setAccountServiceBaseUrl,
  updateAccountRows,
} from "./accountService";
import { captureConsole, EVERY_CONSOLE_METHOD } from "../testing/consoleCapture";

type Seen = { url: string; headers: IncomingHttpHeaders; body: string };

let server: Server;
let baseUrl: string;
let seen: Seen[];
let answer: { status: number; body: string };
let previousBase: string;

beforeAll(async () => {
  server = createServer((request, response) => {
    let body = "";
    request.setEncoding("utf8");
    request.on("data", (chunk: string) => (body += chunk));
    request.on("end", () => {
      seen.push({ url: request.url ?? "", headers: request.headers, body });
      response.writeHead(answer.status, { "Content-Type": "application/json" });
      response.end(answer.body);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  baseUrl = `http://127.0.0.1:${(server.address() as AddressInfo).port}/svc`;
  previousBase = setAccountServiceBaseUrl(`${baseUrl}/`);
});

afterAll(async () => {
  setAccountServiceBaseUrl(previousBase);
  await new Promise((resolve) => server.close(resolve));
});

let logs: unknown[][];
beforeEach(() => {
  seen = [];
  answer = { status: 200, body: '{"SUCCESS":0}' };
  logs = captureConsole(EVERY_CONSOLE_METHOD).calls;
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe("requests", () => {
  it("reads the accounts of a phone number with the number as text, as typed", async () => {
    await findAccountsByPhone("0987654321");
    expect(seen).toHaveLength(1);
    expect(seen[0].url).toBe("/svc/fsdb/get/rows");
    expect(seen[0].headers["content-type"]).toBe("application/json");
    expect(JSON.parse(seen[0].body)).toStrictEqual({ tableName: "CRM_SOFT_USER", params: { phoneNo: "0987654321" } });
  });

  it("sends an update with exactly tableName, columns and params", async () => {
    await updateAccountRows(AccountTables.CRM_COMPANY, { lastActive: 5, updateOn: 5 }, { id: "C1" });
    expect(seen[0].url).toBe("/svc/fsdb/update");
    expect(JSON.parse(seen[0].body)).toStrictEqual({
      tableName: "CRM_COMPANY",
      columns: { lastActive: 5, updateOn: 5 },
      params: { id: "C1" },
    });
  });

  it("hands a reply without CONTENTS to the caller unchanged", async () => {
    expect(await getAccountRows(AccountTables.CRM_SOFT_USER, { phoneNo: "1" })).toStrictEqual({ SUCCESS: 0 });
  });
});

describe("failures yield nothing and raise nothing", () => {
  it.each([
    ["a server error", 500, '{"SUCCESS":1,"CONTENTS":[]}'],
    ["a missing endpoint", 404, "not found"],
    ["a body that is not JSON", 200, "<html>"],
    ["an empty body", 200, ""],
  ])("%s", async (_, status, body) => {
    answer = { status, body };
    await expect(postToAccountService(`${baseUrl}/fsdb/get/rows`, {})).resolves.toBeUndefined();
  });

  it("a service that cannot be reached", async () => {
    const closed = createServer();
    await new Promise<void>((resolve) => closed.listen(0, "127.0.0.1", resolve));
    const port = (closed.address() as AddressInfo).port;
    await new Promise((resolve) => closed.close(resolve));
    await expect(postToAccountService(`http://127.0.0.1:${port}/fsdb/get/rows`, {})).resolves.toBeUndefined();
    await expect(postToAccountService("not a url", {})).resolves.toBeUndefined();
  });

  it("logs nothing of a reply, even one carrying a password", async () => {
    answer = { status: 200, body: '{"SUCCESS":1,"CONTENTS":[{"id":"U1","password":"s3cret!"}]}' };
    await findAccountsByPhone("9876543210");
    answer = { status: 500, body: "s3cret!" };
    await findAccountsByPhone("9876543210");
    expect(logs).toEqual([]);
  });
});
