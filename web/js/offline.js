// The page without the server: the worker that keeps the page's own files on the device
// (sw.js), and copies of the API's answers read, so that what was viewed recently can be
// read again while the server is away. A copy is only ever shown as one: the page says so
// and reads the stored version again once the server answers.
const COPIES = "planner-reads";
// Answers kept; the ones read longest ago go first.
const KEEP = 300;

// Without a worker (an address that is not https nor localhost) the page works as before,
// only not without the server.
export function startWorker() {
  if (!("serviceWorker" in navigator)) return;
  navigator.serviceWorker.register("sw.js", { scope: "./" }).catch(() => {});
}

const storage = () => (globalThis.caches ? globalThis.caches.open(COPIES) : null);

// Keeps the answer to a read of url; a device that refuses to keep it only has no copy.
export async function keepCopy(url, value, etag) {
  try {
    const cache = await storage();
    if (!cache) return;
    const headers = { "Content-Type": "application/json", "X-Read-At": String(Date.now()) };
    if (etag) headers.ETag = etag;
    // A copy put again goes to the end of the cache's order: the oldest are first.
    await cache.delete(url);
    await cache.put(url, new Response(JSON.stringify(value), { headers }));
    const keys = await cache.keys();
    await Promise.all(keys.slice(0, Math.max(0, keys.length - KEEP)).map((key) => cache.delete(key)));
  } catch {
    // Storage full or turned off: nothing to read offline, nothing else changes.
  }
}

// { value, etag, at } of the last answer kept for url, or null.
export async function copyOf(url) {
  try {
    const cache = await storage();
    const answer = cache && (await cache.match(url));
    if (!answer) return null;
    return { value: await answer.json(), etag: answer.headers.get("ETag"), at: Number(answer.headers.get("X-Read-At")) };
  } catch {
    return null;
  }
}

// Forgets every copy, as when the device is to hold no more of the server's data.
export async function forgetCopies() {
  try {
    if (globalThis.caches) await globalThis.caches.delete(COPIES);
  } catch {
    // Nothing kept.
  }
}
