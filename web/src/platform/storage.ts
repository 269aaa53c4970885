// The web view's local storage: a persistent text key-value store kept for the user from one
// run to the next. Falls back to a process-local map where no storage exists (Node tests).

export type KeyValueStore = {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
};

function memoryStore(): KeyValueStore {
  const items = new Map<string, string>();
  return {
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => void items.set(key, value),
    removeItem: (key) => void items.delete(key),
  };
}

let fallback: KeyValueStore | undefined;

export function localStore(): KeyValueStore {
  const storage = (globalThis as { localStorage?: KeyValueStore }).localStorage;
  if (storage) return storage;
  fallback ??= memoryStore();
  return fallback;
}
