// The page: picks the view from the address (#/day/2024-05-01, #/week/…, #/month/…,
// #/inbox, #/settings), shows the view's one status line, saves the cards' edits when
// the view is left, the page hidden or Ctrl+S pressed, shows one notice while the
// server or its data is out of reach, asks for the access token when it wants one,
// opens the search box and gives the keyboard shortcuts their actions.
import { request, setHooks } from "./api.js";
import {
  cardStates, editsWouldBeLost, leaveCards, resumeCards, saveCardsNow, sendKeptEdits, setCardHooks,
} from "./card.js";
import { startCapture } from "./capture.js";
import { addDays, addMonths, parseDate, today } from "./dates.js";
import { Health } from "./health.js";
import { startKeyboard } from "./keyboard.js";
import { startWorker } from "./offline.js";
import { setupSearch } from "./search.js";
import { apiBase } from "./settings.js";
import { setShortcut } from "./shortcuts.js";
import { showStatus } from "./ui.js";
import { summarize } from "./view_status.js";
import { renderDay } from "./views/day.js";
import { renderInbox } from "./views/inbox.js";
import { renderMonth } from "./views/month.js";
import { renderSettings } from "./views/settings.js";
import { renderWeek } from "./views/week.js";

const DATED = { day: renderDay, week: renderWeek, month: renderMonth };
const UNDATED = { inbox: renderInbox, settings: renderSettings };

const main = document.getElementById("main");
let shown = null;
let shownView = null;
// What the view does when the server answers again, beside its cards.
let resumeView = null;
let lastDate = today();

// The view and date the address names; null when it names none (then the day of today).
function parseRoute(hash) {
  const [view, date] = hash.replace(/^#\/?/, "").split("/");
  if (UNDATED[view] && date === undefined) return { view };
  if (DATED[view] && date === undefined) return { view, date: today() };
  if (DATED[view] && parseDate(date)) return { view, date };
  return null;
}

function updateNav(route) {
  for (const link of document.querySelectorAll("nav a[data-view]")) {
    const view = link.dataset.view;
    link.href = DATED[view] ? `#/${view}/${lastDate}` : `#/${view}`;
    if (view === route.view) link.setAttribute("aria-current", "page");
    else link.removeAttribute("aria-current");
  }
}

function show() {
  const route = parseRoute(window.location.hash);
  if (!route) {
    window.location.replace(`#/day/${today()}`);
    return;
  }
  if (route.date) lastDate = route.date;
  // The control that had the focus is focused again when the new view has it too.
  const focused = document.activeElement?.id;
  leaveCards();
  main.replaceChildren();
  resumeView = (DATED[route.view] ?? UNDATED[route.view])(main, route.date)?.resume ?? null;
  updateNav(route);
  shown = window.location.hash;
  shownView = route.view;
  document.title = `${document.getElementById("view-title")?.textContent ?? "Planner"} · Planner`;
  const again = focused && document.getElementById(focused);
  if (again) again.focus();
  else if (focused && focused !== "main") main.focus();
}

window.addEventListener("hashchange", () => {
  if (window.location.hash !== shown) show();
});

// A page being closed or hidden may never come back: what it has goes now.
document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "hidden") saveCardsNow({ keepalive: true });
});
window.addEventListener("pagehide", () => saveCardsNow({ keepalive: true }));

window.addEventListener("beforeunload", (event) => {
  if (editsWouldBeLost()) {
    event.preventDefault();
    event.returnValue = "";
  }
});

const STEPS = { day: addDays, week: (date, by) => addDays(date, 7 * by), month: addMonths };

function go(hash) {
  // A shortcut pressed with the focus nowhere leaves it on the view's content.
  if (!document.activeElement || document.activeElement === document.body) main.focus({ preventScroll: true });
  window.location.hash = hash;
}

// By one day, week or month in a dated view; elsewhere nothing.
function step(by) {
  const route = parseRoute(window.location.hash);
  if (route?.date) go(`#/${route.view}/${STEPS[route.view](route.date, by)}`);
}

setShortcut("previous", () => step(-1));
setShortcut("next", () => step(1));
setShortcut("today", () => {
  const route = parseRoute(window.location.hash);
  go(`#/${route?.date ? route.view : "day"}/${today()}`);
});
for (const view of Object.keys(DATED)) setShortcut(view, () => go(`#/${view}/${lastDate}`));
setShortcut("inbox", () => go("#/inbox"));
setShortcut("save", () => saveCardsNow());

const viewStatus = document.getElementById("view-status");

let statusShown = "";

// Rebuilt only when it changes, so that an opened "Details" stays open while typing.
function showViewStatus() {
  const { state, text, details } = summarize(cardStates());
  const key = JSON.stringify([state, text, details]);
  if (key === statusShown) return;
  statusShown = key;
  viewStatus.hidden = !text;
  showStatus(viewStatus, state, text, details);
}

const banner = document.getElementById("outage");
const PROBE = "/api/v1/tracking/categories";

const health = new Health({
  banner,
  show(state, details) {
    document.getElementById("outage-unreachable").hidden = state !== "unreachable";
    document.getElementById("outage-failing").hidden = state !== "failing";
    document.getElementById("outage-base").textContent = apiBase();
    document.getElementById("outage-details").textContent = details ?? "";
  },
  probe: () => request("GET", PROBE),
  back() {
    document.getElementById("outage-copies").hidden = true;
    resumeCards();
    resumeView?.();
    sendKeptEdits();
  },
});

document.getElementById("outage-retry").addEventListener("click", () => health.look());

// One question at a time, however many requests were refused at once.
const dialog = document.getElementById("token-dialog");
const tokenInput = document.getElementById("token-input");
let asking = null;

function askToken(base, reason) {
  if (asking) return asking;
  asking = new Promise((resolve) => {
    document.getElementById("token-base").textContent = base;
    const why = document.getElementById("token-reason");
    why.textContent = reason;
    why.hidden = !reason;
    tokenInput.value = "";
    const finish = (token) => {
      dialog.removeEventListener("close", onClose);
      asking = null;
      resolve(token);
    };
    const onClose = () => finish(dialog.returnValue === "save" && tokenInput.value.trim() ? tokenInput.value.trim() : null);
    dialog.addEventListener("close", onClose);
    dialog.returnValue = "";
    dialog.showModal();
    tokenInput.focus();
  });
  return asking;
}

document.getElementById("token-cancel").addEventListener("click", () => dialog.close(""));

const copiesShown = document.getElementById("outage-copies");

// The oldest copy shown since the server went away is the one named.
function copied(at) {
  const when = new Date(at);
  const shown = Number(copiesShown.dataset.at ?? Infinity);
  if (!copiesShown.hidden && shown <= at) return;
  copiesShown.dataset.at = String(at);
  document.getElementById("outage-copies-at").textContent = when.toLocaleString();
  copiesShown.hidden = false;
}

setHooks({ seen: (observation) => health.seen(observation), askToken, copied });
setCardHooks({
  changed: showViewStatus,
  outage: async () => (await health.look()) !== "ok",
});
const search = setupSearch(document.getElementById("search-open"));
setShortcut("search", () => search.open());
// A note added while the inbox is shown is listed at once.
const capture = startCapture({ added: () => shownView === "inbox" && resumeView?.() });
setShortcut("capture", () => capture.open());
document.getElementById("capture-open").addEventListener("click", () => capture.open());
startKeyboard(main);

show();
sendKeptEdits();
startWorker();
