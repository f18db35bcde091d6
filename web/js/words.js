// What went wrong, in words for the person using the page: a sentence about what it
// means for them, and the server's own text apart, for a "Details" disclosure.
import { ApiError } from "./api.js";

// doing: "read" or "store" (what the page tried).
function reason(error, doing) {
  if (error.kind === "unreachable") return "the server cannot be reached";
  const status = error.status;
  if (status === 401) return "the server asks for an access token";
  if (status === 403) return "the server does not allow it";
  if (status === 404) return "the server does not know this address";
  if (status === 412) return "it was changed on another device meanwhile";
  if (status === 413) return "it is too large for the server";
  if (status === 400 || status === 422) return "the server refused it as not valid";
  if (status === 501) return "this server does not offer it";
  if (status >= 500) return doing === "store" ? "the server could not store it" : "the server could not read it";
  return "the server answered with an error";
}

// { text, details }: text a phrase without a final stop; details the status and the
// server's message, or null when there is nothing more to tell.
export function explain(error, doing = "read") {
  if (!(error instanceof ApiError)) return { text: "something went wrong on this page", details: String(error?.message ?? error) };
  if (error.kind === "unreachable") return { text: reason(error, doing), details: error.message };
  const head = `${error.status}${error.statusText ? ` ${error.statusText}` : ""}`;
  return { text: reason(error, doing), details: `${head}: ${error.message}` };
}
