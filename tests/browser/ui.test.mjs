// The front end in a real browser (the system's Chromium, headless) against the whole
// system and a database of the test cluster: each view's main flows, checked in the
// stored rows as well as on the page, errors and outages as a user meets them, the page
// served from a second origin, and screenshots of every view for a reviewer.
import assert from "node:assert/strict";
import { execFile, execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, openSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const work = process.env.KOVO_BROWSER_WORK;
const serverBinary = process.env.KOVO_BROWSER_SERVER;
const pgDir = process.env.KOVO_TEST_PG_DIR;
const installed = createRequire(path.join(work, "package.json"));
const { chromium } = installed("playwright-core");
const axeSource = readFileSync(installed.resolve("axe-core/axe.min.js"), "utf8");

const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const screenshots = process.env.KOVO_SCREENSHOTS || path.join(work, "screenshots");
const PSQL = "/usr/lib/postgresql/15/bin/psql";
const login = Object.fromEntries(
  ["port", "user", "password"].map((name) => [name, readFileSync(path.join(pgDir, name), "utf8").trim()]),
);
const database = `kovo_browser_${process.pid}`;

function psql(db, sql) {
  return execFileSync(
    PSQL,
    ["-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p", login.port, "-U", login.user, "-d", db, "-c", sql],
    { env: { ...process.env, PGPASSWORD: login.password }, encoding: "utf8" },
  ).trim();
}

// The rows of a query as JSON objects, column names as keys.
function rows(sql) {
  return JSON.parse(psql(database, `SELECT coalesce(json_agg(q), '[]'::json) FROM (${sql}) q`));
}

let logs = 0;

// The whole system on host:port (port 0: a free one) until stop, asking for the access
// token when one is given; its log goes to a file.
function startServer(address, { token } = {}) {
  logs += 1;
  const log = openSync(path.join(work, `server-${logs}.log`), "w");
  const env = { ...process.env };
  if (token) env.KOVO_API_TOKEN = token;
  else delete env.KOVO_API_TOKEN;
  const child = spawn(serverBinary, [database, address], { stdio: ["pipe", "pipe", log], env });
  return new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on("line", (line) => {
      const match = /^port (\d+)$/.exec(line);
      if (match) resolve({ child, host: address.split(":")[0], port: Number(match[1]) });
    });
    child.once("exit", (code) => reject(new Error(`the server ended (${code}) before it listened`)));
  });
}

// Closing its input stops it; killing it is a server that goes away mid-use.
async function stopServer(server, { kill = false } = {}) {
  if (server.child.exitCode !== null) return;
  const exited = new Promise((resolve) => server.child.once("exit", resolve));
  if (kill) server.child.kill("SIGKILL");
  else server.child.stdin.end();
  await exited;
}

const origin = (server) => `http://${server.host}:${server.port}`;

// A browser of its own, with its own storage: another device.
function launch(dir) {
  return chromium.launchPersistentContext(dir, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    // The sandbox cannot run as root; as anyone else it stays on.
    chromiumSandbox: process.getuid() !== 0,
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    viewport: { width: 1280, height: 900 },
  });
}

let api;
let profile;
let context;
const problems = [];

before(async () => {
  psql("postgres", `CREATE DATABASE ${database}`);
  api = await startServer("127.0.0.1:0");
  psql(database, `INSERT INTO tracking_categories (name, type, items) VALUES
                    ('Mood', 'scale', '["good", "fine", "bad"]'), ('Sleep', 'hours', NULL)`);
  mkdirSync(screenshots, { recursive: true });
  profile = mkdtempSync(path.join(tmpdir(), "kovo-chromium-"));
  context = await launch(profile);
});

after(async () => {
  await context?.close();
  if (api) await stopServer(api);
  if (profile) rmSync(profile, { recursive: true, force: true });
  psql("postgres", `DROP DATABASE IF EXISTS ${database} WITH (FORCE)`);
});

