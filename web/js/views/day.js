// The day: the journal entry, the day plan and the tracked values of one date.
import { request } from "../api.js";
import { Card } from "../card.js";
import { addDays, describeDay } from "../dates.js";
import { ListEditor } from "../list_editor.js";
import { el, uid } from "../ui.js";
import { dateBar } from "./nav.js";

const JOURNAL_LISTS = [
  ["thankful", "Thankful for"],
  ["looking_forward", "Looking forward to"],
  ["been_great", "Has been great"],
  ["do_better", "To do better"],
];

const PLAN_LISTS = [
  ["morning", "Morning"],
  ["midday", "Midday"],
  ["afternoon", "Afternoon"],
  ["evening", "Evening"],
  ["pleasant", "Pleasant"],
  ["reminders", "Reminders"],
];

function listsCard({ id, title, lists, path, date, extra }) {
  let editors = [];
  let text = null;
  const card = new Card({
    id,
    title,
    save: () => {
      const body = { date };
      for (const [key, editor] of editors) body[key] = editor.values();
      if (text) body[extra.key] = text.value;
      return request("POST", path, body);
    },
  });
  card.load(
    () => request("GET", `${path}${date}`),
    (entry) => {
      editors = lists.map(([key, label]) => [
        key,
        new ListEditor({ label, items: entry?.[key] ?? [], changed: () => card.changed() }),
      ]);
      card.body.append(...editors.map(([, editor]) => editor.element));
      if (extra) {
        const textId = uid(extra.key);
        text = el("textarea", { id: textId, rows: 5, oninput: () => card.changed() });
        text.value = entry?.[extra.key] ?? "";
        card.body.append(el("div", { class: "field" }, el("label", { for: textId }, extra.label), text));
      }
    },
  );
  return card.element;
}

// One input per category: a choice of its items where it has some, free text otherwise.
// A value is kept under the category's name; the server never removes a stored value.
function trackingCard(date) {
  let fields = [];
  const card = new Card({
    id: "tracking",
    title: "Tracking",
    save: () => {
      const items = fields
        .filter(({ input }) => input.value.trim() !== "")
        .map(({ name, input }) => ({ date, type: name, value: input.value }));
      return request("POST", "/api/v1/tracking/entry", { date, items });
    },
  });
  card.load(
    () => Promise.all([request("GET", "/api/v1/tracking/categories"), request("GET", `/api/v1/tracking/entry/${date}`)]),
    ([categories, entry]) => {
      const values = new Map((entry?.items ?? []).map((item) => [item.type, item.value]));
      const list = categories?.categories ?? [];
      if (list.length === 0) {
        card.body.append(el("p", { class: "hint" }, "This server has no tracking categories yet."));
      }
      fields = list.map((category) => {
        const id = uid("track");
        const value = values.get(category.name) ?? "";
        let input;
        if (category.items?.length) {
          const choices = category.items.includes(value) || value === "" ? category.items : [value, ...category.items];
          input = el(
            "select",
            { id, onchange: () => card.changed() },
            el("option", { value: "" }, "—"),
            choices.map((choice) => el("option", { value: choice }, choice)),
          );
        } else {
          input = el("input", { id, type: "text", autocomplete: "off", oninput: () => card.changed() });
        }
        input.value = value;
        card.body.append(
          el("div", { class: "field tracking-field" }, el("label", { for: id }, category.name), input),
        );
        return { name: category.name, input };
      });
      if (list.length) card.body.append(el("p", { class: "hint" }, "A saved value can be changed, not removed."));
    },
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
        extra: { key: "journal", label: "Notes of the day" },
      }),
      listsCard({ id: "plan-day", title: "Day plan", lists: PLAN_LISTS, path: "/api/v1/plan/day/entry/", date }),
      trackingCard(date),
    ),
  );
}
