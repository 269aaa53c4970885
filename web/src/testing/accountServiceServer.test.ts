// The account service of a running haulvane-server, set up through its admin commands and
// called the way the document's account client calls it (JSON POSTs).
import { deleteApp, initializeApp } from "firebase/app";
import { connectAuthEmulator, inMemoryPersistence, initializeAuth, signInWithCustomToken } from "firebase/auth";
import { connectFirestoreEmulator, doc, getDoc, getFirestore } from "firebase/firestore/lite";
import { mintTestToken, testIdToken } from "./testCloudSession";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startTestServer, type TestServer } from "./serverFixture";

let server: TestServer;
let userId: string;

type ServiceReply = { SUCCESS: number; CONTENTS: Record<string, unknown>[]; MESSAGE?: string };

async function post(path: string, body: unknown, idToken?: string): Promise<{ status: number; body: ServiceReply }> {
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (idToken) headers.Authorization = `Bearer ${idToken}`;
  const response = await fetch(`${server.baseUrl}${path}`, {
    method: "POST",
    headers,
    body: JSON.stringify(body),
  });
  return { status: response.status, body: (await response.json()) as ServiceReply };
}

beforeAll(async () => {
  server = await startTestServer();
  const company = await server.admin([
    "add-company", "--id", "shree-42", "--name", "Shree Transport",
    "--address1", "Plot 7", "--city", "Pune", "--state", "Maharashtra", "--pincode", "411001",
    "--gstin", "27ABCDE1234F1Z5", "--phone", "02012345678",
  ]);
  expect(company).toMatchObject({ code: 0, stdout: "shree-42\n" });
  const user = await server.admin(
    ["add-user", "--company", "shree-42", "--phone", "9876543210", "--full-name", "Asha Patil",
     "--user-name", "asha", "--password-stdin"],
    "Correct Horse 9\n",
  );
  expect(user.code).toBe(0);
  userId = user.stdout.trim();
  expect(userId).toMatch(/^[A-Za-z0-9]{20}$/);
});

afterAll(async () => {
  await server?.stop();
});

describe("admin commands", () => {
  it("list the users without their passwords", async () => {
    const listed = await server.admin(["list-users"]);
    expect(listed.code).toBe(0);
    expect(listed.stdout).toContain(`${userId}\tshree-42\tHAULVANE\t9876543210\tAsha Patil\tasha`);
    expect(listed.stdout).not.toMatch(/Correct Horse|argon2/);
  });

  it("refuse bad input with a message and a failing exit status", async () => {
    const cases: { args: string[]; stdin?: string; message: RegExp }[] = [
      { args: ["add-company", "--id", "shree-42", "--name", "Again"], message: /already exists/ },
      { args: ["add-company", "--id", "a/b", "--name", "Slash"], message: /letters, digits/ },
      { args: ["add-company", "--name", "No id"], message: /--id is required/ },
      { args: ["add-user", "--company", "nope", "--phone", "1", "--full-name", "A", "--user-name", "a", "--password-stdin"], stdin: "pw\n", message: /no company/ },
      { args: ["add-user", "--company", "shree-42", "--phone", "1", "--full-name", "A", "--user-name", "a"], message: /--password-stdin is required/ },
      { args: ["add-user", "--company", "shree-42", "--phone", "1", "--full-name", "A", "--user-name", "a", "--password-stdin"], stdin: "\n", message: /must not be empty/ },
      { args: ["set-password", "--user", "nobody", "--password-stdin"], stdin: "pw\n", message: /no user/ },
      { args: ["add-user", "--password", "pw"], message: /unknown option --password/ },
    ];
    for (const { args, stdin, message } of cases) {
      const result = await server.admin(args, stdin);
      expect(result.code, args.join(" ")).not.toBe(0);
      expect(result.stderr, args.join(" ")).toMatch(message);
    }
  });

  it("make the company's owner with --owner: only the owner manages the company's users", async () => {
    const add = async (phone: string, owner: boolean) => {
      const flags = owner ? ["--owner"] : [];
      const made = await server.admin(
        ["add-user", "--company", "shree-42", "--phone", phone, "--full-name", "P", "--user-name", `u${phone}`, ...flags, "--password-stdin"],
        "Owner-Pass-1\n",
      );
      expect(made.code, made.stderr).toBe(0);
      return made.stdout.trim();
    };
    const list = async (id: string) =>
      (await fetch(`${server.baseUrl}/fsdb/users/list`, {
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: `Bearer ${await testIdToken(server, id, "shree-42")}` },
        body: "{}",
      })).status;
    expect(await list(await add("9111000001", true))).toBe(200);
    expect(await list(await add("9111000002", false))).toBe(403);
  });

  it("write the company-detail document the consignment note reads", async () => {
    const app = initializeApp({ projectId: "haulvane-local", apiKey: "local-key" }, "account-service-test");
    try {
      const auth = initializeAuth(app, { persistence: inMemoryPersistence });
      connectAuthEmulator(auth, server.baseUrl, { disableWarnings: true });
      await signInWithCustomToken(auth, await mintTestToken(server, userId, "shree-42"));
      const db = getFirestore(app);
      connectFirestoreEmulator(db, "127.0.0.1", server.port);
      const detail = await getDoc(doc(db, "HAULVANE", "shree-42", "APP_COMPANY_DETAIL", "shree-42"));
      expect(detail.data()).toMatchObject({
        companyName: "Shree Transport", address1: "Plot 7", address2: "", city: "Pune",
        state: "Maharashtra", pincode: "411001", gstin: "27ABCDE1234F1Z5",
        phoneNo: "02012345678", logoLink: "",
      });
    } finally {
      await deleteApp(app);
    }
  });
});