// A page that records script errors and refusals by the Content-Security-Policy.
async function open(url, on = context) {
  const page = await on.newPage();
  page.on("pageerror", (error) => problems.push(`${page.url()}: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error" && /Refused to|Content Security Policy/.test(message.text())) {
      problems.push(`${page.url()}: ${message.text()}`);
    }
  });
  await page.goto(url);
  return page;
}

// What the accessibility rules of axe-core find wrong on the page as it is now: each
// rule broken, with the elements that break it.
async function accessibilityViolations(page) {
  // Evaluated by the browser's tools, the engine is not refused by the page's policy.
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(axeSource);
  return page.evaluate(async () =>
    (await window.axe.run(document)).violations.map(
      (rule) => `${rule.id}: ${rule.nodes.map((node) => node.target.join(" ")).join(", ")}`,
    ),
  );
}

// The same in both themes; the page follows the system's again afterwards.
async function accessibleInBothThemes(page, what) {
  for (const colorScheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme });
    assert.deepEqual(await accessibilityViolations(page), [], `${what}, ${colorScheme}`);
  }
  await page.emulateMedia({ colorScheme: null });
}

const cardIn = (page, id, state) => page.locator(`#${id}[data-state="${state}"]`).waitFor();

// The card's edit is stored and the view's one status line says so.
async function savedIn(page, id) {
  await cardIn(page, id, "saved");
  await page.locator("#view-status", { hasText: /^Saved$/ }).waitFor();
}

const statusLine = (page) => page.locator("#view-status > span").textContent();

// The edits the page keeps on the device because the server does not hold them yet.
const keptEdits = (page) =>
  page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith("planner.edit:")));

// Waits until check() gives something other than undefined, and gives that.
async function eventually(check, what) {
  for (let tries = 0; tries < 100; tries += 1) {
    const found = await check();
    if (found !== undefined) return found;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.fail(`never: ${what}`);
}

// The rows once the query gives the expected ones (a save on its way lands meanwhile).
function rowsBecome(sql, expected) {
  return eventually(() => {
    const found = rows(sql);
    return JSON.stringify(found) === JSON.stringify(expected) ? found : undefined;
  }, `${sql} gives ${JSON.stringify(expected)}, it gives ${JSON.stringify(rows(sql))}`);
}

async function addTo(page, cardId, list, text) {
  const input = page.locator(`#${cardId}`).getByLabel(`New item for ${list}`, { exact: true });
  await input.fill(text);
  await input.press("Enter");
}

const value = (page, label) => page.getByLabel(label, { exact: true }).inputValue();

const thankfulOn = (date) => `SELECT thankful FROM journals WHERE date = '${date}'`;

test("a journal entry is saved by itself once typing stops, shown again after a reload and edited", async () => {
  const page = await open(`${origin(api)}/ui/#/day/2026-03-02`);
  await cardIn(page, "journal", "clean");
  await addTo(page, "journal", "Thankful for", "sunshine");
  await addTo(page, "journal", "Thankful for", "friends");
  await addTo(page, "journal", "Looking forward to", "the weekend");
  await addTo(page, "journal", "To do better", "sleep early");
  await page.getByLabel("Move Thankful for 2 up").click();
  await page.getByLabel("Thankful for 1", { exact: true }).fill("old friends");
  await page.getByLabel("Notes of the day").fill("A quiet day.");
  await savedIn(page, "journal");
  const entry = `SELECT thankful, looking_forward, been_great, do_better, journal FROM journals
                 WHERE date = '2026-03-02'`;
  assert.deepEqual(rows(entry), [
    {
      thankful: ["old friends", "sunshine"],
      looking_forward: ["the weekend"],
      been_great: [],
      do_better: ["sleep early"],
      journal: "A quiet day.",
    },
  ]);

  await page.reload();
  await cardIn(page, "journal", "clean");
  assert.match(page.url(), /#\/day\/2026-03-02$/);
  assert.equal(await value(page, "Thankful for 1"), "old friends");
  assert.equal(await value(page, "Thankful for 2"), "sunshine");
  assert.equal(await value(page, "To do better 1"), "sleep early");
  assert.equal(await page.getByLabel("Notes of the day").inputValue(), "A quiet day.");

  await page.getByLabel("Remove Thankful for 1").click();
  await savedIn(page, "journal");
  assert.deepEqual(rows(entry)[0].thankful, ["sunshine"]);
  assert.deepEqual(await keptEdits(page), []);
  await page.close();
});

test("a day plan is edited and stored list by list, saved with Ctrl+S too", async () => {
  const page = await open(`${origin(api)}/ui/#/day/2026-03-02`);
  await cardIn(page, "plan-day", "clean");
  await addTo(page, "plan-day", "Morning", "stretch");
  await addTo(page, "plan-day", "Morning", "coffee");
  await addTo(page, "plan-day", "Reminders", "call the bank");
  await page.keyboard.press("Control+s");
  await savedIn(page, "plan-day");
  const plan = `SELECT morning, midday, reminders FROM plan_days WHERE date = '2026-03-02'`;
  assert.deepEqual(rows(plan), [{ morning: ["stretch", "coffee"], midday: [], reminders: ["call the bank"] }]);

  await page.reload();
  await cardIn(page, "plan-day", "clean");
  await page.getByLabel("Move Morning 2 up").click();
  await page.getByLabel("Reminders 1", { exact: true }).fill("call the bank at nine");
  await page.keyboard.press("Control+s");
  await savedIn(page, "plan-day");
  assert.deepEqual(rows(plan), [{ morning: ["coffee", "stretch"], midday: [], reminders: ["call the bank at nine"] }]);
  await page.close();
});

const trackedValues = `SELECT to_char(date AT TIME ZONE 'UTC', 'YYYY-MM-DD') AS day, type, value
                       FROM tracking_items ORDER BY type`;

test("tracking values are chosen or typed per category and saved together", async () => {
  const page = await open(`${origin(api)}/ui/#/day/2026-03-02`);
  await cardIn(page, "tracking", "clean");
  await page.getByLabel("Mood", { exact: true }).selectOption("fine");
  await page.getByLabel("Sleep", { exact: true }).fill("7.5");
  await savedIn(page, "tracking");
  assert.deepEqual(rows(trackedValues), [
    { day: "2026-03-02", type: "Mood", value: "fine" },
    { day: "2026-03-02", type: "Sleep", value: "7.5" },
  ]);
  await page.reload();
  await cardIn(page, "tracking", "clean");
  assert.equal(await value(page, "Mood"), "fine");
  assert.equal(await value(page, "Sleep"), "7.5");
  await page.close();
});

test("a refused save is told in plain words, the server's text behind Details, and the edit stays", async () => {
  psql(database, "ALTER TABLE tracking_items ADD CONSTRAINT short_values CHECK (length(value) < 12)");
  try {
    const page = await open(`${origin(api)}/ui/#/day/2026-03-02`);
    await cardIn(page, "tracking", "clean");
    await page.getByLabel("Sleep", { exact: true }).fill("badly, woke up twice");
    await cardIn(page, "tracking", "failed");
    assert.equal(await statusLine(page), "Not saved: the server could not store it (Tracking)");
    const details = page.locator("#view-status details");
    assert.equal(await details.locator("code").isVisible(), false);
    await details.locator("summary").click();
    assert.match(await details.locator("code").textContent(), /^500.*: .*short_values/);
    assert.equal(await page.locator("#outage").isVisible(), false, "a refusal is no outage");
    assert.equal(await value(page, "Sleep"), "badly, woke up twice");
    assert.equal(rows(trackedValues).find((row) => row.type === "Sleep").value, "7.5");

    // Typed back as stored, the edit is what the server holds: nothing is kept.
    await page.getByLabel("Sleep", { exact: true }).fill("7.5");
    await cardIn(page, "tracking", "clean");
    assert.deepEqual(await keptEdits(page), []);
    await page.close();
  } finally {
    psql(database, "ALTER TABLE tracking_items DROP CONSTRAINT short_values");
  }
});

test("a cleared tracking value is never reported saved: the page says it cannot be removed", async () => {
  const page = await open(`${origin(api)}/ui/#/day/2026-03-02`);
  await cardIn(page, "tracking", "clean");
  const before = rows(trackedValues);
  assert.deepEqual(before.map((row) => row.value), ["fine", "7.5"]);
  const cases = [
    ["Sleep", () => page.getByLabel("Sleep", { exact: true }).fill(""), "the server keeps “7.5”"],
    ["Mood", () => page.getByLabel("Mood", { exact: true }).selectOption(""), "the server keeps “fine”"],
  ];
  for (const [name, clear, keeps] of cases) {
    await clear();
    await page.keyboard.press("Control+s");
    await cardIn(page, "tracking", "failed");
    assert.match(await statusLine(page), new RegExp(`^Not saved: \\w+ cannot be emptied once saved: the server keeps`), name);
    assert.match(await page.locator("#tracking-notice").textContent(), new RegExp(`${name} cannot be emptied once saved: ${keeps}`), name);
  }
  await page.setViewportSize({ width: 360, height: 900 });
  await page.locator("#tracking").scrollIntoViewIfNeeded();
  await page.screenshot({ path: path.join(screenshots, "tracking-cleared-360.png") });
  await page.setViewportSize({ width: 1280, height: 900 });
  // Past the pause of an autosave nothing has been stored over them, and no "Saved" came.
  await page.waitForTimeout(1200);
  assert.equal(await page.locator("#tracking").getAttribute("data-state"), "failed");
  assert.deepEqual(rows(trackedValues), before);

  // The cleared fields are an edit the server does not hold: kept through a reload.
  await page.reload();
  await cardIn(page, "tracking", "failed");
  assert.equal(await value(page, "Sleep"), "");
  await page.getByLabel("Mood", { exact: true }).selectOption("good");
  await rowsBecome(trackedValues, [{ ...before[0], value: "good" }, before[1]]);
  assert.equal(await page.locator("#tracking").getAttribute("data-state"), "failed", "Sleep is still cleared");
  await page.getByLabel("Sleep", { exact: true }).fill("8");
  await savedIn(page, "tracking");
  assert.deepEqual(rows(trackedValues).map((row) => row.value), ["good", "8"]);
  assert.deepEqual(await keptEdits(page), []);
  await page.close();
});

// scripts/categories.sh run by the owner on the test's database: its status, what it printed.
function categories(...words) {
  const env = {
    ...process.env,
    KOVO_DB_HOST: "127.0.0.1",
    KOVO_DB_PORT: login.port,
    KOVO_DB_USER: login.user,
    KOVO_DB_NAME: database,
    KOVO_DB_PASSWORD: login.password,
    KOVO_ENV_FILE: "/nonexistent/kovo.env",
  };
  try {
    const out = execFileSync("bash", [path.join(source, "scripts/categories.sh"), ...words], {
      env,
      encoding: "utf8",
      stdio: ["ignore", "pipe", "pipe"],
    });
    return { status: 0, out };
  } catch (error) {
    return { status: error.status, out: error.stdout, err: error.stderr };
  }
}

// The categories the API lists, by name.
const listedCategories = async () =>
  ((await (await fetch(`${origin(api)}/api/v1/tracking/categories`)).json()).categories ?? []).sort((a, b) =>
    a.name.localeCompare(b.name),
  );

test("the owner's categories command adds, changes, renames and removes what the day's tracking shows", async () => {
  const before = await listedCategories();
  // Texts that SQL spliced from them would break on.
  const choices = ["low", `it's "high"`, "x'); DROP TABLE tracking_items; --", "back\\slash"];
  assert.equal(categories("add", "Energy", "scale", ...choices).status, 0);
  const energy = (await listedCategories()).find((category) => category.name === "Energy");
  assert.deepEqual(energy, { name: "Energy", type: "scale", items: choices });
  assert.ok(categories("list").out.split("\n").includes(`Energy\tscale\t${JSON.stringify(choices).replaceAll('","', '", "')}`));

  const page = await open(`${origin(api)}/ui/#/day/2026-04-21`);
  await cardIn(page, "tracking", "clean");
  const shown = await page.getByLabel("Energy", { exact: true }).locator("option").allTextContents();
  assert.deepEqual(shown, ["—", ...choices]);
  await page.getByLabel("Energy", { exact: true }).selectOption(choices[1]);
  await savedIn(page, "tracking");
  const energyValues = `SELECT type, value FROM tracking_items WHERE date = '2026-04-21'`;
  assert.deepEqual(rows(energyValues), [{ type: "Energy", value: choices[1] }]);

  // Without choices the value is typed; a rename takes the tracked values along.
  assert.equal(categories("change", "Energy", "level").status, 0);
  assert.deepEqual((await listedCategories()).find((category) => category.name === "Energy"), { name: "Energy", type: "level" });
  assert.equal(categories("rename", "Energy", "Vigour").status, 0);
  assert.deepEqual(rows(energyValues), [{ type: "Vigour", value: choices[1] }]);
  await page.reload();
  await cardIn(page, "tracking", "clean");
  assert.equal(await page.getByLabel("Vigour", { exact: true }).evaluate((node) => node.tagName), "INPUT");
  assert.equal(await value(page, "Vigour"), choices[1]);

  const refusals = [
    [["add", "Mood", "x"], 1],
    [["change", "Nobody", "x"], 1],
    [["rename", "Nobody", "Other"], 1],
    [["rename", "Vigour", "Mood"], 1],
    [["remove", "Nobody"], 1],
    [["add", "", "x"], 2],
    [["add", "Empty", ""], 2],
    [["add", "Twice", "x", "a", "a"], 2],
    [["add", "Blank", "x", ""], 2],
    [["frobnicate"], 2],
  ];
  const held = await listedCategories();
  for (const [words, status] of refusals) {
    assert.equal(categories(...words).status, status, words.join(" "));
  }
  assert.deepEqual(await listedCategories(), held, "a refused command changes nothing");

  assert.equal(categories("remove", "Vigour").status, 0);
  assert.deepEqual(await listedCategories(), before);
  assert.deepEqual(rows(energyValues), [{ type: "Vigour", value: choices[1] }], "tracked values stay");

  // With none left, the card says how to add one and offers nothing to save.
  for (const category of before) assert.equal(categories("remove", category.name).status, 0);
  await page.goto(`${origin(api)}/ui/#/day/2026-04-22`);
  await cardIn(page, "tracking", "clean");
  assert.match(await page.locator("#no-categories").textContent(), /categories\.sh add NAME TYPE/);
  assert.equal(await page.locator("#tracking").locator("input, select, button").count(), 0);
  for (const category of before) {
    assert.equal(categories("add", category.name, category.type, ...(category.items ?? [])).status, 0);
  }
  assert.deepEqual(await listedCategories(), before);
  await page.close();
});

test("an emptied list item is not stored, and goes from the page once left", async () => {
  const page = await open(`${origin(api)}/ui/#/day/2026-03-12`);
  await cardIn(page, "journal", "clean");
  for (const item of ["first", "second", "third"]) await addTo(page, "journal", "Has been great", item);
  await savedIn(page, "journal");
  const stored = "SELECT been_great FROM journals WHERE date = '2026-03-12'";
  assert.deepEqual(rows(stored), [{ been_great: ["first", "second", "third"] }]);

  for (const [label, emptied, left] of [
    ["Has been great 2", "", ["first", "third"]],
    ["Has been great 1", "   ", ["third"]],
  ]) {
    await page.getByLabel(label, { exact: true }).fill(emptied);
    await savedIn(page, "journal");
    assert.deepEqual(rows(stored), [{ been_great: left }], label);
    await page.keyboard.press("Tab");
    const shown = page.locator("#journal").getByLabel(/^Has been great \d$/);
    await eventually(async () => ((await shown.count()) === left.length ? true : undefined), `${label} goes`);
    // The focus moves on to the item that took its place.
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), label);
  }
  assert.equal(await value(page, "Has been great 1"), "third");
  await page.reload();
  await cardIn(page, "journal", "clean");
  assert.equal(await page.locator("#journal").getByLabel(/^Has been great \d$/).count(), 1);
  await page.close();
});

test("a week plan is kept under the week's Monday, with its counts", async () => {
  const page = await open(`${origin(api)}/ui/#/week/2026-03-04`);
  await cardIn(page, "plan-week", "clean");
  assert.match(await page.locator("#view-title").textContent(), /Week of Monday, March 2, 2026/);
  const newItem = page.getByLabel("New week item");
  await newItem.fill("run");
  await newItem.press("Enter");
  for (let i = 0; i < 3; i += 1) await page.getByLabel("Planned for run: one more").click();
  await page.getByLabel("Planned for run: one less").click();
  await page.getByLabel("Done for run: one more").click();
  await newItem.fill("read");
  await page.locator("#plan-week").getByRole("button", { name: "Add" }).click();
  await page.getByLabel("Planned for read: one more").click();
  await page.getByLabel("Done for read: one less").click();
  await savedIn(page, "plan-week");
  const weeks = "SELECT to_char(date, 'YYYY-MM-DD') AS date, items FROM plan_weeks ORDER BY date";
  assert.deepEqual(rows(weeks), [
    { date: "2026-03-02", items: [{ item: "run", numTodo: 2, numDone: 1 }, { item: "read", numTodo: 1 }] },
  ]);

  await page.goto(`${origin(api)}/ui/#/week/2026-03-08`);
  await page.reload();
  await cardIn(page, "plan-week", "clean");
  assert.equal(await value(page, "Planned for run"), "2");
  assert.equal(await value(page, "Done for run"), "1");
  await page.getByLabel("Remove run").click();
  await page.getByLabel("Done for read", { exact: true }).fill("4");
  await savedIn(page, "plan-week");
  assert.deepEqual(rows(weeks), [{ date: "2026-03-02", items: [{ item: "read", numTodo: 1, numDone: 4 }] }]);
  await page.close();
});

test("a count is sent only as the API stores it, and shown as stored once saved", async () => {
  const page = await open(`${origin(api)}/ui/#/week/2026-03-16`);
  const sent = [];
  page.on("request", (request) => {
    if (request.method() === "POST") sent.push(request.postDataJSON());
  });
  await cardIn(page, "plan-week", "clean");
  const newItem = page.getByLabel("New week item");
  await newItem.fill("swim");
  await newItem.press("Enter");
  await page.getByLabel("Planned for swim: one more").click();
  await savedIn(page, "plan-week");
  const week = "SELECT items FROM plan_weeks WHERE date = '2026-03-16'";
  assert.deepEqual(rows(week), [{ items: [{ item: "swim", numTodo: 1 }] }]);

  const planned = page.getByLabel("Planned for swim", { exact: true });
  const refused = "Not saved: Planned for swim must be a whole number from 0 to 2147483647 (Week plan)";
  for (const typed of ["-4", "2.7", "2147483648", "1e3", ""]) {
    await planned.fill(typed);
    await page.keyboard.press("Control+s");
    await cardIn(page, "plan-week", "invalid");
    assert.equal(await statusLine(page), refused, typed);
    assert.equal(await planned.getAttribute("aria-invalid"), "true", typed);
    assert.equal(await planned.inputValue(), typed, "what was typed stays to be mended");
  }
  await page.screenshot({ path: path.join(screenshots, "count-refused-1280.png") });
  await planned.fill("007");
  await savedIn(page, "plan-week");
  assert.equal(await planned.inputValue(), "7");
  assert.equal(await planned.getAttribute("aria-invalid"), "false");
  assert.deepEqual(rows(week), [{ items: [{ item: "swim", numTodo: 7 }] }]);
  await page.getByLabel("Planned for swim: one less").click();
  await savedIn(page, "plan-week");
  assert.deepEqual(rows(week), [{ items: [{ item: "swim", numTodo: 6 }] }]);

  // However the saves fell, only the counts typed right were ever sent.
  const counts = sent.flatMap((body) => body.items.flatMap((item) => [item.numTodo, item.numDone]));
  assert.deepEqual([...new Set(counts)].filter((count) => ![0, 1, 7, 6].includes(count)), []);
  assert.deepEqual(sent.at(-1).items, [{ item: "swim", numTodo: 6, numDone: 0 }]);
  await page.close();
});

test("the month view says that this server keeps no month plans, in the server's words", async () => {
  const page = await open(`${origin(api)}/ui/#/month/2026-03-17`);
  const notice = page.locator("#month-unavailable");
  await notice.waitFor();
  const text = await notice.textContent();
  assert.match(text, /Month plans are not available on this server\./);
  assert.match(text, /GetPlanMonthForDate method not implemented/);
  assert.equal(await page.getByLabel("New item for Items").count(), 0, "nothing to edit");
  assert.deepEqual(rows("SELECT * FROM plan_months"), []);
  await page.close();
});

test("inbox notes are added with Enter, deleted, and brought back by undo under their number", async () => {
  const page = await open(`${origin(api)}/ui/#/inbox`);
  const input = page.getByLabel("New note");
  for (const note of ["buy milk", "call mum"]) {
    await input.fill(note);
    await input.press("Enter");
    await page.locator("#notes li", { hasText: note }).waitFor();
  }
  const notes = () => rows("SELECT id, item FROM inboxes ORDER BY id");
  const stored = notes();
  assert.deepEqual(stored.map((note) => note.item), ["buy milk", "call mum"]);

  await page.getByRole("button", { name: "Delete note: buy milk" }).click();
  await page.locator("#notes li", { hasText: "buy milk" }).waitFor({ state: "detached" });
  assert.deepEqual(notes(), [stored[1]]);
  await page.locator("#undo-delete").click();
  await page.locator("#notes li", { hasText: "buy milk" }).waitFor();
  assert.deepEqual(notes(), stored);
  await page.close();
});

// Records written through the API, as another device would have written them.
async function store(path, body) {
  const answer = await fetch(`${origin(api)}${path}`, { method: "POST", body: JSON.stringify(body) });
  assert.equal(answer.status, 200, `${path}: ${await answer.text()}`);
}

test("the month shows a calendar of its weeks from Monday, each day marked with what it holds and a link to it", async () => {
  await store("/api/v1/journal/entry/", { date: "2030-09-02", thankful: ["a calm start"] });
  await store("/api/v1/plan/day/entry/", { date: "2030-09-02", morning: ["run"] });
  await store("/api/v1/tracking/entry", { date: "2030-09-02", items: [{ date: "2030-09-02", type: "Mood", value: "good" }] });
  await store("/api/v1/journal/entry/", { date: "2030-09-17", journal: "A long letter." });
  await store("/api/v1/tracking/entry", { date: "2030-09-30", items: [{ date: "2030-09-30", type: "Sleep", value: "8" }] });
  // A day of the month before, shown in the first week; and a day saved with nothing in it.
  await store("/api/v1/plan/day/entry/", { date: "2030-08-31", evening: ["pack"] });
  await store("/api/v1/journal/entry/", { date: "2030-09-20" });
  assert.deepEqual(rows("SELECT to_char(date, 'YYYY-MM-DD') AS date FROM journals WHERE date = '2030-09-20'"), [{ date: "2030-09-20" }]);

  const page = await open(`${origin(api)}/ui/#/month/2030-09-12`);
  const calendar = page.getByRole("table", { name: "Days of September 2030" });
  await calendar.waitFor();
  assert.deepEqual(await calendar.getByRole("columnheader").allTextContents(), [
    "MonMonday", "TueTuesday", "WedWednesday", "ThuThursday", "FriFriday", "SatSaturday", "SunSunday",
  ]);
  const weeks = calendar.locator("tbody tr");
  assert.equal(await weeks.count(), 6);
  const dates = (row) => weeks.nth(row).locator("td").evaluateAll((cells) => cells.map((cell) => cell.dataset.date));
  assert.deepEqual(await dates(0), ["2030-08-26", "2030-08-27", "2030-08-28", "2030-08-29", "2030-08-30", "2030-08-31", "2030-09-01"]);
  assert.deepEqual((await dates(5)).at(-1), "2030-10-06");
  assert.equal(await calendar.locator("td.outside").count(), 6 + 6);

  const marked = {
    "2030-08-31": ["P"],
    "2030-09-02": ["J", "P", "T"],
    "2030-09-17": ["J"],
    "2030-09-30": ["T"],
  };
  await page.locator('td[data-date="2030-09-30"] .mark').waitFor();
  const shown = await calendar.locator("td").evaluateAll((cells) =>
    Object.fromEntries(
      cells
        .map((cell) => [cell.dataset.date, [...cell.querySelectorAll(".mark")].map((mark) => mark.textContent)])
        .filter(([, marks]) => marks.length > 0),
    ),
  );
  assert.deepEqual(shown, marked);
  // Every day says in words what it holds, the marks aside.
  const names = [
    ["2030-09-02", "Monday, September 2, 2030: journal, day plan, tracking"],
    ["2030-09-20", "Friday, September 20, 2030: nothing written"],
    ["2030-08-31", "Saturday, August 31, 2030: day plan"],
  ];
  for (const [date, name] of names) {
    const link = calendar.getByRole("link", { name, exact: true });
    assert.equal(await link.locator("xpath=..").getAttribute("data-date"), date);
  }
  assert.equal(await calendar.locator('[aria-current="date"]').count(), 0, "today is not in September 2030");
  // The month plan stays beside it.
  await page.locator("#month-unavailable").waitFor();

  await calendar.getByRole("link", { name: /^Tuesday, September 17, 2030/ }).click();
  assert.match(page.url(), /#\/day\/2030-09-17$/);
  await cardIn(page, "journal", "clean");
  assert.equal(await page.getByLabel("Notes of the day").inputValue(), "A long letter.");

  await page.goto(`${origin(api)}/ui/#/month`);
  const now = await page.evaluate(() => {
    const date = new Date();
    return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, "0")}-${String(date.getDate()).padStart(2, "0")}`;
  });
  const todays = page.locator('#month-calendar a[aria-current="date"]');
  await todays.waitFor();
  assert.equal(await todays.count(), 1);
  assert.equal(await todays.locator("xpath=..").getAttribute("data-date"), now);
  assert.match(await todays.locator(".visually-hidden").textContent(), /, today: /);
  await page.close();
});

const searchBox = (page) => page.locator("#search-dialog");

// The results shown: where and what each is, and its matched words.
const hitsShown = (page) =>
  page.locator("#search-results a").evaluateAll((links) =>
    links.map((link) => ({
      href: link.getAttribute("href"),
      where: link.querySelector(".search-where").textContent,
      marks: [...link.querySelectorAll("mark")].map((mark) => mark.textContent),
    })),
  );

test("the search box finds every kind of record, marks the words found, pages on and opens a result's view", async () => {
  await store("/api/v1/journal/entry/", {
    date: "2031-05-07", thankful: ["a kind landlord"], journal: "Spoke with the Landlord & his agent.",
  });
  await store("/api/v1/plan/day/entry/", { date: "2031-05-05", reminders: ["call the landlord"] });
  await store("/api/v1/plan/week/entry/", { date: "2031-05-05", items: [{ item: "pay the landlord", numTodo: 1 }] });
  await store("/api/v1/tracking/entry", { date: "2031-05-06", items: [{ date: "2031-05-06", type: "Sleep", value: "landlord's drilling" }] });
  await store("/api/v1/inbox/", { item: "ask the landlord about heating" });
  const note = rows("SELECT id FROM inboxes WHERE item = 'ask the landlord about heating'")[0].id;

  const page = await open(`${origin(api)}/ui/#/day/2031-05-01`);
  await cardIn(page, "journal", "clean");
  await page.keyboard.press("/");
  await searchBox(page).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), "search-input");
  assert.equal(await page.getByRole("searchbox", { name: "Words to find" }).count(), 1);
  await page.keyboard.type("LANDLORD");
  await page.locator("#search-status", { hasText: "6 results." }).waitFor();
  assert.deepEqual(await hitsShown(page), [
    { href: "#/day/2031-05-07", where: "Wednesday, May 7, 2031 · Journal · Thankful for", marks: ["landlord"] },
    { href: "#/day/2031-05-07", where: "Wednesday, May 7, 2031 · Journal · Notes of the day", marks: ["Landlord"] },
    { href: "#/day/2031-05-06", where: "Tuesday, May 6, 2031 · Tracking · Sleep", marks: ["landlord"] },
    { href: "#/day/2031-05-05", where: "Monday, May 5, 2031 · Day plan · Reminders", marks: ["landlord"] },
    { href: "#/week/2031-05-05", where: "Week of Monday, May 5, 2031 · Week plan · Items", marks: ["landlord"] },
    { href: "#/inbox", where: `Note ${note} · Inbox · Note`, marks: ["landlord"] },
  ]);
  assert.match(await page.locator("#search-results .search-snippet").nth(1).textContent(), /^Spoke with the Landlord & his agent\.$/);
  for (const width of [1280, 360]) {
    await page.setViewportSize({ width, height: 900 });
    await page.screenshot({ path: path.join(screenshots, `search-${width}.png`) });
  }
  await page.setViewportSize({ width: 1280, height: 900 });

  // Down from the words to a result, Enter opens its view with the focus in it.
  for (let step = 0; step < 5; step += 1) await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await page.waitForURL(/#\/week\/2031-05-05$/);
  await cardIn(page, "plan-week", "clean");
  assert.equal(await searchBox(page).isVisible(), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), "main");
  assert.equal(await value(page, "Planned for pay the landlord"), "1");

  // Reopened, the box has the words and results as left; Escape closes it, the focus back where it was.
  await page.getByRole("button", { name: "Search" }).click();
  assert.equal(await page.getByLabel("Words to find").inputValue(), "LANDLORD");
  assert.equal(await page.locator("#search-results li").count(), 6);
  await page.keyboard.press("Escape");
  await searchBox(page).waitFor({ state: "hidden" });
  assert.equal(await page.evaluate(() => document.activeElement.id), "search-open");
  await page.close();
});

