// @vitest-environment jsdom
// The owner's Users page shows the server's last backup, read from the real haulvane-server
// through the owner's own session: none yet, a good one made by the server's backup command,
// and a failed one with its warning.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setAccountServiceBaseUrl } from "../../../account/accountService";
import { ensureCloudSession, signOutOfCloud } from "../../../cloud/cloudSession";
import { initCloudClient } from "../../../cloud/cloudStore";
import { StorageKeys, clearSession, setLocalItem } from "../../../session/session";
import { startTestServer, type TestServer } from "../../../testing/serverFixture";
import { testCloudClient } from "../../../testing/testCloudSession";
import { appStore } from "../../frame/store";
import { UsersPage } from "./UsersPage";

let server: TestServer;
let previousBase: string;
let owner: { id: string; companyId: string; isOwner: number; userName: string };

async function admin(args: string[], stdin?: string) {
  return server.admin(args, stdin);
}

beforeAll(async () => {
  server = await startTestServer();
  previousBase = setAccountServiceBaseUrl(server.baseUrl);
  initCloudClient(testCloudClient(server));
  expect((await admin(["add-company", "--id", "CO-BACKUP", "--name", "Backup Roadways"])).code).toBe(0);
  const added = await admin(
    ["add-user", "--company", "CO-BACKUP", "--phone", "9822200000", "--full-name", "Meera Kulkarni", "--user-name", "meera", "--owner", "--password-stdin"],
    "Owner-Pass-1\n",
  );
  expect(added.code).toBe(0);
  owner = { id: added.stdout.trim(), companyId: "CO-BACKUP", isOwner: 1, userName: "meera" };
}, 60_000);

afterAll(async () => {
  setAccountServiceBaseUrl(previousBase);
  await server?.stop();
});

beforeEach(async () => {
  setLocalItem(StorageKeys.SOFT_USER, owner);
  appStore.setState({ softuser: { user: owner } });
  await ensureCloudSession();
});

afterEach(async () => {
  cleanup();
  await signOutOfCloud();
  clearSession();
  appStore.setState({ softuser: { user: undefined } });
});

async function shownBackupLine(): Promise<string> {
  render(<UsersPage />);
  // The list of users arrives too: the page is whole once the owner is listed.
  await screen.findByText("Meera Kulkarni");
  const line = await screen.findByText(/^(Last backup|No backup yet)/);
  return line.textContent ?? "";
}

const warnings = () => [...document.querySelectorAll("[data-users=backup-warning]")].map((shown) => shown.textContent);

const pad = (n: number) => String(n).padStart(2, "0");

// The cases follow one server's story in order: no backup, a good one, a failed one.
describe("the last backup on the owner's Users page", () => {
  it("says there is none before the first backup", async () => {
    expect(await shownBackupLine()).toBe("No backup yet");
    expect(warnings()).toEqual([]);
  });

  it("shows the day, time and size of a backup the server made, without a warning", async () => {
    const made = await admin(["backup", "--to", join(server.dataDir, "usb", "copy.sqlite")]);
    expect(made.code, made.stderr).toBe(0);
    const today = new Date();
    const line = await shownBackupLine();
    expect(line).toMatch(/^Last backup: \d{2}\/\d{2}\/\d{4} \d{2}:\d{2} \(\d+ KB\)$/);
    // Day first, in the owner's own time zone.
    const shownDay = line.slice("Last backup: ".length, "Last backup: ".length + 10);
    const yesterday = new Date(today.getTime() - 86_400_000);
    const dayText = (date: Date) => `${pad(date.getDate())}/${pad(date.getMonth() + 1)}/${date.getFullYear()}`;
    expect([dayText(today), dayText(yesterday)]).toContain(shownDay);
    expect(warnings()).toEqual([]);
  });

  it("warns when the last backup failed", async () => {
    // Below a file, where no folder can be made: the command fails, and says so to the owner too.
    const failedBackup = await admin(["backup", "--to", join(server.dataDir, "token-signing.key", "copy.sqlite")]);
    expect(failedBackup.code).toBe(1);
    expect(await shownBackupLine()).toMatch(/^Last backup: \d{2}\/\d{2}\/\d{4} \d{2}:\d{2} \(not kept\)$/);
    expect(warnings()).toEqual([
      expect.stringMatching(/^The last backup failed and was not kept: cannot create .*token-signing\.key: Not a directory$/),
    ]);
  });
});

describe("a mobile number that another active account already has", () => {
  const refusal = (phone: string, holder: string) =>
    `the phone number "${phone}" already belongs to an active account of ${holder}, and the sign-in finds one account per number: give this user another number`;

  it("is refused by the add-user command and on the Users page, in this company or another", async () => {
    expect((await admin(["add-company", "--id", "CO-ELSEWHERE", "--name", "Elsewhere Roadways"])).code).toBe(0);
    const elsewhere = await admin(
      ["add-user", "--company", "CO-ELSEWHERE", "--phone", "9822200011", "--full-name", "Sunil Rao", "--user-name", "sunil", "--password-stdin"],
      "Sunil-Pass-1\n",
    );
    expect(elsewhere.code).toBe(0);
    const again = await admin(
      ["add-user", "--company", "CO-BACKUP", "--phone", "9822200011", "--full-name", "Sunil Again", "--user-name", "sunil2", "--password-stdin"],
      "Sunil-Pass-2\n",
    );
    expect(again.code).not.toBe(0);
    expect(again.stderr).toContain(refusal("9822200011", "another company"));

    render(<UsersPage />);
    await screen.findByText("Meera Kulkarni");
    for (const [phone, holder] of [
      ["9822200011", "another company"],
      ["9822200000", "this company"],
    ]) {
      fireEvent.change(screen.getByLabelText("Full Name"), { target: { value: "Sunil Again" } });
      fireEvent.change(screen.getByLabelText("User Name"), { target: { value: "sunil2" } });
      fireEvent.change(screen.getByLabelText("Mobile Number"), { target: { value: phone } });
      fireEvent.click(document.querySelector("[data-users=add]")!);
      await waitFor(() => expect(document.querySelector("[data-users=error]")?.textContent).toBe(refusal(phone, holder)));
      fireEvent.change(screen.getByLabelText("Mobile Number"), { target: { value: "" } });
    }
    expect(screen.queryByText("Sunil Again")).toBeNull();
  });
});
