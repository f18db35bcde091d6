// What the browser keeps: the API base and, for each base, its access token.

const BASE_KEY = "planner.apiBase";
const TOKEN_KEY = "planner.token:";

// The base without a final "/", or null when it is no http(s) address.
export function normalizeBase(text) {
  let url;
  try {
    url = new URL(text.trim());
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  if (url.search || url.hash || url.username || url.password) return null;
  return (url.origin + url.pathname).replace(/\/+$/, "");
}

export function defaultBase() {
  return window.location.origin;
}

export function apiBase() {
  return localStorage.getItem(BASE_KEY) ?? defaultBase();
}

// Keeps the base; the page's own origin is kept as no setting, so it follows the page.
export function setApiBase(base) {
  if (base === defaultBase()) localStorage.removeItem(BASE_KEY);
  else localStorage.setItem(BASE_KEY, base);
}

export function tokenFor(base) {
  return localStorage.getItem(TOKEN_KEY + base);
}

export function setTokenFor(base, token) {
  localStorage.setItem(TOKEN_KEY + base, token);
}

export function forgetTokenFor(base) {
  localStorage.removeItem(TOKEN_KEY + base);
}
