// The cloud client (the Firebase SDK with its store and sign-in clients, the pull loop and the
// outbox) comes in scripts of their own: it is the largest part of the document's code and no
// page needs it to be drawn. The document's start begins loading it (`startCloudClient`: at
// once, or on a signed-in start once the home page is open), and whatever needs the client
// waits until that start has finished, so no request goes out before the client is set up and
// its stored user restored.
//
// This module itself holds no cloud code: the frame imports it without loading the client. It
// sits above the client's modules: they wait for the client's start through cloudClientStart.ts
// and never import it back.

import { beginCloudClientStart, cloudClientReady } from "./cloudClientStart";

let settled = true;
let pullLoop: typeof import("./pullLoop") | undefined;

/**
 * Loads the cloud client's script and sets the client up from the settings in force (once per
 * document; the server chosen on this PC must be known first), after `after` has settled when
 * given. Whatever waits for the client waits from this call on. Never raises: a client that
 * cannot be set up is logged, and sync reports it later.
 */
export function startCloudClient(after?: Promise<unknown>): Promise<void> {
  return beginCloudClientStart(() => {
    settled = false;
    return (after ?? Promise.resolve())
      .catch(() => undefined)
      .then(() => import("./cloudStore"))
      .then((cloud) => {
        cloud.initCloudClient();
      })
      .catch((error: unknown) => {
        // A bad cloud setting must not keep the user out of the local books.
        console.log({ message: "cloud client could not be set up", error: String(error) });
      })
      .finally(() => {
        settled = true;
      });
  });
}

/** Loads the pull loop's script. */
export async function loadPullLoop(): Promise<void> {
  pullLoop ??= await import("./pullLoop");
}

/**
 * Starts the pull loop (`startPullLoop`) once the cloud client is set up and the loop's script
 * is loaded, at once when both are; answers the function that stops it (also when it has not
 * started yet: then it never starts). The loop's script holds cloud code too, so it is loaded
 * only once the client's own start has come (on a signed-in start, after the home page is drawn).
 */
export function startSync(): () => void {
  if (pullLoop && settled) return pullLoop.startPullLoop();
  let stop: (() => void) | undefined;
  let stopped = false;
  cloudClientReady().then(loadPullLoop).then(
    () => {
      if (!stopped && pullLoop) stop = pullLoop.startPullLoop();
    },
    (error: unknown) => console.log({ message: "the pull loop could not be loaded", error: String(error) }),
  );
  return () => {
    stopped = true;
    stop?.();
  };
}

/** The cloud user's current ID token (see `cloudIdToken`), or undefined without a cloud user. */
export async function currentIdToken(): Promise<string | undefined> {
  await cloudClientReady();
  const session = await import("./cloudSession");
  return session.cloudIdToken();
}
