// Edits kept on this device until the server holds them, in localStorage, so that they
// outlive a reload, a closed tab and a server outage. One edit per record, under the API
// base and the record's path ("/api/v1/journal/entry/2026-03-02"). An edit holds
//   edit   what the page showed, in the form its editors take;
//   base   the tag (ETag) of the stored version it was made on, or null;
//   save   { path, body } when it can be sent as it is, else null;
//   at     when it was kept (milliseconds since 1970).
// With save and base, an edit can be sent without its view, If-Match its base.

const PREFIX = "planner.edit:";

// A blank, which no address holds, parts the base from the path.
const keyOf = (base, path) => `${PREFIX}${base} ${path}`;

function parse(text) {
  try {
    const kept = JSON.parse(text);
    return kept && typeof kept === "object" && "edit" in kept ? kept : null;
  } catch {
    return null;
  }
}

export function keptEdit(base, path, storage = globalThis.localStorage) {
  const text = storage.getItem(keyOf(base, path));
  return text === null ? null : parse(text);
}

// False when the device would not keep it (storage full or turned off).
export function keepEdit(base, path, kept, storage = globalThis.localStorage) {
  try {
    storage.setItem(keyOf(base, path), JSON.stringify(kept));
    return true;
  } catch {
    return false;
  }
}

export function forgetEdit(base, path, storage = globalThis.localStorage) {
  storage.removeItem(keyOf(base, path));
}

// Forgets the edit only while it is the one kept at `at`: another tab may have kept a
// newer one meanwhile.
export function forgetEditKeptAt(base, path, at, storage = globalThis.localStorage) {
  if (keptEdit(base, path, storage)?.at === at) forgetEdit(base, path, storage);
}

// Every edit kept for the base, as { path, kept }, oldest first.
export function keptEdits(base, storage = globalThis.localStorage) {
  const prefix = keyOf(base, "");
  const found = [];
  for (let index = 0; index < storage.length; index += 1) {
    const key = storage.key(index);
    if (!key?.startsWith(prefix)) continue;
    const kept = parse(storage.getItem(key));
    if (kept) found.push({ path: key.slice(prefix.length), kept });
  }
  return found.sort((a, b) => (a.kept.at ?? 0) - (b.kept.at ?? 0));
}
