// The front end's plain functions, without a browser: calendar arithmetic, the API
// base as typed in the settings, the messages shown for failures, what each record's
// edits send, keep and merge, what the outage notice and a view's status line say, which
// key press is which shortcut, and how items are moved from one record to another.
import assert from "node:assert/strict";
import { test } from "node:test";

import { ApiError, filenameOf, messageOf } from "../../web/js/api.js";
import { addDays, addMonths, calendarWeeks, firstOfMonth, mondayOf, parseDate, today } from "../../web/js/dates.js";
import { nextHealth } from "../../web/js/health.js";
import { forgetEditKeptAt, keepEdit, keptEdit, keptEdits } from "../../web/js/kept_edits.js";
import {
  listsRecord, mergeLists, mergeText, parseCount, trackingRecord, weekRecord,
} from "../../web/js/records.js";
import { normalizeBase } from "../../web/js/settings.js";
import { SHORTCUTS, runShortcut, setShortcut, shortcutOf } from "../../web/js/shortcuts.js";
import {
  TransferError, carriedOn, isUnfinished, transfer, weekWithItems, weekWithoutItems, withItems, withoutItems,
} from "../../web/js/transfer.js";
import { describeArchive } from "../../web/js/views/archive.js";
import { summarize } from "../../web/js/view_status.js";
import { explain } from "../../web/js/words.js";

test("dates are real calendar dates in the API's form", () => {
  const cases = [
    ["2026-03-02", "2026-03-02"],
    ["2024-02-29", "2024-02-29"],
    ["2026-02-29", null],
    ["2026-02-30", null],
    ["2026-13-01", null],
    ["2026-3-2", null],
    ["2026-03-02T00:00", null],
    ["", null],
  ];
  for (const [text, expected] of cases) {
    assert.equal(parseDate(text)?.toISOString().slice(0, 10) ?? null, expected, text);
  }
});

test("a week is kept under its Monday, whichever day is picked", () => {
  const cases = [
    ["2026-03-02", "2026-03-02"], // a Monday
    ["2026-03-04", "2026-03-02"],
    ["2026-03-08", "2026-03-02"], // Sunday ends the week
    ["2026-03-09", "2026-03-09"],
    ["2027-01-01", "2026-12-28"], // across the year
    ["2026-03-29", "2026-03-23"], // the day clocks go forward in much of Europe
    ["2026-10-25", "2026-10-19"], // and back
  ];
  for (const [day, monday] of cases) assert.equal(mondayOf(day), monday, day);
});

test("days and months step across month and year ends", () => {
  assert.equal(addDays("2026-02-28", 1), "2026-03-01");
  assert.equal(addDays("2024-02-28", 1), "2024-02-29");
  assert.equal(addDays("2026-01-01", -1), "2025-12-31");
  assert.equal(addDays("2026-03-02", 7), "2026-03-09");
  assert.equal(firstOfMonth("2026-03-31"), "2026-03-01");
  assert.equal(addMonths("2026-03-31", -1), "2026-02-01");
  assert.equal(addMonths("2026-12-15", 1), "2027-01-01");
  assert.equal(addMonths("2026-01-10", -1), "2025-12-01");
});

test("today is the local calendar day, also just before midnight", () => {
  assert.equal(today(new Date(2026, 2, 2, 23, 59, 59)), "2026-03-02");
  assert.equal(today(new Date(2026, 2, 2, 0, 0, 1)), "2026-03-02");
});

test("a month's calendar is its weeks from Monday to Sunday, whole", () => {
  const cases = [
    // month, weeks, first and last date shown
    ["2027-02-14", 4, "2027-02-01", "2027-02-28"], // begins on a Monday, ends on a Sunday
    ["2030-09-30", 6, "2030-08-26", "2030-10-06"], // begins on a Sunday
    ["2026-03-01", 6, "2026-02-23", "2026-04-05"], // ends on a Tuesday
    ["2024-02-29", 5, "2024-01-29", "2024-03-03"], // a leap day
    ["2026-12-31", 5, "2026-11-30", "2027-01-03"], // across the year
  ];
  for (const [month, count, first, last] of cases) {
    const weeks = calendarWeeks(month);
    assert.equal(weeks.length, count, month);
    assert.equal(weeks[0][0], first, month);
    assert.equal(weeks.at(-1)[6], last, month);
    const days = weeks.flat();
    assert.ok(days.every((day, index) => index === 0 || day === addDays(days[index - 1], 1)), `${month}: one day after another`);
    assert.ok(weeks.every((week) => week.length === 7 && mondayOf(week[0]) === week[0]), `${month}: weeks from Monday`);
  }
});

