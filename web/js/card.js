// A card: one thing that is loaded and saved as a whole, with its own Save button and
// a visible state (unsaved, saving, saved, not saved with the reason).
import { describeError } from "./api.js";
import { el } from "./ui.js";

const live = new Set();

// The titles of the cards on the page that have changes not saved yet.
export function unsavedCards() {
  return [...live].filter((card) => card.dirty).map((card) => card.title);
}

// The page's cards are dropped when a view is left.
export function dropCards() {
  live.clear();
}

export class Card {
  // save() sends the card's content; the card shows how it went. Without save the card
  // has no Save button (a view that acts at once).
  constructor({ title, id, save }) {
    this.title = title;
    this.dirty = false;
    this.saveContent = save;
    const heading = el("h3", { id: `${id}-title` }, title);
    this.body = el("div", { class: "card-body" });
    this.status = el("p", { class: "status", role: "status", id: `${id}-status` });
    this.saveButton = save
      ? el("button", { type: "button", class: "primary", id: `${id}-save`, onclick: () => this.save() }, "Save")
      : null;
    this.element = el(
      "section",
      { class: "card", id, "aria-labelledby": `${id}-title`, dataset: { state: "loading" } },
      heading,
      this.body,
      el("div", { class: "card-footer" }, this.saveButton, this.status),
    );
    this.setState("loading", "Loading…");
    live.add(this);
  }

  setState(state, text) {
    this.element.dataset.state = state;
    this.status.textContent = text;
  }

  // Loads through load() and shows its content through show(value); a failure is shown
  // with a way to try again.
  async load(load, show) {
    this.setState("loading", "Loading…");
    if (this.saveButton) this.saveButton.disabled = true;
    let value;
    try {
      value = await load();
    } catch (error) {
      this.body.replaceChildren(
        el("p", { class: "error" }, `Could not load: ${describeError(error)}`),
        el("button", { type: "button", onclick: () => this.load(load, show) }, "Try again"),
      );
      this.setState("failed", "");
      return;
    }
    this.body.replaceChildren();
    show(value);
    this.dirty = false;
    if (this.saveButton) this.saveButton.disabled = false;
    this.setState("clean", "");
  }

  changed() {
    this.version = (this.version ?? 0) + 1;
    this.dirty = true;
    this.setState("dirty", "Unsaved changes");
  }

  async save() {
    if (!this.saveContent || this.saving) return;
    this.saving = true;
    this.saveButton.disabled = true;
    this.setState("saving", "Saving…");
    const version = this.version;
    try {
      await this.saveContent();
      // A change made while the save was on its way is not saved yet.
      this.dirty = this.version !== version;
      if (this.dirty) this.setState("dirty", "Unsaved changes");
      else this.setState("saved", `Saved at ${new Date().toLocaleTimeString()}`);
    } catch (error) {
      this.setState("failed", `Not saved. ${describeError(error)}`);
    } finally {
      this.saving = false;
      this.saveButton.disabled = false;
    }
  }
}
