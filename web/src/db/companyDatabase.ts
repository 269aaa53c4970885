// Naming and opening the database of the signed-in user's company.
//
// Design choice: one bridge handle is kept per company database name rather than loading the
// database again before every statement, since every load makes the bridge build a new
// connection pool. The company is still read from the signed-in user at each statement, so a
// sign-in under another company reaches that company's database with no further step.
import { getCompanyId } from "../session/session";
import { loadDatabase, type BridgeValue, type DatabaseHandle, type Row } from "../platform/bridge";
import { errorText } from "./record";

/** "sqlite:" + the company id keeping only A-Z, a-z, 0-9, "_" and "-" + ".db". */
export function companyDatabaseName(companyId: string): string {
  return `sqlite:${companyId.replace(/[^A-Za-z0-9_-]/g, "")}.db`;
}

const handles = new Map<string, Promise<DatabaseHandle>>();

function cachedHandle(name: string): Promise<DatabaseHandle> {
  let handle = handles.get(name);
  if (handle === undefined) {
    const loading = loadDatabase(name);
    handles.set(name, loading);
    // A failed load is not kept: the next statement tries again.
    loading.catch(() => {
      if (handles.get(name) === loading) handles.delete(name);
    });
    handle = loading;
  }
  return handle;
}

// The bridge forgets a database when the host process starts anew, and a pool closed through
// the bridge stays closed until the next load; both mean the kept handle is stale.
function isStaleHandleError(error: unknown): boolean {
  const text = errorText(error);
  return (
    (text.startsWith("database ") && text.endsWith(" not loaded")) ||
    text.includes("attempted to acquire a connection on a closed pool")
  );
}

async function withHandle<T>(name: string, run: (handle: DatabaseHandle) => Promise<T>): Promise<T> {
  const kept = cachedHandle(name);
  try {
    return await run(await kept);
  } catch (error) {
    if (!isStaleHandleError(error)) throw error;
    if (handles.get(name) === kept) handles.delete(name);
    return run(await cachedHandle(name));
  }
}

function companyHandle(name: string, path: string): DatabaseHandle {
  return {
    path,
    execute: (query: string, values?: readonly BridgeValue[]) =>
      withHandle(name, (handle) => handle.execute(query, values)),
    select: <R = Row>(query: string, values?: readonly BridgeValue[]) =>
      withHandle(name, (handle) => handle.select<R>(query, values)),
  };
}

/**
 * The signed-in company's database; raises when no user with a company id is signed in or
 * the bridge refuses to open it.
 */
export async function requireCompanyDatabase(): Promise<DatabaseHandle> {
  const companyId = getCompanyId();
  if (!companyId) throw new Error("company database is not available: no signed-in company");
  const name = companyDatabaseName(companyId);
  let opened: DatabaseHandle;
  try {
    opened = await cachedHandle(name);
  } catch (error) {
    throw new Error(`company database is not available: ${errorText(error)}`, { cause: error });
  }
  return companyHandle(name, opened.path);
}

/** The signed-in company's database, or undefined when it cannot be opened. */
export async function openCompanyDatabase(): Promise<DatabaseHandle | undefined> {
  try {
    return await requireCompanyDatabase();
  } catch {
    return undefined;
  }
}
