// The line by which the lower layers (the cloud client) say that the services refuse the
// signed-in session, without knowing what ending a session means for the user. The account
// layer listens and ends the session; with nobody listening an announcement changes nothing.

type Listener = () => void;

const listeners = new Set<Listener>();

/** Calls `listener` at every announced refusal; returns the function that stops it. */
export function onSessionRefused(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Tells every listener that the services refuse the signed-in session. */
export function announceSessionRefused(): void {
  for (const listener of [...listeners]) listener();
}
