// The bar above a dated view: previous, a date picker, next, and back to today. On a
// narrow screen it keeps to one row: the arrows and the picker's label are then only
// read out, not shown.
import { el } from "../ui.js";

export function dateBar({ view, date, step, label, unit, current }) {
  const pick = el("input", {
    type: "date",
    id: `${view}-date`,
    value: date,
    required: true,
    onchange: (event) => {
      if (event.target.value) window.location.hash = `#/${view}/${event.target.value}`;
    },
  });
  return el(
    "div",
    { class: "date-bar" },
    el("a", { class: "button step", id: `${view}-prev`, href: `#/${view}/${step(date, -1)}` },
      el("span", { "aria-hidden": "true" }, "‹"), el("span", { class: "wide" }, ` Previous ${unit}`)),
    el("span", { class: "date-pick" }, el("label", { for: `${view}-date`, class: "wide" }, label), pick),
    el("a", { class: "button step", id: `${view}-next`, href: `#/${view}/${step(date, 1)}` },
      el("span", { class: "wide" }, `Next ${unit} `), el("span", { "aria-hidden": "true" }, "›")),
    el("a", { class: "button", id: `${view}-today`, href: `#/${view}` }, current),
  );
}
