// The API as a client generated from its description sees it: the types come from
// api/openapi.yaml (openapi-typescript, written to api.d.ts beside this file), the calls go
// through openapi-fetch to the whole system serving a test database. This file is compiled
// with tsc --strict first: an answer type that does not hold what the server always sends
// (a list keyed by a media type with parameters, a number that may be missing) fails the
// build. Then every operation is called and its typed answer checked.
import assert from "node:assert/strict";
import { spawn, type ChildProcess } from "node:child_process";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import createClient from "openapi-fetch";
import type { components, paths } from "./api.js";

type Schemas = components["schemas"];
type Route = { name: string; method: string; pattern: string };

const TOKEN = "client-token-0123456789abcdefghijklmnopqrstuvwxyz";
const DATE = "2024-02-05";

let child: ChildProcess;
let lines: AsyncIterator<string>;
let routes: Route[];
let client: ReturnType<typeof createClient<paths>>;
let base: string;
// Each operation called, as "METHOD path template", from the client's own record of it.
const called = new Set<string>();

// Names the type a value must have where it is written; tsc refuses the file otherwise.
function typed<T>(value: T): T {
  return value;
}

async function serverLine(): Promise<string> {
  const { value, done } = await lines.next();
  if (done) throw new Error("the server's channel closed");
  return value;
}

// A statement run in the server's database, for what the API cannot write (categories).
async function sql(statement: string): Promise<void> {
  child.stdin!.write(`sql ${statement}\n`);
  assert.equal(await serverLine(), "done");
}

before(async () => {
  child = spawn(process.env.KOVO_CLIENT_SERVER!, [TOKEN], { stdio: ["pipe", "inherit", "inherit", "pipe"] });
  lines = createInterface({ input: child.stdio[3] as NodeJS.ReadableStream })[Symbol.asyncIterator]();
  const started: { port: number; routes: Route[] } = JSON.parse(await serverLine());
  routes = started.routes;
  base = `http://127.0.0.1:${started.port}`;
  client = createClient<paths>({ baseUrl: base, headers: { Authorization: `Bearer ${TOKEN}` } });
  client.use({
    onResponse({ request, schemaPath }) {
      called.add(`${request.method} ${schemaPath}`);
    },
  });
});

after(async () => {
  if (!child || child.exitCode !== null) return;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.stdin!.end();
  await exited;
});

test("journal: an entry written is read back as written, a delete is refused", async () => {
  const entry: Schemas["JournalEntry"] = { date: DATE, thankful: ["sun", "tea"], journal: "A quiet day." };
  const written = await client.POST("/api/v1/journal/entry/", { body: entry });
  assert.equal(written.response.status, 200);
  assert.equal(typed<null | undefined>(written.data), null);

  const read = await client.GET("/api/v1/journal/entry/{date}", { params: { path: { date: DATE } } });
  assert.ok(read.data, `${read.response.status} ${read.error}`);
  const thankful: string[] = read.data.thankful ?? [];
  assert.deepEqual(thankful, ["sun", "tea"]);
  assert.deepEqual(typed<Schemas["JournalEntry"]>(read.data), entry);

  const refused = await client.GET("/api/v1/journal/entry/{date}", { params: { path: { date: "2023-02-29" } } });
  assert.equal(refused.response.status, 400);
  assert.match(typed<string | undefined>(refused.error) ?? "", /2023-02-29/);

  const deleted = await client.DELETE("/api/v1/journal/entry/{date}", { params: { path: { date: DATE } } });
  assert.equal(deleted.response.status, 501);
  assert.equal(typed<string | undefined>(deleted.error), "DeleteJournalEntryForDate method not implemented");
});

