// The inbox: notes listed, added with Enter, deleted with a few seconds to undo (the
// note is added back under its number).
import { isOutage, request } from "../api.js";
import { el, showStatus } from "../ui.js";
import { explain } from "../words.js";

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
    list.replaceChildren(
      ...notes.map((note) =>
        el(
          "li",
          { dataset: { id: String(note.id ?? 0) } },
          el("span", { class: "note-text" }, note.item),
          el("button", { type: "button", "aria-label": `Delete note: ${note.item}`, onclick: () => remove(note) }, "Delete"),
        ),
      ),
    );
    if (notes.length === 0) list.append(el("li", { class: "hint" }, "The inbox is empty."));
  }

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
  );
  reload();
  return { resume: reload };
}
