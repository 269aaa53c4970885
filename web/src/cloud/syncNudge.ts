// The way a save tells the sync loop that a change waits, so it is sent at once instead of
// after the loop's pause.
type Listener = () => void;

const listeners = new Set<Listener>();

export function onSyncNudge(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function nudgeSync(): void {
  for (const listener of [...listeners]) listener();
}
