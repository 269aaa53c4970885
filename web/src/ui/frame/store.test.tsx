// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { StorageKeys } from "../../session/session";
import { createAppStore } from "./store";
import { captureConsole } from "../../testing/consoleCapture";

beforeEach(() => {
  captureConsole();
});
afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("appStore", () => {
  it.each([
    ["a stored record", JSON.stringify({ id: "U1", companyId: "C1" }), { id: "U1", companyId: "C1" }],
    ["no stored record", null, undefined],
    ["a damaged entry", "{not json", undefined],
  ])("starts with %s as the signed-in user", (_, stored, expected) => {
    if (stored !== null) localStorage.setItem(StorageKeys.SOFT_USER, stored);
    expect(createAppStore().getState().softuser.user).toEqual(expected);
  });

  it("reads the user once, when it is created", () => {
    const store = createAppStore();
    localStorage.setItem(StorageKeys.SOFT_USER, JSON.stringify({ id: "U2" }));
    expect(store.getState().softuser.user).toBeUndefined();
  });

  it("opens, toggles and closes the side menu", () => {
    const store = createAppStore();
    const ui = () => store.getState().ui;
    expect(ui().sidebarOpen).toBe(false);
    ui().toggleSidebar();
    expect(ui().sidebarOpen).toBe(true);
    ui().toggleSidebar();
    expect(ui().sidebarOpen).toBe(false);
    ui().toggleSidebar();
    ui().closeSidebar();
    expect(ui().sidebarOpen).toBe(false);
    ui().closeSidebar();
    expect(ui().sidebarOpen).toBe(false);
  });
});
