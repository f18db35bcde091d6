// The page: picks the view from the address (#/day/2024-05-01, #/week/…, #/month/…,
// #/inbox, #/settings), warns before unsaved changes are left behind, shows one banner
// while the server cannot be reached and asks for the access token when it wants one.
import { request, setHooks } from "./api.js";
import { dropCards, unsavedCards } from "./card.js";
import { parseDate, today } from "./dates.js";
import { renderDay } from "./views/day.js";
import { renderInbox } from "./views/inbox.js";
import { renderMonth } from "./views/month.js";
import { renderSettings } from "./views/settings.js";
import { renderWeek } from "./views/week.js";

const DATED = { day: renderDay, week: renderWeek, month: renderMonth };
const UNDATED = { inbox: renderInbox, settings: renderSettings };

const main = document.getElementById("main");
let shown = null;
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
  dropCards();
  main.replaceChildren();
  (DATED[route.view] ?? UNDATED[route.view])(main, route.date);
  updateNav(route);
  shown = window.location.hash;
  document.title = `${document.getElementById("view-title")?.textContent ?? "Planner"} · Planner`;
  const again = focused && document.getElementById(focused);
  if (again) again.focus();
  else if (focused && focused !== "main") main.focus();
}

function leaveWarning(titles) {
  return `Unsaved changes in ${titles.join(", ")} will be lost. Leave anyway?`;
}

window.addEventListener("hashchange", () => {
  if (window.location.hash === shown) return;
  const unsaved = unsavedCards();
  if (unsaved.length && !window.confirm(leaveWarning(unsaved))) {
    history.replaceState(null, "", shown);
    return;
  }
  show();
});

window.addEventListener("beforeunload", (event) => {
  if (unsavedCards().length) {
    event.preventDefault();
    event.returnValue = "";
  }
});

const banner = document.getElementById("unreachable");

function reachable(yes, base) {
  document.getElementById("unreachable-base").textContent = base;
  banner.hidden = yes;
}

document.getElementById("unreachable-retry").addEventListener("click", async () => {
  try {
    await request("GET", "/api/v1/tracking/categories");
  } catch {
    // The banner stays; request has shown why.
  }
});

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

setHooks({ reachable, askToken });
show();
