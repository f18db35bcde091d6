// The front end in a real browser (the system's Chromium, headless) against the whole
// system and a database of the test cluster: each view's main flows, checked in the
// stored rows as well as on the page, errors and outages as a user meets them, the page
// served from a second origin, and screenshots of every view for a reviewer.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, openSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";

const work = process.env.KOVO_BROWSER_WORK;
const serverBinary = process.env.KOVO_BROWSER_SERVER;
const pgDir = process.env.KOVO_TEST_PG_DIR;
const { chromium } = createRequire(path.join(work, "package.json"))("playwright-core");

const screenshots = path.join(work, "screenshots");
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
  context = await chromium.launchPersistentContext(profile, {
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
});

after(async () => {
  await context?.close();
  if (api) await stopServer(api);
  if (profile) rmSync(profile, { recursive: true, force: true });
  psql("postgres", `DROP DATABASE IF EXISTS ${database} WITH (FORCE)`);
});

// A page that records script errors and refusals by the Content-Security-Policy.
async function open(url) {
  const page = await context.newPage();
  page.on("pageerror", (error) => problems.push(`${page.url()}: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error" && /Refused to|Content Security Policy/.test(message.text())) {
      problems.push(`${page.url()}: ${message.text()}`);
    }
  });
  await page.goto(url);
  return page;
}

const cardIn = (page, id, state) => page.locator(`#${id}[data-state="${state}"]`).waitFor();

async function addTo(page, cardId, list, text) {
  const input = page.locator(`#${cardId}`).getByLabel(`New item for ${list}`, { exact: true });
  await input.fill(text);
  await input.press("Enter");
}

const value = (page, label) => page.getByLabel(label, { exact: true }).inputValue();

test("a journal entry is written, stored, shown again after a reload and edited", async () => {
  const page = await open(`${origin(api)}/ui/#/day/2026-03-02`);
  await cardIn(page, "journal", "clean");
  await addTo(page, "journal", "Thankful for", "sunshine");
  await addTo(page, "journal", "Thankful for", "friends");
  await addTo(page, "journal", "Looking forward to", "the weekend");
  await addTo(page, "journal", "To do better", "sleep early");
  await page.getByLabel("Move Thankful for 2 up").click();
  await page.getByLabel("Thankful for 1", { exact: true }).fill("old friends");
  await page.getByLabel("Notes of the day").fill("A quiet day.");
  assert.equal(await page.locator("#journal-status").textContent(), "Unsaved changes");
  await page.locator("#journal-save").click();
  await cardIn(page, "journal", "saved");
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
  await page.locator("#journal-save").click();
  await cardIn(page, "journal", "saved");
  assert.deepEqual(rows(entry)[0].thankful, ["sunshine"]);
  await page.close();
});

test("a day plan is edited and stored list by list", async () => {
  const page = await open(`${origin(api)}/ui/#/day/2026-03-02`);
  await cardIn(page, "plan-day", "clean");
  await addTo(page, "plan-day", "Morning", "stretch");
  await addTo(page, "plan-day", "Morning", "coffee");
  await addTo(page, "plan-day", "Reminders", "call the bank");
  await page.locator("#plan-day-save").click();
  await cardIn(page, "plan-day", "saved");
  const plan = `SELECT morning, midday, reminders FROM plan_days WHERE date = '2026-03-02'`;
  assert.deepEqual(rows(plan), [{ morning: ["stretch", "coffee"], midday: [], reminders: ["call the bank"] }]);

  await page.reload();
  await cardIn(page, "plan-day", "clean");
  await page.getByLabel("Move Morning 2 up").click();
  await page.getByLabel("Reminders 1", { exact: true }).fill("call the bank at nine");
  await page.locator("#plan-day-save").click();
  await cardIn(page, "plan-day", "saved");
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
  await page.locator("#tracking-save").click();
  await cardIn(page, "tracking", "saved");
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

test("an error answer is shown beside the card, and the edit stays", async () => {
  psql(database, "ALTER TABLE tracking_items ADD CONSTRAINT short_values CHECK (length(value) < 12)");
  try {
    const page = await open(`${origin(api)}/ui/#/day/2026-03-02`);
    await cardIn(page, "tracking", "clean");
    await page.getByLabel("Sleep", { exact: true }).fill("badly, woke up twice");
    await page.locator("#tracking-save").click();
    await cardIn(page, "tracking", "failed");
    const status = await page.locator("#tracking-status").textContent();
    assert.match(status, /^Not saved\. 500: .*short_values/);
    assert.equal(await value(page, "Sleep"), "badly, woke up twice");
    assert.equal(rows(trackedValues).find((row) => row.type === "Sleep").value, "7.5");
    await page.close();
  } finally {
    psql(database, "ALTER TABLE tracking_items DROP CONSTRAINT short_values");
  }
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
  await page.locator("#plan-week-save").click();
  await cardIn(page, "plan-week", "saved");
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
  await page.locator("#plan-week-save").click();
  await cardIn(page, "plan-week", "saved");
  assert.deepEqual(rows(weeks), [{ date: "2026-03-02", items: [{ item: "read", numTodo: 1, numDone: 4 }] }]);
  await page.close();
});

test("the month view says that this server keeps no month plans, in the server's words", async () => {
  const page = await open(`${origin(api)}/ui/#/month/2026-03-17`);
  const notice = page.locator("#month-unavailable");
  await notice.waitFor();
  const text = await notice.textContent();
  assert.match(text, /Month plans are not available on this server\./);
  assert.match(text, /GetPlanMonthForDate method not implemented/);
  assert.equal(await page.locator("#plan-month-save").isVisible(), false);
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
  assert.ok(await tabTo(page, "Save"));
  assert.equal(await page.evaluate(() => document.activeElement.id), "journal-save");
  await page.keyboard.press("Enter");
  await cardIn(page, "journal", "saved");
  assert.deepEqual(rows("SELECT looking_forward, journal FROM journals WHERE date = '2026-03-11'"), [
    { looking_forward: ["typed, not clicked"], journal: "No mouse today." },
  ]);
  await page.close();
});

test("leaving a card with unsaved changes asks first", async () => {
  const page = await open(`${origin(api)}/ui/#/day/2026-03-05`);
  await cardIn(page, "journal", "clean");
  await addTo(page, "journal", "Has been great", "the walk");
  const messages = [];
  page.once("dialog", (dialog) => {
    messages.push(dialog.message());
    dialog.dismiss();
  });
  await page.locator("#day-next").click();
  await page.waitForTimeout(200);
  assert.match(messages[0], /Unsaved changes in Journal/);
  assert.match(page.url(), /#\/day\/2026-03-05$/);
  assert.equal(await value(page, "Has been great 1"), "the walk");

  page.once("dialog", (dialog) => dialog.accept());
  await page.locator("#day-next").click();
  await page.locator("#view-title", { hasText: "March 6, 2026" }).waitFor();
  assert.match(page.url(), /#\/day\/2026-03-06$/);
  await page.close();
});

test("a server that goes away mid-edit: one banner, the edits kept, saved once it is back", async () => {
  const page = await open(`${origin(api)}/ui/#/day/2026-03-09`);
  await cardIn(page, "journal", "clean");
  await addTo(page, "journal", "Thankful for", "written while away");
  const port = api.port;
  await stopServer(api, { kill: true });

  await page.locator("#journal-save").click();
  await cardIn(page, "journal", "failed");
  await page.locator("#unreachable").waitFor();
  assert.match(await page.locator("#unreachable").textContent(), /cannot be reached/);
  assert.match(await page.locator("#journal-status").textContent(), /cannot be reached/);
  assert.equal(await value(page, "Thankful for 1"), "written while away");
  assert.deepEqual(rows("SELECT date FROM journals WHERE date = '2026-03-09'"), []);

  api = await startServer(`127.0.0.1:${port}`);
  await page.locator("#journal-save").click();
  await cardIn(page, "journal", "saved");
  assert.equal(await page.locator("#unreachable").isVisible(), false);
  assert.deepEqual(rows("SELECT thankful FROM journals WHERE date = '2026-03-09'"), [
    { thankful: ["written while away"] },
  ]);
  await page.close();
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
    assert.match(await dialog.textContent(), new RegExp(`The server at ${origin(guarded)} asks for an access token`));
    await page.getByLabel("Token", { exact: true }).fill(`${token}x`);
    await page.getByRole("button", { name: "Use this token" }).click();
    await page.locator("#token-reason", { hasText: "refused" }).waitFor();
    await page.getByLabel("Token", { exact: true }).fill(token);
    await page.getByRole("button", { name: "Use this token" }).click();
    await cardIn(page, "journal", "clean");
    await addTo(page, "journal", "Thankful for", "a locked door");
    await page.locator("#journal-save").click();
    await cardIn(page, "journal", "saved");
    assert.deepEqual(rows("SELECT thankful FROM journals WHERE date = '2026-03-10'"), [
      { thankful: ["a locked door"] },
    ]);
    assert.ok(sent.includes(`Bearer ${token}`));
    assert.equal(sent.at(-1), `Bearer ${token}`);
    const kept = await page.evaluate(() => ({ ...localStorage }));
    assert.deepEqual(kept, { [`planner.token:${origin(guarded)}`]: token });

    await page.getByRole("link", { name: "Settings" }).click();
    await page.locator("#token-state", { hasText: "A token is kept" }).waitFor();
    await page.getByRole("button", { name: "Forget the token" }).click();
    assert.deepEqual(await page.evaluate(() => ({ ...localStorage })), {});
    await page.getByRole("link", { name: "Day" }).click();
    await dialog.waitFor();
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.locator("#journal .error", { hasText: "Could not load: 401: " }).waitFor();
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

test("every view is labelled, fits 360 px, and is shot at 1280 and 360 px wide", async () => {
  const page = await open(`${origin(api)}/ui/`);
  assert.match(page.url(), /#\/day\/\d{4}-\d{2}-\d{2}$/, "the start page is the day of today");
  for (const [name, hash, card] of VIEWS) {
    for (const width of [1280, 360]) {
      await page.setViewportSize({ width, height: 900 });
      await page.goto(`${origin(api)}/ui/${hash}`);
      await page.reload();
      if (card) await page.locator(`#${card}:not([data-state="loading"])`).waitFor();
      else await page.waitForLoadState("networkidle");
      assert.deepEqual(await page.evaluate(unnamedControls), [], `${name} at ${width}`);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, `${name} is ${overflow} px too wide at ${width}`);
      await page.screenshot({ path: path.join(screenshots, `${name}-${width}.png`), fullPage: true });
    }
  }
  await page.emulateMedia({ colorScheme: "dark" });
  await page.goto(`${origin(api)}/ui/#/day/2026-03-02`);
  await page.locator("#journal:not([data-state='loading'])").waitFor();
  await page.screenshot({ path: path.join(screenshots, "day-360-dark.png"), fullPage: true });
  await page.close();
});

test("no page met a script error or a refusal by its Content-Security-Policy", () => {
  assert.deepEqual(problems, []);
});
