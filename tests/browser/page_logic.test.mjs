// The front end's plain functions, without a browser: calendar arithmetic, the API
// base as typed in the settings, and the message shown for an error answer.
import assert from "node:assert/strict";
import { test } from "node:test";

import { messageOf } from "../../web/js/api.js";
import { addDays, addMonths, firstOfMonth, mondayOf, parseDate, today } from "../../web/js/dates.js";
import { normalizeBase } from "../../web/js/settings.js";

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
