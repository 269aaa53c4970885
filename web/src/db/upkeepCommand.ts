// The repair command behind scripts/upkeep (Node only): runs the same schema upkeep the
// application runs at start-up, headless, on one company's database in a data folder,
// through the stand-alone bridge tool. Then it checks the result and says what it found.
//
//   upkeep --data-dir DIR --company ID [--verbose]
//
// Exit status: 0 when the database has every table, view and default ledger afterwards;
// 1 when the upkeep failed or left something out; 2 for a usage error.
import { existsSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { parseArgs } from "node:util";
import { StorageKeys, setLocalItem } from "../session/session";
import { setHostTransport } from "../platform/host";
import { startBridgeTool } from "../testing/bridgeTool";
import { companyDatabaseName, requireCompanyDatabase } from "./companyDatabase";
import { defaultLedgers } from "./referenceData";
import { errorText } from "./record";
import { ViewNames } from "./schema";
import { UpkeptTables, upkeepSchema } from "./upkeep";

const USAGE = "usage: scripts/upkeep --data-dir DIR --company ID [--verbose]";

class UsageError extends Error {}

type Options = { dataDir: string; companyId: string; verbose: boolean };

function readOptions(argv: string[]): Options | "help" {
  let parsed;
  try {
    parsed = parseArgs({
      args: argv,
      options: {
        "data-dir": { type: "string" },
        company: { type: "string" },
        verbose: { type: "boolean", short: "v", default: false },
        help: { type: "boolean", short: "h", default: false },
      },
      strict: true,
      allowPositionals: false,
    });
  } catch (error) {
    throw new UsageError(errorText(error));
  }
  const { values } = parsed;
  if (values.help) return "help";
  const dataDir = values["data-dir"];
  const companyId = values.company;
  if (!dataDir) throw new UsageError("--data-dir is missing");
  if (!companyId) throw new UsageError("--company is missing");
  // A mistyped folder must not quietly get a new, empty company database.
  if (!existsSync(dataDir) || !statSync(dataDir).isDirectory()) {
    throw new UsageError(`the data folder ${dataDir} does not exist`);
  }
  if (companyDatabaseName(companyId) === "sqlite:.db") {
    throw new UsageError(`the company id "${companyId}" has no letters or digits`);
  }
  return { dataDir: resolve(dataDir), companyId, verbose: values.verbose ?? false };
}

type Findings = { tables: number; views: number; defaultLedgers: number };

async function inspect(): Promise<Findings> {
  const db = await requireCompanyDatabase();
  const objects = await db.select<{ type: string; name: string }>(
    "SELECT type, name FROM sqlite_master WHERE type IN ('table', 'view')",
  );
  const present = (type: string, names: string[]) =>
    names.filter((name) => objects.some((row) => row.type === type && row.name === name)).length;
  const tables = present("table", Object.keys(UpkeptTables));
  let ledgers = 0;
  if (objects.some((row) => row.type === "table" && row.name === "APP_LEDGER_MASTER")) {
    const rows = await db.select<{ slNo: number }>("SELECT DISTINCT slNo FROM APP_LEDGER_MASTER");
    ledgers = defaultLedgers.filter((ledger) => rows.some((row) => row.slNo === ledger.slNo)).length;
  }
  return { tables, views: present("view", Object.keys(ViewNames)), defaultLedgers: ledgers };
}

async function repair(options: Options): Promise<number> {
  const fileName = companyDatabaseName(options.companyId).slice("sqlite:".length);
  const filePath = join(options.dataDir, fileName);
  const isNew = !existsSync(filePath);

  // The upkeep logs every statement; shown only on request, and always when it fails.
  const logLines: string[] = [];
  const print = console.log;
  console.log = (...parts: unknown[]) => {
    const line = parts.map((part) => (typeof part === "string" ? part : JSON.stringify(part))).join(" ");
    logLines.push(line);
    if (options.verbose) process.stderr.write(`${line}\n`);
  };

  const tool = await startBridgeTool(options.dataDir);
  const previous = setHostTransport(tool.transport);
  let failure: string | undefined;
  let found: Findings;
  try {
    setLocalItem(StorageKeys.SOFT_USER, { companyId: options.companyId });
    try {
      await upkeepSchema();
    } catch (error) {
      failure = errorText(error);
      console.log("Error in schema check", failure);
    }
    found = await inspect();
  } finally {
    console.log = print;
    setHostTransport(previous);
    await tool.stop();
  }

  const expected: Findings = {
    tables: Object.keys(UpkeptTables).length,
    views: Object.keys(ViewNames).length,
    defaultLedgers: defaultLedgers.length,
  };
  print(`${isNew ? "created" : "repaired"} ${filePath} (company ${options.companyId})`);
  print(
    `  tables ${found.tables} of ${expected.tables}, views ${found.views} of ${expected.views}, ` +
      `default ledgers ${found.defaultLedgers} of ${expected.defaultLedgers}`,
  );
  const complete =
    found.tables === expected.tables &&
    found.views === expected.views &&
    found.defaultLedgers === expected.defaultLedgers;
  if (failure) process.stderr.write(`upkeep stopped: ${failure}\n`);
  if (!complete && !options.verbose) {
    process.stderr.write("the upkeep's log, for support:\n");
    for (const line of logLines.filter((text) => /fail|not |Error/.test(text))) {
      process.stderr.write(`  ${line}\n`);
    }
  }
  return complete && !failure ? 0 : 1;
}

async function main(): Promise<number> {
  let options: Options | "help";
  try {
    options = readOptions(process.argv.slice(2));
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    process.stderr.write(`upkeep: ${error.message}\n${USAGE}\n`);
    return 2;
  }
  if (options === "help") {
    process.stdout.write(
      `${USAGE}\nBrings the company database of ID in DIR up to the current schema, as the ` +
        "application does at start-up: views made anew, missing tables and columns added, " +
        "missing default ledgers written. Creates the database when the folder has none.\n",
    );
    return 0;
  }
  try {
    return await repair(options);
  } catch (error) {
    process.stderr.write(`upkeep: ${errorText(error)}\n`);
    return 1;
  }
}

process.exitCode = await main();
