// A card edits one stored record (a journal entry, a plan, a day's tracked values) and
// saves it by itself: shortly after typing stops, at once on Ctrl+S, and when the view
// is left or the page hidden. The edit is kept on this device until the server holds
// it, and every save names the stored version it was made on (If-Match): a change made
// meanwhile elsewhere is shown beside the edit to choose from, never overwritten.
import { exchange, isOutage } from "./api.js";
import { forgetEditKeptAt, keepEdit, keptEdit, keptEdits } from "./kept_edits.js";
import { keepCopy } from "./offline.js";
import { sameValue } from "./records.js";
import { apiBase } from "./settings.js";
import { detailsOf, el } from "./ui.js";
import { explain } from "./words.js";

// How long typing rests before the edit is sent.
export const SAVE_DELAY_MS = 800;

const live = new Set();
const hooks = {
  changed: () => {},
  outage: async () => false,
};

// changed() runs whenever a card's state changes; outage() looks at the server now and
// tells whether it or its data is out of reach.
export function setCardHooks(given) {
  Object.assign(hooks, given);
}

// { title, state, text, details } of every card on the page.
export function cardStates() {
  return [...live].map((card) => card.summary());
}

// The view's cards are left: each sends what it has at once, then is let go.
export function leaveCards() {
  for (const card of live) card.saveNow();
  live.clear();
  hooks.changed();
}

export function saveCardsNow(options) {
  for (const card of live) card.saveNow(options);
}

// The server answers again: cards that waited for it load, edits kept meanwhile go.
export function resumeCards() {
  for (const card of live) card.resume();
}

// Whether leaving now loses an edit: one the server does not hold and this device could
// not keep.
export function editsWouldBeLost() {
  return [...live].some((card) => !card.kept && card.summary().state !== "clean" && card.summary().state !== "saved");
}

let sendingKept = false;

// The edits kept for records no card shows, sent as they were kept, each If-Match the
// version it was made on. One that meets a change made meanwhile stays kept, for its
// view to show when opened; a failure of the server ends the round.
export async function sendKeptEdits() {
  if (sendingKept) return;
  sendingKept = true;
  const base = apiBase();
  const shown = new Set([...live].map((card) => card.path));
  try {
    for (const { path, kept } of keptEdits(base)) {
      if (shown.has(path) || !kept.save) continue;
      try {
        await exchange("POST", kept.save.path, { body: kept.save.body, ifMatch: kept.base });
        forgetEditKeptAt(base, path, kept.at);
      } catch (error) {
        if (error.kind === "unreachable" || error.status >= 500) break;
      }
    }
  } finally {
    sendingKept = false;
  }
}

let lastKept = 0;

// A moment no edit of this page was kept at before, so that each kept edit is told apart.
function keptNow() {
  lastKept = Math.max(Date.now(), lastKept + 1);
  return lastKept;
}

export class Card {
  // path: the record's address (read with GET), also the key its edit is kept under;
  // savePath: where it is written (POST); record: its rules (records.js). load() gives the
  // stored record as { value, etag }, by default a GET of path. edit(body, edit, changed)
  // builds the editors in body, showing edit, and gives { current(), tidy() } (tidy shows
  // what was stored, as the server keeps it), or null when nothing can be edited here;
  // describe(edit) shows an edit beside another in a conflict.
  constructor({ id, title, path, savePath, record, load, edit, describe }) {
    Object.assign(this, { id, title, path, savePath, record, describe });
    this.apiBase = apiBase();
    this.loadRecord = load ?? (() => exchange("GET", path));
    this.buildEditor = edit;
    this.held = null; // { etag, value } the server holds, as last heard; null: not heard yet
    this.baseTag = null; // the tag of the stored version the edit on the page was made on
    this.editor = null;
    this.readOnly = false;
    this.phase = "loading"; // loading, waiting (for the server), unloaded (refused), ready
    this.loading = false;
    this.loadError = null;
    this.conflict = null; // { etag, edit } of the version saved elsewhere meanwhile
    this.refusal = null; // { text, details } of the server's refusal of the last save
    this.offline = false;
    this.kept = true;
    this.keptAt = null;
    this.timer = 0;
    this.sending = false;
    this.again = false;
    this.saved = false;

    this.heading = el("h3", { id: `${id}-title`, tabindex: -1 }, title);
    this.notice = el("div", { class: "card-notice", id: `${id}-notice` });
    this.body = el("div", { class: "card-body" });
    this.element = el(
      "section",
      { class: "card", id, "aria-labelledby": `${id}-title`, dataset: { state: "loading" } },
      this.heading,
      this.notice,
      this.body,
    );
    live.add(this);
    this.start();
  }

