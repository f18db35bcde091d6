// The API description held against the whole system: the document must be valid
// OpenAPI 3.1 and name exactly the server's routes; then every answer the server gives to
// a table of requests (every route, every status documented for it) and to bodies built
// from the request schemas must be one the document describes, by status, Content-Type,
// headers and body.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import net from "node:net";
import path from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";

const work = process.env.KOVO_CONTRACT_WORK;
const require = createRequire(path.join(work, "package.json"));
const SwaggerParser = require("@apidevtools/swagger-parser");
const Ajv2020 = require("ajv/dist/2020").default;

const documentPath = process.env.KOVO_CONTRACT_DOCUMENT;
const TOKEN = "contract-token-0123456789abcdefghijklmnopqrstuvwxyz";
const AUTH = { Authorization: `Bearer ${TOKEN}` };
const ORIGIN = { Origin: "http://front-end.test" };
const BODY_LIMIT = 8 << 20;
// The import takes larger bodies, up to 64 MiB at most.
const IMPORT_LIMIT = 64 << 20;

let server;
let lines;
let doc;
const ajv = new Ajv2020({ strict: true, allErrors: true });
ajv.addFormat("int32", { type: "number", validate: (n) => Number.isInteger(n) });

// Every operation of the document by its id: method, path and the operation object.
function operations() {
  const found = new Map();
  for (const [pathName, item] of Object.entries(doc.paths))
    for (const method of ["get", "put", "post", "delete", "options", "head", "patch", "trace"])
      if (item[method]) found.set(item[method].operationId, { method: method.toUpperCase(), path: pathName, op: item[method] });
  return found;
}

// The body of chunks that starts at from in raw, whole: a body cut off before its last chunk fails.
function unchunked(raw, from) {
  const parts = [];
  for (let at = from; ; ) {
    const line = raw.indexOf("\r\n", at);
    assert.ok(line >= 0, "a chunked body cut off");
    const size = parseInt(raw.subarray(at, line).toString("latin1"), 16);
    if (size === 0) return Buffer.concat(parts).toString("utf8");
    assert.ok(line + 2 + size + 2 <= raw.length, "a chunked body cut off");
    parts.push(raw.subarray(line + 2, line + 2 + size));
    at = line + 2 + size + 2;
  }
}

// Sends one request over a connection of its own and reads the answer until the server
// closes it, so that nothing of the client library stands between (no redirects
// followed, headers as given, a Content-Length that the body does not fill).
function send(method, target, { headers = {}, body = "", contentLength } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(server.port, "127.0.0.1");
    const chunks = [];
    const length = contentLength ?? Buffer.byteLength(body);
    let head = `${method} ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n`;
    if (length > 0 || method === "POST") head += `Content-Length: ${length}\r\n`;
    for (const [name, value] of Object.entries(headers)) head += `${name}: ${value}\r\n`;
    socket.setTimeout(20000, () => socket.destroy(new Error(`no end of the answer to ${method} ${target}`)));
    socket.on("connect", () => socket.write(head + "\r\n" + body));
    socket.on("data", (chunk) => chunks.push(chunk));
    socket.on("error", reject);
    socket.on("close", () => {
      const raw = Buffer.concat(chunks).toString("utf8");
      const end = raw.indexOf("\r\n\r\n");
      if (end < 0) return reject(new Error(`no answer to ${method} ${target}: ${JSON.stringify(raw)}`));
      const [statusLine, ...fields] = raw.slice(0, end).split("\r\n");
      const answer = { status: Number(statusLine.split(" ")[1]), headers: {}, body: raw.slice(end + 4) };
      for (const field of fields) {
        const colon = field.indexOf(":");
        answer.headers[field.slice(0, colon).toLowerCase()] = field.slice(colon + 1).trim();
      }
      const declared = answer.headers["content-length"];
      if (declared !== undefined) answer.body = answer.body.slice(0, Number(declared));
      if (answer.headers["transfer-encoding"] === "chunked") answer.body = unchunked(Buffer.concat(chunks), end + 4);
      resolve(answer);
    });
  });
}

function check(schema, value, what) {
  const validate = ajv.compile(schema);
  assert.ok(validate(value), `${what}: ${JSON.stringify(value)} ${ajv.errorsText(validate.errors)}`);
}

