// The page's keyboard shortcuts: one table of keys and the actions they stand for, and
// the rule that tells whether a key press is one. Plain keys never act while the person
// types in a field, nor while a dialog is open over the page; Ctrl+S (⌘S) saves from
// anywhere. No page here: the actions are given by whoever shows them (setShortcut).

// keys: the values of KeyboardEvent.key that press it; withCommand: held with Ctrl or ⌘;
// inFields: also while typing in a field.
export const SHORTCUTS = [
  { action: "previous", keys: ["ArrowLeft", "j"], label: "← or j", help: "Previous day, week or month" },
  { action: "next", keys: ["ArrowRight", "k"], label: "→ or k", help: "Next day, week or month" },
  { action: "today", keys: ["t"], label: "t", help: "Today" },
  { action: "day", keys: ["d"], label: "d", help: "Day" },
  { action: "week", keys: ["w"], label: "w", help: "Week" },
  { action: "month", keys: ["m"], label: "m", help: "Month" },
  { action: "inbox", keys: ["i"], label: "i", help: "Inbox" },
  { action: "capture", keys: ["n"], label: "n", help: "Add a note to the inbox" },
  { action: "search", keys: ["/"], label: "/", help: "Search" },
  { action: "save", keys: ["s"], withCommand: true, inFields: true, label: "Ctrl+S", help: "Save now" },
  { action: "help", keys: ["?"], label: "?", help: "These shortcuts" },
];

// Inputs that take no keys: a press on a check box or a button is no typing. Radio
// buttons and sliders take the arrows.
const NOT_TYPED = new Set(["button", "checkbox", "color", "file", "image", "reset", "submit"]);

// Whether keys pressed on this element go into what it holds.
export function isTyping(target) {
  if (!target) return false;
  if (target.isContentEditable) return true;
  const tag = String(target.tagName ?? "").toLowerCase();
  if (tag === "textarea" || tag === "select") return true;
  return tag === "input" && !NOT_TYPED.has(String(target.type ?? "text").toLowerCase());
}

// The action of a key press ({ key, ctrlKey, metaKey, altKey, shiftKey, target,
// isComposing }), or null. dialogOpen: a dialog is open over the page.
export function shortcutOf(event, { dialogOpen = false } = {}) {
  if (event.isComposing || event.altKey) return null;
  const command = Boolean(event.ctrlKey || event.metaKey);
  // A letter's key is its case already; Shift with any other named key is something else.
  if (event.shiftKey && String(event.key).length > 1) return null;
  const key = command ? String(event.key).toLowerCase() : event.key;
  const typing = isTyping(event.target);
  for (const shortcut of SHORTCUTS) {
    if (!shortcut.keys.includes(key) || Boolean(shortcut.withCommand) !== command) continue;
    if (!shortcut.inFields && (typing || dialogOpen)) return null;
    return shortcut.action;
  }
  return null;
}

const actions = new Map();

// What an action does; a shortcut without one leaves its key to the browser.
export function setShortcut(action, run) {
  actions.set(action, run);
}

// Runs the key press's action, if it is a shortcut with one; true when it ran.
export function runShortcut(event, options) {
  const action = shortcutOf(event, options);
  const run = action && actions.get(action);
  if (!run) return false;
  event.preventDefault();
  run();
  return true;
}
