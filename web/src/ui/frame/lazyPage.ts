// Pages whose code is loaded with a script of their own when they are first shown, so that the
// document's first script holds only the frame and the waiting page and is read quickly at
// start-up. `load` fetches a page's script ahead of time (the waiting page fetches the home
// page's while the window and the database are being prepared); once a page's script is
// loaded the page is drawn at once, in the same pass, without the page area's loading state.
import { lazy, type ComponentType, type LazyExoticComponent } from "react";

export type LazyPage = LazyExoticComponent<ComponentType> & {
  /** Loads the page's script; resolves once the page can be drawn without waiting. */
  load: () => Promise<void>;
};

export function lazyPage<M>(importModule: () => Promise<M>, pick: (module: M) => ComponentType): LazyPage {
  let page: ComponentType | undefined;
  let loading: Promise<void> | undefined;
  const load = (): Promise<void> =>
    (loading ??= importModule().then(
      (module) => {
        page = pick(module);
      },
      (error: unknown) => {
        // A failed load (the script could not be read) is tried again the next time.
        loading = undefined;
        throw error;
      },
    ));
  const component = lazy(() => {
    const loaded = page;
    if (loaded) {
      // React takes a loaded module from a thenable that answers at once without suspending.
      const ready = { then: (resolve: (module: { default: ComponentType }) => void) => resolve({ default: loaded }) };
      return ready as unknown as Promise<{ default: ComponentType }>;
    }
    return load().then(() => ({ default: page as ComponentType }));
  });
  return Object.assign(component, { load });
}
