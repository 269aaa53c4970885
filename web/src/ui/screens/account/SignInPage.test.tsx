// @vitest-environment jsdom
// The sign-in and sign-out pages, driven by keyboard and mouse, against the real
// haulvane-server. The final reload of the document is recorded instead of performed.
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter, useLocation } from "react-router";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { initCloudClient } from "../../../cloud/cloudStore";
import { testCloudClient } from "../../../testing/testCloudSession";
import { startTestServer, type TestServer } from "../../../testing/serverFixture";
import { appStore } from "../../frame/store";
import { setAccountServiceBaseUrl } from "../../../account/accountService";
import { reloadDocumentAt } from "../../../account/documentReload";
import { StorageKeys, clearSession, getSignedInUser, setLocalItem } from "../../../session/session";
import { SignInGate } from "./SignInGate";
import { SignOutPage } from "./SignOutPage";

vi.mock("../../../account/documentReload", () => ({ reloadDocumentAt: vi.fn() }));

let server: TestServer;
let previousBase: string;

beforeAll(async () => {
  server = await startTestServer();
  previousBase = setAccountServiceBaseUrl(server.baseUrl);
  initCloudClient(testCloudClient(server));
  const run = async (args: string[], stdin?: string) => {
    const result = await server.admin(args, stdin);
    if (result.code !== 0) throw new Error(result.stderr);
  };
  await run(["add-company", "--id", "CO-1", "--name", "Rao Roadlines"]);
  await run(
    ["add-user", "--company", "CO-1", "--phone", "9812345678", "--full-name", "Asha Rao", "--user-name", "asha", "--password-stdin"],
    "Tr1ck-y",
  );
}, 60_000);

afterAll(async () => {
  setAccountServiceBaseUrl(previousBase);
  await server?.stop();
});

beforeEach(() => {
  vi.mocked(reloadDocumentAt).mockClear();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  clearSession();
  appStore.setState({ softuser: { user: undefined } });
});

function PathProbe() {
  return <output data-testid="path">{useLocation().pathname}</output>;
}

function renderAt(path: string, page = <SignInGate />) {
  return render(
    <MemoryRouter initialEntries={[path]}>
      {page}
      <PathProbe />
    </MemoryRouter>,
  );
}

// The service takes its time over passwords on purpose (a slow hash).
const slow = { timeout: 15_000 };
const message = () => document.querySelector<HTMLElement>("[data-signin=error], [data-signin=success]");

