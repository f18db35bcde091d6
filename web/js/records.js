// What the page edits of each stored record, as plain values: how an edit is checked and
// made ready to send, how it compares with what the server holds, and how two versions
// of it are merged. No page and no requests here; the views build their editors on it.
//
// Each record kind gives:
//   fromStored(answer)   the edit a stored record starts as (what the editors show);
//   valueOf(answer)      the stored record in the form edits are compared in;
//   prepare(edit, held)  { value, problems }: the value the edit would store (null when
//                        it cannot be sent) and, in plain words, what keeps it from being
//                        stored as shown; held is the stored value or null;
//   afterWrite(held, v)  what the server holds after v is written over held;
//   body(value)          the request body that writes value;
//   merge(theirs, ours)  one edit holding both.

// The largest count the API stores (a 32-bit signed integer).
export const COUNT_MAX = 2147483647;

// A count as the API stores it: a whole number from 0 to COUNT_MAX, or null.
export function parseCount(text) {
  const digits = String(text ?? "").trim();
  if (!/^\d+$/.test(digits)) return null;
  const count = Number(digits);
  return count <= COUNT_MAX ? count : null;
}

export function isBlank(text) {
  return String(text ?? "").trim() === "";
}

// Values built in a fixed key order compare by their JSON text.
export function sameValue(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

// Both lists in one, every item once: theirs in their order, then ours that they lack.
// keyOf tells which items are the same; of an item in both, ours is kept at their place,
// for it is the edit being made now.
export function mergeLists(theirs, ours, keyOf = (item) => item) {
  const merged = new Map();
  for (const item of theirs) if (!merged.has(keyOf(item))) merged.set(keyOf(item), item);
  const taken = new Set();
  for (const item of ours) {
    const key = keyOf(item);
    if (taken.has(key)) continue;
    taken.add(key);
    merged.set(key, item);
  }
  return [...merged.values()];
}

// Two free texts in one: the one that holds the other, or both, theirs first.
export function mergeText(theirs, ours) {
  if (ours.includes(theirs)) return ours;
  if (theirs.includes(ours)) return theirs;
  return `${theirs.trimEnd()}\n\n${ours.trimStart()}`;
}

const textsOf = (list) => (Array.isArray(list) ? list.map((item) => String(item ?? "")) : []);

// A record of lists of texts and perhaps one free text (a journal entry, a day plan, a
// month plan): empty items are not stored.
export function listsRecord({ date, lists, text = null }) {
  const fromStored = (answer) => {
    const edit = {};
    for (const key of lists) edit[key] = textsOf(answer?.[key]);
    if (text) edit[text] = String(answer?.[text] ?? "");
    return edit;
  };
  return {
    fromStored,
    valueOf: fromStored,
    prepare(edit) {
      const value = {};
      for (const key of lists) value[key] = textsOf(edit[key]).filter((item) => !isBlank(item));
      if (text) value[text] = String(edit[text] ?? "");
      return { value, problems: [] };
    },
    afterWrite: (held, value) => value,
    body: (value) => ({ date, ...value }),
    merge(theirs, ours) {
      const merged = {};
      for (const key of lists) merged[key] = mergeLists(theirs[key], ours[key]);
      if (text) merged[text] = mergeText(theirs[text], ours[text]);
      return merged;
    },
  };
}

const COUNTS = [
  ["numTodo", "Planned"],
  ["numDone", "Done"],
];

// A week plan: items with how often each is planned and done. The counts are edited as
// texts and stored only as whole numbers from 0; an item without text is not stored,
// unless it has counts, which would be lost.
export function weekRecord({ date }) {
  return {
    fromStored: (answer) => ({
      items: (answer?.items ?? []).map((item) => ({
        item: String(item.item ?? ""),
        numTodo: String(item.numTodo ?? 0),
        numDone: String(item.numDone ?? 0),
      })),
    }),
    valueOf: (answer) => ({
      items: (answer?.items ?? []).map((item) => ({
        item: String(item.item ?? ""),
        numTodo: item.numTodo ?? 0,
        numDone: item.numDone ?? 0,
      })),
    }),
    prepare(edit) {
      const problems = [];
      const items = [];
      edit.items.forEach((row, index) => {
        const counts = COUNTS.map(([key]) => (isBlank(row[key]) ? 0 : parseCount(row[key])));
        if (isBlank(row.item)) {
          if (counts.some((count) => count !== 0)) problems.push(`week item ${index + 1} has counts but no text`);
          return;
        }
        const [numTodo, numDone] = COUNTS.map(([key, label]) => {
          const count = parseCount(row[key]);
          if (count === null) problems.push(`${label} for ${row.item} must be a whole number from 0 to ${COUNT_MAX}`);
          return count;
        });
        items.push({ item: row.item, numTodo, numDone });
      });
      return problems.length ? { value: null, problems } : { value: { items }, problems };
    },
    afterWrite: (held, value) => value,
    body: (value) => ({ date, items: value.items }),
    merge: (theirs, ours) => ({ items: mergeLists(theirs.items, ours.items, (row) => row.item) }),
  };
}

// The tracked values of a day, one per category of names() (the categories shown). A
// write adds and replaces values and never removes one, and the API refuses an empty
// value: a cleared value cannot be stored, and the page says so instead of sending it.
export function trackingRecord({ date, names }) {
  // The values in the order of the categories, blank ones left out.
  const valuesOf = (lookup) => {
    const values = {};
    for (const name of names()) {
      const value = lookup(name);
      if (!isBlank(value)) values[name] = String(value);
    }
    return values;
  };
  const storedValues = (answer) => {
    const stored = new Map((answer?.items ?? []).map((item) => [item.type, item.value]));
    return valuesOf((name) => stored.get(name));
  };
  return {
    fromStored(answer) {
      const values = storedValues(answer);
      return Object.fromEntries(names().map((name) => [name, values[name] ?? ""]));
    },
    valueOf: storedValues,
    prepare(edit, held) {
      const value = valuesOf((name) => edit[name]);
      const problems = Object.keys(held ?? {})
        .filter((name) => !(name in value))
        .map((name) => `${name} cannot be emptied once saved: the server keeps “${held[name]}”`);
      return { value, problems };
    },
    afterWrite: (held, value) => valuesOf((name) => value[name] ?? held?.[name]),
    body: (value) => ({ date, items: Object.entries(value).map(([type, text]) => ({ date, type, value: text })) }),
    merge: (theirs, ours) => Object.fromEntries(names().map((name) => [name, isBlank(ours[name]) ? theirs[name] : ours[name]])),
  };
}