test("search results come a page at a time, the next page asked for by More results", async () => {
  for (let day = 1; day <= 23; day += 1) {
    await store("/api/v1/journal/entry/", { date: `2032-01-${String(day).padStart(2, "0")}`, journal: `zeppelin flight ${day}` });
  }
  const page = await open(`${origin(api)}/ui/#/inbox`);
  const pages = [];
  page.on("request", (request) => {
    if (request.url().includes("/api/v1/search")) pages.push(new URL(request.url()).searchParams.get("cursor"));
  });
  await page.getByRole("button", { name: "Search" }).click();
  await page.getByLabel("Words to find").fill("zeppelin");
  await page.locator("#search-status", { hasText: "20 results shown, more follow." }).waitFor();
  assert.equal(await page.locator("#search-results li").count(), 20);
  const more = page.getByRole("button", { name: "More results" });
  await more.click();
  await page.locator("#search-status", { hasText: "23 results." }).waitFor();
  assert.equal(await more.isVisible(), false);
  const hits = await hitsShown(page);
  assert.deepEqual(
    hits.map((hit) => hit.href),
    Array.from({ length: 23 }, (_, index) => `#/day/2032-01-${String(23 - index).padStart(2, "0")}`),
  );
  assert.equal(pages.length, 2);
  assert.equal(pages[0], null);
  assert.ok(pages[1]);
  // The keyboard goes on at the first result of the new page.
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("href")), "#/day/2032-01-03");

  await page.getByLabel("Words to find").fill("nothing-like-this");
  await page.locator("#search-status", { hasText: "Nothing found for “nothing-like-this”." }).waitFor();
  assert.equal(await page.locator("#search-results li").count(), 0);
  await page.close();
});

