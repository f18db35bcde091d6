// Quick capture: a one-line field over any view that adds a note to the inbox. The note
// is said to be added only once the server answers that it stored it; until then, and
// when it refuses, the text stays in the field.
import { request } from "./api.js";
import { el, formDialog, showStatus } from "./ui.js";
import { explain } from "./words.js";

// How long the line saying that a note was added stays.
const SHOWN_MS = 6000;

// added() runs once a note is stored. Gives open(), which shows the field.
export function startCapture({ added }) {
  const input = el("input", { id: "capture-input", type: "text", autocomplete: "off", required: true });
  const { dialog, status, button: add } = formDialog({
    id: "capture",
    title: "Add a note",
    fields: [el("label", { for: "capture-input" }, "Note for the inbox"), input],
    action: "Add to inbox",
    submit,
  });
  const done = el("div", { class: "view-status", role: "status", id: "capture-done", hidden: true });
  document.body.append(dialog);
  document.querySelector(".pinned")?.append(done);
  let hideTimer = 0;

  async function submit() {
    const text = input.value;
    if (!text.trim() || add.disabled) return;
    add.disabled = true;
    input.readOnly = true;
    showStatus(status, "", "Adding…");
    try {
      await request("POST", "/api/v1/inbox/", { item: text });
    } catch (error) {
      const { text: why, details } = explain(error, "store");
      showStatus(status, "failed", `Not added: ${why}.`, details);
      input.focus();
      return;
    } finally {
      add.disabled = false;
      input.readOnly = false;
    }
    input.value = "";
    dialog.close();
    clearTimeout(hideTimer);
    showStatus(done, "saved", `Added to the inbox: “${text}”.`);
    done.hidden = false;
    hideTimer = setTimeout(() => {
      done.hidden = true;
    }, SHOWN_MS);
    added();
  }

  return {
    open() {
      if (dialog.open) return;
      showStatus(status, "", "");
      dialog.showModal();
      input.focus();
    },
  };
}
