// The inbox: notes listed, added with Enter, edited in place, moved into a day or a
// week, deleted with a few seconds to undo (the note is added back under its number).
import { isOutage, request } from "../api.js";
import { el, showStatus } from "../ui.js";
import { explain } from "../words.js";
import { noteMover, storedNote } from "./note_move.js";

const UNDO_SECONDS = 8;

export function renderInbox(main) {
  const list = el("ul", { class: "notes", id: "notes", "aria-label": "Notes" });
  const status = el("div", { class: "status", role: "status", id: "inbox-status" });
  const undoArea = el("div", { class: "undo", id: "inbox-undo" });
  const input = el("input", { id: "new-note", type: "text", autocomplete: "off", required: true });
  let undoTimer = 0;

  const fail = (what, error, doing) => {
    const { text, details } = explain(error, doing);
    showStatus(status, "failed", `${what}: ${text}.`, details);
  };

  async function reload() {
    let notes;
    try {
      notes = (await request("GET", "/api/v1/inbox/")) ?? [];
    } catch (error) {
      // While the server is away its notice says so, and the notes load once it is back.
      if (isOutage(error)) showStatus(status, "", "Waiting for the server…");
      else fail("Could not load the notes", error, "read");
      return;
    }
    if (status.textContent === "Waiting for the server…") showStatus(status, "", "");
    list.replaceChildren(...notes.map(shown));
    if (notes.length === 0) list.append(el("li", { class: "hint" }, "The inbox is empty."));
  }

  function shown(note) {
    const row = el("li", { dataset: { id: String(note.id ?? 0) } });
    row.append(
      el("span", { class: "note-text" }, note.item),
      el("button", { type: "button", "aria-label": `Edit note: ${note.item}`, onclick: () => edit(row, note) }, "Edit"),
      el("button", { type: "button", "aria-label": `Move note: ${note.item}`, onclick: () => mover.open(note) }, "Move…"),
      el("button", { type: "button", "aria-label": `Delete note: ${note.item}`, onclick: () => remove(note) }, "Delete"),
    );
    return row;
  }

  // The note's text in a field of its row; saved over the note only while the server
  // still holds the text it was edited from.
  function edit(row, note) {
    const field = el("input", { type: "text", autocomplete: "off", value: note.item, "aria-label": `Text of the note: ${note.item}` });
    const cancel = () => {
      row.replaceWith(shown(note));
      list.querySelector(`[data-id="${note.id}"] button`)?.focus();
    };
    const save = async () => {
      const text = field.value;
      if (!text.trim()) {
        showStatus(status, "failed", "Not saved: a note needs a text. Delete it instead.");
        return;
      }
      let stored;
      try {
        stored = await storedNote(note.id);
        if (stored?.item === note.item && text !== note.item) await request("POST", "/api/v1/inbox/", { id: note.id, item: text });
      } catch (error) {
        fail("The note was not saved", error, "store");
        return;
      }
      if (stored?.item !== note.item) {
        showStatus(
          status,
          "failed",
          stored
            ? `Not saved: the note was changed on another device meanwhile, to “${stored.item}”. Saving again replaces that with yours.`
            : "Not saved: the note was deleted on another device meanwhile.",
        );
        if (stored) note.item = stored.item;
        return;
      }
      showStatus(status, "saved", "Note saved.");
      await reload();
      list.querySelector(`[data-id="${note.id}"] button`)?.focus();
    };
    field.addEventListener("keydown", (event) => {
      if (event.key === "Enter") {
        event.preventDefault();
        save();
      } else if (event.key === "Escape") {
        event.preventDefault();
        cancel();
      }
    });
    row.replaceChildren(
      field,
      el("button", { type: "button", class: "primary", onclick: save }, "Save"),
      el("button", { type: "button", onclick: cancel }, "Cancel"),
    );
    field.focus();
  }

  const mover = noteMover({
    moved: async (note, where) => {
      showStatus(status, "saved", `Moved “${note.item}” to ${where}.`);
      await reload();
      input.focus();
    },
  });

  async function add(event) {
    event.preventDefault();
    const text = input.value;
    if (!text.trim()) return;
    try {
      await request("POST", "/api/v1/inbox/", { item: text });
    } catch (error) {
      fail("The note was not added", error, "store");
      return;
    }
    input.value = "";
    showStatus(status, "saved", "Note added.");
    await reload();
  }

  async function remove(note) {
    try {
      await request("DELETE", `/api/v1/inbox/${note.id ?? 0}`);
    } catch (error) {
      fail("The note was not deleted", error, "store");
      return;
    }
    showStatus(status, "", "");
    offerUndo(note);
    await reload();
    input.focus();
  }

  function offerUndo(note) {
    clearTimeout(undoTimer);
    const button = el("button", { type: "button", id: "undo-delete", onclick: () => undo(note) }, "Undo");
    undoArea.replaceChildren(el("span", { role: "status" }, `Deleted “${note.item}”. `), button);
    undoTimer = setTimeout(() => undoArea.replaceChildren(), UNDO_SECONDS * 1000);
  }

  async function undo(note) {
    clearTimeout(undoTimer);
    undoArea.replaceChildren();
    try {
      await request("POST", "/api/v1/inbox/", { id: note.id, item: note.item });
    } catch (error) {
      fail("The note was not restored", error, "store");
      offerUndo(note);
      return;
    }
    showStatus(status, "saved", "Note restored.");
    await reload();
  }

  main.append(
    el("h2", { class: "view-title", id: "view-title" }, "Inbox"),
    el(
      "section",
      { class: "card", "aria-labelledby": "view-title" },
      el(
        "form",
        { class: "list-add", id: "add-note", onsubmit: add },
        el("label", { for: "new-note" }, "New note"),
        input,
        el("button", { type: "submit", class: "primary" }, "Add"),
      ),
      status,
      undoArea,
      list,
    ),
    mover.element,
  );
  reload();
  return { resume: reload };
}
