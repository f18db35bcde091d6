// The planner's own files kept on the device, so that the page starts without the
// server. Each build of the page is a worker of its own with a cache of its own, filled
// whole before the worker takes over: a page is served from one build only, never a mix.
// A new build is fetched in the background and takes over at the next start, once no
// page of the old one is open. The API's answers are not served from here: the page
// keeps copies of what it read and says when it shows one.
const BUILD = "@UI_BUILD@";
const FILES = ["@UI_FILES@"];
const PREFIX = "planner-ui-";
const CACHE = PREFIX + BUILD;

self.addEventListener("install", (event) => {
  event.waitUntil(
    caches.open(CACHE).then((cache) => cache.addAll(FILES.map((file) => new Request(file, { cache: "reload" })))),
  );
});

self.addEventListener("activate", (event) => {
  event.waitUntil(
    (async () => {
      const names = await caches.keys();
      await Promise.all(names.filter((name) => name.startsWith(PREFIX) && name !== CACHE).map((name) => caches.delete(name)));
      // The first page of a first install is controlled at once, not at its next start.
      await self.clients.claim();
    })(),
  );
});

// The cached file a request of the page names, or null for anything else.
async function cached(request) {
  const scope = new URL(self.registration.scope);
  const url = new URL(request.url);
  if (request.method !== "GET" || url.origin !== scope.origin || !url.pathname.startsWith(scope.pathname)) {
    return null;
  }
  let file = url.pathname.slice(scope.pathname.length);
  if (file === "" || file === "index.html") file = "./";
  if (!FILES.includes(file)) return null;
  const cache = await caches.open(CACHE);
  return (await cache.match(new URL(file, scope).href)) ?? null;
}

self.addEventListener("fetch", (event) => {
  const url = new URL(event.request.url);
  const scope = new URL(self.registration.scope);
  if (url.origin !== scope.origin || !url.pathname.startsWith(scope.pathname)) return;
  event.respondWith(cached(event.request).then((answer) => answer ?? fetch(event.request)));
});
