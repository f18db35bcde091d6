// A version of a record as it reads beside another in a conflict: what it holds, list
// by list, without the controls of its editors.
import { isBlank } from "../records.js";
import { el } from "../ui.js";

// lists: [key, label] pairs; text: { key, label } of a free text, or null.
export function describeLists(lists, edit, text = null) {
  const parts = [];
  for (const [key, label] of lists) {
    const items = edit[key].filter((item) => !isBlank(item));
    if (items.length) parts.push(el("dt", {}, label), el("dd", {}, el("ul", {}, items.map((item) => el("li", {}, item)))));
  }
  if (text && !isBlank(edit[text.key])) parts.push(el("dt", {}, text.label), el("dd", { class: "free-text" }, edit[text.key]));
  return parts.length ? el("dl", { class: "version" }, parts) : el("p", { class: "hint" }, "Nothing.");
}

export function describeWeek(edit) {
  const items = edit.items.filter((row) => !isBlank(row.item));
  if (!items.length) return el("p", { class: "hint" }, "Nothing.");
  return el(
    "ul",
    { class: "version" },
    items.map((row) => el("li", {}, `${row.item}: planned ${row.numTodo}, done ${row.numDone}`)),
  );
}

export function describeValues(edit) {
  const set = Object.entries(edit).filter(([, value]) => !isBlank(value));
  if (!set.length) return el("p", { class: "hint" }, "Nothing.");
  return el("dl", { class: "version" }, set.map(([name, value]) => [el("dt", {}, name), el("dd", {}, value)]));
}
