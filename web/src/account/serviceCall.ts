// One JSON request to the account service whose refusals matter to the page: the status and
// the service's MESSAGE come back instead of nothing, so a form can say what was wrong.
// Bodies can carry passwords, so nothing here is logged.
import { accountServiceUrl } from "./accountService";

export type ServiceAnswer =
  | { ok: true; body: Record<string, unknown> }
  | { ok: false; status: number; message: string };

export async function callAccountService(
  path: string,
  body: object,
  idToken?: string,
  method: "GET" | "POST" = "POST",
): Promise<ServiceAnswer> {
  try {
    const headers: Record<string, string> = {};
    if (method === "POST") headers["Content-Type"] = "application/json";
    if (idToken) headers.Authorization = `Bearer ${idToken}`;
    const reply = await fetch(accountServiceUrl(path), {
      method,
      headers,
      body: method === "POST" ? JSON.stringify(body) : undefined,
    });
    let parsed: unknown;
    try {
      parsed = await reply.json();
    } catch {
      parsed = undefined;
    }
    const record = parsed !== null && typeof parsed === "object" && !Array.isArray(parsed)
      ? (parsed as Record<string, unknown>)
      : undefined;
    if (!reply.ok || record === undefined) {
      const message = typeof record?.MESSAGE === "string" ? record.MESSAGE : "";
      return { ok: false, status: reply.status, message };
    }
    return { ok: true, body: record };
  } catch {
    return { ok: false, status: 0, message: "" };
  }
}
