// The search box: opened by its shortcut ("/", see shortcuts.js) and by the header's
// Search button; finds every kind of record holding the words typed, a page at a time, each hit
// a link to the view that shows its record. The server's snippet is set as text, its
// matching words in <mark>: nothing it sends is ever read as markup.
import { ApiError, exchange } from "./api.js";
import { describeDay } from "./dates.js";
import { JOURNAL_LISTS, JOURNAL_TEXT, PLAN_LISTS } from "./fields.js";
import { detailsOf, el, showStatus } from "./ui.js";
import { explain } from "./words.js";

// Typing is searched once it rests this long; Enter searches at once.
const PAUSE_MS = 250;

const KINDS = {
  journal: "Journal",
  day_plan: "Day plan",
  week_plan: "Week plan",
  tracking: "Tracking",
  inbox: "Inbox",
};

const FIELDS = {
  journal: Object.fromEntries([...JOURNAL_LISTS, [JOURNAL_TEXT.key, JOURNAL_TEXT.label]]),
  day_plan: Object.fromEntries(PLAN_LISTS),
  week_plan: { items: "Items" },
  inbox: { item: "Note" },
};

// Where a hit's record is shown: its day, its week or the inbox.
export function hitAddress(hit) {
  if (hit.kind === "inbox") return "#/inbox";
  if (hit.kind === "week_plan") return `#/week/${hit.date}`;
  return `#/day/${hit.date}`;
}

// "Journal · Thankful for", with the date or the note's number apart.
export function describeHit(hit) {
  const field = FIELDS[hit.kind]?.[hit.field] ?? hit.field;
  const where = hit.kind === "inbox" ? `Note ${hit.id}` : hit.kind === "week_plan" ? `Week of ${describeDay(hit.date)}` : describeDay(hit.date);
  return { what: `${KINDS[hit.kind] ?? hit.kind} · ${field}`, where };
}

// The snippet's pieces as nodes: the ones at odd places are the matching words.
export function snippetNodes(pieces) {
  return pieces.map((piece, index) => (index % 2 === 1 ? el("mark", {}, piece) : document.createTextNode(piece)));
}

export function searchPath(words, cursor = null) {
  const query = new URLSearchParams({ q: words });
  if (cursor) query.set("cursor", cursor);
  return `/api/v1/search?${query}`;
}

export function setupSearch(opener) {
  const input = el("input", {
    id: "search-input", type: "search", autocomplete: "off", spellcheck: false, "aria-controls": "search-results",
  });
  const status = el("div", { class: "status", id: "search-status", role: "status" });
  const results = el("ol", { class: "search-results", id: "search-results", "aria-label": "Search results" });
  const more = el("button", { type: "button", id: "search-more", hidden: true }, "More results");
  const dialog = el(
    "dialog",
    { id: "search-dialog", class: "search-dialog", "aria-labelledby": "search-title" },
    el(
      "form",
      { role: "search", onsubmit: (event) => { event.preventDefault(); search(); } },
      el("h2", { id: "search-title" }, "Search"),
      el("label", { for: "search-input" }, "Words to find"),
      el("div", { class: "search-row" }, input, el("button", { type: "button", onclick: () => dialog.close() }, "Close")),
      el("p", { class: "hint" }, "In journals, plans, tracked values and inbox notes, regardless of case and accents."),
    ),
    status,
    results,
    more,
  );
  document.body.append(dialog);

  let timer = 0;
  // Only the answer to the latest words and page is shown.
  let asked = 0;
  let searched = "";
  let next = null;
  let shown = 0;
  // What had the focus before the box opened gets it back when the box closes unused.
  let returnTo = null;

  function showFailure(error) {
    if (error instanceof ApiError && error.status === 501) {
      status.dataset.state = "failed";
      status.replaceChildren(
        el("span", { id: "search-unavailable" }, "Search is not available on this server."),
        detailsOf(`${error.status}: ${error.message}`),
      );
      return;
    }
    const { text, details } = explain(error, "read");
    showStatus(status, "failed", `Could not search: ${text}.`, details);
  }

  function append(hits) {
    const first = results.children.length;
    for (const hit of hits) {
      const { what, where } = describeHit(hit);
      results.append(
        el(
          "li",
          {},
          el(
            "a",
            { href: hitAddress(hit), class: "search-hit", onclick: opened },
            el("span", { class: "search-where" }, el("strong", {}, where), " · ", what),
            el("span", { class: "search-snippet" }, snippetNodes(hit.snippet)),
          ),
        ),
      );
    }
    return results.children[first]?.querySelector("a") ?? null;
  }

  async function load(words, cursor) {
    asked += 1;
    const mine = asked;
    if (!cursor) showStatus(status, "", "Searching…");
    more.disabled = true;
    let page;
    try {
      page = (await exchange("GET", searchPath(words, cursor), { copies: false })).value;
    } catch (error) {
      if (mine !== asked) return;
      more.disabled = false;
      // The results of other words are not left standing as if they were these words'.
      if (!cursor) {
        results.replaceChildren();
        more.hidden = true;
      }
      showFailure(error);
      return;
    }
    if (mine !== asked) return;
    if (!cursor) {
      results.replaceChildren();
      shown = 0;
    }
    const firstNew = append(page.hits);
    shown += page.hits.length;
    next = page.next ?? null;
    more.hidden = !next;
    more.disabled = false;
    const count = `${shown} ${shown === 1 ? "result" : "results"}`;
    showStatus(status, "", shown === 0 ? `Nothing found for “${words}”.` : next ? `${count} shown, more follow.` : `${count}.`);
    // A keyboard user who asked for more goes on at the first of them.
    if (cursor && firstNew) firstNew.focus();
  }

  function search() {
    clearTimeout(timer);
    const words = input.value.trim();
    if (words === searched) return;
    searched = words;
    if (!words) {
      asked += 1;
      results.replaceChildren();
      more.hidden = true;
      showStatus(status, "", "");
      return;
    }
    load(words, null);
  }

  function opened() {
    returnTo = null;
    dialog.close();
    // The view opened has the focus, as when it is picked in the menu.
    document.getElementById("main").focus();
  }

  dialog.addEventListener("close", () => {
    if (returnTo?.isConnected) returnTo.focus();
    returnTo = null;
  });

  input.addEventListener("input", () => {
    clearTimeout(timer);
    timer = setTimeout(search, PAUSE_MS);
  });
  more.addEventListener("click", () => {
    if (next) load(searched, next);
  });

  // Escape closes the box, also from the words (where it would only clear them); up and
  // down move between the words and the results.
  dialog.addEventListener("keydown", (event) => {
    if (event.key === "Escape") {
      event.preventDefault();
      dialog.close();
      return;
    }
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    const links = [...results.querySelectorAll("a")];
    if (links.length === 0) return;
    const at = links.indexOf(document.activeElement);
    if (at === -1 && document.activeElement !== input) return;
    event.preventDefault();
    const to = event.key === "ArrowDown" ? at + 1 : at - 1;
    if (to < 0) input.focus();
    else links[Math.min(to, links.length - 1)].focus();
  });

  function open() {
    if (!dialog.open) {
      returnTo = document.activeElement;
      dialog.showModal();
    }
    input.focus();
    input.select();
  }

  opener.addEventListener("click", open);
  return { open };
}
