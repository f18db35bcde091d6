// Where the API is (by default the page's own origin) and the access token kept for it,
// and the export and import of every record.
import { forgetCopies } from "../offline.js";
import { apiBase, defaultBase, forgetTokenFor, normalizeBase, setApiBase, tokenFor } from "../settings.js";
import { el, showStatus } from "../ui.js";
import { archiveSection } from "./archive.js";

export function renderSettings(main) {
  const input = el("input", { id: "api-base", type: "url", value: apiBase(), required: true, autocomplete: "url" });
  const status = el("p", { class: "status", role: "status", id: "settings-status" });
  const tokenState = el("p", { id: "token-state" });
  const forget = el("button", { type: "button", id: "forget-token", onclick: () => {
    forgetTokenFor(apiBase());
    // What was read with the token goes with it.
    forgetCopies();
    showToken();
    showStatus(status, "saved", "The token was forgotten.");
  } }, "Forget the token");

  function showToken() {
    const stored = tokenFor(apiBase()) !== null;
    tokenState.textContent = stored
      ? `A token is kept for ${apiBase()}.`
      : `No token is kept for ${apiBase()}; you are asked for one when the server wants it.`;
    forget.disabled = !stored;
  }

  const save = (event) => {
    event.preventDefault();
    const base = normalizeBase(input.value);
    if (!base) {
      showStatus(status, "failed", "Not saved: give an http:// or https:// address without a query.");
      return;
    }
    setApiBase(base);
    input.value = base;
    showStatus(status, "saved", `Saved: the planner now talks to ${base}.`);
    showToken();
  };

  main.append(
    el("h2", { class: "view-title", id: "view-title" }, "Settings"),
    el(
      "section",
      { class: "card", "aria-labelledby": "view-title" },
      el(
        "form",
        { id: "settings-form", onsubmit: save },
        el("div", { class: "field" },
          el("label", { for: "api-base" }, "API base"),
          input,
          el("p", { class: "hint" }, `The server this page talks to. By default this page's own origin, ${defaultBase()}.`)),
        el("div", { class: "actions" },
          el("button", { type: "submit", class: "primary" }, "Save"),
          el("button", { type: "button", onclick: () => { input.value = defaultBase(); } }, "Use this page's origin")),
      ),
      status,
      el("h3", { class: "subsection" }, "Access token"),
      tokenState,
      forget,
    ),
    el("section", { class: "card", "aria-label": "Export and import" }, archiveSection()),
  );
  showToken();
}