test("plans: a day and a week plan are read back, month plans are not kept", async () => {
  const day: Schemas["PlanDay"] = { date: DATE, morning: ["run"], reminders: ["call"] };
  assert.equal((await client.POST("/api/v1/plan/day/entry/", { body: day })).response.status, 200);
  const readDay = await client.GET("/api/v1/plan/day/entry/{date}", { params: { path: { date: DATE } } });
  assert.ok(readDay.data);
  assert.deepEqual(typed<Schemas["PlanDay"]>(readDay.data), day);

  const week: Schemas["PlanWeek"] = { date: DATE, items: [{ item: "swim", numTodo: 3, numDone: 1 }, { item: "read" }] };
  assert.equal((await client.POST("/api/v1/plan/week/entry/", { body: week })).response.status, 200);
  const readWeek = await client.GET("/api/v1/plan/week/entry/{date}", { params: { path: { date: DATE } } });
  assert.ok(readWeek.data);
  const left = (readWeek.data.items ?? []).map((item) => (item.numTodo ?? 0) - (item.numDone ?? 0));
  assert.deepEqual(typed<number[]>(left), [2, 0]);

  const month = await client.POST("/api/v1/plan/month/entry/", { body: { date: "2024-02-01", items: ["paint"] } });
  assert.equal(month.response.status, 501);
  assert.equal(typed<string | undefined>(month.error), "SavePlanForMonth method not implemented");
  const readMonth = await client.GET("/api/v1/plan/month/entry/{date}", { params: { path: { date: "2024-02-01" } } });
  assert.equal(readMonth.response.status, 501);
  assert.equal(readMonth.error, "GetPlanMonthForDate method not implemented");
});

test("tracking: categories are listed and values read back, two of one type refused", async () => {
  await sql(`INSERT INTO tracking_categories (name, type, items) VALUES ('mood', 'choice', '["good","low"]')`);
  const categories = await client.GET("/api/v1/tracking/categories");
  assert.ok(categories.data);
  const names: string[] = (categories.data.categories ?? []).map((category) => category.name);
  assert.deepEqual(names, ["mood"]);

  const item: Schemas["TrackingItem"] = { date: DATE, type: "mood", value: "good" };
  assert.equal((await client.POST("/api/v1/tracking/entry", { body: { date: DATE, items: [item] } })).response.status, 200);
  const read = await client.GET("/api/v1/tracking/entry/{date}", { params: { path: { date: DATE } } });
  assert.ok(read.data);
  // The answer always holds its items: no check for their absence is needed to use them.
  assert.deepEqual(typed<string[]>(read.data.items.map((value) => value.value)), ["good"]);

  const twice = await client.POST("/api/v1/tracking/entry", {
    body: { date: DATE, items: [item, { ...item, value: "low" }] },
  });
  assert.equal(twice.response.status, 400);
  assert.equal(typed<string | undefined>(twice.error), 'the entry holds more than one value of type "mood"');
});

test("inbox: an added note is named by Location, listed with its number and deleted", async () => {
  const added = await client.POST("/api/v1/inbox/", { body: { item: "buy milk" } });
  assert.equal(added.response.status, 200);
  assert.equal(added.data, null);
  const location = added.response.headers.get("Location");
  assert.match(location ?? "", /^\/api\/v1\/inbox\/-?[0-9]+$/);
  const number = Number(location!.split("/").pop());

  const listed = await client.GET("/api/v1/inbox/");
  assert.ok(listed.data);
  const numbers: number[] = listed.data.map((note) => note.id);
  assert.equal(listed.data.find((note) => note.id === number)?.item, "buy milk");
  assert.deepEqual(numbers, [...numbers].sort((a, b) => a - b), "in number order");

  const empty = await client.POST("/api/v1/inbox/", { body: { item: "" } });
  assert.equal(empty.response.status, 422);
  assert.equal(typed<string | undefined>(empty.error), "required field 'item' is zero value.");

  const deleted = await client.DELETE("/api/v1/inbox/{item}", { params: { path: { item: String(number) } } });
  assert.equal(deleted.response.status, 200);
  const after = await client.GET("/api/v1/inbox/");
  assert.ok(after.data);
  assert.ok(!after.data.some((note) => note.id === number));
});