  prepared() {
    return this.record.prepare(this.editor.current(), this.held?.value ?? null);
  }

  // Whether the server holds exactly what the edit shows.
  matches(edit) {
    if (!this.held) return false;
    const { value } = this.record.prepare(edit, this.held.value);
    return value !== null && sameValue(value, this.held.value);
  }

  async start() {
    if (this.loading) return;
    this.loading = true;
    if (!this.editor) {
      this.phase = "loading";
      this.body.replaceChildren(this.placeholder());
      this.render();
    }
    const kept = keptEdit(this.apiBase, this.path);
    let answer;
    try {
      answer = await this.loadRecord();
    } catch (error) {
      this.loading = false;
      this.missed(error, kept);
      return;
    }
    this.loading = false;
    this.hear(answer, kept);
  }

  // While the record loads, the card takes the room of its editors showing an empty
  // record, unseen, so that the page does not shift as the cards come in.
  placeholder() {
    const shape = el("div", { class: "card-shape", inert: true, "aria-hidden": "true" });
    this.buildEditor(shape, this.record.fromStored(null), () => {});
    return el("div", { class: "card-loading" }, el("p", { class: "hint" }, "Loading…"), shape);
  }

  // The stored record could not be read. While the server is away, an edit kept on this
  // device is shown and edited on; the outage notice says the rest.
  missed(error, kept) {
    if (isOutage(error)) {
      if (!this.editor && kept) this.open(kept.edit, kept.base, kept.at);
      if (this.editor) {
        this.offline = true;
      } else {
        this.phase = "waiting";
        this.body.replaceChildren(el("p", { class: "hint" }, "Waiting for the server…"));
      }
    } else if (this.editor) {
      this.refusal = explain(error, "read");
    } else {
      this.phase = "unloaded";
      this.loadError = explain(error, "read");
      this.body.replaceChildren(
        el("p", { class: "error" }, `Could not load: ${this.loadError.text}.`),
        detailsOf(this.loadError.details),
        el("button", { type: "button", onclick: () => this.start() }, "Try again"),
      );
    }
    this.render();
  }

  // The stored record came. The page shows it, or the edit kept on this device; a kept
  // edit made on an older version than the one stored now is a conflict.
  hear(answer, kept) {
    this.held = { etag: answer.etag, value: this.record.valueOf(answer.value) };
    // A copy kept on this device is what the server held when it was read: the page shows
    // it, edits over its tag (a change made elsewhere meanwhile is a conflict) and reads
    // the record again once the server answers.
    this.fromCopy = answer.copy !== null && answer.copy !== undefined;
    this.offline = this.fromCopy;
    const stored = this.record.fromStored(answer.value);
    if (!this.editor) {
      if (kept && (this.fromCopy || !this.matches(kept.edit))) {
        this.open(kept.edit, kept.base, kept.at);
      } else {
        if (kept) forgetEditKeptAt(this.apiBase, this.path, kept.at);
        this.open(stored, answer.etag, null);
      }
    }
    if (!this.readOnly) {
      if (this.matches(this.editor.current())) {
        this.baseTag = answer.etag;
        this.forgetKept();
      } else if (this.baseTag !== answer.etag) {
        this.meet({ etag: answer.etag, edit: stored });
      }
    }
    this.render();
    if (!this.conflict) this.saveNow();
  }

  open(edit, baseTag, keptAt) {
    this.body.replaceChildren();
    this.editor = this.buildEditor(this.body, edit, () => this.changed());
    this.readOnly = !this.editor;
    this.baseTag = baseTag;
    this.keptAt = keptAt;
    this.phase = "ready";
  }

