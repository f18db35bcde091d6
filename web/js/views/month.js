// The month: a calendar of its days, each a link to it, marked with the kinds of record
// it holds, and the month plan, kept under the month's first day. A server may not keep
// month plans: then it says so (501), and the view shows that instead of a plan.
import { ApiError, exchange, isOutage } from "../api.js";
import { Card } from "../card.js";
import { addMonths, calendarWeeks, describeDay, describeMonth, firstOfMonth, today, weekdays } from "../dates.js";
import { ListEditor } from "../list_editor.js";
import { listsRecord } from "../records.js";
import { detailsOf, el, showStatus } from "../ui.js";
import { explain } from "../words.js";
import { dateBar } from "./nav.js";
import { describeLists } from "./versions.js";

function unavailable(error) {
  return el(
    "div",
    { class: "notice", id: "month-unavailable" },
    el("p", {}, el("strong", {}, "Month plans are not available on this server.")),
    detailsOf(`${error.status}: ${error.message}`),
  );
}

// The kinds of record the overview of days names, with the mark each has in the calendar.
const KINDS = [
  ["journal", "J", "journal"],
  ["day_plan", "P", "day plan"],
  ["tracking", "T", "tracking"],
];

// A day's cell: its number and the marks of what it holds, and, for a screen reader
// instead of them, the day and what it holds in words.
function dayCell(date, month, now) {
  const words = el("span", { class: "visually-hidden" });
  const marks = el("span", { class: "calendar-marks", "aria-hidden": "true" });
  const link = el(
    "a",
    { href: `#/day/${date}`, class: "calendar-day", "aria-current": date === now ? "date" : null },
    words,
    el("span", { class: "calendar-number", "aria-hidden": "true" }, String(Number(date.slice(8)))),
    marks,
  );
  const cell = el("td", { dataset: { date }, class: date.slice(0, 7) === month ? null : "outside" }, link);
  const mark = (kinds) => {
    const held = KINDS.filter(([key]) => kinds.includes(key));
    marks.replaceChildren(...held.map(([key, letter]) => el("span", { class: `mark mark-${key}` }, letter)));
    const what = held.length ? held.map(([, , name]) => name).join(", ") : "nothing written";
    words.textContent = `${describeDay(date)}${date === now ? ", today" : ""}: ${what}`;
  };
  mark([]);
  return { cell, mark };
}

// The grid is whole at once; the marks follow when the overview of its days is read.
function calendar(first) {
  const weeks = calendarWeeks(first);
  const now = today();
  const cells = new Map();
  const status = el("p", { class: "status", id: "calendar-status", role: "status" });
  const table = el(
    "table",
    { class: "calendar", id: "month-calendar" },
    el("caption", { class: "visually-hidden" }, `Days of ${describeMonth(first)}`),
    el("thead", {}, el("tr", {}, weekdays().map(({ long, short }) => el("th", { scope: "col" }, el("span", { "aria-hidden": "true" }, short), el("span", { class: "visually-hidden" }, long))))),
    el(
      "tbody",
      {},
      weeks.map((days) =>
        el(
          "tr",
          {},
          days.map((date) => {
            const day = dayCell(date, first.slice(0, 7), now);
            cells.set(date, day);
            return day.cell;
          }),
        ),
      ),
    ),
  );
  let loaded = false;

  async function load() {
    if (loaded) return;
    let days;
    try {
      days = (await exchange("GET", `/api/v1/days?from=${weeks[0][0]}&to=${weeks.at(-1)[6]}`)).value ?? [];
    } catch (error) {
      // While the server is away its notice says so, and the marks come once it is back.
      if (isOutage(error)) showStatus(status, "", "Waiting for the server…");
      else {
        const { text, details } = explain(error, "read");
        showStatus(status, "failed", `Could not read which days hold anything: ${text}.`, details);
      }
      return;
    }
    loaded = true;
    for (const { date, kinds } of days) cells.get(date)?.mark(kinds);
    showStatus(status, "", "");
  }

  const element = el(
    "section",
    { class: "card calendar-card", "aria-labelledby": "calendar-title" },
    el("h3", { id: "calendar-title" }, "Days"),
    el("div", { class: "calendar-scroll" }, table),
    el(
      "p",
      { class: "hint calendar-legend" },
      KINDS.map(([key, mark, words]) => el("span", {}, el("span", { class: `mark mark-${key}`, "aria-hidden": "true" }, mark), ` ${words}`)),
    ),
    status,
  );
  load();
  return { element, resume: load };
}

export function renderMonth(main, date) {
  const first = firstOfMonth(date);
  const path = `/api/v1/plan/month/entry/${first}`;
  let missing = null;
  const card = new Card({
    id: "plan-month",
    title: "Month plan",
    path,
    savePath: "/api/v1/plan/month/entry/",
    record: listsRecord({ date: first, lists: ["items"] }),
    async load() {
      try {
        return await exchange("GET", path);
      } catch (error) {
        if (!(error instanceof ApiError && error.status === 501)) throw error;
        missing = error;
        return { value: null, etag: null };
      }
    },
    edit(body, edit, changed) {
      if (missing) {
        body.append(unavailable(missing));
        return null;
      }
      const editor = new ListEditor({ label: "Items", items: edit.items, changed });
      body.append(editor.element);
      return { current: () => ({ items: editor.values() }) };
    },
    describe: (edit) => describeLists([["items", "Items"]], edit),
  });
  const days = calendar(first);
  main.append(
    el("h2", { class: "view-title", id: "view-title" }, describeMonth(first)),
    dateBar({ view: "month", date, step: addMonths, label: "A day of the month", unit: "month", current: "This month" }),
    el("div", { class: "cards" }, days.element, card.element),
  );
  return { resume: days.resume };
}