describe("sign-in form", () => {
  it("moves by Tab; Enter in a field starts nothing; the button signs in, busy until the attempt ends, then reloads at /", async () => {
    const user = userEvent.setup();
    const requests = vi.spyOn(globalThis, "fetch");
    renderAt("/usr/sign/in");
    const phone = screen.getByLabelText("Phone Number");
    expect(document.activeElement).toBe(phone);
    expect(phone.getAttribute("placeholder")).toBe("Enter registered phone number");
    await user.keyboard("9812345678");
    await user.keyboard("{Enter}");
    await user.tab();
    const password = screen.getByLabelText("Password");
    expect(document.activeElement).toBe(password);
    expect(password.getAttribute("type")).toBe("password");
    await user.keyboard("Tr1ck-y");
    await user.keyboard("{Enter}");
    // Enter in either field: no attempt, nothing asked of the service.
    expect(screen.getByRole("button", { name: "Sign in" })).toBeTruthy();
    expect(document.querySelector("[data-signin=progress]")).toBeNull();
    expect(requests).not.toHaveBeenCalled();

    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Sign in" }));
    // Enter on the button presses it.
    await user.keyboard("{Enter}");
    // The attempt has begun: progress bar and a disabled, spinning "Please Wait..." button.
    const busyButton = screen.getByRole("button", { name: "Please Wait..." });
    expect((busyButton as HTMLButtonElement).disabled).toBe(true);
    expect(busyButton.querySelector("[data-spinner]")).not.toBeNull();
    expect(document.querySelector("[data-signin=progress]")).not.toBeNull();

    await waitFor(() => expect(reloadDocumentAt).toHaveBeenCalledWith("/"), slow);
    expect(message()?.dataset.signin).toBe("success");
    expect(message()?.textContent).toBe("Login success");
    expect(document.querySelector("[data-signin=progress]")).toBeNull();
    expect(getSignedInUser()).toMatchObject({ fullName: "Asha Rao", companyId: "CO-1" });
    expect(getSignedInUser()).not.toHaveProperty("password");
  });

  it("shows Login success once the cloud accepts the sign-in, while the activity stamps are still on their way", async () => {
    const user = userEvent.setup();
    const realFetch = globalThis.fetch;
    let releaseStamps = () => {};
    const stampsHeld = new Promise<void>((resolve) => (releaseStamps = resolve));
    let stampsAsked = 0;
    vi.spyOn(globalThis, "fetch").mockImplementation(async (input, init) => {
      if (String(input instanceof Request ? input.url : input).endsWith("/fsdb/update")) {
        stampsAsked += 1;
        await stampsHeld;
      }
      return realFetch(input, init);
    });
    renderAt("/usr/sign/in");
    await user.type(screen.getByLabelText("Phone Number"), "9812345678");
    await user.type(screen.getByLabelText("Password"), "Tr1ck-y");
    await user.click(screen.getByRole("button", { name: "Sign in" }));

    await waitFor(() => expect(message()?.textContent).toBe("Login success"), slow);
    expect(message()?.dataset.signin).toBe("success");
    // Still busy: the session is being kept and the stamps sent; no reload yet.
    expect(screen.getByRole("button", { name: "Please Wait..." })).toBeTruthy();
    await waitFor(() => expect(stampsAsked).toBe(1));
    expect(reloadDocumentAt).not.toHaveBeenCalled();

    releaseStamps();
    await waitFor(() => expect(reloadDocumentAt).toHaveBeenCalledWith("/"), slow);
    expect(stampsAsked).toBe(2);
    expect(getSignedInUser()).toMatchObject({ companyId: "CO-1" });
  });

  it("shows each failure as an error, keeps the typed text, and a second press tries again", async () => {
    const user = userEvent.setup();
    renderAt("/usr/sign/in");
    await user.type(screen.getByLabelText("Phone Number"), "9000000000");
    await user.type(screen.getByLabelText("Password"), "Tr1ck-y");
    await user.click(screen.getByRole("button", { name: "Sign in" }));
    await waitFor(() => expect(message()?.textContent).toBe("Phone number not found"), slow);
    expect(message()?.dataset.signin).toBe("error");
    expect((screen.getByLabelText("Phone Number") as HTMLInputElement).value).toBe("9000000000");

    await user.clear(screen.getByLabelText("Phone Number"));
    await user.type(screen.getByLabelText("Phone Number"), "9812345678");
    await user.clear(screen.getByLabelText("Password"));
    await user.type(screen.getByLabelText("Password"), "tr1ck-y");
    await user.click(screen.getByRole("button", { name: "Sign in" }));
    // The earlier message stays while the new attempt runs.
    expect(message()?.textContent).toBe("Phone number not found");
    await waitFor(() => expect(message()?.textContent).toBe("Incorrect password"), slow);
    expect(screen.getByRole("button", { name: "Sign in" })).toBeTruthy();
    expect(getSignedInUser()).toBeUndefined();
    expect(reloadDocumentAt).not.toHaveBeenCalled();
  });
});

describe("sign-out", () => {
  beforeEach(() => {
    setLocalItem(StorageKeys.SOFT_USER, { id: "U1", companyId: "CO-1" });
    setLocalItem(StorageKeys.APP_COMPANY, { id: "CO-1" });
    setLocalItem(StorageKeys.APP_COMPANY_DETAIL, { companyName: "Rao Roadlines" });
  });
  const keys = () =>
    [StorageKeys.SOFT_USER, StorageKeys.APP_COMPANY, StorageKeys.APP_COMPANY_DETAIL].map((key) => localStorage.getItem(key) !== null);

  it("is what the sign-in path shows to a signed-in user", () => {
    appStore.setState({ softuser: { user: { id: "U1", companyId: "CO-1" } } });
    renderAt("/usr/sign/in");
    expect(screen.getByText("Sign Out?")).toBeTruthy();
    expect(screen.queryByLabelText("Phone Number")).toBeNull();
  });

  it("Sign Out removes the three keys and reloads at /", async () => {
    renderAt("/usr/sign/out", <SignOutPage />);
    await userEvent.setup().click(screen.getByRole("button", { name: "Sign Out" }));
    expect(keys()).toEqual([false, false, false]);
    expect(reloadDocumentAt).toHaveBeenCalledWith("/");
  });

  it("Cancel (the focused choice) goes to / and keeps the keys", async () => {
    renderAt("/usr/sign/out", <SignOutPage />);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cancel" }));
    await userEvent.setup().keyboard("{Enter}");
    expect(screen.getByTestId("path").textContent).toBe("/");
    expect(keys()).toEqual([true, true, true]);
    expect(reloadDocumentAt).not.toHaveBeenCalled();
  });
});
