// The shortcuts on the page: key presses handed to their actions, the dialog that lists
// them (?), and the skip link to the view's content.
import { SHORTCUTS, runShortcut, setShortcut } from "./shortcuts.js";
import { el } from "./ui.js";

function helpDialog() {
  const dialog = el(
    "dialog",
    { id: "shortcuts-dialog", "aria-labelledby": "shortcuts-title" },
    el("h2", { id: "shortcuts-title" }, "Keyboard shortcuts"),
    el("p", {}, "Letters and arrows act when no field is being typed in."),
    el(
      "table",
      { class: "shortcuts" },
      el("thead", {}, el("tr", {}, el("th", { scope: "col" }, "Key"), el("th", { scope: "col" }, "Does"))),
      el(
        "tbody",
        {},
        SHORTCUTS.map((shortcut) => el("tr", {}, el("td", {}, el("kbd", {}, shortcut.label)), el("td", {}, shortcut.help))),
      ),
    ),
    el("div", { class: "actions" }, el("button", { type: "button", id: "shortcuts-close", onclick: () => dialog.close() }, "Close")),
  );
  document.body.append(dialog);
  return dialog;
}

// main: the view's content, focused by the skip link.
export function startKeyboard(main) {
  const help = helpDialog();
  setShortcut("help", () => {
    help.showModal();
    document.getElementById("shortcuts-close").focus();
  });
  window.addEventListener("keydown", (event) => {
    if (!event.defaultPrevented) runShortcut(event, { dialogOpen: document.querySelector("dialog[open]") !== null });
  });
  // The address names the view, so the link moves the focus instead of the address.
  document.getElementById("skip-link")?.addEventListener("click", (event) => {
    event.preventDefault();
    main.focus();
  });
}
