// Node tests only: cloud sessions against a test haulvane-server. The server's admin command
// mints the custom sign-in token that a right password would give, so tests that put a
// signed-in user into local storage also hold a real session for the store.
import type { TestServer } from "./serverFixture";
import type { CloudClientOverride } from "../cloud/cloudStore";

/** A custom sign-in token of `userId` in `companyId`, valid for `validSeconds` (negative: already expired). */
export async function mintTestToken(
  server: TestServer,
  userId: string,
  companyId: string,
  validSeconds = 3600,
): Promise<string> {
  const minted = await server.admin([
    "mint-token",
    "--user",
    userId,
    "--company",
    companyId,
    "--valid-seconds",
    String(validSeconds),
  ]);
  if (minted.code !== 0) throw new Error(`mint-token failed: ${minted.stderr}`);
  return minted.stdout.trim();
}

/** The client settings of a test: the server's store, signed in as whoever local storage names. */
export function testCloudClient(server: TestServer): CloudClientOverride {
  return {
    host: `127.0.0.1:${server.port}`,
    testSessionSource: (user) => mintTestToken(server, String(user.id ?? ""), String(user.companyId ?? "")),
  };
}

/** An ID token of `userId` in `companyId`, from the server's identity endpoint (no client involved). */
export async function testIdToken(server: TestServer, userId: string, companyId: string): Promise<string> {
  const reply = await fetch(
    `${server.baseUrl}/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=test`,
    {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ token: await mintTestToken(server, userId, companyId), returnSecureToken: true }),
    },
  );
  const body = (await reply.json()) as { idToken?: string };
  if (!reply.ok || !body.idToken) throw new Error(`no ID token: ${JSON.stringify(body)}`);
  return body.idToken;
}
