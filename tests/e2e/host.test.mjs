// The real application, driven through WebKitWebDriver: document serving, history routes,
// the request channel and its permission set, persistent local storage, printing on A4.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { spawnSync } from "node:child_process";
import { startDisplay, startDriver, appEnvironment, hostRequest, waitFor } from "./harness.mjs";

let display;
let app;
let driver;

before(async () => {
  display = await startDisplay();
  app = appEnvironment(display.display, { HAULVANE_PRINT_PDF: "" });
  driver = await startDriver(app.env);
});

after(async () => {
  await driver?.stop();
  await display?.stop();
  app?.cleanup();
});

async function withSession(fn) {
  const browser = await driver.session();
  try {
    return await fn(browser);
  } finally {
    await browser.deleteSession().catch(() => {});
  }
}

test("the embedded document is served, and a reload on a route path serves it again", async () => {
  await withSession(async (browser) => {
    await browser.url("app://localhost/");
    assert.equal(await browser.getTitle(), "Haulvane");
    assert.ok(await browser.$("#root").isExisting());

    const scripts = await browser.execute(() => [...document.scripts].map((s) => s.src));
    assert.ok(scripts.some((src) => /^app:\/\/localhost\/assets\/.+\.js$/.test(src)), `module script: ${scripts}`);

    for (const path of ["/ledger/0/list", "/logistic/vehicle/list", "/no/such/file.js"]) {
      await browser.url(`app://localhost${path}`);
      assert.equal(await browser.getTitle(), "Haulvane", path);
      assert.equal(await browser.execute(() => location.pathname), path);
      await browser.refresh();
      assert.equal(await browser.getTitle(), "Haulvane", `${path} after reload`);
      assert.equal(await browser.execute(() => location.pathname), path);
    }

    const types = await browser.executeAsync((done) => {
      const css = document.querySelector('link[rel="stylesheet"]').href;
      const icon = document.querySelector('link[rel="icon"]').href;
      Promise.all([fetch(css), fetch(icon), fetch("/")]).then((replies) =>
        done(replies.map((r) => r.headers.get("content-type"))),
      );
    });
    assert.match(types[0], /^text\/css/);
    assert.match(types[1], /^image\/svg\+xml/);
    assert.match(types[2], /^text\/html/);
  });
});

test("bridge requests from the page reach SQLite in the data folder", async () => {
  await withSession(async (browser) => {
    await browser.url("app://localhost/");
    const db = "sqlite:Ab-12_xyz.db";
    assert.deepEqual(await hostRequest(browser, { op: "db.load", db }), { ok: true, value: db });
    const create = await hostRequest(browser, {
      op: "db.execute", db, query: "CREATE TABLE IF NOT EXISTS T (id TEXT PRIMARY KEY, n INTEGER, t TEXT)", values: [],
    });
    assert.equal(create.ok, true, JSON.stringify(create));
    const insert = await hostRequest(browser, {
      op: "db.execute", db, query: "INSERT INTO T (id, n, t) VALUES (?, ?, ?)", values: ["a", 42, 42],
    });
    assert.deepEqual(insert, { ok: true, value: [1, 1] });
    const rows = await hostRequest(browser, { op: "db.select", db, query: "SELECT * FROM T", values: [] });
    assert.deepEqual(rows, { ok: true, value: [{ id: "a", n: 42, t: "42.0" }] });
    const missing = await hostRequest(browser, { op: "db.select", db, query: "SELECT * FROM Nope", values: [] });
    assert.equal(missing.ok, false);
    assert.match(missing.error, /^error returned from database: \(code: 1\) .*no such table: Nope/);
    assert.ok(existsSync(join(app.dataDir, "Ab-12_xyz.db")));

    // Several requests in flight at once each complete with their own answer.
    const answers = await browser.executeAsync((name, done) => {
      const h = window.webkit.messageHandlers.haulvane;
      const inserts = Array.from({ length: 20 }, (_, i) =>
        h.postMessage({ op: "db.execute", db: name, query: "INSERT INTO T (id, n) VALUES (?, ?)", values: [`k${i}`, i] }),
      );
      Promise.all(inserts)
        .then(() => h.postMessage({ op: "db.select", db: name, query: "SELECT COUNT(*) AS c FROM T", values: [] }))
        .then((r) => done(r))
        .catch((e) => done(String(e)));
    }, db);
    assert.deepEqual(answers, [{ c: 21 }]);
  });
});