test("/ opens the search box from anywhere but a field; a snippet is shown as text; a server without search says so", async () => {
  const page = await open(`${origin(api)}/ui/#/inbox`);
  const input = page.getByLabel("New note");
  await input.click();
  await page.keyboard.type("1/2 cup");
  assert.equal(await input.inputValue(), "1/2 cup");
  assert.equal(await searchBox(page).isVisible(), false);
  await input.fill("");
  await page.locator("#view-title").click();
  await page.keyboard.press("/");
  await searchBox(page).waitFor();
  assert.equal(await page.getByLabel("Words to find").inputValue(), "", "the / is not typed into the box");
  await page.keyboard.press("Escape");

  // Whatever a snippet holds is text: only the page's own marks are elements.
  const snippet = ["<img src=x id=injected>", "<b>word</b>", " & <script>alert(1)</script>"];
  await page.route("**/api/v1/search?**", (route) =>
    route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ hits: [{ kind: "journal", date: "2031-05-07", field: "journal", snippet }] }) }));
  await page.keyboard.press("/");
  await page.getByLabel("Words to find").fill("word");
  await page.locator("#search-status", { hasText: "1 result." }).waitFor();
  const shown = page.locator("#search-results .search-snippet");
  assert.equal(await shown.textContent(), snippet.join(""));
  assert.deepEqual(await shown.locator("*").evaluateAll((nodes) => nodes.map((node) => node.outerHTML)), [
    "<mark>&lt;b&gt;word&lt;/b&gt;</mark>",
  ]);
  assert.equal(await page.locator("#injected").count(), 0);
  await page.keyboard.press("Escape");
  await page.unroute("**/api/v1/search?**");

  // On a phone the header's button is the magnifier, beside the tabs, not over them.
  await page.setViewportSize({ width: 360, height: 800 });
  const [tabsEnd, buttonStart] = await page.evaluate(() => [
    document.querySelector("nav li:last-child a").getBoundingClientRect().right,
    document.getElementById("search-open").getBoundingClientRect().left,
  ]);
  assert.ok(tabsEnd <= buttonStart, `the tabs end at ${tabsEnd}, the button begins at ${buttonStart}`);
  assert.equal(await page.getByRole("button", { name: "Search" }).isVisible(), true);
  await page.setViewportSize({ width: 1280, height: 900 });

  const reason = 'search is not available: CREATE EXTENSION IF NOT EXISTS unaccent: ERROR: permission denied to create extension "unaccent"';
  await page.route("**/api/v1/search?**", (route) =>
    route.fulfill({ status: 501, contentType: "application/json", body: JSON.stringify(reason) }));
  await page.keyboard.press("/");
  await page.getByLabel("Words to find").fill("landlord");
  const unavailable = page.locator("#search-unavailable");
  await unavailable.waitFor();
  assert.equal(await unavailable.textContent(), "Search is not available on this server.");
  assert.equal(await page.locator("#search-status details code").textContent(), `501: ${reason}`);
  assert.equal(await page.locator("#search-results li").count(), 0);
  assert.equal(await page.locator("#outage").isVisible(), false, "no search is no outage");
  await page.close();
});

const inboxItems = () => rows("SELECT item FROM inboxes ORDER BY id").map((note) => note.item);

test("a note is captured from every view, by n or the header's button, and said added only once stored", async () => {
  const page = await open(`${origin(api)}/ui/#/day/2026-09-01`);
  const before = inboxItems();
  const added = [];
  for (const hash of ["#/day/2026-09-01", "#/week/2026-09-01", "#/month/2026-09-01", "#/inbox", "#/settings"]) {
    for (const way of ["key", "control"]) {
      const text = `captured in ${hash} by ${way}`;
      await page.goto(`${origin(api)}/ui/${hash}`);
      await page.locator("#view-title").waitFor();
      if (way === "key") await page.keyboard.press("n");
      else await page.locator("#capture-open").click();
      await page.getByRole("dialog", { name: "Add a note" }).waitFor();
      assert.equal(await page.evaluate(() => document.activeElement.id), "capture-input", text);
      if (added.length === 0) await accessibleInBothThemes(page, "the field for a note");
      await page.keyboard.type(text);
      await page.keyboard.press("Enter");
      await page.locator("#capture-done", { hasText: `Added to the inbox: “${text}”.` }).waitFor();
      assert.equal(await page.locator("#capture-dialog").isVisible(), false, text);
      added.push(text);
      assert.deepEqual(inboxItems(), [...before, ...added], text);
      if (way === "control") assert.equal(await page.evaluate(() => document.activeElement.id), "capture-open", text);
      if (hash === "#/inbox") await page.locator("#notes li", { hasText: text }).waitFor();
    }
  }

  // A refusal is said in the field, the text stays, and nothing is said added.
  await page.route("**/api/v1/inbox/", (route) =>
    route.request().method() === "POST"
      ? route.fulfill({ status: 500, contentType: "application/json", body: '"Could not add inbox item"' })
      : route.continue(),
  );
  await page.keyboard.press("n");
  await page.keyboard.type("refused at first");
  await page.keyboard.press("Enter");
  await page.locator("#capture-status", { hasText: "Not added: the server could not store it." }).waitFor();
  assert.equal(await page.locator("#capture-input").inputValue(), "refused at first");
  assert.deepEqual(inboxItems(), [...before, ...added]);
  await page.unroute("**/api/v1/inbox/");
  await page.keyboard.press("Enter");
  await page.locator("#capture-done", { hasText: "Added to the inbox: “refused at first”." }).waitFor();
  assert.deepEqual(inboxItems(), [...before, ...added, "refused at first"]);
  psql(database, "DELETE FROM inboxes WHERE item LIKE 'captured in %' OR item = 'refused at first'");
  await page.close();
});

test("an inbox note is edited, moved into a list of a day or into the week, and goes from the inbox", async () => {
  await store("/api/v1/plan/day/entry/", { date: "2026-09-02", morning: ["stretch"] });
  const before = inboxItems();
  const notes = ["buy oat mlk", "thank the neighbour", "paint the fence", "call the plumber", "water the plants"];
  for (const item of notes) await store("/api/v1/inbox/", { item });
  const page = await open(`${origin(api)}/ui/#/inbox`);
  await page.getByRole("button", { name: "Edit note: buy oat mlk" }).click();
  const field = page.getByLabel("Text of the note: buy oat mlk");
  await field.fill("buy oat milk");
  await field.press("Enter");
  await page.locator("#inbox-status", { hasText: "Note saved." }).waitFor();
  assert.deepEqual(inboxItems(), [...before, "buy oat milk", ...notes.slice(1)]);

  let checked = false;
  const moveNote = async (note, target, date) => {
    await page.getByRole("button", { name: `Move note: ${note}` }).click();
    await page.getByRole("dialog", { name: "Move the note" }).waitFor();
    if (!checked) await accessibleInBothThemes(page, "moving a note");
    checked = true;
    await page.locator("#move-target").selectOption(target);
    await page.locator("#move-date").fill(date);
    await page.locator("#move-go").click();
  };
  const moved = async (note) => {
    await page.locator("#inbox-status", { hasText: `Moved “${note}”` }).waitFor();
    await page.locator("#notes li", { hasText: note }).waitFor({ state: "detached" });
    assert.ok(!inboxItems().includes(note), note);
  };
  const cases = [
    ["buy oat milk", "day:morning", "2026-09-02", "SELECT morning AS list FROM plan_days WHERE date = '2026-09-02'",
      ["stretch", "buy oat milk"]],
    ["thank the neighbour", "journal:thankful", "2026-09-02", "SELECT thankful AS list FROM journals WHERE date = '2026-09-02'",
      ["thank the neighbour"]],
    ["paint the fence", "week", "2026-09-03", "SELECT items AS list FROM plan_weeks WHERE date = '2026-08-31'", [{ item: "paint the fence" }]],
  ];
  for (const [note, target, date, query, list] of cases) {
    await moveNote(note, target, date);
    await moved(note);
    assert.deepEqual(rows(query), [{ list }], note);
  }

  // Another device stores the day between the read and the write: nothing is moved, the
  // note stays; moving again adds it to what the other stored.
  const evening = "SELECT evening FROM plan_days WHERE date = '2026-09-04'";
  let interfere = true;
  await page.route("**/api/v1/plan/day/entry/", async (route) => {
    if (interfere) {
      interfere = false;
      await store("/api/v1/plan/day/entry/", { date: "2026-09-04", evening: ["from elsewhere"] });
    }
    await route.continue();
  });
  await moveNote("call the plumber", "day:evening", "2026-09-04");
  await page.locator("#move-status", { hasText: /changed on another device meanwhile\. The note stays in the inbox/ }).waitFor();
  assert.deepEqual(rows(evening), [{ evening: ["from elsewhere"] }]);
  assert.ok(inboxItems().includes("call the plumber"));
  await page.locator("#move-go").click();
  await moved("call the plumber");
  assert.deepEqual(rows(evening), [{ evening: ["from elsewhere", "call the plumber"] }]);
  await page.unroute("**/api/v1/plan/day/entry/");

  // The note is added but cannot be deleted: said, in both; moving again only deletes it.
  await page.route("**/api/v1/inbox/*", (route) =>
    route.request().method() === "DELETE"
      ? route.fulfill({ status: 500, contentType: "application/json", body: '"Could not delete inbox item"' })
      : route.continue(),
  );
  await moveNote("water the plants", "day:evening", "2026-09-04");
  await page.locator("#move-status", { hasText: /^Added to Evening in the day plan of .*, but not deleted from the inbox/ }).waitFor();
  assert.deepEqual(rows(evening), [{ evening: ["from elsewhere", "call the plumber", "water the plants"] }]);
  assert.ok(inboxItems().includes("water the plants"));
  await page.unroute("**/api/v1/inbox/*");
  await page.locator("#move-go").click();
  await moved("water the plants");
  assert.deepEqual(rows(evening), [{ evening: ["from elsewhere", "call the plumber", "water the plants"] }]);
  await page.close();
});

const dayLists = (date) =>
  `SELECT morning, evening, reminders FROM plan_days WHERE date = '${date}'`;
const weekItems = (date) => `SELECT items FROM plan_weeks WHERE date = '${date}'`;

// Opens the carry-over of the view's plan and moves the items named, which must be the
// ones offered, chosen at first as given.
async function carry(page, kind, offered, chosen) {
  await page.locator(`#carry-${kind}-open`).click();
  const dialog = page.locator(`#carry-${kind}-dialog`);
  await dialog.waitFor();
  await accessibleInBothThemes(page, `carrying a ${kind}'s items over`);
  const boxes = dialog.getByRole("checkbox");
  const shown = await boxes.evaluateAll((inputs) => inputs.map((input) => [input.labels[0].textContent, input.checked]));
  assert.deepEqual(shown, offered);
  for (const [label, checked] of offered) {
    if (checked !== chosen.includes(label)) await dialog.getByLabel(label, { exact: true }).click();
  }
  await page.locator(`#carry-${kind}-go`).click();
}

test("chosen items of a day plan go on to tomorrow's lists, created where none is stored, and leave today", async () => {
  await store("/api/v1/plan/day/entry/", { date: "2026-09-21", morning: ["run", "mail"], evening: ["read"] });
  await store("/api/v1/plan/day/entry/", { date: "2026-09-22", morning: ["gym"] });
  const page = await open(`${origin(api)}/ui/#/day/2026-09-21`);
  await cardIn(page, "plan-day", "clean");
  // A day plan does not tell what was done: nothing is chosen at first.
  await carry(page, "day", [["run", false], ["mail", false], ["read", false]], ["run", "read"]);
  await page.locator("#carry-day-done", { hasText: "Moved 2 items to Tuesday, September 22, 2026." }).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), "carry-day-open");
  assert.deepEqual(rows(dayLists("2026-09-21")), [{ morning: ["mail"], evening: [], reminders: [] }]);
  assert.deepEqual(rows(dayLists("2026-09-22")), [{ morning: ["gym", "run"], evening: ["read"], reminders: [] }]);
  // The card shows what is stored now.
  await cardIn(page, "plan-day", "clean");
  assert.equal(await value(page, "Morning 1"), "mail");
  assert.equal(await page.getByLabel("Morning 2", { exact: true }).count(), 0);

  await page.locator("#day-next").click();
  await page.locator("#view-title", { hasText: "September 22, 2026" }).waitFor();
  await cardIn(page, "plan-day", "clean");
  await carry(page, "day", [["gym", false], ["run", false], ["read", false]], ["gym", "run", "read"]);
  await page.locator("#carry-day-done", { hasText: "Moved 3 items to Wednesday, September 23, 2026." }).waitFor();
  assert.deepEqual(rows(dayLists("2026-09-22")), [{ morning: [], evening: [], reminders: [] }]);
  assert.deepEqual(rows(dayLists("2026-09-23")), [{ morning: ["gym", "run"], evening: ["read"], reminders: [] }]);
  await page.close();
});

