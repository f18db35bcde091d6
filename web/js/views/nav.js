// The bar above a dated view: previous, a date picker, next, and back to today.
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
    el("a", { class: "button", id: `${view}-prev`, href: `#/${view}/${step(date, -1)}` }, `‹ Previous ${unit}`),
    el("span", { class: "date-pick" }, el("label", { for: `${view}-date` }, label), pick),
    el("a", { class: "button", id: `${view}-next`, href: `#/${view}/${step(date, 1)}` }, `Next ${unit} ›`),
    el("a", { class: "button", id: `${view}-today`, href: `#/${view}` }, current),
  );
}
