// The day: the journal entry, the day plan and the tracked values of one date, each a
// card that saves itself.
import { exchange, request } from "../api.js";
import { Card } from "../card.js";
import { addDays, describeDay } from "../dates.js";
import { JOURNAL_LISTS, JOURNAL_TEXT, PLAN_LISTS } from "../fields.js";
import { ListEditor } from "../list_editor.js";
import { listsRecord, trackingRecord } from "../records.js";
import { withItems, withoutItems } from "../transfer.js";
import { el, uid } from "../ui.js";
import { carryOver } from "./carry_over.js";
import { dateBar } from "./nav.js";
import { describeLists, describeValues } from "./versions.js";

function listsCard({ id, title, lists, path, date, extra = null }) {
  const card = new Card({
    id,
    title,
    path: `${path}${date}`,
    savePath: path,
    record: listsRecord({ date, lists: lists.map(([key]) => key), text: extra?.key ?? null }),
    edit(body, edit, changed) {
      const editors = lists.map(([key, label]) => [key, new ListEditor({ label, items: edit[key], changed })]);
      body.append(...editors.map(([, editor]) => editor.element));
      let text = null;
      if (extra) {
        const textId = uid(extra.key);
        text = el("textarea", { id: textId, rows: 5, oninput: changed });
        text.value = edit[extra.key];
        body.append(el("div", { class: "field" }, el("label", { for: textId }, extra.label), text));
      }
      return {
        current() {
          const now = Object.fromEntries(editors.map(([key, editor]) => [key, editor.values()]));
          if (text) now[extra.key] = text.value;
          return now;
        },
      };
    },
    describe: (edit) => describeLists(lists, edit, extra),
  });
  return card;
}

// One input per category: a choice of its items where it has some, free text otherwise.
// A value is kept under the category's name; the server never removes a stored value.
function trackingCard(date) {
  let categories = [];
  const card = new Card({
    id: "tracking",
    title: "Tracking",
    path: `/api/v1/tracking/entry/${date}`,
    savePath: "/api/v1/tracking/entry",
    record: trackingRecord({ date, names: () => categories.map((category) => category.name) }),
    async load() {
      const [list, entry] = await Promise.all([
        request("GET", "/api/v1/tracking/categories"),
        exchange("GET", `/api/v1/tracking/entry/${date}`),
      ]);
      categories = list?.categories ?? [];
      return entry;
    },
    edit(body, edit, changed) {
      // An edit kept while the server was away is shown with the categories it names.
      if (categories.length === 0) categories = Object.keys(edit).map((name) => ({ name }));
      if (categories.length === 0) {
        // Categories are kept on the server by its owner, so nothing here can add one.
        body.append(
          el(
            "p",
            { class: "hint", id: "no-categories" },
            "This server has no tracking categories yet. Its owner adds them on the server with ",
            el("code", {}, "categories.sh add NAME TYPE [CHOICE…]"),
            " (in /usr/lib/kovo-backend/, or scripts/ of a checkout); they show here on the next visit.",
          ),
        );
        return null;
      }
      const fields = categories.map((category) => {
        const id = uid("track");
        const value = edit[category.name] ?? "";
        let input;
        if (category.items?.length) {
          const choices = category.items.includes(value) || value === "" ? category.items : [value, ...category.items];
          input = el(
            "select",
            { id, onchange: changed },
            el("option", { value: "" }, "—"),
            choices.map((choice) => el("option", { value: choice }, choice)),
          );
        } else {
          input = el("input", { id, type: "text", autocomplete: "off", oninput: changed });
        }
        input.value = value;
        body.append(el("div", { class: "field tracking-field" }, el("label", { for: id }, category.name), input));
        return [category.name, input];
      });
      body.append(el("p", { class: "hint" }, "A saved value can be changed, not removed."));
      return { current: () => Object.fromEntries(fields.map(([name, input]) => [name, input.value])) };
    },
    describe: describeValues,
  });
  return card.element;
}

const PLAN_PATH = "/api/v1/plan/day/entry/";

// The day plan's items chosen go on to the same lists of the next day. A day plan does
// not tell what was done, so none is chosen at first.
function dayPlanCard(date) {
  const card = listsCard({ id: "plan-day", title: "Day plan", lists: PLAN_LISTS, path: PLAN_PATH, date });
  const tomorrow = addDays(date, 1);
  card.element.append(
    carryOver({
      kind: "day",
      card,
      opener: "Move to tomorrow…",
      target: describeDay(tomorrow),
      choices: (value) =>
        PLAN_LISTS.flatMap(([list, label]) =>
          value[list].map((text) => ({ group: label, text, item: { list, text }, chosen: false })),
        ),
      into: {
        path: `${PLAN_PATH}${tomorrow}`,
        savePath: PLAN_PATH,
        record: listsRecord({ date: tomorrow, lists: PLAN_LISTS.map(([key]) => key) }),
      },
      add: withItems,
      without: withoutItems,
    }),
  );
  return card.element;
}

export function renderDay(main, date) {
  main.append(
    el("h2", { class: "view-title", id: "view-title" }, describeDay(date)),
    dateBar({ view: "day", date, step: addDays, label: "Date", unit: "day", current: "Today" }),
    el(
      "div",
      { class: "cards" },
      listsCard({
        id: "journal",
        title: "Journal",
        lists: JOURNAL_LISTS,
        path: "/api/v1/journal/entry/",
        date,
        extra: JOURNAL_TEXT,
      }).element,
      dayPlanCard(date),
      trackingCard(date),
    ),
  );
}
