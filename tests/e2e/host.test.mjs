// The real application, driven through WebKitWebDriver: document serving, history routes,
// the request channel and its permission set, drag regions, persistent local storage.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { startDisplay, startDriver, appEnvironment, hostRequest, screenshot, waitFor, sleep } from "./harness.mjs";

let display;
let app;
let driver;

// The user's browser, as the application finds it: the default handler of web links, here a
// script that writes down each address it is given.
let openedLinks;
function installBrowser(home, env) {
  openedLinks = join(home, "opened-links");
  const script = join(home, "browser");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedLinks}'\n`, { mode: 0o755 });
  mkdirSync(join(env.XDG_DATA_HOME, "applications"), { recursive: true });
  writeFileSync(
    join(env.XDG_DATA_HOME, "applications", "e2e-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=E2E Browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(
    join(env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\nx-scheme-handler/https=e2e-browser.desktop\n",
  );
}
const linksOpened = () => (existsSync(openedLinks) ? readFileSync(openedLinks, "utf8").split("\n").filter(Boolean) : []);

before(async () => {
  display = await startDisplay();
  // No locale set, as on a machine nobody configured: the document is shown in Indian English.
  app = appEnvironment(display.display, { LANG: "C.UTF-8", LC_ALL: "", LC_MESSAGES: "", LANGUAGE: "" });
  installBrowser(app.home, app.env);
  driver = await startDriver(app.env);
});

after(async () => {
  await driver?.stop();
  await display?.stop();
  app?.cleanup();
});

// A path no screen claims: the document shows its frame with an empty page and leaves the
// window alone, so window tests start from the window as the host created it.
const quietPage = "app://localhost/e2e/quiet";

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
    await browser.url(quietPage);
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
    assert.match(missing.message, /^error returned from database: \(code: 1\) .*no such table: Nope/);
    assert.ok(existsSync(join(app.dataDir, "Ab-12_xyz.db")));

    // Several requests in flight at once each complete with their own answer.
    const answers = await browser.executeAsync((name, done) => {
      const h = window.webkit.messageHandlers.haulvane;
      const send = (request) => h.postMessage(JSON.stringify(request)).then(JSON.parse);
      const inserts = Array.from({ length: 20 }, (_, i) =>
        send({ op: "db.execute", db: name, query: "INSERT INTO T (id, n) VALUES (?, ?)", values: [`k${i}`, i] }),
      );
      Promise.all(inserts)
        .then(() => send({ op: "db.select", db: name, query: "SELECT COUNT(*) AS c FROM T", values: [] }))
        .then((r) => done(r))
        .catch((e) => done(String(e)));
    }, db);
    assert.deepEqual(answers, [{ c: 21 }]);
  });
});

test("requests outside the permission set fail and change nothing", async () => {
  await withSession(async (browser) => {
    await browser.url(quietPage);
    const before = await browser.getWindowRect();
    for (const op of ["fs.readFile", "window.setSize", "shell.open", "", "DB.LOAD"]) {
      const answer = await hostRequest(browser, { op, path: "/etc/passwd" });
      assert.deepEqual(answer, { ok: false, message: `operation not permitted: ${op}` });
    }
    const noOp = await hostRequest(browser, { nothing: true });
    assert.equal(noOp.ok, false);
    // A request that is not JSON text, or is a plain object, is checked all the same.
    const raw = await browser.execute(() =>
      Promise.all(
        ["not json", { op: "fs.readFile" }].map((message) =>
          window.webkit.messageHandlers.haulvane.postMessage(message).then(
            () => "answered",
            (e) => e.message,
          ),
        ),
      ),
    );
    assert.deepEqual(raw, ["malformed request", "operation not permitted: fs.readFile"]);
    assert.deepEqual(await browser.getWindowRect(), before);

    // A database name that would reach outside the data folder is refused and creates nothing.
    const escape = await hostRequest(browser, { op: "db.load", db: "sqlite:../escape.db" });
    assert.deepEqual(escape, { ok: false, message: "invalid connection url: sqlite:../escape.db" });
    assert.ok(!existsSync(join(app.dataDir, "..", "escape.db")));
  });
});