test("a week's items go on to the next week with what is left of them, the unfinished chosen at first", async () => {
  await store("/api/v1/plan/week/entry/", {
    date: "2026-09-21",
    items: [{ item: "run", numTodo: 3, numDone: 1 }, { item: "cook", numTodo: 2, numDone: 2 }, { item: "read", numTodo: 1, numDone: 0 }],
  });
  await store("/api/v1/plan/week/entry/", { date: "2026-09-28", items: [{ item: "swim", numTodo: 1, numDone: 0 }] });
  const page = await open(`${origin(api)}/ui/#/week/2026-09-24`);
  await cardIn(page, "plan-week", "clean");
  await carry(page, "week", [
    ["run (planned 3, done 1)", true],
    ["cook (planned 2, done 2)", false],
    ["read (planned 1, done 0)", true],
  ], ["run (planned 3, done 1)", "read (planned 1, done 0)"]);
  await page.locator("#carry-week-done", { hasText: "Moved 2 items to the week of Monday, September 28, 2026." }).waitFor();
  assert.deepEqual(rows(weekItems("2026-09-21")), [
    { items: [{ item: "run", numTodo: 1, numDone: 1 }, { item: "cook", numTodo: 2, numDone: 2 }] },
  ]);
  assert.deepEqual(rows(weekItems("2026-09-28")), [
    { items: [{ item: "swim", numTodo: 1 }, { item: "run", numTodo: 2 }, { item: "read", numTodo: 1 }] },
  ]);
  await cardIn(page, "plan-week", "clean");
  assert.equal(await value(page, "Planned for run"), "1");
  await page.close();
});

test("a change made elsewhere during a carry-over is said, and moving again loses and doubles nothing", async () => {
  await store("/api/v1/plan/day/entry/", { date: "2026-09-24", morning: ["a", "b"] });
  const page = await open(`${origin(api)}/ui/#/day/2026-09-24`);
  await cardIn(page, "plan-day", "clean");

  // Tomorrow is stored elsewhere between the page's read and its write: nothing moves.
  let interfere = true;
  await page.route("**/api/v1/plan/day/entry/", async (route) => {
    if (interfere && route.request().postDataJSON().date === "2026-09-25") {
      interfere = false;
      await store("/api/v1/plan/day/entry/", { date: "2026-09-25", reminders: ["from elsewhere"] });
    }
    await route.continue();
  });
  await carry(page, "day", [["a", false], ["b", false]], ["a"]);
  const status = page.locator("#carry-day-status");
  await status.filter({ hasText: /^The plan of Friday, September 25, 2026 was changed on another device meanwhile: nothing was moved/ }).waitFor();
  // What only the other device stored lacks the lists it did not name.
  assert.deepEqual(rows(dayLists("2026-09-24")), [{ morning: ["a", "b"], evening: null, reminders: null }]);
  assert.deepEqual(rows(dayLists("2026-09-25")), [{ morning: null, evening: null, reminders: ["from elsewhere"] }]);
  await page.unroute("**/api/v1/plan/day/entry/");

  // Today is stored elsewhere after the page read it: the items are added to tomorrow but
  // not taken from today, which is not overwritten.
  await store("/api/v1/plan/day/entry/", { date: "2026-09-24", morning: ["a", "b"], evening: ["from elsewhere"] });
  await page.locator("#carry-day-go").click();
  await status.filter({ hasText: /^Added to Friday, September 25, 2026, but not taken from this plan: it was changed on another device meanwhile/ }).waitFor();
  assert.deepEqual(rows(dayLists("2026-09-24")), [{ morning: ["a", "b"], evening: ["from elsewhere"], reminders: null }]);
  assert.deepEqual(rows(dayLists("2026-09-25")), [{ morning: ["a"], evening: [], reminders: ["from elsewhere"] }]);
  await page.screenshot({ path: path.join(screenshots, "carry-over-conflict-1280.png") });

  // Moving again takes them from today's version as stored now, and adds nothing twice.
  await cardIn(page, "plan-day", "clean");
  await page.locator("#carry-day-go").click();
  await page.locator("#carry-day-done", { hasText: "Moved 1 item to Friday, September 25, 2026." }).waitFor();
  assert.deepEqual(rows(dayLists("2026-09-24")), [{ morning: ["b"], evening: ["from elsewhere"], reminders: [] }]);
  assert.deepEqual(rows(dayLists("2026-09-25")), [{ morning: ["a"], evening: [], reminders: ["from elsewhere"] }]);
  await page.close();
});

test("each shortcut does what the ? list says, with the focus kept sensibly, and the skip link leads to the content", async () => {
  const page = await open(`${origin(api)}/ui/#/day/2026-09-16`);
  const today = await page.evaluate(() => {
    const now = new Date();
    return [now.getFullYear(), now.getMonth() + 1, now.getDate()].map((part) => String(part).padStart(2, "0")).join("-");
  });
  const cases = [
    ["#/day/2026-09-16", "ArrowLeft", "#/day/2026-09-15"],
    ["#/day/2026-09-16", "j", "#/day/2026-09-15"],
    ["#/day/2026-09-16", "ArrowRight", "#/day/2026-09-17"],
    ["#/day/2026-09-16", "k", "#/day/2026-09-17"],
    ["#/week/2026-09-16", "ArrowLeft", "#/week/2026-09-09"],
    ["#/week/2026-09-16", "k", "#/week/2026-09-23"],
    ["#/month/2026-09-16", "j", "#/month/2026-08-01"],
    ["#/month/2026-12-16", "ArrowRight", "#/month/2027-01-01"],
    ["#/day/2026-09-16", "t", `#/day/${today}`],
    ["#/week/2026-09-16", "t", `#/week/${today}`],
    ["#/inbox", "t", `#/day/${today}`],
    ["#/day/2026-09-16", "w", "#/week/2026-09-16"],
    ["#/week/2026-09-16", "m", "#/month/2026-09-16"],
    ["#/month/2026-09-16", "d", "#/day/2026-09-16"],
    ["#/day/2026-09-16", "i", "#/inbox"],
    ["#/settings", "d", "#/day/2026-09-16"],
  ];
  for (const [from, key, to] of cases) {
    await page.goto(`${origin(api)}/ui/${from}`);
    await page.locator("#view-title").waitFor();
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press(key);
    // Pressed with the focus nowhere, the focus is left on the new view's content.
    await eventually(
      async () => (new URL(page.url()).hash === to && (await page.evaluate(() => document.activeElement.id)) === "main" ? true : undefined),
      `${key} in ${from} leads to ${to} with the focus on the content; at ${page.url()}`,
    );
  }

  // A control that the next view has too keeps the focus.
  await page.goto(`${origin(api)}/ui/#/day/2026-09-16`);
  await page.locator("#day-next").focus();
  await page.keyboard.press("ArrowRight");
  await page.locator("#view-title", { hasText: "September 17, 2026" }).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), "day-next");

  // The list of shortcuts, as a dialog; nothing acts behind it, the focus comes back.
  await page.keyboard.press("?");
  const help = page.getByRole("dialog", { name: "Keyboard shortcuts" });
  await help.waitFor();
  await accessibleInBothThemes(page, "the list of shortcuts");
  assert.equal(await page.evaluate(() => document.activeElement.id), "shortcuts-close");
  const listed = await help.locator("tbody tr").evaluateAll((trs) => trs.map((tr) => tr.textContent));
  for (const expected of ["← or jPrevious day", "/Search", "Ctrl+SSave now", "nAdd a note", "?These shortcuts"]) {
    assert.ok(listed.some((row) => row.startsWith(expected)), `${expected} in ${listed}`);
  }
  await page.keyboard.press("d");
  await page.keyboard.press("Escape");
  await help.waitFor({ state: "hidden" });
  assert.match(page.url(), /#\/day\/2026-09-17$/);
  assert.equal(await page.evaluate(() => document.activeElement.id), "day-next");
  // "/" is the search box's, through the same table.
  await page.keyboard.press("/");
  await page.locator("#search-dialog").waitFor();
  await page.keyboard.press("Escape");
  await page.locator("#search-dialog").waitFor({ state: "hidden" });

  // The first Tab reaches the skip link, which moves the focus and not the address.
  await page.evaluate(() => document.activeElement?.blur());
  await page.goto(`${origin(api)}/ui/#/day/2026-09-16`);
  await page.reload();
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.id), "skip-link");
  await page.keyboard.press("Enter");
  assert.equal(await page.evaluate(() => document.activeElement.id), "main");
  assert.match(page.url(), /#\/day\/2026-09-16$/);
  await page.close();
});

