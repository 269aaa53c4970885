// The document's single store: who is signed in, and the state of the frame around the pages.
// It lives as long as the document; sign-in and sign-out reload the document instead of
// changing `softuser.user` in place.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { getSignedInUser, type SignedInUser } from "../../session/session";

export type AppState = {
  softuser: {
    /** The signed-in user's record, or undefined when nobody is signed in. */
    user: SignedInUser | undefined;
  };
  ui: {
    sidebarOpen: boolean;
    toggleSidebar: () => void;
    closeSidebar: () => void;
  };
};

export type AppStore = ReturnType<typeof createAppStore>;

/** A fresh store, with the signed-in user read from local storage now. */
export function createAppStore() {
  return createStore<AppState>()((set) => ({
    softuser: { user: getSignedInUser() },
    ui: {
      sidebarOpen: false,
      toggleSidebar: () => set((s) => ({ ui: { ...s.ui, sidebarOpen: !s.ui.sidebarOpen } })),
      closeSidebar: () => set((s) => ({ ui: { ...s.ui, sidebarOpen: false } })),
    },
  }));
}

export const appStore: AppStore = createAppStore();

/** Reads a part of `appStore`; the calling view is drawn again whenever that part changes. */
export function useAppStore<T>(selector: (state: AppState) => T): T {
  return useStore(appStore, selector);
}
