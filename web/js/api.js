// The API as any browser client on any origin uses it: JSON over fetch, the access
// token (when the server asks for one) in the Authorization header.
import { apiBase, setTokenFor, tokenFor } from "./settings.js";

// kind: "unreachable" (no answer came) or "answer" (an answer other than 2xx).
export class ApiError extends Error {
  constructor(kind, message, status = 0) {
    super(message);
    this.kind = kind;
    this.status = status;
  }
}

const hooks = {
  reachable: () => {},
  askToken: async () => null,
};

// reachable(yes, base) after every request; askToken(base, reason) gives a token or null.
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

export async function request(method, path, body) {
  const base = apiBase();
  let refused = false;
  for (;;) {
    const headers = { Accept: "application/json" };
    if (body !== undefined) headers["Content-Type"] = "application/json";
    const token = tokenFor(base);
    if (token) headers.Authorization = `Bearer ${token}`;
    let response;
    let text;
    try {
      response = await fetch(base + path, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
        cache: "no-store",
      });
      text = await response.text();
    } catch {
      hooks.reachable(false, base);
      throw new ApiError("unreachable", `The server at ${base} cannot be reached.`);
    }
    hooks.reachable(true, base);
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
      throw new ApiError("answer", messageOf(response.status, response.statusText, text), response.status);
    }
    return text.trim() ? JSON.parse(text) : null;
  }
}

// How a failure reads next to what failed.
export function describeError(error) {
  if (error instanceof ApiError) {
    return error.kind === "answer" ? `${error.status}: ${error.message}` : error.message;
  }
  return String(error?.message ?? error);
}