test("requests outside the permission set fail and change nothing", async () => {
  await withSession(async (browser) => {
    await browser.url("app://localhost/");
    const before = await browser.getWindowRect();
    for (const op of ["fs.readFile", "window.setSize", "shell.open", "", "DB.LOAD"]) {
      const answer = await hostRequest(browser, { op, path: "/etc/passwd" });
      assert.deepEqual(answer, { ok: false, error: `operation not permitted: ${op}` });
    }
    const noOp = await hostRequest(browser, { nothing: true });
    assert.equal(noOp.ok, false);
    assert.deepEqual(await browser.getWindowRect(), before);

    // A database name that would reach outside the data folder is refused and creates nothing.
    const escape = await hostRequest(browser, { op: "db.load", db: "sqlite:../escape.db" });
    assert.deepEqual(escape, { ok: false, error: "invalid connection url: sqlite:../escape.db" });
    assert.ok(!existsSync(join(app.dataDir, "..", "escape.db")));
  });
});

test("window operations act on the window and answer when done", async () => {
  await withSession(async (browser) => {
    await browser.url("app://localhost/");
    assert.deepEqual(await hostRequest(browser, { op: "window.isMaximized" }), { ok: true, value: false });
    assert.deepEqual(await hostRequest(browser, { op: "window.maximize" }), { ok: true, value: null });
    assert.deepEqual(await hostRequest(browser, { op: "window.isMaximized" }), { ok: true, value: true });
    assert.deepEqual(await hostRequest(browser, { op: "window.toggleMaximize" }), { ok: true, value: null });
    assert.deepEqual(await hostRequest(browser, { op: "window.isMaximized" }), { ok: true, value: false });
    assert.deepEqual(await hostRequest(browser, { op: "window.center" }), { ok: true, value: null });
    assert.deepEqual(await hostRequest(browser, { op: "app.version" }), { ok: true, value: "0.1.0" });
  });
});

test("local storage survives a restart of the process", async () => {
  await withSession(async (browser) => {
    await browser.url("app://localhost/");
    await browser.execute(() => localStorage.setItem("haulvane.softuser", JSON.stringify({ id: "u1", companyId: "c1" })));
  });
  await withSession(async (browser) => {
    await browser.url("app://localhost/");
    const stored = await browser.execute(() => localStorage.getItem("haulvane.softuser"));
    assert.deepEqual(JSON.parse(stored), { id: "u1", companyId: "c1" });
  });
});

test("printing goes to A4", async () => {
  const pdf = join(app.home, "page.pdf");
  process.env.HAULVANE_PRINT_PDF = pdf;
  const printingDriver = await startDriver({ ...app.env, HAULVANE_PRINT_PDF: pdf });
  try {
    const browser = await printingDriver.session();
    try {
      await browser.url("app://localhost/");
      await browser.execute(() => {
        document.body.innerHTML = "<h1>Consignment note</h1>";
        window.print();
      });
      await waitFor(() => existsSync(pdf) && readFileSync(pdf).subarray(-8).toString().includes("EOF"), "the PDF");
    } finally {
      await browser.deleteSession().catch(() => {});
    }
  } finally {
    await printingDriver.stop();
  }
  const info = spawnSync("pdfinfo", [pdf], { encoding: "utf8" });
  assert.equal(info.status, 0, info.stderr);
  assert.match(info.stdout, /Page size:\s+595(\.\d+)? x 842(\.\d+)? pts \(A4\)/);
  const text = spawnSync("pdftotext", [pdf, "-"], { encoding: "utf8" });
  assert.match(text.stdout, /Consignment note/);
});