test("days: the overview names the kinds each date holds, a span too long is refused", async () => {
  const entry: Schemas["JournalEntry"] = { date: "2023-06-01", journal: "written" };
  assert.equal((await client.POST("/api/v1/journal/entry/", { body: entry })).response.status, 200);
  const overview = await client.GET("/api/v1/days", { params: { query: { from: "2023-06-01", to: "2023-06-30" } } });
  assert.ok(overview.data, `${overview.response.status} ${overview.error}`);
  assert.deepEqual(typed<Schemas["DayOverview"][]>(overview.data), [{ date: "2023-06-01", kinds: ["journal"] }]);

  const refused = await client.GET("/api/v1/days", { params: { query: { from: "2023-01-01", to: "2024-06-30" } } });
  assert.equal(refused.response.status, 400);
  assert.match(typed<string | undefined>(refused.error) ?? "", /366 days/);
});

test("search: a word is found whatever its accents, page by page", async () => {
  for (const date of ["2023-07-01", "2023-07-02"]) {
    const entry: Schemas["JournalEntry"] = { date, journal: `Le Café du ${date}` };
    assert.equal((await client.POST("/api/v1/journal/entry/", { body: entry })).response.status, 200);
  }
  const first = await client.GET("/api/v1/search", { params: { query: { q: "cafe", limit: "1" } } });
  assert.ok(first.data, `${first.response.status} ${first.error}`);
  const hits: Schemas["SearchHit"][] = first.data.hits;
  assert.deepEqual(hits, [{ kind: "journal", date: "2023-07-02", field: "journal", snippet: ["Le ", "Café", " du 2023-07-02"] }]);
  const cursor = typed<string | undefined>(first.data.next);
  assert.ok(cursor);
  const second = await client.GET("/api/v1/search", { params: { query: { q: "cafe", limit: "1", cursor } } });
  assert.ok(second.data);
  assert.deepEqual(second.data.hits.map((hit) => hit.date), ["2023-07-01"]);
});

test("archive: an export names what was written, an import over stored dates is refused", async () => {
  const exported = await client.GET("/api/v1/export");
  // The answer is the JSON document or, asked for, the Markdown one.
  assert.ok(typeof exported.data === "object", `${exported.response.status} ${exported.error}`);
  const archive = typed<Schemas["Archive"]>(exported.data);
  assert.equal(archive.version, 1);
  assert.ok(archive.journal?.some((entry) => entry.date === "2023-06-01" && entry.journal === "written"));
  const markdown = await client.GET("/api/v1/export", { params: { query: { format: "markdown" } }, parseAs: "text" });
  assert.match(typed<string | undefined>(markdown.data) ?? "", /## 2023-06-01\n\n### Journal\n\nwritten\n/);

  const fresh: Schemas["Archive"] = { version: 1, journal: [{ date: "2022-01-01", journal: "imported" }] };
  const imported = await client.POST("/api/v1/import", { body: fresh });
  assert.equal(imported.response.status, 200);
  const read = await client.GET("/api/v1/journal/entry/{date}", { params: { path: { date: "2022-01-01" } } });
  assert.equal(read.data?.journal, "imported");
  const again = await client.POST("/api/v1/import", { body: archive });
  assert.equal(again.response.status, 409);
  assert.match(typed<string | undefined>(again.error) ?? "", /journal 2023-06-01/);
});

// fetch() follows a redirect by itself: after a 301 it would send a GET and lose the note.
test("a note posted to the inbox's path without its final slash is stored", async () => {
  const answer = await fetch(`${base}/api/v1/inbox`, {
    method: "POST",
    headers: { Authorization: `Bearer ${TOKEN}` },
    body: JSON.stringify({ item: "posted without the slash" }),
  });
  assert.equal(answer.status, 200);
  assert.ok(answer.redirected);
  const listed = await client.GET("/api/v1/inbox/");
  assert.ok(listed.data?.some((note) => note.item === "posted without the slash"));
});

test("every operation of the server was called through the client", () => {
  const served = routes.map((route) => `${route.method} ${route.pattern}`).sort();
  assert.deepEqual([...called].sort(), served);
});
