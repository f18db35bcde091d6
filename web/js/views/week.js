// The week plan of the chosen date's week, kept under that week's Monday: items with
// how often each is planned and done.
import { Card } from "../card.js";
import { addDays, describeDay, mondayOf } from "../dates.js";
import { COUNT_MAX, isBlank, parseCount, weekRecord } from "../records.js";
import { isUnfinished, weekWithItems, weekWithoutItems } from "../transfer.js";
import { addField, el, itemText, uid } from "../ui.js";
import { carryOver } from "./carry_over.js";
import { dateBar } from "./nav.js";
import { describeWeek } from "./versions.js";

// A count with buttons for one less and one more; WeekItems names the controls. A text
// the API would not store as a count is marked, and never sent.
function counter({ label, value, changed }) {
  const id = uid("count");
  const input = el("input", {
    id, type: "number", min: 0, max: COUNT_MAX, step: 1, value, inputmode: "numeric", class: "count",
  });
  const mark = () => input.setAttribute("aria-invalid", String(parseCount(input.value) === null));
  input.addEventListener("input", () => {
    mark();
    changed();
  });
  const bump = (by) => {
    input.value = String(Math.min(COUNT_MAX, Math.max(0, (parseCount(input.value) ?? 0) + by)));
    mark();
    changed();
  };
  const less = el("button", { type: "button", class: "icon", onclick: () => bump(-1) }, "−");
  const more = el("button", { type: "button", class: "icon", onclick: () => bump(1) }, "+");
  const element = el("span", { class: "counter" }, el("label", { for: id }, label), less, input, more);
  // The count as stored: "007" is shown as 7 once saved.
  const tidy = () => {
    const count = parseCount(input.value);
    if (count !== null) input.value = String(count);
  };
  mark();
  return { element, input, less, more, tidy };
}

class WeekItems {
  constructor(items, changed) {
    this.rows = [];
    this.changed = changed;
    this.list = el("ol", { class: "week-items" });
    const field = addField({ label: "New week item", add: () => this.add() });
    this.newInput = field.input;
    this.element = el("div", {}, this.list, field.element);
    for (const item of items) this.append(item);
  }

  append({ item, numTodo = "0", numDone = "0" }) {
    const row = {};
    row.text = itemText(item, {
      oninput: this.changed,
      // An item emptied and left without counts is gone: it would not be stored.
      onchange: () => {
        if (isBlank(row.text.value) && [row.todo, row.done].every(({ input }) => isBlank(input.value) || parseCount(input.value) === 0)) {
          this.drop(row);
        }
      },
    });
    row.todo = counter({ label: "Planned", value: numTodo, changed: this.changed });
    row.done = counter({ label: "Done", value: numDone, changed: this.changed });
    row.remove = el("button", {
      type: "button", class: "icon remove", title: "Remove",
      onclick: () => {
        const index = this.drop(row);
        const next = this.rows[Math.min(index, this.rows.length - 1)];
        (next ? next.text : this.newInput).focus();
      },
    }, "✕");
    row.element = el(
      "li",
      { class: "week-item" },
      el("div", { class: "week-item-text" }, row.text, row.remove),
      el("div", { class: "counts" }, row.todo.element, row.done.element),
    );
    this.rows.push(row);
    this.list.append(row.element);
    this.relabel();
  }

  drop(row) {
    const index = this.rows.indexOf(row);
    this.rows.splice(index, 1);
    row.element.remove();
    this.relabel();
    this.changed();
    return index;
  }

  // Every control names its item, so that a screen reader tells the rows apart.
  relabel() {
    this.rows.forEach((row, index) => {
      const name = row.text.value || `item ${index + 1}`;
      row.text.setAttribute("aria-label", `Week item ${index + 1}`);
      row.remove.setAttribute("aria-label", `Remove ${name}`);
      for (const [kind, part] of [["Planned", row.todo], ["Done", row.done]]) {
        part.input.setAttribute("aria-label", `${kind} for ${name}`);
        part.less.setAttribute("aria-label", `${kind} for ${name}: one less`);
        part.more.setAttribute("aria-label", `${kind} for ${name}: one more`);
      }
    });
  }

  add() {
    const text = this.newInput.value;
    if (!text.trim()) return;
    this.append({ item: text });
    this.newInput.value = "";
    this.changed();
    this.newInput.focus();
  }

  values() {
    return { items: this.rows.map((row) => ({ item: row.text.value, numTodo: row.todo.input.value, numDone: row.done.input.value })) };
  }

  tidy() {
    for (const row of this.rows) for (const part of [row.todo, row.done]) part.tidy();
  }
}

export function renderWeek(main, date) {
  const monday = mondayOf(date);
  const card = new Card({
    id: "plan-week",
    title: "Week plan",
    path: `/api/v1/plan/week/entry/${monday}`,
    savePath: "/api/v1/plan/week/entry/",
    record: weekRecord({ date: monday }),
    edit(body, edit, changed) {
      let items = null;
      items = new WeekItems(edit.items, () => {
        items?.relabel();
        changed();
      });
      body.append(items.element);
      return { current: () => items.values(), tidy: () => items.tidy() };
    },
    describe: describeWeek,
  });
  const next = addDays(monday, 7);
  // What is left of an item goes on to the next week; unfinished items are chosen at first.
  card.element.append(
    carryOver({
      kind: "week",
      card,
      opener: "Move to next week…",
      target: `the week of ${describeDay(next)}`,
      choices: (value) =>
        value.items.map((row) => ({
          group: null,
          text: `${row.item} (planned ${row.numTodo}, done ${row.numDone})`,
          item: row,
          chosen: isUnfinished(row),
        })),
      into: { path: `/api/v1/plan/week/entry/${next}`, savePath: "/api/v1/plan/week/entry/", record: weekRecord({ date: next }) },
      add: weekWithItems,
      without: weekWithoutItems,
    }),
  );
  main.append(
    el("h2", { class: "view-title", id: "view-title" }, `Week of ${describeDay(monday)}`),
    dateBar({ view: "week", date, step: (d, n) => addDays(d, 7 * n), label: "A day of the week", unit: "week", current: "This week" }),
    el("div", { class: "cards" }, card.element),
  );
}