  changed() {
    this.refusal = null;
    this.keep();
    if (this.conflict) this.showMine();
    else this.schedule();
    this.render();
  }

  // Keeps the edit on this device, or forgets it once the server holds it.
  keep() {
    const edit = this.editor.current();
    if (this.matches(edit)) {
      this.forgetKept();
      return;
    }
    const { value, problems } = this.record.prepare(edit, this.held?.value ?? null);
    const save = value && problems.length === 0 ? { path: this.savePath, body: this.record.body(value) } : null;
    const at = keptNow();
    this.kept = keepEdit(this.apiBase, this.path, { edit, base: this.baseTag, save, at });
    this.keptAt = this.kept ? at : null;
  }

  forgetKept() {
    if (this.keptAt !== null) forgetEditKeptAt(this.apiBase, this.path, this.keptAt);
    this.keptAt = null;
    this.kept = true;
  }

  schedule() {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = 0;
      this.saveNow();
    }, SAVE_DELAY_MS);
  }

  // Sends the edit now, when there is one the server can store; keepalive lets the
  // request finish after the page is gone.
  saveNow({ keepalive = false } = {}) {
    clearTimeout(this.timer);
    this.timer = 0;
    if (this.phase !== "ready" || this.readOnly || this.conflict) {
      this.render();
      return;
    }
    if (!this.held) {
      // An edit kept while the server was away: the stored version is read first.
      this.start();
      return;
    }
    if (this.sending) {
      this.again = true;
      return;
    }
    const { value } = this.prepared();
    const next = value && this.record.afterWrite(this.held.value, value);
    if (!value || sameValue(next, this.held.value)) {
      this.render();
      return;
    }
    this.send(value, next, keepalive);
  }

  async send(value, next, keepalive) {
    this.sending = true;
    this.render();
    try {
      const answer = await exchange("POST", this.savePath, {
        body: this.record.body(value),
        ifMatch: this.baseTag,
        keepalive,
      });
      this.held = { etag: answer.etag, value: next };
      this.baseTag = answer.etag;
      // What is read without the server is what it holds now.
      keepCopy(this.apiBase + this.path, this.record.body(next), answer.etag);
      this.offline = false;
      this.saved = true;
      if (this.matches(this.editor.current())) {
        this.forgetKept();
        this.editor.tidy?.();
      } else {
        this.keep();
      }
    } catch (error) {
      await this.failed(error);
    } finally {
      this.sending = false;
    }
    if (this.again) {
      this.again = false;
      this.saveNow();
    }
    this.render();
  }

  async failed(error) {
    if (error.status === 412) {
      await this.reread();
    } else if (error.kind === "unreachable") {
      this.offline = true;
    } else if (error.status >= 500 && error.status !== 501 && (await hooks.outage())) {
      this.offline = true;
    } else {
      this.refusal = explain(error, "store");
    }
  }

  // The save met a version stored meanwhile: that version is read, and unless it is
  // what the page shows anyway, both are shown to choose from.
  async reread() {
    let answer;
    try {
      answer = await this.loadRecord();
    } catch (error) {
      if (isOutage(error)) this.offline = true;
      else this.refusal = explain(error, "read");
      return;
    }
    this.held = { etag: answer.etag, value: this.record.valueOf(answer.value) };
    if (this.matches(this.editor.current())) {
      this.baseTag = answer.etag;
      this.forgetKept();
      this.saved = true;
      return;
    }
    this.meet({ etag: answer.etag, edit: this.record.fromStored(answer.value) });
  }

  meet(theirs) {
    clearTimeout(this.timer);
    this.timer = 0;
    this.conflict = theirs;
    this.mine = el("section", { class: "side", id: `${this.id}-mine` });
    const button = (name, label, which) =>
      el("button", { type: "button", id: `${this.id}-${name}`, onclick: () => this.choose(which) }, label);
    this.notice.replaceChildren(
      el(
        "div",
        { class: "conflict", role: "group", "aria-labelledby": `${this.id}-conflict-title` },
        el("p", { id: `${this.id}-conflict-title` },
          el("strong", {}, "Changed on another device meanwhile."),
          " Nothing is saved until you choose what to keep."),
        el(
          "div",
          { class: "sides" },
          el("section", { class: "side", id: `${this.id}-theirs` },
            el("h4", {}, "Saved on the other device"), this.describe(theirs.edit)),
          this.mine,
        ),
        el(
          "div",
          { class: "actions" },
          button("keep-mine", "Keep mine", "mine"),
          button("take-theirs", "Take theirs", "theirs"),
          button("merge", "Merge both", "merge"),
        ),
      ),
    );
    this.showMine();
  }

  showMine() {
    this.mine.replaceChildren(el("h4", {}, "Your edit on this device"), this.describe(this.editor.current()));
  }

  // mine: the edit on the page is saved over theirs; theirs: it is dropped; merge: one
  // edit holding both is shown and saved.
  choose(which) {
    const theirs = this.conflict;
    this.conflict = null;
    this.notice.replaceChildren();
    if (which === "theirs") {
      this.forgetKept();
      this.open(theirs.edit, theirs.etag, null);
      this.saved = true;
    } else {
      if (which === "merge") this.open(this.record.merge(theirs.edit, this.editor.current()), theirs.etag, this.keptAt);
      this.baseTag = theirs.etag;
      this.keep();
      this.saveNow();
    }
    this.render();
    this.heading.focus();
  }

  // The stored { etag, value } while the page shows exactly it with nothing on its way,
  // else null.
  settled() {
    const quiet = this.phase === "ready" && !this.readOnly && !this.conflict && !this.sending && !this.timer && !this.offline;
    return quiet && this.matches(this.editor.current()) ? this.held : null;
  }

  // The stored record was changed by this page beside the card (items moved out): it is
  // read again, and an edit not saved yet meets it as a change made elsewhere would.
  refresh() {
    if (this.settled()) this.editor = null;
    return this.start();
  }

  resume() {
    if (this.fromCopy && !this.keptAt && this.matches(this.editor.current())) {
      // Not edited: the stored version is shown afresh.
      this.editor = null;
      this.start();
    } else if (this.phase === "waiting" || !this.held) {
      this.start();
    } else if (this.offline) {
      this.offline = false;
      this.saveNow();
    }
  }

  summary() {
    const card = { title: this.title, state: "clean", text: "", details: null };
    const say = (state, text = "", details = null) => ({ ...card, state, text, details });
    if (this.phase === "loading" || this.phase === "waiting") return say(this.phase);
    if (this.phase === "unloaded") return say("unloaded", this.loadError.text, this.loadError.details);
    if (this.readOnly) return card;
    if (this.conflict) return say("conflict");
    const { value, problems } = this.prepared();
    if (!value) return say("invalid", problems[0], problems.length > 1 ? problems.join("; ") : null);
    if (this.held && sameValue(value, this.held.value)) return say(this.saved ? "saved" : "clean");
    if (this.refusal) return say("failed", this.refusal.text, this.refusal.details);
    if (this.offline || !this.held) return say(this.kept ? "offline" : "unkept");
    if (this.sending || this.timer) return say("saving");
    if (!sameValue(this.record.afterWrite(this.held.value, value), this.held.value)) return say("saving");
    return say("failed", problems[0] ?? "the server holds something else");
  }

  render() {
    const { state, text } = this.summary();
    this.element.dataset.state = state;
    if (!this.conflict) {
      const { problems } = this.phase === "ready" && !this.readOnly ? this.prepared() : { problems: [] };
      const shown = state === "invalid" || state === "failed" ? problems : [];
      this.notice.replaceChildren(
        ...shown.map((problem) => el("p", { class: "error" }, `${problem[0].toUpperCase()}${problem.slice(1)}.`)),
      );
      if (state === "failed" && this.refusal) {
        this.notice.append(el("p", { class: "error" }, `Not saved: ${text}.`));
      }
    }
    hooks.changed();
  }
}