test("a download is named as the server says, or by the page when it names none a file could have", () => {
  const cases = [
    ['attachment; filename="planner-2027-01-01.json"', "planner-2027-01-01.json"],
    ['attachment; filename="planner.md"; size=3', "planner.md"],
    ["attachment", "fallback.json"],
    [null, "fallback.json"],
    ['attachment; filename="../../etc/passwd"', "fallback.json"],
    ['attachment; filename="a\\b"', "fallback.json"],
    ['attachment; filename=""', "fallback.json"],
  ];
  for (const [disposition, name] of cases) assert.equal(filenameOf(disposition, "fallback.json"), name, disposition);
});

test("an import tells what it took, kind by kind, leaving out the kinds it had none of", () => {
  const cases = [
    [{ version: 1, journal: [], day_plans: [], week_plans: [], tracking: [], inbox: [] }, "no records"],
    [{ version: 1, inbox: [{ id: 1, item: "a" }] }, "1 note"],
    [{ version: 1, journal: [{}, {}], week_plans: [{}], inbox: [{}, {}, {}] }, "2 journal entries, 1 week plan and 3 notes"],
    [{ version: 1, day_plans: [{}], tracking: [{}, {}] }, "1 day plan and 2 days of tracked values"],
    [{ version: 1, journal: "not a list" }, "no records"],
  ];
  for (const [archive, words] of cases) assert.equal(describeArchive(archive), words, words);
});

test("the API base is an http(s) address without a final slash", () => {
  const cases = [
    ["http://localhost:8080", "http://localhost:8080"],
    ["http://localhost:8080/", "http://localhost:8080"],
    ["  https://planner.example/  ", "https://planner.example"],
    ["http://127.0.0.1:8080/behind/a/proxy/", "http://127.0.0.1:8080/behind/a/proxy"],
    ["HTTP://LOCALHOST:8080", "http://localhost:8080"],
    ["ftp://localhost", null],
    ["javascript:alert(1)", null],
    ["localhost:8080", null],
    ["http://localhost:8080/?x=1", null],
    ["http://user:secret@localhost:8080", null],
    ["", null],
  ];
  for (const [typed, base] of cases) assert.equal(normalizeBase(typed), base, typed);
});

test("an error answer is told by the server's message", () => {
  const cases = [
    [422, "Unprocessable Entity", "\"required field 'date' is zero value.\"\n", "required field 'date' is zero value."],
    [404, "Not Found", "404 page not found\n", "404 page not found"],
    [500, "Internal Server Error", "null\n", "null"],
    [405, "Method Not Allowed", "", "405 Method Not Allowed"],
    [502, "", "", "502"],
  ];
  for (const [status, statusText, body, message] of cases) {
    assert.equal(messageOf(status, statusText, body), message, body);
  }
});

test("a count is a whole number from 0 within 32 bits, as the API stores it", () => {
  const cases = [
    ["0", 0],
    ["7", 7],
    [" 12 ", 12],
    ["007", 7],
    ["2147483647", 2147483647],
    ["2147483648", null],
    ["99999999999", null],
    ["-4", null],
    ["-0", null],
    ["2.7", null],
    ["2.0", null],
    ["1e3", null],
    ["0x10", null],
    ["", null],
    ["seven", null],
  ];
  for (const [text, count] of cases) assert.equal(parseCount(text), count, text);
});

test("two versions of a list merge into both sets of items, in order, each once", () => {
  const cases = [
    [["a"], ["a", "b"], ["a", "b"]],
    [["a", "x"], ["a", "y"], ["a", "x", "y"]],
    [["x", "a"], ["a", "y"], ["x", "a", "y"]],
    [[], ["y"], ["y"]],
    [["x"], [], ["x"]],
    [["a", "a"], ["a"], ["a"]],
    [["b", "a"], ["a", "b"], ["b", "a"]],
  ];
  for (const [theirs, ours, merged] of cases) {
    assert.deepEqual(mergeLists(theirs, ours), merged, JSON.stringify([theirs, ours]));
  }
  // Of an item in both, ours is kept at their place: the edit made now.
  const rows = (...items) => items.map(([item, numTodo]) => ({ item, numTodo }));
  assert.deepEqual(
    mergeLists(rows(["run", 1], ["read", 2]), rows(["swim", 1], ["run", 3]), (row) => row.item),
    rows(["run", 3], ["read", 2], ["swim", 1]),
  );
});

