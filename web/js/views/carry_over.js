// "Move to tomorrow" on a day plan and "Move to next week" on a week plan: the person
// chooses items of the plan as stored (the unfinished ones chosen already, where the
// plan tells), they are added to the next plan and then taken from this one, each by a
// write conditional on the version read. A change made elsewhere meanwhile stops the
// move and is said; moving again after any failure adds nothing twice.
import { exchange } from "../api.js";
import { sameValue } from "../records.js";
import { failureOf, transfer } from "../transfer.js";
import { el, formDialog, showStatus, uid } from "../ui.js";

// kind: "day" or "week", which names the controls; card: the plan's Card; opener: the
// button's text; target: the next plan in words; choices(value): [{ group, text, item,
// chosen }] of the stored value; into: { path, savePath, record } of the next plan;
// add(value, items) and without(value, items): the next plan with the items, this one
// without them.
export function carryOver({ kind, card, opener, target, choices, into, add, without }) {
  const done = el("p", { class: "status", role: "status", id: `carry-${kind}-done` });
  const open = el("button", { type: "button", id: `carry-${kind}-open`, onclick: () => start() }, opener);
  const list = el("div", { class: "carry-choices" });
  const { dialog, status, button: move } = formDialog({
    id: `carry-${kind}`,
    title: opener.replace(/…$/, ""),
    fields: [el("p", {}, `The chosen items are added to the plan of ${target} and then taken from this one.`), list],
    action: "Move chosen",
    submit: run,
  });
  dialog.addEventListener("close", () => open.focus());
  let boxes = [];

  function start() {
    showStatus(done, "", "");
    const held = card.settled();
    if (!held) {
      card.saveNow();
      showStatus(done, "failed", "This plan is not saved as shown yet: move its items once the status line says it is saved.");
      return;
    }
    const offered = choices(held.value);
    if (offered.length === 0) {
      showStatus(done, "", "This plan has no items to move.");
      return;
    }
    const groups = new Map();
    boxes = offered.map((choice) => {
      const id = uid("carry");
      const box = el("input", { type: "checkbox", id, checked: choice.chosen });
      if (!groups.has(choice.group)) groups.set(choice.group, []);
      groups.get(choice.group).push(el("div", { class: "carry-choice" }, box, el("label", { for: id }, choice.text)));
      return { box, item: choice.item };
    });
    list.replaceChildren(
      ...[...groups].map(([group, rows]) =>
        group ? el("fieldset", {}, el("legend", {}, group), rows) : el("div", {}, rows),
      ),
    );
    showStatus(status, "", "");
    move.disabled = false;
    dialog.showModal();
    (boxes.find(({ box }) => box.checked) ?? boxes[0]).box.focus();
  }

  async function run() {
    const items = boxes.filter(({ box }) => box.checked).map(({ item }) => item);
    if (items.length === 0) {
      showStatus(status, "failed", "Choose the items to move.");
      return;
    }
    const held = card.settled();
    if (!held) {
      showStatus(status, "failed", "This plan was changed on the page meanwhile: nothing was moved.");
      return;
    }
    move.disabled = true;
    showStatus(status, "", "Moving…");
    try {
      await transfer({
        into: { ...into, add: (value) => add(value, items) },
        take: async () => {
          const next = without(held.value, items);
          if (sameValue(next, held.value)) return;
          await exchange("POST", card.savePath, { body: card.record.body(next), ifMatch: held.etag });
        },
      });
    } catch (error) {
      move.disabled = false;
      await failed(error);
      return;
    }
    await card.refresh();
    dialog.close();
    showStatus(done, "saved", `Moved ${items.length === 1 ? "1 item" : `${items.length} items`} to ${target}.`);
  }

  async function failed(error) {
    const { stage, changed, text, details } = failureOf(error);
    if (stage === "add") {
      showStatus(
        status,
        "failed",
        changed
          ? `The plan of ${target} was changed on another device meanwhile: nothing was moved. Moving again adds to the version stored now.`
          : `Nothing was moved: ${text}.`,
        changed ? null : details,
      );
      return;
    }
    // The items are in both plans: this one is read again, and moving again only takes
    // them from it.
    await card.refresh();
    showStatus(
      status,
      "failed",
      `Added to ${target}, but not taken from this plan: ${changed ? "it was changed on another device meanwhile" : text}. ` +
        "The items are in both plans now; moving again takes them from this one without adding them twice.",
      changed ? null : details,
    );
  }

  return el("div", { class: "carry" }, open, done, dialog);
}