// Whether the answer is one the document describes for the operation.
function expectDocumented(operationId, answer, label) {
  const { op } = operations().get(operationId);
  const what = `${operationId} ${label}: ${answer.status}`;
  const response = op.responses[String(answer.status)];
  assert.ok(response, `${what} is not documented (body ${JSON.stringify(answer.body)})`);
  for (const [name, header] of Object.entries(response.headers ?? {})) {
    const value = answer.headers[name.toLowerCase()];
    if (header.required) assert.notEqual(value, undefined, `${what}: header ${name} missing`);
    if (value !== undefined) check(header.schema, value, `${what}: header ${name}`);
  }
  const type = answer.headers["content-type"];
  if (!response.content) {
    assert.equal(type, undefined, `${what}: a Content-Type for an answer documented without content`);
    assert.equal(answer.body, "", `${what}: a body for an answer documented without content`);
    return;
  }
  // The document names media types alone, as generated clients want them; the server may add
  // a charset, which must then be UTF-8.
  const [mediaType, ...parameters] = (type ?? "").split(";").map((part) => part.trim());
  const media = response.content[mediaType.toLowerCase()];
  assert.ok(media, `${what}: Content-Type ${type} is not one of ${Object.keys(response.content)}`);
  for (const parameter of parameters)
    assert.match(parameter, /^charset=utf-8$/i, `${what}: Content-Type ${type}`);
  if (mediaType === "application/json") {
    assert.ok(answer.body.endsWith("\n") && !answer.body.endsWith("\n\n"), `${what}: JSON not ended by one line feed`);
    check(media.schema, JSON.parse(answer.body), what);
  } else {
    check(media.schema, answer.body, what);
  }
}

// A body of the schema's form with every key; with `required` only, with the required keys.
function build(schema, { requiredOnly = false } = {}) {
  if (schema.examples) return schema.examples[0];
  switch (schema.type) {
    case "object": {
      const out = {};
      for (const [key, property] of Object.entries(schema.properties ?? {}))
        if (!requiredOnly || (schema.required ?? []).includes(key)) out[key] = build(property, { requiredOnly });
      return out;
    }
    case "array":
      return [build(schema.items, { requiredOnly })];
    case "string":
      return "x";
    case "integer":
      return 3;
    default:
      throw new Error(`no value for a schema of type ${schema.type}`);
  }
}

// A value of another JSON kind than the schema asks for.
function wrongKind(schema) {
  return { object: "x", array: "x", string: 7, integer: "7" }[schema.type];
}

// The value with one key, at any depth, of the wrong kind: one [name, value] per key.
function mutants(schema, value, where = "") {
  const out = [];
  // A list built empty (an example's) has no element to change.
  if (value === undefined) return out;
  if (schema.type === "array") {
    for (const [name, inner] of mutants(schema.items, value[0], `${where}0.`)) out.push([name, [inner]]);
  } else if (schema.type === "object") {
    for (const [key, property] of Object.entries(schema.properties ?? {})) {
      out.push([`${where}${key}`, { ...value, [key]: wrongKind(property) }]);
      for (const [name, inner] of mutants(property, value[key], `${where}${key}.`)) out.push([name, { ...value, [key]: inner }]);
    }
  }
  return out;
}

function requestSchema(operationId) {
  return operations().get(operationId).op.requestBody.content["application/json"].schema;
}