test("two free texts merge into the one that holds the other, or both", () => {
  const cases = [
    ["same", "same", "same"],
    ["A day.", "A day. And more.", "A day. And more."],
    ["A day. And more.", "A day.", "A day. And more."],
    ["", "mine", "mine"],
    ["theirs", "", "theirs"],
    ["theirs\n", "mine", "theirs\n\nmine"],
  ];
  for (const [theirs, ours, merged] of cases) assert.equal(mergeText(theirs, ours), merged, JSON.stringify([theirs, ours]));
});

test("an edit of lists stores no empty item, and merges list by list", () => {
  const record = listsRecord({ date: "2026-03-02", lists: ["thankful", "do_better"], text: "journal" });
  const edit = { thankful: ["sun", "", "  ", "rain"], do_better: [""], journal: "  " };
  const { value, problems } = record.prepare(edit);
  assert.deepEqual(problems, []);
  assert.deepEqual(value, { thankful: ["sun", "rain"], do_better: [], journal: "  " });
  assert.deepEqual(record.body(value), { date: "2026-03-02", ...value });
  assert.deepEqual(record.fromStored(null), { thankful: [], do_better: [], journal: "" });
  assert.deepEqual(record.fromStored({ date: "2026-03-02", thankful: ["sun"] }), { thankful: ["sun"], do_better: [], journal: "" });
  assert.deepEqual(
    record.merge({ thankful: ["sun"], do_better: ["x"], journal: "theirs" }, { thankful: ["sun", "moon"], do_better: [], journal: "mine" }),
    { thankful: ["sun", "moon"], do_better: ["x"], journal: "theirs\n\nmine" },
  );
});

test("a week plan is sent only with counts the API stores, and no item without text", () => {
  const record = weekRecord({ date: "2026-03-02" });
  const row = (item, numTodo = "0", numDone = "0") => ({ item, numTodo, numDone });
  const must = (label, item) => `${label} for ${item} must be a whole number from 0 to 2147483647`;
  const cases = [
    ["counts as typed", [row("run", "2", " 1"), row("read", "007")], [{ item: "run", numTodo: 2, numDone: 1 }, { item: "read", numTodo: 7, numDone: 0 }], []],
    ["an emptied item without counts", [row("run"), row("  "), row("", "", "")], [{ item: "run", numTodo: 0, numDone: 0 }], []],
    ["a negative count", [row("run", "-4")], null, [must("Planned", "run")]],
    ["a fraction", [row("run", "1", "2.7")], null, [must("Done", "run")]],
    ["beyond 32 bits", [row("run", "2147483648")], null, [must("Planned", "run")]],
    ["an empty count", [row("run", "")], null, [must("Planned", "run")]],
    ["counts without text", [row("run"), row("", "3")], null, ["week item 2 has counts but no text"]],
  ];
  for (const [name, items, stored, problems] of cases) {
    const prepared = record.prepare({ items });
    assert.deepEqual(prepared.problems, problems, name);
    assert.deepEqual(prepared.value, stored && { items: stored }, name);
  }
  // A stored plan compares as the server wrote it, its zero counts left out.
  const answer = { date: "2026-03-02", items: [{ item: "run", numTodo: 2 }] };
  assert.deepEqual(record.valueOf(answer), record.prepare(record.fromStored(answer)).value);
});