test("no shortcut acts while typing in a field, whatever the key", async () => {
  const page = await open(`${origin(api)}/ui/#/day/2026-09-18`);
  await cardIn(page, "journal", "clean");
  const keys = ["ArrowLeft", "j", "k", "t", "d", "w", "m", "i", "n", "/", "?", "Shift+N"];
  for (const field of [page.getByLabel("New item for Morning"), page.getByLabel("Notes of the day")]) {
    await field.fill("");
    for (const key of keys) {
      await field.press(key);
      assert.match(page.url(), /#\/day\/2026-09-18$/, key);
      assert.equal(await page.locator("dialog[open]").count(), 0, key);
    }
    assert.equal(await field.inputValue(), "jktdwmin/?N");
  }
  // What was typed into the notes is stored, so that no edit stays kept on this device.
  await savedIn(page, "journal");
  await page.close();
});

test("Ctrl+S saves at once, also from inside a field", async () => {
  // The page's timers stand still: only Ctrl+S sends the edit.
  await withStillClock("2026-09-19", async (page) => {
    await page.getByLabel("Notes of the day").fill("saved by hand");
    await page.keyboard.press("Control+s");
    await savedIn(page, "journal");
    assert.deepEqual(rows("SELECT journal FROM journals WHERE date = '2026-09-19'"), [{ journal: "saved by hand" }]);
  });
});

// Moves the focus with Tab until the named control has it; false after too many steps.
async function tabTo(page, name) {
  for (let step = 0; step < 80; step += 1) {
    await page.keyboard.press("Tab");
    const focused = await page.evaluate(
      () => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.labels?.[0]?.textContent ??
        document.activeElement?.textContent,
    );
    if (focused?.trim() === name) return true;
  }
  return false;
}

test("a journal entry is written and saved by keyboard alone", async () => {
  const page = await open(`${origin(api)}/ui/#/day/2026-03-11`);
  await cardIn(page, "journal", "clean");
  assert.ok(await tabTo(page, "New item for Looking forward to"));
  await page.keyboard.type("typed, not clicked");
  await page.keyboard.press("Enter");
  assert.ok(await tabTo(page, "Notes of the day"));
  await page.keyboard.type("No mouse today.");
  await page.keyboard.press("Control+s");
  await savedIn(page, "journal");
  assert.deepEqual(rows("SELECT looking_forward, journal FROM journals WHERE date = '2026-03-11'"), [
    { looking_forward: ["typed, not clicked"], journal: "No mouse today." },
  ]);
  await page.close();
});

// The day of date with its journal loaded, in a browser of its own, for the clock is a
// browser's: from then on the page's clock stands still, and its timers run only as the
// test moves it.
async function withStillClock(date, run) {
  const clockProfile = mkdtempSync(path.join(tmpdir(), "kovo-chromium-"));
  const browser = await launch(clockProfile);
  try {
    const page = await open("about:blank", browser);
    await page.clock.install();
    await page.goto(`${origin(api)}/ui/#/day/${date}`);
    await cardIn(page, "journal", "clean");
    await page.clock.pauseAt(Date.now() + 60_000);
    await run(page);
  } finally {
    await browser.close();
    rmSync(clockProfile, { recursive: true, force: true });
  }
}

test("an edit waits for typing to rest, and goes at once when the page is hidden", async () => {
  await withStillClock("2026-03-16", async (page) => {
    const posts = [];
    page.on("request", (request) => {
      if (request.method() === "POST") posts.push(request.url());
    });
    await addTo(page, "journal", "Thankful for", "typed");
    await page.clock.runFor(700);
    assert.deepEqual(posts, [], "nothing is sent while typing may go on");
    assert.equal(await statusLine(page), "Saving…");
    await page.clock.runFor(200);
    await savedIn(page, "journal");
    assert.deepEqual(rows(thankfulOn("2026-03-16")), [{ thankful: ["typed"] }]);

    await addTo(page, "journal", "Thankful for", "before hiding");
    await page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await rowsBecome(thankfulOn("2026-03-16"), [{ thankful: ["typed", "before hiding"] }]);
  });
});

test("an edit is saved at once when its view is left, without a question", async () => {
  const page = await open(`${origin(api)}/ui/#/day/2026-03-05`);
  const questions = [];
  page.on("dialog", (dialog) => {
    questions.push(dialog.message());
    dialog.dismiss();
  });
  await cardIn(page, "journal", "clean");
  await addTo(page, "journal", "Has been great", "the walk");
  await page.locator("#day-next").click();
  await page.locator("#view-title", { hasText: "March 6, 2026" }).waitFor();
  assert.match(page.url(), /#\/day\/2026-03-06$/);
  await rowsBecome("SELECT been_great FROM journals WHERE date = '2026-03-05'", [{ been_great: ["the walk"] }]);
  assert.deepEqual(questions, []);
  await eventually(async () => ((await keptEdits(page)).length === 0 ? true : undefined), "the kept edit is forgotten");
  await page.close();
});

// Both are in the view at the foot of a long page, where the person works.
async function inView(page, ids) {
  await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  const height = page.viewportSize().height;
  for (const id of ids) {
    const box = await page.locator(`#${id}`).boundingBox();
    assert.ok(box && box.y >= 0 && box.y + box.height <= height, `#${id} is out of view: ${JSON.stringify(box)}`);
  }
}

test("a server that goes away mid-edit: one notice in view, the edit kept through a closed tab, sent once it is back", async () => {
  const url = `${origin(api)}/ui/#/day/2026-03-09`;
  let page = await open(url);
  await page.setViewportSize({ width: 360, height: 640 });
  await cardIn(page, "journal", "clean");
  const port = api.port;
  await stopServer(api, { kill: true });

  await addTo(page, "journal", "Thankful for", "written while away");
  await cardIn(page, "journal", "offline");
  assert.equal(await statusLine(page), "Offline: kept on this device");
  const banner = page.locator("#outage");
  await banner.waitFor();
  assert.match(await banner.textContent(), /The server cannot be reached at http:\/\/127\.0\.0\.1:\d+\./);
  assert.equal(await page.locator("#outage-failing").isVisible(), false);
  await inView(page, ["outage", "view-status"]);
  await page.screenshot({ path: path.join(screenshots, "outage-360.png") });
  assert.deepEqual(rows("SELECT date FROM journals WHERE date = '2026-03-09'"), []);
  assert.equal((await keptEdits(page)).length, 1);
  await page.close();

  api = await startServer(`127.0.0.1:${port}`);
  page = await open(url);
  await savedIn(page, "journal");
  assert.equal(await value(page, "Thankful for 1"), "written while away");
  assert.deepEqual(rows("SELECT thankful FROM journals WHERE date = '2026-03-09'"), [
    { thankful: ["written while away"] },
  ]);
  assert.deepEqual(await keptEdits(page), []);
  await page.close();
});

// The server's database refuses every connection, as a database that is down does.
function databaseDown() {
  psql("postgres", `ALTER DATABASE ${database} WITH ALLOW_CONNECTIONS false`);
  psql("postgres", `SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = '${database}'`);
}

function databaseUp() {
  psql("postgres", `ALTER DATABASE ${database} WITH ALLOW_CONNECTIONS true`);
}

test("a database that goes down: one notice, the edit kept through a reload, all back by itself", async () => {
  const page = await open(`${origin(api)}/ui/#/day/2026-03-13`);
  await cardIn(page, "journal", "clean");
  databaseDown();
  try {
    await addTo(page, "journal", "Thankful for", "kept through a reload");
    await cardIn(page, "journal", "offline");
    const failing = page.locator("#outage-failing");
    await failing.waitFor();
    assert.match(await failing.textContent(), /The server cannot read or store your data right now/);
    assert.match(await page.locator("#outage-details").textContent(), /^500: /);

    await page.reload();
    await cardIn(page, "journal", "offline");
    assert.equal(await value(page, "Thankful for 1"), "kept through a reload");
    await cardIn(page, "plan-day", "waiting");
    await cardIn(page, "tracking", "waiting");
    await failing.waitFor();
    assert.equal(await statusLine(page), "Offline: kept on this device");
    assert.equal(await page.locator("main .error, main details").count(), 0, "the notice alone tells of the outage");
  } finally {
    databaseUp();
  }
  await page.locator("#outage").waitFor({ state: "hidden" });
  await savedIn(page, "journal");
  await cardIn(page, "plan-day", "clean");
  await cardIn(page, "tracking", "clean");
  assert.deepEqual(rows("SELECT thankful FROM journals WHERE date = '2026-03-13'"), [
    { thankful: ["kept through a reload"] },
  ]);
  assert.deepEqual(await keptEdits(page), []);
  await page.close();
});

test("a conflict between two devices: the other's version shown, nothing overwritten, each choice stored", async () => {
  const otherProfile = mkdtempSync(path.join(tmpdir(), "kovo-chromium-"));
  const other = await launch(otherProfile);
  try {
    const cases = [
      ["keep-mine", "2026-04-06", ["first", "from this device"]],
      ["take-theirs", "2026-04-07", ["first", "from the other device"]],
      ["merge", "2026-04-08", ["first", "from the other device", "from this device"]],
    ];
    for (const [choice, date, stored] of cases) {
      const written = await fetch(`${origin(api)}/api/v1/journal/entry/`, {
        method: "POST",
        body: JSON.stringify({ date, thankful: ["first"] }),
      });
      assert.equal(written.status, 200);
      const url = `${origin(api)}/ui/#/day/${date}`;
      const here = await open(url);
      const there = await open(url, other);
      const conditions = [];
      here.on("request", (request) => {
        if (request.method() === "POST") conditions.push(request.headers()["if-match"] ?? null);
      });
      await cardIn(here, "journal", "clean");
      await cardIn(there, "journal", "clean");
      await addTo(there, "journal", "Thankful for", "from the other device");
      await savedIn(there, "journal");

      await addTo(here, "journal", "Thankful for", "from this device");
      await cardIn(here, "journal", "conflict");
      assert.match(await statusLine(here), /^Not saved: changed on another device meanwhile, choose below what to keep/);
      const theirs = await here.locator("#journal-theirs").textContent();
      assert.match(theirs, /from the other device/, choice);
      assert.doesNotMatch(theirs, /from this device/, choice);
      assert.match(await here.locator("#journal-mine").textContent(), /first.*from this device/, choice);
      if (choice === "merge") {
        for (const width of [1280, 360]) {
          await here.setViewportSize({ width, height: 900 });
          await here.screenshot({ path: path.join(screenshots, `conflict-${width}.png`), fullPage: true });
          await accessibleInBothThemes(here, `a conflict at ${width} px`);
        }
      }
      // Until a choice is made nothing is stored, Ctrl+S included.
      await here.keyboard.press("Control+s");
      await here.waitForTimeout(300);
      assert.deepEqual(rows(thankfulOn(date)), [{ thankful: ["first", "from the other device"] }], choice);

      await here.locator(`#journal-${choice}`).click();
      await savedIn(here, "journal");
      assert.deepEqual(rows(thankfulOn(date)), [{ thankful: stored }], choice);
      for (const [index, item] of stored.entries()) assert.equal(await value(here, `Thankful for ${index + 1}`), item);
      assert.equal(await here.getByLabel(`Thankful for ${stored.length + 1}`, { exact: true }).count(), 0);
      assert.deepEqual(await keptEdits(here), [], choice);
      assert.ok(conditions.length > 0 && conditions.every((tag) => /^"[^"]+"$/.test(tag)), JSON.stringify(conditions));
      await here.close();
      await there.close();
    }
  } finally {
    await other.close();
    rmSync(otherProfile, { recursive: true, force: true });
  }
});

test("an edit kept while away meets a version saved meanwhile elsewhere: nothing overwritten, in its view or sent from another", async () => {
  const otherProfile = mkdtempSync(path.join(tmpdir(), "kovo-chromium-"));
  const other = await launch(otherProfile);
  try {
    for (const [date, away] of [["2026-04-13", "stays in the view"], ["2026-04-14", "goes to another day"]]) {
      const url = `${origin(api)}/ui/#/day/${date}`;
      const here = await open(url);
      await cardIn(here, "journal", "clean");
      // This device loses the server; the other does not.
      await here.route("**/api/**", (route) => route.abort("connectionrefused"));
      await addTo(here, "journal", "Thankful for", "kept here");
      await cardIn(here, "journal", "offline");
      if (away === "goes to another day") await here.locator("#day-next").click();

      const there = await open(url, other);
      await cardIn(there, "journal", "clean");
      await addTo(there, "journal", "Thankful for", "saved there");
      await savedIn(there, "journal");
      await there.close();

      // Sent once the server answers again, the kept edit meets the newer version.
      const refused = here.waitForResponse((response) =>
        response.request().method() === "POST" && response.url().endsWith("/api/v1/journal/entry/") &&
        response.status() === 412);
      await here.unroute("**/api/**");
      await here.locator("#outage").waitFor({ state: "hidden" });
      await refused;
      if (away === "goes to another day") {
        assert.equal((await keptEdits(here)).length, 1, "the edit stays kept for its view");
        assert.deepEqual(rows(thankfulOn(date)), [{ thankful: ["saved there"] }], away);
        await here.locator("#day-prev").click();
      }
      await cardIn(here, "journal", "conflict");
      assert.match(await here.locator("#journal-theirs").textContent(), /saved there/, away);
      assert.match(await here.locator("#journal-mine").textContent(), /kept here/, away);
      assert.deepEqual(rows(thankfulOn(date)), [{ thankful: ["saved there"] }], away);
      await here.locator("#journal-merge").click();
      await savedIn(here, "journal");
      assert.deepEqual(rows(thankfulOn(date)), [{ thankful: ["saved there", "kept here"] }], away);
      assert.deepEqual(await keptEdits(here), [], away);
      await here.close();
    }
  } finally {
    await other.close();
    rmSync(otherProfile, { recursive: true, force: true });
  }
});

test("the page served from another origin uses the API across origins", async () => {
  const elsewhere = await startServer("127.0.0.2:0");
  try {
    const page = await open(`${origin(elsewhere)}/ui/#/settings`);
    const requested = [];
    page.on("request", (request) => requested.push(request.url()));
    await page.getByLabel("API base").fill(`${origin(api)}/`);
    await page.getByRole("button", { name: "Save" }).click();
    await page.locator("#settings-status", { hasText: `Saved: the planner now talks to ${origin(api)}.` }).waitFor();

    await page.getByRole("link", { name: "Inbox" }).click();
    const input = page.getByLabel("New note");
    await input.fill("sent across origins");
    await input.press("Enter");
    await page.locator("#notes li", { hasText: "sent across origins" }).waitFor();
    assert.deepEqual(
      rows("SELECT item FROM inboxes WHERE item = 'sent across origins'"),
      [{ item: "sent across origins" }],
    );

    // A save across origins names the version it was made on: the tag is readable there.
    const conditions = [];
    page.on("request", (request) => {
      if (request.method() === "POST" && request.url().includes("/journal/")) {
        conditions.push(request.headers()["if-match"] ?? null);
      }
    });
    await page.goto(`${origin(elsewhere)}/ui/#/day/2026-04-09`);
    await cardIn(page, "journal", "clean");
    await addTo(page, "journal", "Thankful for", "saved across origins");
    await savedIn(page, "journal");
    assert.deepEqual(rows(thankfulOn("2026-04-09")), [{ thankful: ["saved across origins"] }]);
    assert.ok(conditions.length > 0 && conditions.every((tag) => /^"[^"]+"$/.test(tag)), JSON.stringify(conditions));

    const apiCalls = requested.filter((url) => url.includes("/api/"));
    assert.ok(apiCalls.length > 0);
    for (const url of apiCalls) assert.ok(url.startsWith(`${origin(api)}/api/`), url);
    await page.close();
  } finally {
    await stopServer(elsewhere);
  }
});

test("a server that wants a token: asked for, kept for that server only, sent, and forgotten", async () => {
  const token = "a-token-of-forty-characters-0123456789ab";
  const guarded = await startServer("127.0.0.3:0", { token });
  try {
    const page = await open(`${origin(guarded)}/ui/#/day/2026-03-10`);
    const sent = [];
    page.on("request", (request) => {
      if (request.url().includes("/api/")) sent.push(request.headers().authorization ?? "");
    });
    const dialog = page.locator("#token-dialog[open]");
    await dialog.waitFor();
    await accessibleInBothThemes(page, "the question for a token");
    assert.match(await dialog.textContent(), new RegExp(`The server at ${origin(guarded)} asks for an access token`));
    await page.getByLabel("Token", { exact: true }).fill(`${token}x`);
    await page.getByRole("button", { name: "Use this token" }).click();
    await page.locator("#token-reason", { hasText: "refused" }).waitFor();
    await page.getByLabel("Token", { exact: true }).fill(token);
    await page.getByRole("button", { name: "Use this token" }).click();
    await cardIn(page, "journal", "clean");
    await addTo(page, "journal", "Thankful for", "a locked door");
    await savedIn(page, "journal");
    assert.deepEqual(rows("SELECT thankful FROM journals WHERE date = '2026-03-10'"), [
      { thankful: ["a locked door"] },
    ]);
    assert.ok(sent.includes(`Bearer ${token}`));
    assert.equal(sent.at(-1), `Bearer ${token}`);
    const kept = await page.evaluate(() => ({ ...localStorage }));
    // Saved, the edit is kept no longer: only the token is.
    assert.deepEqual(kept, { [`planner.token:${origin(guarded)}`]: token });

    await page.getByRole("link", { name: "Settings" }).click();
    await page.locator("#token-state", { hasText: "A token is kept" }).waitFor();
    await page.getByRole("button", { name: "Forget the token" }).click();
    assert.deepEqual(await page.evaluate(() => ({ ...localStorage })), {});
    await page.getByRole("link", { name: "Day" }).click();
    await dialog.waitFor();
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.locator("#journal .error", { hasText: "Could not load: the server asks for an access token." }).waitFor();
    assert.match(await page.locator("#journal details code").textContent(), /^401 Unauthorized: /);
    await page.close();
  } finally {
    await stopServer(guarded);
  }
});

// Whether the elements stand side by side on one row: each begins above where every other ends.
const oneRow = (selector) => `(() => {
  const boxes = [...document.querySelectorAll(${JSON.stringify(selector)})].map((node) => node.getBoundingClientRect());
  return boxes.length > 1 && Math.max(...boxes.map((box) => box.top)) < Math.min(...boxes.map((box) => box.bottom));
})()`;

// A browser that cannot size a field to its text, where the page's script sizes it.
function withoutFieldSizing() {
  const supports = CSS.supports.bind(CSS);
  CSS.supports = (...words) => (words[0] === "field-sizing" ? false : supports(...words));
  const sheet = new CSSStyleSheet();
  sheet.replaceSync("textarea { field-sizing: fixed !important; }");
  document.adoptedStyleSheets = [sheet];
}

test("at 360 px a long item is read whole, nothing scrolls sideways, the tabs and the date bar keep to one row", async () => {
  const long = "Call the plumber about the dripping kitchen tap and ask whether Friday works";
  const date = "2026-06-01";
  for (const [kind, body] of [
    ["journal", { thankful: [long, "tea"] }],
    ["plan/day", { morning: ["short", long] }],
    ["plan/week", { items: [{ item: long, numTodo: 2 }] }],
  ]) {
    const written = await fetch(`${origin(api)}/api/v1/${kind}/entry/`, { method: "POST", body: JSON.stringify({ date, ...body }) });
    assert.equal(written.status, 200, kind);
  }
  const fits = (item) =>
    item.evaluate((node) => ({
      whole: node.scrollHeight <= node.clientHeight && node.scrollWidth <= node.clientWidth,
      wraps: node.clientHeight > 2 * parseFloat(getComputedStyle(node).lineHeight),
      inView: node.getBoundingClientRect().right <= window.innerWidth,
    }));
  for (const [sizing, prepare] of [["by the browser", null], ["by the page", withoutFieldSizing]]) {
    const page = await open("about:blank");
    if (prepare) await page.addInitScript(prepare);
    await page.setViewportSize({ width: 360, height: 800 });
    let item;
    for (const [view, card, label] of [
      ["day", "journal", "Thankful for 1"],
      ["day", "plan-day", "Morning 2"],
      ["week", "plan-week", "Week item 1"],
    ]) {
      await page.goto(`${origin(api)}/ui/#/${view}/${date}`);
      await cardIn(page, card, "clean");
      item = page.getByLabel(label, { exact: true });
      assert.equal(await item.inputValue(), long, label);
      assert.deepEqual(await fits(item), { whole: true, wraps: true, inView: true }, `${label}, sized ${sizing}`);
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth), 0, view);
      assert.ok(await page.evaluate(oneRow("nav a")), `the tabs of ${view}`);
      assert.ok(await page.evaluate(oneRow(".date-bar > *")), `the date bar of ${view}`);
      if (!prepare) await page.screenshot({ path: path.join(screenshots, `long-items-${view}-360.png`), fullPage: true });
    }
    // The field follows the text as it is typed, down to one line and back.
    await item.fill("short");
    assert.deepEqual(await fits(item), { whole: true, wraps: false, inView: true }, `a short item, sized ${sizing}`);
    await item.fill(long);
    assert.deepEqual(await fits(item), { whole: true, wraps: true, inView: true }, `typed long again, sized ${sizing}`);
    // Typed back as stored, nothing is left to save.
    await page.locator('#plan-week:is([data-state="clean"], [data-state="saved"])').waitFor();
    await page.close();
  }

  // An item stays one paragraph, as it is stored: Enter and a pasted line break start no line.
  const page = await open(`${origin(api)}/ui/#/day/${date}`);
  await cardIn(page, "journal", "clean");
  const item = page.getByLabel("Thankful for 2", { exact: true });
  await item.press("End");
  await item.press("Enter");
  await item.press("Shift+Enter");
  assert.equal(await item.inputValue(), "tea");
  await item.selectText();
  await item.evaluate((node) => {
    const data = new DataTransfer();
    data.setData("text/plain", "green\r\n\n  tea");
    node.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  });
  assert.equal(await item.inputValue(), "green tea");
  await savedIn(page, "journal");
  assert.deepEqual(rows(thankfulOn(date)), [{ thankful: [long, "green tea"] }]);
  await page.close();
});

// How far apart two colours are to the eye, from 1 (the same) to 21 (black and white).
function contrast(one, other) {
  const luminance = (rgb) => {
    const [r, g, b] = rgb.map((channel) => {
      const value = channel / 255;
      return value <= 0.03928 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(one), luminance(other)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}

// The colours a control is seen by, as [r, g, b]: its border, its own background, the
// background around it and, while it has the focus, its focus ring.
function controlColours(node) {
  const rgb = (text) => text.match(/[\d.]+/g).slice(0, 3).map(Number);
  const opaque = (text) => !/^rgba\(.*, 0\)$|^transparent$/.test(text);
  const around = (start) => {
    for (let at = start; at; at = at.parentElement) {
      const colour = getComputedStyle(at).backgroundColor;
      if (opaque(colour)) return rgb(colour);
    }
    return [255, 255, 255];
  };
  const style = getComputedStyle(node);
  return {
    border: parseFloat(style.borderTopWidth) > 0 ? rgb(style.borderTopColor) : null,
    own: around(node),
    around: around(node.parentElement),
    ring: node.matches(":focus-visible") && style.outlineStyle !== "none" ? rgb(style.outlineColor) : null,
  };
}

test("fields, buttons and the focus ring stand out at least 3:1 from what is around them, in both themes", async () => {
  const written = await fetch(`${origin(api)}/api/v1/journal/entry/`, {
    method: "POST",
    body: JSON.stringify({ date: "2026-06-02", thankful: ["rain"] }),
  });
  assert.equal(written.status, 200);
  const page = await open(`${origin(api)}/ui/#/day/2026-06-02`);
  await cardIn(page, "journal", "clean");
  await cardIn(page, "tracking", "clean");
  const controls = [
    ["a list item", page.getByLabel("Thankful for 1", { exact: true })],
    ["a new item's field", page.getByLabel("New item for Morning", { exact: true })],
    ["a choice", page.getByLabel("Mood", { exact: true })],
    ["the date", page.locator("#day-date")],
    ["a button", page.locator("#plan-day .list-add button").first()],
    ["a link shown as a button", page.locator("#day-today")],
    ["a tab", page.getByRole("link", { name: "Week" })],
  ];
  const weak = [];
  for (const colorScheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme });
    for (const [name, control] of controls) {
      // Reached by keyboard, as the ring is shown to those who move by it.
      await control.evaluate((node) => node.focus({ focusVisible: true }));
      const { border, own, around, ring } = await control.evaluate(controlColours);
      const checks = [["its ring", ring, around]];
      if (border) checks.push(["its border inside", border, own], ["its border outside", border, around]);
      if (!ring) weak.push(`${name}, ${colorScheme}: no focus ring`);
      for (const [what, colour, against] of checks) {
        if (colour && contrast(colour, against) < 3) weak.push(`${name}, ${colorScheme}: ${what} ${contrast(colour, against).toFixed(2)}:1`);
      }
    }
  }
  assert.deepEqual(weak, []);
  await page.close();
});

test("the page does not shift as the cards load, at 360, 412 and 1280 px", async (t) => {
  const date = "2026-06-08";
  const items = (word) => Array.from({ length: 3 }, (_, index) => `${word} ${index + 1}, a longer item that wraps on a phone`);
  for (const [kind, body] of [
    ["journal", { thankful: items("thanks"), do_better: items("better"), journal: "A quiet day.\nThen a walk." }],
    ["plan/day", { morning: items("morning"), evening: items("evening"), reminders: items("remember") }],
  ]) {
    const written = await fetch(`${origin(api)}/api/v1/${kind}/entry/`, { method: "POST", body: JSON.stringify({ date, ...body }) });
    assert.equal(written.status, 200, kind);
  }
  for (const width of [360, 412, 1280]) {
    const page = await context.newPage();
    await page.setViewportSize({ width, height: width < 1000 ? 800 : 900 });
    // Each shift's score from the start of the page, as the browser rates them.
    await page.addInitScript(() => {
      window.shifted = 0;
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) if (!entry.hadRecentInput) window.shifted += entry.value;
      }).observe({ type: "layout-shift", buffered: true });
    });
    await page.goto(`${origin(api)}/ui/#/day/${date}`);
    for (const card of ["journal", "plan-day", "tracking"]) await cardIn(page, card, "clean");
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 100))));
    const shifted = await page.evaluate(() => window.shifted);
    t.diagnostic(`layout shift at ${width} px: ${shifted.toFixed(4)}`);
    assert.ok(shifted < 0.1, `the page shifted by ${shifted} at ${width} px`);
    await page.close();
  }
});