// The requests, each with the operation it is meant for and the status the document must
// give for it; `broken` ones are sent while every table is renamed away. Together they
// give every documented status of every operation at least once.
const DATE = "2024-02-05";
const BIG = { contentLength: BODY_LIMIT + 1 };
const CASES = [
  // Writes first, so that the reads find something.
  ["WriteJournalEntry", 200, "POST", "/api/v1/journal/entry/", { body: `{"date":"${DATE}","thankful":["sun"],"journal":"text"}` }],
  ["WriteJournalEntry", 400, "POST", "/api/v1/journal/entry/", { body: "{" }],
  ["WriteJournalEntry", 400, "POST", "/api/v1/journal/entry/", { body: `{"date":"05.02.2024"}` }],
  ["WriteJournalEntry", 422, "POST", "/api/v1/journal/entry/", { body: `{"journal":"x"}` }],
  ["WriteJournalEntry", 308, "POST", "/api/v1/journal/entry", { body: `{"date":"${DATE}"}` }],
  ["WriteJournalEntry", 405, "PUT", "/api/v1/journal/entry/", {}],
  ["SavePlanForDay", 200, "POST", "/api/v1/plan/day/entry/", { body: `{"date":"${DATE}","morning":["run"],"evening":[]}` }],
  ["SavePlanForDay", 400, "POST", "/api/v1/plan/day/entry/", { body: `{"date":"${DATE}","night":["x"]}` }],
  ["SavePlanForDay", 422, "POST", "/api/v1/plan/day/entry/", { body: "null" }],
  ["SavePlanForDay", 308, "POST", "/api/v1/plan/day/entry", { body: "{}" }],
  ["SavePlanForDay", 405, "GET", "/api/v1/plan/day/entry/", {}],
  ["SavePlanForWeek", 200, "POST", "/api/v1/plan/week/entry/", { body: `{"date":"${DATE}","items":[{"item":"a","numTodo":3,"numDone":1},{"item":"b"}]}` }],
  ["SavePlanForWeek", 400, "POST", "/api/v1/plan/week/entry/", { body: `{"date":"${DATE}","items":[{"item":"a","numTodo":1.5}]}` }],
  ["SavePlanForWeek", 422, "POST", "/api/v1/plan/week/entry/", { body: `{"date":"${DATE}","items":[{"numTodo":1}]}` }],
  ["SavePlanForWeek", 308, "POST", "/api/v1/plan/week/entry", { body: "{}" }],
  ["SavePlanForWeek", 405, "DELETE", "/api/v1/plan/week/entry/", {}],
  ["SavePlanForMonth", 501, "POST", "/api/v1/plan/month/entry/", { body: `{"date":"2024-02-01","items":["x"]}` }],
  ["SavePlanForMonth", 400, "POST", "/api/v1/plan/month/entry/", { body: "[]" }],
  ["SavePlanForMonth", 422, "POST", "/api/v1/plan/month/entry/", { body: `{"date":""}` }],
  ["SavePlanForMonth", 308, "POST", "/api/v1/plan/month/entry", { body: "{}" }],
  ["SavePlanForMonth", 405, "GET", "/api/v1/plan/month/entry/", {}],
  ["WriteTrackingEntry", 200, "POST", "/api/v1/tracking/entry", { body: `{"date":"${DATE}","items":[{"date":"${DATE}","type":"mood","value":"good"}]}` }],
  ["WriteTrackingEntry", 400, "POST", "/api/v1/tracking/entry", { body: "" }],
  ["WriteTrackingEntry", 400, "POST", "/api/v1/tracking/entry", { body: `{"date":"${DATE}","items":[{"date":"${DATE}","type":"mood","value":"a"},{"date":"${DATE}","type":"mood","value":"b"}]}` }],
  ["WriteTrackingEntry", 422, "POST", "/api/v1/tracking/entry", { body: `{"date":"${DATE}"}` }],
  ["WriteTrackingEntry", 308, "POST", "/api/v1/tracking/entry/", { body: "{}" }],
  ["WriteTrackingEntry", 405, "PUT", "/api/v1/tracking/entry", {}],
  // A tag that no record has: nothing is written.
  ...[
    ["WriteJournalEntry", "/api/v1/journal/entry/", `{"date":"${DATE}","journal":"other"}`],
    ["SavePlanForDay", "/api/v1/plan/day/entry/", `{"date":"${DATE}","morning":["other"]}`],
    ["SavePlanForWeek", "/api/v1/plan/week/entry/", `{"date":"${DATE}","items":[{"item":"other"}]}`],
    ["WriteTrackingEntry", "/api/v1/tracking/entry", `{"date":"${DATE}","items":[{"date":"${DATE}","type":"mood","value":"other"}]}`],
  ].map(([id, target, body]) => [id, 412, "POST", target, { body, headers: { "If-Match": '"0"' } }]),
  ["AddInboxItem", 200, "POST", "/api/v1/inbox/", { body: `{"item":"buy <milk> & bread"}` }],
  ["AddInboxItem", 200, "POST", "/api/v1/inbox/", { body: `{"id":9,"item":"numbered"}` }],
  ["AddInboxItem", 400, "POST", "/api/v1/inbox/", { body: `{"id":"5","item":"x"}` }],
  ["AddInboxItem", 400, "POST", "/api/v1/inbox/", { body: `{"id":2147483648,"item":"x"}` }],
  ["AddInboxItem", 422, "POST", "/api/v1/inbox/", { body: `{"id":5}` }],
  ["AddInboxItem", 308, "POST", "/api/v1/inbox", { body: `{"item":"x"}` }],
  ["AddInboxItem", 405, "PATCH", "/api/v1/inbox/", {}],
  // Reads.
  ["GetJournalEntryForDate", 200, "GET", `/api/v1/journal/entry/${DATE}`, {}],
  ["GetJournalEntryForDate", 200, "GET", "/api/v1/journal/entry/1999-12-31", {}],
  ["GetJournalEntryForDate", 400, "GET", "/api/v1/journal/entry/2023-02-29", {}],
  ["GetJournalEntryForDate", 400, "GET", "/api/v1/journal/entry/%zz", {}],
  ["GetJournalEntryForDate", 301, "GET", `/api/v1/journal/entry/${DATE}/?q=1`, {}],
  ["GetJournalEntryForDate", 404, "GET", "/api/v1/journal/entry/2024%2F02", {}],
  ["GetJournalEntryForDate", 405, "PUT", `/api/v1/journal/entry/${DATE}`, {}],
  ["GetJournalEntryForDate", 304, "GET", `/api/v1/journal/entry/${DATE}`, { headers: { "If-None-Match": "*" } }],
  ["GetPlanDayForDate", 200, "GET", `/api/v1/plan/day/entry/${DATE}`, {}],
  ["GetPlanDayForDate", 304, "GET", `/api/v1/plan/day/entry/${DATE}`, { headers: { "If-None-Match": "*" } }],
  ["GetPlanDayForDate", 200, "GET", "/api/v1/plan/day/entry/1999-12-31", {}],
  ["GetPlanDayForDate", 400, "GET", "/api/v1/plan/day/entry/2024-2-5", {}],
  ["GetPlanDayForDate", 301, "GET", `/api/v1/plan/day/entry/${DATE}/`, {}],
  ["GetPlanDayForDate", 404, "GET", "/api/v1/plan/day/entry/a%2Fb", {}],
  ["GetPlanDayForDate", 405, "POST", `/api/v1/plan/day/entry/${DATE}`, { body: "{}" }],
  ["GetPlanWeekForDate", 200, "GET", `/api/v1/plan/week/entry/${DATE}`, {}],
  ["GetPlanWeekForDate", 304, "GET", `/api/v1/plan/week/entry/${DATE}`, { headers: { "If-None-Match": "*" } }],
  ["GetPlanWeekForDate", 200, "GET", "/api/v1/plan/week/entry/2024-02-06", {}],
  ["GetPlanWeekForDate", 400, "GET", "/api/v1/plan/week/entry/monday", {}],
  ["GetPlanWeekForDate", 301, "GET", `/api/v1/plan/week/entry/${DATE}/`, {}],
  ["GetPlanWeekForDate", 404, "GET", "/api/v1/plan/week/entry/a%2Fb", {}],
  ["GetPlanWeekForDate", 405, "HEAD", `/api/v1/plan/week/entry/${DATE}`, {}],
  ["GetPlanMonthForDate", 501, "GET", "/api/v1/plan/month/entry/2024-02-01", {}],
  ["GetPlanMonthForDate", 501, "GET", "/api/v1/plan/month/entry/not-a-date", {}],
  ["GetPlanMonthForDate", 400, "GET", "/api/v1/plan/month/entry/%2", {}],
  ["GetPlanMonthForDate", 301, "GET", "/api/v1/plan/month/entry/2024-02-01/", {}],
  ["GetPlanMonthForDate", 404, "GET", "/api/v1/plan/month/entry/a%2Fb", {}],
  ["GetPlanMonthForDate", 405, "DELETE", "/api/v1/plan/month/entry/2024-02-01", {}],
  ["GetTrackingCategories", 200, "GET", "/api/v1/tracking/categories", {}],
  ["GetTrackingCategories", 301, "GET", "/api/v1/tracking/categories/", {}],
  ["GetTrackingCategories", 405, "POST", "/api/v1/tracking/categories", { body: "{}" }],
  ["GetTrackingEntryForDate", 200, "GET", `/api/v1/tracking/entry/${DATE}`, {}],
  ["GetTrackingEntryForDate", 304, "GET", `/api/v1/tracking/entry/${DATE}`, { headers: { "If-None-Match": "*" } }],
  ["GetTrackingEntryForDate", 200, "GET", "/api/v1/tracking/entry/1999-12-31", {}],
  ["GetTrackingEntryForDate", 400, "GET", "/api/v1/tracking/entry/2024-13-01", {}],
  ["GetTrackingEntryForDate", 400, "GET", "/api/v1/tracking/entry/2024-02-%G5", {}],
  ["GetTrackingEntryForDate", 301, "GET", `/api/v1/tracking/entry/${DATE}/`, {}],
  ["GetTrackingEntryForDate", 404, "GET", "/api/v1/tracking/entry/a%2Fb", {}],
  ["GetTrackingEntryForDate", 405, "DELETE", `/api/v1/tracking/entry/${DATE}`, {}],
  ["GetInboxItems", 200, "GET", "/api/v1/inbox/", {}],
  ["GetInboxItems", 301, "GET", "/api/v1/inbox?x=1", {}],
  ["GetInboxItems", 405, "DELETE", "/api/v1/inbox/", {}],
  ["GetDayOverview", 200, "GET", `/api/v1/days?from=2024-02-01&to=2024-02-29`, {}],
  ["GetDayOverview", 400, "GET", "/api/v1/days?from=2024-02-01", {}],
  ["GetDayOverview", 400, "GET", "/api/v1/days?from=2024-02-01&to=2025-02-01", {}],
  ["GetDayOverview", 301, "GET", "/api/v1/days/?from=2024-02-01&to=2024-02-29", {}],
  ["GetDayOverview", 405, "POST", "/api/v1/days", { body: "{}" }],
  ["SearchRecords", 200, "GET", "/api/v1/search?q=sun&limit=1", {}],
  ["SearchRecords", 400, "GET", "/api/v1/search?q=sun&limit=101", {}],
  ["SearchRecords", 301, "GET", "/api/v1/search/?q=sun", {}],
  ["SearchRecords", 405, "DELETE", "/api/v1/search", {}],
  ["ExportRecords", 200, "GET", "/api/v1/export", {}],
  ["ExportRecords", 200, "GET", "/api/v1/export?format=markdown", {}],
  ["ExportRecords", 400, "GET", "/api/v1/export?format=xml", {}],
  ["ExportRecords", 301, "GET", "/api/v1/export/", {}],
  ["ExportRecords", 405, "DELETE", "/api/v1/export", {}],
  ["ImportRecords", 200, "POST", "/api/v1/import", { body: `{"version":1,"tracking_categories":[{"type":"scale","name":"mood"}]}` }],
  ["ImportRecords", 400, "POST", "/api/v1/import", { body: `{"version":1,"journal":[{"date":"2024-02-30"}]}` }],
  ["ImportRecords", 409, "POST", "/api/v1/import", { body: `{"version":1,"journal":[{"date":"${DATE}"}],"inbox":[{"id":9,"item":"x"}]}` }],
  ["ImportRecords", 422, "POST", "/api/v1/import", { body: "{}" }],
  ["ImportRecords", 308, "POST", "/api/v1/import/", { body: "{}" }],
  ["ImportRecords", 405, "GET", "/api/v1/import", {}],
  // Deletes last.
  ["DeleteInboxItem", 200, "DELETE", "/api/v1/inbox/+9", {}],
  ["DeleteInboxItem", 200, "DELETE", "/api/v1/inbox/12345", {}],
  ["DeleteInboxItem", 400, "DELETE", "/api/v1/inbox/2147483648", {}],
  ["DeleteInboxItem", 400, "DELETE", "/api/v1/inbox/seven", {}],
  ["DeleteInboxItem", 400, "DELETE", "/api/v1/inbox/%zz", {}],
  ["DeleteInboxItem", 308, "DELETE", "/api/v1/inbox/1/", {}],
  ["DeleteInboxItem", 404, "DELETE", "/api/v1/inbox/1%2F2", {}],
  ["DeleteInboxItem", 405, "GET", "/api/v1/inbox/1", {}],
  ["DeleteJournalEntryForDate", 501, "DELETE", `/api/v1/journal/entry/${DATE}`, {}],
  ["DeleteJournalEntryForDate", 501, "DELETE", "/api/v1/journal/entry/never", {}],
  ["DeleteJournalEntryForDate", 400, "DELETE", "/api/v1/journal/entry/%zz", {}],
  ["DeleteJournalEntryForDate", 308, "DELETE", `/api/v1/journal/entry/${DATE}/`, {}],
  ["DeleteJournalEntryForDate", 404, "DELETE", "/api/v1/journal/entry/a%2Fb", {}],
  ["DeleteJournalEntryForDate", 405, "PATCH", `/api/v1/journal/entry/${DATE}`, {}],
  // The database refuses every statement.
  ["WriteJournalEntry", 500, "POST", "/api/v1/journal/entry/", { body: `{"date":"${DATE}"}`, broken: true }],
  ["SavePlanForDay", 500, "POST", "/api/v1/plan/day/entry/", { body: `{"date":"${DATE}"}`, broken: true }],
  ["SavePlanForWeek", 500, "POST", "/api/v1/plan/week/entry/", { body: `{"date":"${DATE}"}`, broken: true }],
  ["WriteTrackingEntry", 500, "POST", "/api/v1/tracking/entry", { body: `{"date":"${DATE}","items":[{"date":"${DATE}","type":"mood","value":"low"}]}`, broken: true }],
  ["AddInboxItem", 500, "POST", "/api/v1/inbox/", { body: `{"item":"x"}`, broken: true }],
  ["GetJournalEntryForDate", 500, "GET", `/api/v1/journal/entry/${DATE}`, { broken: true }],
  ["GetPlanDayForDate", 500, "GET", `/api/v1/plan/day/entry/${DATE}`, { broken: true }],
  ["GetPlanWeekForDate", 500, "GET", `/api/v1/plan/week/entry/${DATE}`, { broken: true }],
  ["GetTrackingCategories", 500, "GET", "/api/v1/tracking/categories", { broken: true }],
  ["GetTrackingEntryForDate", 500, "GET", `/api/v1/tracking/entry/${DATE}`, { broken: true }],
  ["GetInboxItems", 500, "GET", "/api/v1/inbox/", { broken: true }],
  ["GetDayOverview", 500, "GET", "/api/v1/days?from=2024-02-01&to=2024-02-29", { broken: true }],
  ["SearchRecords", 500, "GET", "/api/v1/search?q=sun", { broken: true }],
  ["ExportRecords", 500, "GET", "/api/v1/export", { broken: true }],
  ["ImportRecords", 500, "POST", "/api/v1/import", { body: `{"version":1,"inbox":[{"id":77,"item":"x"}]}`, broken: true }],
  ["DeleteInboxItem", 500, "DELETE", "/api/v1/inbox/1", { broken: true }],
];