test("a cleared tracking value is never sent and is told as not removable", () => {
  const record = trackingRecord({ date: "2026-03-02", names: () => ["Mood", "Sleep", "Water"] });
  const held = record.valueOf({ date: "2026-03-02", items: [{ type: "Sleep", value: "7.5" }, { type: "Other", value: "x" }] });
  assert.deepEqual(held, { Sleep: "7.5" }, "only the categories shown");

  const cases = [
    ["a value added", { Mood: "fine", Sleep: "7.5", Water: "" }, { Mood: "fine", Sleep: "7.5" }, []],
    ["a value changed", { Mood: "", Sleep: "8", Water: "" }, { Sleep: "8" }, []],
    ["a value cleared", { Mood: "good", Sleep: "", Water: "" }, { Mood: "good" },
      ["Sleep cannot be emptied once saved: the server keeps “7.5”"]],
    ["a value blanked", { Mood: "", Sleep: "  ", Water: "" }, {},
      ["Sleep cannot be emptied once saved: the server keeps “7.5”"]],
  ];
  for (const [name, edit, value, problems] of cases) {
    assert.deepEqual(record.prepare(edit, held), { value, problems }, name);
  }
  // A write adds and replaces: what the server holds after it keeps the cleared value.
  assert.deepEqual(record.afterWrite(held, { Mood: "good" }), { Mood: "good", Sleep: "7.5" });
  assert.deepEqual(record.body({ Mood: "good" }), { date: "2026-03-02", items: [{ date: "2026-03-02", type: "Mood", value: "good" }] });
  assert.deepEqual(
    record.merge({ Mood: "fine", Sleep: "7.5", Water: "" }, { Mood: "", Sleep: "8", Water: "1l" }),
    { Mood: "fine", Sleep: "8", Water: "1l" },
  );
});

// localStorage's interface over a Map; full refuses every write.
function memoryStorage({ full = false } = {}) {
  const items = new Map();
  return {
    get length() {
      return items.size;
    },
    key: (index) => [...items.keys()][index] ?? null,
    getItem: (key) => items.get(key) ?? null,
    setItem(key, value) {
      if (full) throw new Error("QuotaExceededError");
      items.set(key, String(value));
    },
    removeItem: (key) => items.delete(key),
  };
}

test("edits are kept per API base and record, and forgotten only as kept", () => {
  const storage = memoryStorage();
  const base = "http://planner.example/behind";
  const kept = (at, edit = { items: [at] }) => ({ edit, base: '"v1"', save: null, at });
  assert.equal(keepEdit(base, "/api/v1/plan/month/entry/2026-03-01", kept(2), storage), true);
  assert.equal(keepEdit(base, "/api/v1/journal/entry/2026-03-02", kept(1), storage), true);
  keepEdit(`${base}/proxy`, "/api/v1/journal/entry/2026-03-02", kept(3), storage);
  keepEdit("http://planner.example", "/behind/api/v1/journal/entry/2026-03-02", kept(4), storage);
  storage.setItem(`planner.edit:${base} /api/v1/journal/entry/2026-03-03`, "{not json");

  assert.deepEqual(keptEdit(base, "/api/v1/journal/entry/2026-03-02", storage), kept(1));
  assert.equal(keptEdit(base, "/api/v1/journal/entry/2026-03-03", storage), null);
  assert.equal(keptEdit(base, "/api/v1/journal/entry/2026-03-04", storage), null);
  assert.deepEqual(
    keptEdits(base, storage).map(({ path, kept: { at } }) => [path, at]),
    [["/api/v1/journal/entry/2026-03-02", 1], ["/api/v1/plan/month/entry/2026-03-01", 2]],
    "only the base's own, oldest first",
  );

  // A newer edit kept meanwhile (by another tab) is not forgotten for an older one.
  keepEdit(base, "/api/v1/journal/entry/2026-03-02", kept(5), storage);
  forgetEditKeptAt(base, "/api/v1/journal/entry/2026-03-02", 1, storage);
  assert.equal(keptEdit(base, "/api/v1/journal/entry/2026-03-02", storage).at, 5);
  forgetEditKeptAt(base, "/api/v1/journal/entry/2026-03-02", 5, storage);
  assert.equal(keptEdit(base, "/api/v1/journal/entry/2026-03-02", storage), null);

  assert.equal(keepEdit(base, "/api/v1/journal/entry/2026-03-02", kept(6), memoryStorage({ full: true })), false);
});