describe("sign-in requests", () => {
  it("find the accounts of a phone number, with only what choosing one needs", async () => {
    const found = await post("/fsdb/get/rows", { tableName: "CRM_SOFT_USER", params: { phoneNo: "9876543210" } });
    expect(found.status).toBe(200);
    expect(found.body.SUCCESS).toBe(1);
    // The account to check the password of, and its application; not its company.
    expect(found.body.CONTENTS).toEqual([{ id: userId, appName: "HAULVANE" }]);
    expect(JSON.stringify(found.body)).not.toMatch(/password/i);

    const none = await post("/fsdb/get/rows", { tableName: "CRM_SOFT_USER", params: { phoneNo: "1234567890" } });
    expect(none).toEqual({ status: 200, body: { SUCCESS: 0 } });
  });

  it("verify a password against the named account, and a changed password at once", async () => {
    const verify = (password: string) =>
      post("/fsdb/get/rows", { tableName: "CRM_SOFT_USER", params: { id: userId, password } });
    const right = await verify("Correct Horse 9");
    expect(right.body.SUCCESS).toBe(1);
    // With the custom sign-in token of this account (and only for a right password).
    expect(right.body).toHaveProperty("TOKEN", expect.stringMatching(/^[\w-]+\.[\w-]+\.[\w-]+$/));
    // With the verified account's row, which the session keeps.
    expect(right.body.CONTENTS[0]).toMatchObject({
      id: userId, companyId: "shree-42", companyName: "Shree Transport", appName: "HAULVANE",
      phoneNo: "9876543210", fullName: "Asha Patil", userName: "asha",
    });
    expect(right.body.CONTENTS[0]).not.toHaveProperty("password");
    expect((await verify("correct horse 9")).body).toEqual({ SUCCESS: 0 });

    expect((await server.admin(["set-password", "--user", userId, "--password-stdin"], "Brand New 1\n")).code).toBe(0);
    expect((await verify("Correct Horse 9")).body.SUCCESS).toBe(0);
    expect((await verify("Brand New 1")).body.SUCCESS).toBe(1);
  });

  it("stamp activity on the company and the user with the server's time, and nothing else", async () => {
    const started = Date.now();
    // A computer whose clock is an hour ahead.
    const columns = { lastActive: started + 3_600_000, updateOn: started + 3_600_000 };
    const token = await testIdToken(server, userId, "shree-42");
    // Only with the user's own ID token.
    expect((await post("/fsdb/update", { tableName: "CRM_SOFT_USER", columns, params: { id: userId } })).status).toBe(401);
    expect((await post("/fsdb/update", { tableName: "CRM_COMPANY", columns, params: { id: "shree-42" } }, token)).body.SUCCESS).toBe(1);
    expect((await post("/fsdb/update", { tableName: "CRM_SOFT_USER", columns, params: { id: userId } }, token)).body.SUCCESS).toBe(1);
    // Reading the rows back needs the token too.
    expect((await post("/fsdb/get/rows", { tableName: "CRM_SOFT_USER", params: { id: userId } })).status).toBe(401);
    const user = await post("/fsdb/get/rows", { tableName: "CRM_SOFT_USER", params: { id: userId } }, token);
    const { lastActive, updateOn } = user.body.CONTENTS[0];
    expect(lastActive).toBeGreaterThanOrEqual(started);
    expect(lastActive).toBeLessThanOrEqual(Date.now());
    expect(updateOn).toBe(lastActive);

    const refused = await post("/fsdb/update", {
      tableName: "CRM_SOFT_USER", columns: { companyId: "other" }, params: { id: userId },
    }, token);
    expect(refused.status).toBe(403);
    expect(refused.body.SUCCESS).toBe(0);
  });
});