test("window operations act on the window and answer when done", async () => {
  await withSession(async (browser) => {
    await browser.url(quietPage);
    // The window is created at 1000 x 600, centred on the 1600 x 900 screen.
    assert.deepEqual(await browser.getWindowRect(), { x: 300, y: 150, width: 1000, height: 600 });
    assert.deepEqual(await hostRequest(browser, { op: "window.isMaximized" }), { ok: true, value: false });
    assert.deepEqual(await hostRequest(browser, { op: "window.maximize" }), { ok: true, value: null });
    assert.deepEqual(await hostRequest(browser, { op: "window.isMaximized" }), { ok: true, value: true });
    assert.deepEqual(await hostRequest(browser, { op: "window.toggleMaximize" }), { ok: true, value: null });
    assert.deepEqual(await hostRequest(browser, { op: "window.isMaximized" }), { ok: true, value: false });
    // Centring a window that is already centred proves nothing: move it away first.
    await browser.setWindowRect(40, 60, null, null);
    await waitFor(async () => (await browser.getWindowRect()).x === 40, "the window to move away");
    assert.deepEqual(await hostRequest(browser, { op: "window.center" }), { ok: true, value: null });
    await waitFor(async () => (await browser.getWindowRect()).x === 300, "the window to be centred", 3000).catch(() => {});
    assert.deepEqual(await browser.getWindowRect(), { x: 300, y: 150, width: 1000, height: 600 });
    assert.deepEqual(await hostRequest(browser, { op: "app.version" }), { ok: true, value: "0.1.0" });
  });
});

test("a request nested too deeply is refused, and the application keeps answering", async () => {
  await withSession(async (browser) => {
    await browser.url(quietPage);
    const db = "sqlite:deep.db";
    assert.equal((await hostRequest(browser, { op: "db.load", db })).ok, true);
    const answers = await browser.execute((name) => {
      const deep = "[".repeat(100000) + "]".repeat(100000);
      const text = `{"op":"db.select","db":"${name}","query":"SELECT ?","values":[${deep}]}`;
      // (An object nested much deeper never leaves the page: WebKit's own copy of it gives up.)
      let object = [];
      for (let i = 0; i < 5000; i += 1) object = [object];
      const send = (message) =>
        window.webkit.messageHandlers.haulvane.postMessage(message).then(
          (value) => `answered ${value}`,
          (error) => error.message,
        );
      return Promise.all([send(text), send({ op: "db.select", db: name, query: "SELECT ?", values: [object] })]);
    }, db);
    assert.deepEqual(answers, Array(2).fill("invalid request: JSON nested deeper than 32 levels"));
    // Nested a little, as a record field may be, a value is still bound as its JSON text.
    const shallow = await hostRequest(browser, { op: "db.select", db, query: "SELECT ? AS v", values: [{ a: [1, [2]] }] });
    assert.deepEqual(shallow, { ok: true, value: [{ v: '{"a":[1,[2]]}' }] });
  });
});

test("the window stays on the application's pages: web links open in the browser, other addresses are refused", async () => {
  await withSession(async (browser) => {
    await browser.url(quietPage);
    // Each link pressed as a user presses it.
    const follow = async (href, target) => {
      await browser.execute(
        (address, where) => {
          const link = document.createElement("a");
          link.id = "link";
          link.href = address;
          if (where) link.target = where;
          link.textContent = "a link";
          link.style = "display:block;font-size:40px";
          document.body.prepend(link);
        },
        href,
        target ?? "",
      );
      await browser.$("#link").click();
      await browser.execute(() => document.getElementById("link")?.remove()).catch(() => {});
    };
    await follow("https://example.com/help?x=1");
    await follow("http://example.org/", "_blank");
    await browser.execute(() => {
      location.href = "file:///etc/passwd";
    });
    await browser.execute(() => window.open("ftp://example.net/"));
    await waitFor(() => linksOpened().length === 2, "two links in the browser");
    await sleep(500);
    assert.deepEqual(linksOpened().sort(), ["http://example.org/", "https://example.com/help?x=1"]);
    assert.equal(await browser.getUrl(), quietPage);
    assert.deepEqual(await hostRequest(browser, { op: "app.version" }), { ok: true, value: "0.1.0" });

    // The application's own pages still load in the window.
    await follow("app://localhost/ledger/0/list");
    await waitFor(async () => (await browser.getUrl()) === "app://localhost/ledger/0/list", "the ledger list");
  });
});