test("a failure is told in plain words, the server's text apart", () => {
  const answer = (status, statusText, message) => new ApiError("answer", message, { status, statusText });
  const cases = [
    [new ApiError("unreachable", "No answer from http://x."), "store", "the server cannot be reached", "No answer from http://x."],
    [answer(401, "Unauthorized", "missing token"), "read", "the server asks for an access token", "401 Unauthorized: missing token"],
    [answer(422, "Unprocessable Entity", "required field 'item' is zero value."), "store",
      "the server refused it as not valid", "422 Unprocessable Entity: required field 'item' is zero value."],
    [answer(400, "", "json: cannot unmarshal number"), "store", "the server refused it as not valid", "400: json: cannot unmarshal number"],
    [answer(412, "Precondition Failed", "changed"), "store", "it was changed on another device meanwhile", "412 Precondition Failed: changed"],
    [answer(500, "Internal Server Error", "connection to server at \"localhost\" failed"), "store",
      "the server could not store it", "500 Internal Server Error: connection to server at \"localhost\" failed"],
    [answer(500, "Internal Server Error", "x"), "read", "the server could not read it", "500 Internal Server Error: x"],
    [answer(501, "Not Implemented", "not implemented"), "read", "this server does not offer it", "501 Not Implemented: not implemented"],
    [answer(418, "", "teapot"), "read", "the server answered with an error", "418: teapot"],
  ];
  for (const [error, doing, text, details] of cases) assert.deepEqual(explain(error, doing), { text, details }, details);
});

test("the outage notice follows what requests meet", () => {
  const seen = (reached, status, method = "GET") => ({ reached, status, method });
  const cases = [
    ["ok", seen(false, 0), "unreachable"],
    ["failing", seen(false, 0), "unreachable"],
    ["unreachable", seen(true, 200), "ok"],
    ["failing", seen(true, 200), "ok"],
    ["failing", seen(true, 304), "ok"],
    ["ok", seen(true, 500), "failing"],
    ["ok", seen(true, 503), "failing"],
    ["ok", seen(true, 501), "ok"],
    ["ok", seen(true, 500, "POST"), "ok"],
    ["failing", seen(true, 422, "POST"), "failing"],
    ["unreachable", seen(true, 401), "ok"],
    ["unreachable", seen(true, 500, "POST"), "ok"],
  ];
  for (const [before, observation, after] of cases) {
    assert.equal(nextHealth(before, observation), after, `${before} ${JSON.stringify(observation)}`);
  }
});

test("a view's one status line tells what needs the person first, and Saved only when all is stored", () => {
  const card = (title, state, text = "", details = null) => ({ title, state, text, details });
  const cases = [
    [[], "clean", ""],
    [[card("Journal", "clean"), card("Tracking", "loading")], "clean", ""],
    [[card("Journal", "saved"), card("Day plan", "clean")], "saved", "Saved"],
    [[card("Journal", "saved"), card("Day plan", "saving")], "saving", "Saving…"],
    [[card("Journal", "saving"), card("Day plan", "offline")], "offline", "Offline: kept on this device"],
    [[card("Journal", "offline"), card("Tracking", "failed", "Sleep cannot be emptied once saved")], "failed",
      "Not saved: Sleep cannot be emptied once saved (Tracking)"],
    [[card("Week plan", "invalid", "Planned for run must be a whole number"), card("X", "conflict")], "conflict",
      "Not saved: changed on another device meanwhile, choose below what to keep (X)"],
    [[card("Journal", "unloaded", "the server asks for an access token")], "unloaded",
      "Not loaded: the server asks for an access token (Journal)"],
    [[card("Journal", "waiting"), card("Day plan", "waiting")], "clean", ""],
  ];
  for (const [cards, state, text] of cases) {
    const line = summarize(cards);
    assert.deepEqual([line.state, line.text], [state, text], JSON.stringify(cards));
  }
  assert.equal(summarize([card("Tracking", "failed", "x", "500: boom")]).details, "500: boom");
});