// The next line the server process writes on its own channel.
async function serverLine() {
  const { value, done } = await lines.next();
  if (done) throw new Error("the server's channel closed");
  return value;
}

// Asks the server process to rename the tables away ("break") or back ("mend").
async function database(command) {
  server.child.stdin.write(`${command}\n`);
  assert.equal(await serverLine(), "done");
}

before(async () => {
  doc = await SwaggerParser.dereference(documentPath);
  server = await new Promise((resolve, reject) => {
    const child = spawn(process.env.KOVO_CONTRACT_SERVER, [TOKEN], { stdio: ["pipe", "inherit", "inherit", "pipe"] });
    lines = createInterface({ input: child.stdio[3] })[Symbol.asyncIterator]();
    serverLine().then((value) => resolve({ child, ...JSON.parse(value) }), reject);
    child.once("exit", (code) => reject(new Error(`the server ended (${code}) before it listened`)));
  });
});

after(async () => {
  if (!server || server.child.exitCode !== null) return;
  const exited = new Promise((resolve) => server.child.once("exit", resolve));
  server.child.stdin.end();
  await exited;
});

test("the document is valid OpenAPI 3.1", async () => {
  const checked = await SwaggerParser.validate(documentPath);
  assert.match(checked.openapi, /^3\.1\./);
});

