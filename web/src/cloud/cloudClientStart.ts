// When the document's cloud client is set up. The loader begins the client's start, since it
// alone knows how the client's script comes in; the client's own modules (the sign-in first)
// wait for that start here, so they never import the loader that loads them. Holds no cloud
// code: the frame reaches it through the loader without loading the client.

let started: Promise<void> | undefined;

/**
 * Begins the document's one start of the cloud client with `start`, the first time only, and
 * answers that start.
 */
export function beginCloudClientStart(start: () => Promise<void>): Promise<void> {
  started ??= start();
  return started;
}

/**
 * Resolves once the document's cloud client is set up; at once when the document started none
 * (tests set up their own clients).
 */
export function cloudClientReady(): Promise<void> {
  return started ?? Promise.resolve();
}