test("a key press is the shortcut of its key, with its modifiers, never while typing or over a dialog", () => {
  const input = (type) => ({ tagName: "INPUT", type });
  const cases = [
    [{ key: "ArrowLeft" }, "previous"],
    [{ key: "j" }, "previous"],
    [{ key: "ArrowRight" }, "next"],
    [{ key: "k" }, "next"],
    [{ key: "t" }, "today"],
    [{ key: "d" }, "day"],
    [{ key: "w" }, "week"],
    [{ key: "m" }, "month"],
    [{ key: "i" }, "inbox"],
    [{ key: "n" }, "capture"],
    [{ key: "/" }, "search"],
    [{ key: "?", shiftKey: true }, "help"],
    [{ key: "s", ctrlKey: true }, "save"],
    [{ key: "s", metaKey: true }, "save"],
    [{ key: "S", ctrlKey: true, shiftKey: true }, "save"],
    [{ key: "s" }, null],
    [{ key: "N", shiftKey: true }, null],
    [{ key: "ArrowLeft", shiftKey: true }, null],
    [{ key: "ArrowLeft", altKey: true }, null],
    [{ key: "d", ctrlKey: true }, null],
    [{ key: "d", metaKey: true }, null],
    [{ key: "d", altKey: true }, null],
    [{ key: "s", ctrlKey: true, altKey: true }, null],
    [{ key: "n", isComposing: true }, null],
    [{ key: "Enter" }, null],
    // Typing in a field.
    [{ key: "d", target: input("text") }, null],
    [{ key: "j", target: input(undefined) }, null],
    [{ key: "ArrowLeft", target: input("date") }, null],
    [{ key: "ArrowRight", target: input("number") }, null],
    [{ key: "ArrowRight", target: input("radio") }, null],
    [{ key: "/", target: { tagName: "TEXTAREA" } }, null],
    [{ key: "?", shiftKey: true, target: { tagName: "SELECT" } }, null],
    [{ key: "n", target: { tagName: "DIV", isContentEditable: true } }, null],
    [{ key: "s", ctrlKey: true, target: { tagName: "TEXTAREA" } }, "save"],
    [{ key: "s", ctrlKey: true, target: { tagName: "P", isContentEditable: true } }, "save"],
    // Controls that take no typing.
    [{ key: "d", target: input("checkbox") }, "day"],
    [{ key: "ArrowRight", target: { tagName: "BUTTON" } }, "next"],
    [{ key: "t", target: { tagName: "A" } }, "today"],
  ];
  for (const [event, action] of cases) assert.equal(shortcutOf(event), action, JSON.stringify(event));
  assert.equal(shortcutOf({ key: "d" }, { dialogOpen: true }), null);
  assert.equal(shortcutOf({ key: "s", ctrlKey: true }, { dialogOpen: true }), "save");
  // One key, one action.
  const keys = SHORTCUTS.flatMap((shortcut) => shortcut.keys.map((key) => `${shortcut.withCommand ? "^" : ""}${key}`));
  assert.equal(new Set(keys).size, keys.length);
});

test("a shortcut runs its action and keeps the key from the browser; one without an action leaves it", () => {
  const press = (key) => {
    const event = { key, prevented: false, preventDefault() { this.prevented = true; } };
    return [runShortcut(event), event.prevented];
  };
  let ran = 0;
  setShortcut("today", () => { ran += 1; });
  assert.deepEqual(press("t"), [true, true]);
  assert.equal(ran, 1);
  // Search is the search box's to give; until it does, "/" is the browser's.
  assert.deepEqual(press("/"), [false, false]);
  assert.deepEqual(press("x"), [false, false]);
});

test("moved items are added to their lists once, and taken out once each", () => {
  const plan = { morning: ["run", "mail"], evening: ["read"] };
  const cases = [
    [[{ list: "morning", text: "call" }], { morning: ["run", "mail", "call"], evening: ["read"] }],
    [[{ list: "evening", text: "read" }], plan],
    [[{ list: "evening", text: "cook" }, { list: "evening", text: "cook" }], { morning: ["run", "mail"], evening: ["read", "cook"] }],
  ];
  for (const [items, expected] of cases) assert.deepEqual(withItems(plan, items), expected, JSON.stringify(items));
  assert.deepEqual(withoutItems({ morning: ["run", "mail", "run"], evening: [] }, [{ list: "morning", text: "run" }]),
    { morning: ["mail", "run"], evening: [] });
  assert.deepEqual(withoutItems(plan, [{ list: "evening", text: "gone" }]), plan);
  assert.deepEqual(plan, { morning: ["run", "mail"], evening: ["read"] });
});

test("a week item goes on with what is left of it, and the week keeps what was done", () => {
  const row = (item, numTodo, numDone) => ({ item, numTodo, numDone });
  const cases = [
    // item, unfinished, as carried on, what stays in the week
    [row("run", 3, 1), true, row("run", 2, 0), [row("run", 1, 1)]],
    [row("swim", 2, 0), true, row("swim", 2, 0), []],
    [row("read", 0, 0), true, row("read", 0, 0), []],
    [row("cook", 2, 2), false, row("cook", 2, 0), [row("cook", 2, 2)]],
    [row("walk", 1, 3), false, row("walk", 1, 0), [row("walk", 1, 3)]],
  ];
  for (const [item, unfinished, carried, stays] of cases) {
    assert.equal(isUnfinished(item), unfinished, item.item);
    assert.deepEqual(carriedOn(item), carried, item.item);
    assert.deepEqual(weekWithoutItems({ items: [item] }, [item]), { items: stays }, item.item);
  }
  const next = { items: [row("run", 5, 0)] };
  assert.deepEqual(weekWithItems(next, [row("run", 3, 1), row("swim", 2, 0)]), { items: [row("run", 5, 0), row("swim", 2, 0)] });
});