test("the server hands the document out below /ui/, without the token", async () => {
  const answer = await send("GET", "/ui/openapi.yaml");
  assert.equal(answer.status, 200);
  assert.equal(answer.headers["content-type"], "application/yaml");
  assert.equal(answer.body, readFileSync(documentPath, "utf8"));
});

test("the document names exactly the server's routes", () => {
  const documented = [...operations()].map(([id, { method, path: p }]) => `${id} ${method} ${p}`).sort();
  const served = server.routes.map((r) => `${r.name} ${r.method} ${r.pattern}`).sort();
  assert.deepEqual(documented, served);
});

// 401 and 413 are sent to every route by a test of their own. Search's 501 needs a database
// without the extension it uses, which tests/faults/search_unavailable_test.cpp starts.
test("every documented status of every route is in the table of requests", () => {
  const missing = [];
  for (const [id, { op }] of operations())
    for (const status of Object.keys(op.responses))
      if (!["401", "413"].includes(status) && `${id} ${status}` !== "SearchRecords 501" && !CASES.some((c) => c[0] === id && String(c[1]) === status))
        missing.push(`${id} ${status}`);
  assert.deepEqual(missing, []);
});

test("each answer to the table of requests is the documented one", async () => {
  for (const [id, status, method, target, { body = "", broken = false, headers = {} }] of CASES) {
    if (broken) await database("break");
    const answer = await send(method, target, { headers: { ...AUTH, ...ORIGIN, ...headers }, body });
    if (broken) await database("mend");
    const label = `${method} ${target} ${body}`;
    assert.equal(answer.status, status, `${id} ${label}: ${answer.status} ${answer.body}`);
    expectDocumented(id, answer, label);
    assert.equal(answer.headers["access-control-allow-origin"], "*", `${id} ${label}: no CORS header`);
    assert.match(answer.headers["access-control-expose-headers"] ?? "", /(^|[ ,])ETag([ ,]|$)/, `${id} ${label}: ETag not exposed`);
    if (status === 405) {
      const item = doc.paths[operations().get(id).path];
      const methods = Object.keys(item).filter((key) => key !== "parameters").map((m) => m.toUpperCase());
      assert.deepEqual(answer.headers.allow.split(", ").sort(), methods.sort(), `${id} ${label}: Allow`);
    }
  }
});

