// Moving items from one stored place to another (a note into a day's list, plan items to
// the next day or week) in two steps: the items are added where they go by a write
// conditional on the version read there, and only then taken from where they were. A
// failure before the second step loses nothing, and doing it all again adds nothing
// twice: an item the target list holds already is not added again.
import { ApiError, exchange as apiExchange } from "./api.js";
import { keepCopy } from "./offline.js";
import { sameValue } from "./records.js";
import { apiBase } from "./settings.js";
import { explain } from "./words.js";

// stage: "add" (nothing was taken, the target may hold the items already) or "take"
// (the items are in the target and still where they were); cause: the ApiError.
export class TransferError extends Error {
  constructor(stage, cause) {
    super(cause?.message ?? String(cause));
    this.stage = stage;
    this.cause = cause;
  }
}

// { stage, changed, text, details } of a failed move: its stage (a failure before the move
// is an "add"), whether a version stored elsewhere meanwhile stopped it, and in words.
export function failureOf(caught) {
  const error = caught instanceof TransferError ? caught : new TransferError("add", caught);
  return { stage: error.stage, changed: error.cause?.status === 412, ...explain(error.cause, "store") };
}

// into: { path, savePath, record, add(value) } where the items go, record its rules
// (records.js) and add the stored value with them; take() removes them from where they
// were. Gives { added }: whether the target had to be written. Throws TransferError.
export async function transfer({ into, take, exchange = apiExchange, keep = keepStored }) {
  let added = false;
  try {
    const read = await exchange("GET", into.path);
    // A copy kept on this device may be old: nothing is moved over it.
    if (read.copy) throw new ApiError("unreachable", "No answer from the server.");
    const held = into.record.valueOf(read.value);
    const next = into.add(held);
    if (!sameValue(next, held)) {
      const body = into.record.body(next);
      const answer = await exchange("POST", into.savePath, { body, ifMatch: read.etag });
      keep(into.path, body, answer.etag);
      added = true;
    }
  } catch (error) {
    throw new TransferError("add", error);
  }
  try {
    await take();
  } catch (error) {
    throw new TransferError("take", error);
  }
  return { added };
}

// What is read of path without the server is what it holds now.
function keepStored(path, body, etag) {
  keepCopy(apiBase() + path, body, etag);
}

// The lists of a record with each { list, text } added at the end of its list, unless
// the list holds that text already.
export function withItems(value, items) {
  const next = structuredClone(value);
  for (const { list, text } of items) if (!next[list].includes(text)) next[list].push(text);
  return next;
}

// The lists of a record without the items: for each, the first of its text in its list.
export function withoutItems(value, items) {
  const next = structuredClone(value);
  for (const { list, text } of items) {
    const at = next[list].indexOf(text);
    if (at >= 0) next[list].splice(at, 1);
  }
  return next;
}

// A week item is done once it was done as often as planned; one planned and done never
// is not.
export function isUnfinished({ numTodo, numDone }) {
  return numDone < numTodo || (numTodo === 0 && numDone === 0);
}

// A week item as it goes on to the next week: planned as often as it is left to do
// (as often as it was planned when nothing is left), done never.
export function carriedOn({ item, numTodo, numDone }) {
  const left = numTodo - numDone;
  return { item, numTodo: left > 0 ? left : numTodo, numDone: 0 };
}

// The next week's items with the moved ones (as carriedOn) at the end, an item whose text
// is there already not added again.
export function weekWithItems(value, rows) {
  const items = [...value.items];
  for (const row of rows) if (!items.some((held) => held.item === row.item)) items.push(carriedOn(row));
  return { items };
}

// The week's items without the moved ones: one never done goes; of one done, the week
// keeps what was done (planned as often as done).
export function weekWithoutItems(value, rows) {
  const items = value.items.map((row) => ({ ...row }));
  for (const { item } of rows) {
    const at = items.findIndex((held) => held.item === item);
    if (at < 0) continue;
    if (items[at].numDone === 0) items.splice(at, 1);
    else items[at].numTodo = Math.min(items[at].numTodo, items[at].numDone);
  }
  return { items };
}
