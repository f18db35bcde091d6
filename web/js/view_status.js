// The one status line of a view, from the states of its cards: what needs the person
// first, then what is on its way, and "Saved" only when every card's content is held
// by the server as shown.

// A card's state, most pressing first; a card says { title, state, text, details }.
const ORDER = ["conflict", "invalid", "failed", "unloaded", "unkept", "offline", "saving", "saved", "clean", "waiting", "loading"];

function line(card) {
  switch (card.state) {
    case "conflict":
      return `Not saved: changed on another device meanwhile, choose below what to keep (${card.title})`;
    case "invalid":
    case "failed":
      return `Not saved: ${card.text} (${card.title})`;
    case "unloaded":
      return `Not loaded: ${card.text} (${card.title})`;
    case "unkept":
      return "Offline: not kept on this device either, keep this page open";
    case "offline":
      return "Offline: kept on this device";
    case "saving":
      return "Saving…";
    case "saved":
      return "Saved";
    default:
      return "";
  }
}

// { state, text, details } of the view; state "clean" and no text when nothing is to say.
export function summarize(cards) {
  let first = null;
  for (const card of cards) {
    if (!first || ORDER.indexOf(card.state) < ORDER.indexOf(first.state)) first = card;
  }
  if (!first) return { state: "clean", text: "", details: null };
  const text = line(first);
  return { state: text ? first.state : "clean", text, details: first.details ?? null };
}
