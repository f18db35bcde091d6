// The month plan, kept under the month's first day. A server may not keep month plans:
// then it says so (501), and the view shows that instead of a plan.
import { ApiError, request } from "../api.js";
import { Card } from "../card.js";
import { addMonths, describeMonth, firstOfMonth } from "../dates.js";
import { ListEditor } from "../list_editor.js";
import { el } from "../ui.js";
import { dateBar } from "./nav.js";

function unavailable(error) {
  return el(
    "div",
    { class: "notice", id: "month-unavailable" },
    el("p", {}, el("strong", {}, "Month plans are not available on this server.")),
    el("p", {}, "The server answered: ", el("q", {}, error.message)),
  );
}

export function renderMonth(main, date) {
  const first = firstOfMonth(date);
  let editor = null;
  const card = new Card({
    id: "plan-month",
    title: "Month plan",
    save: () => request("POST", "/api/v1/plan/month/entry/", { date: first, items: editor.values() }),
  });
  card.load(
    async () => {
      try {
        return { plan: await request("GET", `/api/v1/plan/month/entry/${first}`) };
      } catch (error) {
        if (error instanceof ApiError && error.status === 501) return { error };
        throw error;
      }
    },
    ({ plan, error }) => {
      if (error) {
        card.body.append(unavailable(error));
        card.saveButton.hidden = true;
        return;
      }
      editor = new ListEditor({ label: "Items", items: plan?.items ?? [], changed: () => card.changed() });
      card.body.append(editor.element);
    },
  );
  main.append(
    el("h2", { class: "view-title", id: "view-title" }, describeMonth(first)),
    dateBar({ view: "month", date, step: addMonths, label: "A day of the month", unit: "month", current: "This month" }),
    el("div", { class: "cards" }, card.element),
  );
}