test("every route refuses requests without the token, and takes none with a body too large", async () => {
  const wrong = [{}, { Authorization: `Bearer ${TOKEN.slice(0, -1)}` }, { Authorization: `bearer ${TOKEN}` }];
  for (const [id, { method, path: p }] of operations()) {
    const target = p.replace("{date}", DATE).replace("{item}", "1");
    for (const headers of wrong) {
      const answer = await send(method, target, { headers: { ...headers, ...ORIGIN }, body: method === "POST" ? "{}" : "" });
      assert.equal(answer.status, 401, `${id} ${JSON.stringify(headers)}`);
      assert.equal(answer.headers["access-control-allow-origin"], "*", `${id}: no CORS header on 401`);
      expectDocumented(id, answer, "without the token");
    }
    const big = id === "ImportRecords" ? { contentLength: IMPORT_LIMIT + 1 } : BIG;
    const answer = await send(method, target, { headers: { ...AUTH, ...ORIGIN }, ...big });
    assert.equal(answer.status, 413, id);
    assert.equal(answer.headers["access-control-allow-origin"], "*", `${id}: no CORS header on 413`);
    expectDocumented(id, answer, "with a body too large");
  }
});

test("bodies built from each request schema are taken, and one key of the wrong kind is refused", async () => {
  for (const [id, { method, path: p, op }] of operations()) {
    if (!op.requestBody) continue;
    const schema = requestSchema(id);
    const succeeded = Object.keys(op.responses).find((s) => s.startsWith("2")) ?? "501";
    const bodies = [
      ["every key", build(schema)],
      ["the required keys", build(schema, { requiredOnly: true })],
    ];
    for (const [label, value] of bodies) {
      check(schema, value, `${id}: the built body`);
      const answer = await send(method, p, { headers: AUTH, body: JSON.stringify(value) });
      assert.equal(String(answer.status), succeeded, `${id} ${label}: ${answer.body}`);
      expectDocumented(id, answer, label);
    }
    const refusals = mutants(schema, build(schema)).map(([name, value]) => [`${name} of the wrong kind`, value]);
    refusals.push(["an unknown key", { ...build(schema), unknown_key: "x" }]);
    for (const [label, value] of refusals) {
      assert.ok(!ajv.validate(schema, value), `${id}: the document takes a body with ${label}`);
      const answer = await send(method, p, { headers: AUTH, body: JSON.stringify(value) });
      assert.match(String(answer.status), /^4/, `${id} ${label}: ${answer.status} ${answer.body}`);
      expectDocumented(id, answer, label);
    }
  }
});
