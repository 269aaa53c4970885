// The server this PC's document talks to, chosen by the user on the sign-in page and kept by
// the host in the user's configuration folder. The host also decides how the document reaches
// an office server: WebKit never accepts its self-signed certificate; the host opens a door on
// this computer (`serviceUrl`, plain HTTP on the loopback address) and joins each of the
// document's connections to the office server only when it presents the certificate the office
// code names. The document asks for the choice once at start, before the cloud client is set
// up, and applies it to the deployment settings.
import { invokeHost } from "../platform/host";
import { pointAtServer } from "./deployment";

export type ServerTrust = "default" | "address" | "checking" | "trusted" | "mismatch" | "unreachable";

/** The saved choice as the host sees it; `entry`, `baseUrl` and `serviceUrl` are null for the built-in server. */
export type ServerState = {
  entry: string | null;
  /** The server's own address, as the person who chose it knows it. */
  baseUrl: string | null;
  /** Where the document sends its requests: for an office code the host's door to it, else `baseUrl`. */
  serviceUrl: string | null;
  officeCode: boolean;
  trust: ServerTrust;
  /** Why the server cannot be used now (certificate mismatch, not reachable); empty otherwise. */
  message: string;
};

export type ServerRefusal = { ok: false; reason: "entry" | "mismatch" | "unreachable" | "file" | "host"; message: string };
export type ServerTest =
  | {
      ok: true;
      entry: string;
      baseUrl: string;
      officeCode: boolean;
      /**
       * For an office code, the server's own answer at "/" as the host read it over the checked
       * connection (null when it gave none): the document cannot ask a server it has not saved.
       */
      server?: unknown;
    }
  | ServerRefusal;
export type ServerSave = { ok: true; entry: string | null } | ServerRefusal;
export type ServerStatus = { ok: true; name: string; version?: string } | { ok: false; message: string };

export const ServerMessages = {
  MISMATCH: "The server's certificate does not match the office code",
  NOT_REACHABLE: "The server cannot be reached. Check that it is running and that this PC is on the office network.",
  NOT_HAULVANE: "The address answers, but it is not a Haulvane server.",
  NO_HOST: "The server can only be chosen inside the application.",
} as const;

let started: ServerState | undefined;

function hostRefusal(error: unknown): ServerRefusal {
  return { ok: false, reason: "host", message: `${ServerMessages.NO_HOST} (${String(error)})` };
}

/**
 * Asks the host for this PC's server and applies it to the deployment settings. Without a host
 * (tests, a plain browser) or with no choice made, the compiled-in settings stay. Never raises.
 */
export async function applySavedServer(): Promise<ServerState | undefined> {
  try {
    started = await invokeHost<ServerState>("server.get");
  } catch {
    started = undefined;
  }
  pointAtServer(started?.serviceUrl ?? null);
  return started;
}

/** The choice found at start (undefined without a host). */
export function startedServer(): ServerState | undefined {
  return started;
}

/**
 * What `entry` (an office code or an address) means; for an office code the host also checks
 * that the server presents the certificate the code names, and asks it who it is. Nothing is
 * put in force by a test.
 */
export async function testServerEntry(entry: string): Promise<ServerTest> {
  try {
    return await invokeHost<ServerTest>("server.test", { entry });
  } catch (error) {
    return hostRefusal(error);
  }
}

/** Keeps `entry` as this user's server; null or blank goes back to the built-in server. */
export async function saveServerEntry(entry: string | null): Promise<ServerSave> {
  try {
    return await invokeHost<ServerSave>("server.save", entry === null ? {} : { entry });
  } catch (error) {
    return hostRefusal(error);
  }
}

/** Who a server's status object at "/" says it is. */
function statusFrom(body: unknown): ServerStatus {
  const status = body as { service?: unknown; version?: unknown } | null;
  if (status && typeof status === "object" && typeof status.service === "string" && status.service.startsWith("haulvane")) {
    return { ok: true, name: status.service, version: typeof status.version === "string" ? status.version : undefined };
  }
  return { ok: false, message: ServerMessages.NOT_HAULVANE };
}

/** Asks the server at `baseUrl` who it is: its status object at "/" names the service. */
export async function readServerStatus(baseUrl: string): Promise<ServerStatus> {
  let reply: Response;
  try {
    reply = await fetch(`${baseUrl}/`, { method: "GET" });
  } catch {
    return { ok: false, message: ServerMessages.NOT_REACHABLE };
  }
  try {
    if (reply.ok) return statusFrom(await reply.json());
  } catch {
    // not JSON: not ours
  }
  return { ok: false, message: ServerMessages.NOT_HAULVANE };
}

/**
 * Who answers at an entry the host accepted: for an office code, what the server told the host
 * during the test; for an address, the server's own answer to the document.
 */
export async function testedServerStatus(test: ServerTest & { ok: true }): Promise<ServerStatus> {
  if (test.officeCode) return statusFrom(test.server ?? null);
  return readServerStatus(test.baseUrl);
}