test("the page speaks the user's language, Indian English when no locale is set", async () => {
  const localeOf = (browser) =>
    browser.execute(() => ({
      language: navigator.language,
      number: new Intl.NumberFormat().format(1500000),
      date: new Intl.DateTimeFormat().format(new Date(2021, 2, 15)),
    }));
  const dateField = (browser) =>
    browser.execute(() => {
      document.body.innerHTML = '<input id="d" type="date" value="2021-03-15" style="font-size:24px;margin:40px">';
    });
  await withSession(async (browser) => {
    await browser.url(quietPage);
    assert.deepEqual(await localeOf(browser), { language: "en-IN", number: "15,00,000", date: "15/3/2021" });
    await dateField(browser);
    screenshot(driver, "40-date-field-en-IN");
  });

  const german = appEnvironment(display.display, { LANG: "de_DE.UTF-8", LC_ALL: "", LC_MESSAGES: "" });
  const germanDriver = await startDriver(german.env);
  try {
    const browser = await germanDriver.session();
    try {
      await browser.url(quietPage);
      assert.deepEqual(await localeOf(browser), { language: "de-DE", number: "1.500.000", date: "15.3.2021" });
    } finally {
      await browser.deleteSession().catch(() => {});
    }
  } finally {
    await germanDriver.stop();
    german.cleanup();
  }
});

test("local storage survives a restart of the process", async () => {
  await withSession(async (browser) => {
    await browser.url(quietPage);
    // A key of its own: a session record without a cloud sign-in would be ended at start.
    await browser.execute(() => localStorage.setItem("haulvane.e2e.kept", JSON.stringify({ id: "u1", companyId: "c1" })));
  });
  await withSession(async (browser) => {
    await browser.url(quietPage);
    const stored = await browser.execute(() => localStorage.getItem("haulvane.e2e.kept"));
    assert.deepEqual(JSON.parse(stored), { id: "u1", companyId: "c1" });
  });
});

test("drag regions: only a primary press on a marked element is taken, a double press toggles maximised", async () => {
  await withSession(async (browser) => {
    await browser.url(quietPage);
    await browser.execute(() => {
      document.body.innerHTML = `
        <div id="bar" data-drag-region style="height:40px;background:#ccc"><span id="child">title</span></div>
        <div id="off" data-drag-region="false" style="height:40px">not a region</div>`;
      window.__seen = [];
      for (const type of ["pointerdown", "mousedown"]) {
        document.addEventListener(type, (e) => window.__seen.push(`${e.type} ${e.target.id}`));
      }
    });
    const seen = () => browser.execute(() => window.__seen.splice(0));

    await browser.$("#child").click();
    await browser.$("#off").click();
    assert.deepEqual(
      await seen(),
      ["pointerdown child", "mousedown child", "pointerdown off", "mousedown off"],
      "unmarked child and a region marked false reach the page",
    );

    await browser.$("#bar").click({ x: 200 });
    assert.deepEqual(await seen(), [], "a press on a drag region is not passed on");

    assert.deepEqual(await hostRequest(browser, { op: "window.isMaximized" }), { ok: true, value: false });
    await browser.$("#bar").doubleClick();
    await waitFor(async () => (await hostRequest(browser, { op: "window.isMaximized" })).value === true, "maximised");
    await browser.$("#bar").doubleClick();
    await waitFor(async () => (await hostRequest(browser, { op: "window.isMaximized" })).value === false, "restored");
    assert.deepEqual(await seen(), []);
  });
});

test("pressing a drag region with the real pointer and moving it moves the window", async () => {
  await withSession(async (browser) => {
    await browser.url(quietPage);
    await browser.execute(() => {
      document.body.innerHTML = '<div data-drag-region style="position:fixed;top:0;left:0;right:0;height:60px;background:#456"></div>';
    });
    const start = await browser.getWindowRect();
    const x = start.x + 200;
    const y = start.y + 30;
    const xdotool = (...args) => spawnSync("xdotool", args, { env: app.env });
    xdotool("mousemove", "--sync", String(x), String(y));
    xdotool("mousedown", "1");
    for (let step = 1; step <= 10; step += 1) {
      xdotool("mousemove", "--sync", String(x + step * 12), String(y + step * 8));
      await sleep(30);
    }
    xdotool("mouseup", "1");
    const moved = await waitFor(async () => {
      const rect = await browser.getWindowRect();
      return rect.x !== start.x && rect;
    }, "the window to move");
    assert.ok(Math.abs(moved.x - (start.x + 120)) <= 12 && Math.abs(moved.y - (start.y + 80)) <= 12, JSON.stringify({ start, moved }));
    assert.equal(moved.width, start.width);
  });
});

// The signed-in start (straight to home) is a journey of its own, with a real sign-in.
test("the document starts on the waiting page, maximises the window and routes a signed-out user to the sign-in", async () => {
  await withSession(async (browser) => {
    await browser.url(quietPage);
    await browser.execute(() => localStorage.clear());
    await browser.url("app://localhost/");
    await waitFor(async () => (await browser.execute(() => location.pathname)) === "/usr/sign/in", "the sign-in route");
    assert.deepEqual(await hostRequest(browser, { op: "window.isMaximized" }), { ok: true, value: true });
  });
});
