// The document's client of the host's database bridge. A handle names one opened database;
// every statement is one host request carrying the database name, the statement text and its
// positional "?" values.
import { invokeHost } from "./host";

/** A value the bridge can bind to a "?" parameter (anything JSON can carry). */
export type BridgeValue =
  | null
  | string
  | number
  | boolean
  | readonly BridgeValue[]
  | { readonly [key: string]: BridgeValue };

/** A column value as the bridge returns it: blobs arrive as arrays of byte values. */
export type RowValue = null | number | string | number[];

/** One result row: result column name → value, in the order of the result columns. */
export type Row = { [column: string]: RowValue };

export type ExecuteResult = { rowsAffected: number; lastInsertId: number };

export type DatabaseHandle = {
  /** The database name as the bridge's open operation returned it. */
  readonly path: string;
  execute(query: string, values?: readonly BridgeValue[]): Promise<ExecuteResult>;
  select<R = Row>(query: string, values?: readonly BridgeValue[]): Promise<R[]>;
};

function unexpectedReply(op: string, reply: unknown): Error {
  return new Error(`unexpected reply to ${op}: ${JSON.stringify(reply)}`);
}

function handleFor(path: string): DatabaseHandle {
  return {
    path,
    async execute(query, values = []) {
      const reply = await invokeHost<unknown>("db.execute", { db: path, query, values });
      if (!Array.isArray(reply) || typeof reply[0] !== "number" || typeof reply[1] !== "number") {
        throw unexpectedReply("db.execute", reply);
      }
      return { rowsAffected: reply[0], lastInsertId: reply[1] };
    },
    async select<R = Row>(query: string, values: readonly BridgeValue[] = []) {
      const reply = await invokeHost<unknown>("db.select", { db: path, query, values });
      if (!Array.isArray(reply)) throw unexpectedReply("db.select", reply);
      return reply as R[];
    },
  };
}

/** Opens (creating when missing) the database `name`, e.g. "sqlite:Ab-12.db". */
export async function loadDatabase(name: string): Promise<DatabaseHandle> {
  const path = await invokeHost<unknown>("db.load", { db: name });
  if (typeof path !== "string") throw unexpectedReply("db.load", path);
  return handleFor(path);
}

/** `DatabaseHandle.load(name)` reads as the handle's own open operation. */
export const DatabaseHandle = { load: loadDatabase } as const;
