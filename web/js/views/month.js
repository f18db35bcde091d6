// The month plan, kept under the month's first day. A server may not keep month plans:
// then it says so (501), and the view shows that instead of a plan.
import { ApiError, exchange } from "../api.js";
import { Card } from "../card.js";
import { addMonths, describeMonth, firstOfMonth } from "../dates.js";
import { ListEditor } from "../list_editor.js";
import { listsRecord } from "../records.js";
import { detailsOf, el } from "../ui.js";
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
  main.append(
    el("h2", { class: "view-title", id: "view-title" }, describeMonth(first)),
    dateBar({ view: "month", date, step: addMonths, label: "A day of the month", unit: "month", current: "This month" }),
    el("div", { class: "cards" }, card.element),
  );
}
