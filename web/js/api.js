// The API as any browser client on any origin uses it: JSON over fetch, the access
// token (when the server asks for one) in the Authorization header, and the stored
// version's tag (ETag) read from reads and writes and named in conditional writes.
import { copyOf, keepCopy } from "./offline.js";
import { apiBase, setTokenFor, tokenFor } from "./settings.js";

// kind: "unreachable" (no answer came) or "answer" (an answer other than 2xx); an
// answer's error keeps its status and the tag of the version the server holds (412).
export class ApiError extends Error {
  constructor(kind, message, { status = 0, statusText = "", etag = null } = {}) {
    super(message);
    this.kind = kind;
    this.status = status;
    this.statusText = statusText;
    this.etag = etag;
  }
}

const hooks = {
  seen: () => {},
  askToken: async () => null,
  copied: () => {},
};

// seen({ reached, status, method, details }) after every request; askToken(base, reason) gives a
// token or null; copied(at) when a read is answered with the copy kept on this device.
export function setHooks(given) {
  Object.assign(hooks, given);
}

// Error answers carry a JSON string; other bodies are shown as they are.
export function messageOf(status, statusText, text) {
  try {
    const value = JSON.parse(text);
    if (typeof value === "string" && value) return value;
  } catch {
    // Not JSON: the text itself, below.
  }
  return text.trim() || `${status} ${statusText}`.trim();
}

// One request with the access token the server asks for, asked again while it is
// refused: { response, content } of any answer, content as read(response) gives it; an
// ApiError "unreachable" when no answer came.
async function answer(method, path, { body, type = null, ifMatch = null, keepalive = false, read }) {
  const base = apiBase();
  let refused = false;
  for (;;) {
    const headers = { Accept: "application/json" };
    if (type) headers["Content-Type"] = type;
    if (ifMatch) headers["If-Match"] = ifMatch;
    const token = tokenFor(base);
    if (token) headers.Authorization = `Bearer ${token}`;
    let response;
    let content;
    try {
      response = await fetch(base + path, { method, headers, body, cache: "no-store", keepalive });
      content = await read(response);
    } catch {
      const message = `No answer from ${base}.`;
      hooks.seen({ reached: false, status: 0, method, details: message });
      throw new ApiError("unreachable", message);
    }
    const message = response.ok ? "" : messageOf(response.status, response.statusText, content);
    hooks.seen({ reached: true, status: response.status, method, details: `${response.status}: ${message}` });
    if (response.status === 401) {
      // Another request was answered with a new token meanwhile: that one is tried first.
      if (tokenFor(base) !== token) continue;
      const reason = token ? (refused ? "That token was refused too." : "The stored token was refused.") : "";
      const fresh = await hooks.askToken(base, reason);
      if (fresh) {
        setTokenFor(base, fresh);
        refused = true;
        continue;
      }
    }
    if (!response.ok) {
      throw new ApiError("answer", message, {
        status: response.status,
        statusText: response.statusText,
        etag: response.headers.get("ETag"),
      });
    }
    return { response, content };
  }
}

const asText = (response) => response.text();

// One request: { value, etag, copy } of its 2xx answer (copy: null, or when the copy kept
// on this device that stands in for it while the server is away was read), or an
// ApiError. ifMatch makes a write conditional on the stored version; keepalive lets it
// finish after the page is gone; copies: false for a read not worth a copy (every search
// typed would push the views' copies out).
export async function exchange(method, path, { body, ifMatch = null, keepalive = false, copies = true } = {}) {
  const base = apiBase();
  const json = body === undefined ? {} : { body: JSON.stringify(body), type: "application/json" };
  let got;
  try {
    got = await answer(method, path, { ...json, ifMatch, keepalive, read: asText });
  } catch (error) {
    // A read viewed before is answered with its copy, marked as one (copy: when it was read).
    const copy = error.kind === "unreachable" && method === "GET" && copies ? await copyOf(base + path) : null;
    if (!copy) throw error;
    hooks.copied(copy.at);
    return { value: copy.value, etag: copy.etag, copy: copy.at };
  }
  const { response, content } = got;
  const etag = response.headers.get("ETag");
  const value = content.trim() ? JSON.parse(content) : null;
  if (method === "GET" && copies) keepCopy(base + path, value, etag);
  return { value, etag, copy: null };
}

// The file name an answer's Content-Disposition gives, or the fallback.
export function filenameOf(disposition, fallback) {
  const match = /filename="([^"\\/]+)"/.exec(disposition ?? "");
  return match ? match[1] : fallback;
}

// A file the server gives as a download: { blob, filename }, or an ApiError.
export async function download(path, fallback) {
  const { response, content } = await answer("GET", path, {
    read: (given) => (given.ok ? given.blob() : given.text()),
  });
  return { blob: content, filename: filenameOf(response.headers.get("Content-Disposition"), fallback) };
}

// A JSON document sent as it is (a file chosen on the device): the answer's value, or an ApiError.
export async function upload(path, text) {
  const { content } = await answer("POST", path, { body: text, type: "application/json", read: asText });
  return content.trim() ? JSON.parse(content) : null;
}

export async function request(method, path, body) {
  return (await exchange(method, path, { body })).value;
}

// A failure that says the server or its data is out of reach, not that this request
// was refused: no answer, or a read the server could not serve (501: it never can).
export function isOutage(error, method = "GET") {
  if (!(error instanceof ApiError)) return false;
  if (error.kind === "unreachable") return true;
  return method === "GET" && error.status >= 500 && error.status !== 501;
}