// A server of one record and a log of the requests it was sent; answers: per request,
// what to do instead of the usual (an ApiError to throw).
function fakeServer({ stored, copy = null, refuse = {} }) {
  const state = { stored, etag: `"v1"`, versions: 1, log: [] };
  state.exchange = async (method, path, { body, ifMatch } = {}) => {
    state.log.push(ifMatch ? `${method} ${path} If-Match ${ifMatch}` : `${method} ${path}`);
    if (refuse[method]) throw refuse[method];
    if (method === "GET") return { value: structuredClone(state.stored), etag: state.etag, copy };
    if (ifMatch !== state.etag) throw new ApiError("answer", "changed", { status: 412, etag: state.etag });
    const { date, ...value } = body;
    state.stored = value;
    state.versions += 1;
    state.etag = `"v${state.versions}"`;
    return { value: null, etag: state.etag, copy: null };
  };
  return state;
}

test("a move adds where the items go before it takes them, and a failure on the way loses and doubles nothing", async () => {
  const into = {
    path: "/plan/2026-03-03",
    savePath: "/plan/",
    record: listsRecord({ date: "2026-03-03", lists: ["morning"] }),
    add: (value) => withItems(value, [{ list: "morning", text: "call" }]),
  };
  const keep = () => {};
  const move = async (server, take) => {
    try {
      return await transfer({ into, take, exchange: server.exchange, keep });
    } catch (error) {
      assert.ok(error instanceof TransferError);
      return { stage: error.stage, status: error.cause.kind === "unreachable" ? "unreachable" : error.cause.status };
    }
  };

  let taken = 0;
  const take = async () => { taken += 1; };
  const server = fakeServer({ stored: { morning: ["run"] } });
  assert.deepEqual(await move(server, take), { added: true });
  assert.deepEqual(server.log, ["GET /plan/2026-03-03", `POST /plan/ If-Match "v1"`]);
  assert.deepEqual([server.stored, taken], [{ morning: ["run", "call"] }, 1]);

  // A version stored meanwhile: nothing is written over it, nothing taken.
  taken = 0;
  const changed = fakeServer({ stored: { morning: [] } });
  const read = changed.exchange;
  changed.exchange = async (method, ...rest) => {
    const answer = await read(method, ...rest);
    if (method === "GET") changed.etag = `"elsewhere"`;
    return answer;
  };
  assert.deepEqual(await move(changed, take), { stage: "add", status: 412 });
  assert.deepEqual([changed.stored, taken], [{ morning: [] }, 0]);

  // The taking fails: the items are in both, and moving again only takes them.
  const failing = fakeServer({ stored: { morning: [] } });
  const refused = new ApiError("answer", "boom", { status: 500 });
  assert.deepEqual(await move(failing, async () => { throw refused; }), { stage: "take", status: 500 });
  assert.deepEqual(failing.stored, { morning: ["call"] });
  failing.log.length = 0;
  taken = 0;
  assert.deepEqual(await move(failing, take), { added: false });
  assert.deepEqual([failing.log, failing.stored, taken], [["GET /plan/2026-03-03"], { morning: ["call"] }, 1]);

  // Read from the copy on this device, or not read at all: nothing written, nothing taken.
  taken = 0;
  const away = fakeServer({ stored: { morning: [] }, copy: 1767225600000 });
  assert.deepEqual(await move(away, take), { stage: "add", status: "unreachable" });
  const gone = fakeServer({ stored: { morning: [] }, refuse: { GET: new ApiError("unreachable", "no answer") } });
  assert.deepEqual(await move(gone, take), { stage: "add", status: "unreachable" });
  assert.deepEqual([away.log, gone.log, taken], [["GET /plan/2026-03-03"], ["GET /plan/2026-03-03"], 0]);
});