// The file a click downloads: its name and its text.
async function downloaded(page, click) {
  const [file] = await Promise.all([page.waitForEvent("download"), click()]);
  return { name: file.suggestedFilename(), text: readFileSync(await file.path(), "utf8") };
}

const importStatus = (page) => page.locator("#import-status > span").textContent();

test("Settings exports every record as a JSON or Markdown download, and imports an export only into dates and notes not taken", async () => {
  const token = "a-token-of-forty-characters-archive-0123";
  const guarded = await startServer("127.0.0.4:0", { token });
  try {
    const page = await open(`${origin(guarded)}/ui/#/settings`);
    await page.evaluate(([key, value]) => localStorage.setItem(key, value), [`planner.token:${origin(guarded)}`, token]);
    const sent = [];
    page.on("request", (request) => {
      if (request.url().includes("/api/v1/")) sent.push(request.headers().authorization ?? "");
    });
    const direct = (path) => fetch(`${origin(guarded)}${path}`, { headers: { Authorization: `Bearer ${token}` } }).then((answer) => answer.text());

    const json = await downloaded(page, () => page.getByRole("button", { name: "Export as JSON" }).click());
    assert.equal(json.name, "planner.json");
    assert.equal(json.text, await direct("/api/v1/export"));
    const archive = JSON.parse(json.text);
    assert.equal(archive.version, 1);
    assert.deepEqual(archive.journal.find((entry) => entry.date === "2026-03-11"),
      JSON.parse(await direct("/api/v1/journal/entry/2026-03-11")));
    await page.locator("#export-status", { hasText: /^Exported planner\.json \(.+\)\.$/ }).waitFor();

    const markdown = await downloaded(page, () => page.getByRole("button", { name: "Export as Markdown" }).click());
    assert.equal(markdown.name, "planner.md");
    assert.equal(markdown.text, await direct("/api/v1/export?format=markdown"));
    assert.match(markdown.text, /^# Planner\n[\s\S]*\n## 2026-03-11\n/);
    assert.ok(sent.length >= 2 && sent.every((header) => header === `Bearer ${token}`), JSON.stringify(sent));

    // The export into the server it came from: every date taken, nothing stored.
    const counts = () => rows(`SELECT (SELECT count(*) FROM journals) AS journals, (SELECT count(*) FROM plan_days) AS days,
                                      (SELECT count(*) FROM inboxes) AS notes`);
    const before = counts();
    const choose = (name, text) => page.setInputFiles("#import-file", { name, mimeType: "application/json", buffer: Buffer.from(text) });
    const start = page.getByRole("button", { name: "Import", exact: true });
    assert.equal(await start.isDisabled(), true, "nothing chosen yet");
    await choose("planner.json", json.text);
    await start.click();
    await page.locator("#import-status[data-state=failed]").waitFor();
    assert.match(await importStatus(page), /^Not imported: this server holds records of some of the same dates or note numbers already\. Nothing was stored\.$/);
    assert.match(await page.locator("#import-reason").textContent(), /journal 2026-03-\d\d/);
    assert.deepEqual(counts(), before);

    // Refusals of what is no export this server reads; a 413 is told as too large.
    const refusals = [
      ["broken.json", "{\"version\": 1, \"journal\": [", /is not an export this server reads/],
      ["later.json", JSON.stringify({ version: 2 }), /is not an export this server reads/],
      ["unversioned.json", JSON.stringify({ journal: [] }), /is not an export this server reads/],
    ];
    for (const [name, text, told] of refusals) {
      await choose(name, text);
      await start.click();
      await page.locator("#import-status[data-state=failed]", { hasText: told }).waitFor();
      assert.ok((await page.locator("#import-reason").textContent()).length > 0, name);
      assert.deepEqual(counts(), before, name);
    }
    await page.route("**/api/v1/import", (route) =>
      route.fulfill({ status: 413, contentType: "application/json", body: JSON.stringify("request body too large") }));
    await choose("huge.json", json.text);
    await start.click();
    await page.locator("#import-status[data-state=failed]", { hasText: /larger than this server takes/ }).waitFor();
    await page.unroute("**/api/v1/import");

    // Dates and a number not taken yet: stored, and told as what the file held.
    const fresh = {
      version: 1,
      journal: [{ date: "2034-06-01", thankful: ["moved in"] }, { date: "2034-06-02", journal: "Unpacked." }],
      day_plans: [{ date: "2034-06-01", morning: ["keys"] }],
      inbox: [{ id: 9001, item: "hang the pictures" }],
    };
    await choose("fresh.json", JSON.stringify(fresh));
    await start.click();
    await page.locator("#import-status[data-state=saved]").waitFor();
    assert.equal(await importStatus(page), "Imported fresh.json: 2 journal entries, 1 day plan and 1 note.");
    assert.deepEqual(rows("SELECT to_char(date, 'YYYY-MM-DD') AS date FROM journals WHERE date >= '2034-01-01' ORDER BY date"), [
      { date: "2034-06-01" }, { date: "2034-06-02" },
    ]);
    for (const entry of fresh.journal) {
      const read = JSON.parse(await direct(`/api/v1/journal/entry/${entry.date}`));
      assert.deepEqual(Object.fromEntries(Object.entries(read).filter(([, held]) => held.length > 0)), entry);
    }
    assert.deepEqual(rows("SELECT morning FROM plan_days WHERE date = '2034-06-01'"), [{ morning: ["keys"] }]);
    assert.deepEqual(rows("SELECT item FROM inboxes WHERE id = 9001"), [{ item: "hang the pictures" }]);
    await page.close();
  } finally {
    await stopServer(guarded);
  }
});

const VIEWS = [
  ["day", "#/day/2026-03-02", "journal"],
  ["week", "#/week/2026-03-02", "plan-week"],
  ["month", "#/month/2026-03-02", "plan-month"],
  ["inbox", "#/inbox", null],
  ["settings", "#/settings", null],
];

// Every control a person can reach has a name a screen reader can say.
function unnamedControls() {
  const named = (node) =>
    node.getAttribute("aria-label")?.trim() ||
    (node.labels && [...node.labels].some((label) => label.textContent.trim())) ||
    (node.matches("button, a") && node.textContent.trim());
  return [...document.querySelectorAll("input, select, textarea, button, a[href]")]
    .filter((node) => node.offsetParent !== null && !named(node))
    .map((node) => node.outerHTML);
}

// The width and height a PNG's header gives.
function pngSize(bytes) {
  assert.equal(bytes.subarray(1, 4).toString("latin1"), "PNG");
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

test("installable, and the days viewed before are read and edited without the server, the edit sent once it is back", async () => {
  const url = `${origin(api)}/ui/#/day/2026-05-04`;
  let page = await open(url);
  await cardIn(page, "plan-day", "clean");
  const manifestUrl = new URL(await page.locator('link[rel="manifest"]').getAttribute("href"), page.url());
  const answer = await fetch(manifestUrl);
  assert.equal(answer.headers.get("content-type"), "application/manifest+json");
  const manifest = await answer.json();
  assert.equal(manifest.start_url, "/ui/");
  assert.equal(manifest.display, "standalone");
  assert.ok(manifest.name && manifest.short_name);
  for (const colour of [manifest.theme_color, manifest.background_color]) assert.match(colour, /^#[0-9a-f]{6}$/);
  const sizes = { any: [], maskable: [] };
  for (const icon of manifest.icons.filter((icon) => icon.type === "image/png")) {
    const image = await fetch(new URL(icon.src, manifestUrl));
    assert.equal(image.headers.get("content-type"), "image/png", icon.src);
    const [width, height] = pngSize(Buffer.from(await image.arrayBuffer()));
    assert.equal(`${width}x${height}`, icon.sizes, icon.src);
    sizes[icon.purpose].push(width);
  }
  assert.ok(sizes.any.includes(192) && sizes.any.includes(512), "192 and 512 px icons");
  assert.ok(sizes.maskable.some((width) => width >= 512), "a maskable icon");

  const controller = () => page.evaluate(() => navigator.serviceWorker.controller?.scriptURL);
  assert.equal(await eventually(controller, "a worker controls the page"), `${origin(api)}/ui/sw.js`);
  // What the browser itself checks before it offers to install the page.
  const tools = await context.newCDPSession(page);
  assert.deepEqual((await tools.send("Page.getInstallabilityErrors")).installabilityErrors, []);
  await tools.detach();

  await addTo(page, "plan-day", "Morning", "written online");
  await savedIn(page, "plan-day");
  await page.goto(`${origin(api)}/ui/#/week/2026-05-04`);
  await cardIn(page, "plan-week", "clean");
  await page.close();
  const port = api.port;
  await stopServer(api, { kill: true });

  // A new start without the server: the page from the device, the day as it was saved.
  page = await open(url);
  await cardIn(page, "plan-day", "clean");
  assert.equal(await value(page, "Morning 1"), "written online");
  await page.locator("#outage").waitFor();
  assert.match(await page.locator("#outage-copies").textContent(), /kept on this device; it may have changed since/);
  assert.equal(await page.locator("#view-status", { hasText: /Saved/ }).count(), 0);
  await addTo(page, "plan-day", "Morning", "written offline");
  await cardIn(page, "plan-day", "offline");
  assert.equal((await keptEdits(page)).length, 1);
  await page.screenshot({ path: path.join(screenshots, "offline-day-1280.png") });
  await accessibleInBothThemes(page, "a day without the server");
  // A day never viewed has nothing to show.
  await page.goto(`${origin(api)}/ui/#/day/2026-05-20`);
  await cardIn(page, "plan-day", "waiting");
  await page.goto(url);
  await cardIn(page, "plan-day", "offline");

  api = await startServer(`127.0.0.1:${port}`);
  await savedIn(page, "plan-day");
  assert.equal(await page.locator("#outage").isVisible(), false);
  assert.deepEqual(rows("SELECT morning FROM plan_days WHERE date = '2026-05-04'"), [
    { morning: ["written online", "written offline"] },
  ]);
  assert.deepEqual(await keptEdits(page), []);
  await page.close();
});

// The audits of Lighthouse, as a phone on a slow network would load the page. Accessibility
// and best practices are rules the page keeps; performance is reported, for its figures
// depend on how busy the machine is.
test("Lighthouse finds the start page accessible and keeping to the best practices", async (t) => {
  const output = path.join(work, "lighthouse.json");
  const flags = ["--headless=new", "--disable-gpu", ...(process.getuid() === 0 ? ["--no-sandbox"] : [])];
  await promisify(execFile)(
    path.join(work, "node_modules/.bin/lighthouse"),
    [`${origin(api)}/ui/`, "--quiet", "--output=json", `--output-path=${output}`, `--chrome-flags=${flags.join(" ")}`,
      "--only-categories=performance,accessibility,best-practices"],
    { env: { ...process.env, CHROME_PATH: "/usr/bin/chromium" } },
  );
  const report = JSON.parse(readFileSync(output, "utf8"));
  for (const category of Object.values(report.categories)) t.diagnostic(`${category.title}: ${Math.round(category.score * 100)}`);
  for (const metric of ["first-contentful-paint", "largest-contentful-paint", "total-blocking-time", "cumulative-layout-shift", "speed-index"]) {
    t.diagnostic(`${report.audits[metric].title}: ${report.audits[metric].displayValue}`);
  }
  for (const name of ["accessibility", "best-practices"]) {
    const failed = report.categories[name].auditRefs
      .map((ref) => report.audits[ref.id])
      .filter((audit) => audit.score !== null && audit.score < 1)
      .map((audit) => audit.id);
    assert.deepEqual(failed, [], name);
    assert.equal(report.categories[name].score, 1, name);
  }
});

test("every view is labelled, breaks no accessibility rule, fits 360 px, and is shot at 1280 and 360 px wide, light and dark", async () => {
  const page = await open(`${origin(api)}/ui/`);
  const broken = [];
  assert.match(page.url(), /#\/day\/\d{4}-\d{2}-\d{2}$/, "the start page is the day of today");
  for (const [name, hash, card] of VIEWS) {
    for (const [width, scheme] of [[1280, "light"], [360, "light"], [1280, "dark"], [360, "dark"]]) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.setViewportSize({ width, height: 900 });
      await page.goto(`${origin(api)}/ui/${hash}`);
      await page.reload();
      if (card) await page.locator(`#${card}:not([data-state="loading"])`).waitFor();
      else await page.waitForLoadState("networkidle");
      assert.deepEqual(await page.evaluate(unnamedControls), [], `${name} at ${width}`);
      for (const rule of await accessibilityViolations(page)) broken.push(`${name} at ${width}, ${scheme}: ${rule}`);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, `${name} is ${overflow} px too wide at ${width}`);
      const suffix = scheme === "dark" ? "-dark" : "";
      await page.screenshot({ path: path.join(screenshots, `${name}-${width}${suffix}.png`), fullPage: true });
    }
  }
  assert.deepEqual(broken, []);
  await page.close();
});

test("no page met a script error or a refusal by its Content-Security-Policy", () => {
  assert.deepEqual(problems, []);
});
