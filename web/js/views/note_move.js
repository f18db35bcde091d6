// Moving an inbox note into a list of a day (of its journal entry or its plan) or into a
// week's plan: the note is added there by a write conditional on the version read, and
// deleted from the inbox only once that is stored. A note added but not deleted is said
// to be in both; moving it again only deletes it.
import { request } from "../api.js";
import { describeDay, mondayOf, today } from "../dates.js";
import { JOURNAL_LISTS, PLAN_LISTS } from "../fields.js";
import { listsRecord, weekRecord } from "../records.js";
import { failureOf, transfer, weekWithItems, withItems } from "../transfer.js";
import { el, formDialog, showStatus } from "../ui.js";

const DAY_RECORDS = [
  { kind: "journal", label: "Journal", lists: JOURNAL_LISTS, path: "/api/v1/journal/entry/", text: "journal" },
  { kind: "day", label: "Day plan", lists: PLAN_LISTS, path: "/api/v1/plan/day/entry/", text: null },
];
const WEEK_PATH = "/api/v1/plan/week/entry/";

// { into, where } of the choice ("journal:thankful", "day:morning" or "week") on date.
function targetOf(choice, date, text) {
  if (choice === "week") {
    const monday = mondayOf(date);
    return {
      where: `the week plan of the week of ${describeDay(monday)}`,
      into: {
        path: `${WEEK_PATH}${monday}`,
        savePath: WEEK_PATH,
        record: weekRecord({ date: monday }),
        add: (value) => weekWithItems(value, [{ item: text, numTodo: 0, numDone: 0 }]),
      },
    };
  }
  const [kind, list] = choice.split(":");
  const record = DAY_RECORDS.find((day) => day.kind === kind);
  const label = record.lists.find(([key]) => key === list)[1];
  return {
    where: `${label} in the ${record.label.toLowerCase()} of ${describeDay(date)}`,
    into: {
      path: `${record.path}${date}`,
      savePath: record.path,
      record: listsRecord({ date, lists: record.lists.map(([key]) => key), text: record.text }),
      add: (value) => withItems(value, [{ list, text }]),
    },
  };
}

// The note of that number as stored now, or null.
export async function storedNote(id) {
  const notes = (await request("GET", "/api/v1/inbox/")) ?? [];
  return notes.find((stored) => stored.id === id) ?? null;
}

// moved(note, where) runs once a note is where it was moved and gone from the inbox.
export function noteMover({ moved }) {
  const noteText = el("p", { id: "move-note-text", class: "note-text" });
  const target = el(
    "select",
    { id: "move-target" },
    DAY_RECORDS.map((record) =>
      el("optgroup", { label: record.label }, record.lists.map(([key, label]) => el("option", { value: `${record.kind}:${key}` }, `${record.label}: ${label}`))),
    ),
    el("option", { value: "week" }, "Week plan"),
  );
  const date = el("input", { id: "move-date", type: "date", required: true });
  const { dialog, status, button: move } = formDialog({
    id: "move",
    title: "Move the note",
    fields: [
      noteText,
      el("div", { class: "field" }, el("label", { for: "move-target" }, "Into"), target),
      el("div", { class: "field" }, el("label", { for: "move-date" }, "Date (for the week plan, a day of the week)"), date),
    ],
    action: "Move",
    submit: run,
  });
  let note = null;

  async function run() {
    if (!date.value) {
      showStatus(status, "failed", "Choose a date.");
      return;
    }
    const { into, where } = targetOf(target.value, date.value, note.item);
    move.disabled = true;
    showStatus(status, "", "Moving…");
    try {
      // The note is moved as it is stored, never as an older text of it.
      const stored = await storedNote(note.id);
      if (stored?.item !== note.item) {
        move.disabled = false;
        showStatus(
          status,
          "failed",
          stored
            ? `Not moved: the note was changed on another device meanwhile, to “${stored.item}”. Moving now moves that.`
            : "Not moved: the note was deleted on another device meanwhile.",
        );
        if (stored) note = stored;
        noteText.textContent = stored?.item ?? note.item;
        return;
      }
      await transfer({ into, take: () => request("DELETE", `/api/v1/inbox/${note.id}`) });
    } catch (error) {
      const { stage, changed, text, details } = failureOf(error);
      if (stage === "add") {
        showStatus(
          status,
          "failed",
          changed
            ? `Not moved: ${where} was changed on another device meanwhile. The note stays in the inbox; moving again adds it to the version stored now.`
            : `Not moved: ${text}. The note stays in the inbox.`,
          changed ? null : details,
        );
      } else {
        showStatus(
          status,
          "failed",
          `Added to ${where}, but not deleted from the inbox: ${text}. Moving it again to the same place only deletes it from the inbox.`,
          details,
        );
      }
      move.disabled = false;
      return;
    }
    move.disabled = false;
    dialog.close();
    moved(note, where);
  }

  return {
    element: dialog,
    open(chosen) {
      note = chosen;
      noteText.textContent = note.item;
      if (!date.value) date.value = today();
      showStatus(status, "", "");
      dialog.showModal();
      target.focus();
    },
  };
}
