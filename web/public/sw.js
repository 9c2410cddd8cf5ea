// Service worker of the web client in a browser: start files for offline use, web push
// notifications and their clicks. Registered by the client with scope "/" when push is set up;
// the desktop host never registers it.

const CACHE_NAME = "quillmart-start-v1";
const START_FILES = [
  "/",
  "/index.html",
  "/offline.html",
  "/site.webmanifest",
  "/favicon.svg",
  "/favicon.ico",
  "/favicon-96x96.png",
  "/apple-touch-icon.png",
  "/web-app-manifest-192x192.png",
];
const NOTIFICATION_ICON = "/web-app-manifest-192x192.png";

self.addEventListener("install", (event) => {
  event.waitUntil(
    caches.open(CACHE_NAME).then((cache) => cache.addAll(START_FILES)).then(() => self.skipWaiting()),
  );
});

self.addEventListener("activate", (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) => Promise.all(names.filter((name) => name !== CACHE_NAME).map((name) => caches.delete(name))))
      .then(() => self.clients.claim()),
  );
});

async function offlineAnswer() {
  const cache = await caches.open(CACHE_NAME);
  return (
    (await cache.match("/index.html")) ||
    (await cache.match("/offline.html")) ||
    new Response("", { status: 503, statusText: "Service Unavailable" })
  );
}

async function cacheFirst(request) {
  const cached = await caches.match(request);
  if (cached) return cached;
  const answer = await fetch(request);
  if (answer.ok && answer.type === "basic") {
    const copy = answer.clone();
    caches.open(CACHE_NAME).then((cache) => cache.put(request, copy)).catch(() => {});
  }
  return answer;
}

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET") return;
  if (request.mode === "navigate") {
    event.respondWith(fetch(request).catch(() => offlineAnswer()));
    return;
  }
  // Backend calls and other origins go straight to the network.
  if (new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(cacheFirst(request));
});

function pushContent(event) {
  if (!event.data) return { title: "Quillmart", body: "" };
  try {
    const message = event.data.json();
    if (message && typeof message === "object") return message;
  } catch (error) {
    // Not JSON: the text is the body.
  }
  return { title: "Quillmart", body: event.data.text() };
}

self.addEventListener("push", (event) => {
  const message = pushContent(event);
  const options = {
    body: String(message.body || ""),
    icon: message.icon || NOTIFICATION_ICON,
    data: message.data || {},
  };
  if (message.tag) options.tag = String(message.tag);
  event.waitUntil(self.registration.showNotification(String(message.title || "Quillmart"), options));
});

// The same-origin path a notification points at; anything else opens the start.
function clickPath(data) {
  const target = (data && (data.url || data.clickAction)) || "/";
  try {
    const address = new URL(target, self.location.origin);
    if (address.origin !== self.location.origin) return "/";
    return address.pathname + address.search + address.hash;
  } catch (error) {
    return "/";
  }
}

self.addEventListener("notificationclick", (event) => {
  event.notification.close();
  const path = clickPath(event.notification.data);
  const address = new URL(path, self.location.origin).href;
  event.waitUntil(
    self.clients.matchAll({ type: "window", includeUncontrolled: true }).then((windows) => {
      const open = windows.find((client) => client.url === address);
      if (open) return open.focus();
      return self.clients.openWindow("/dashboard-redirect?redirect=" + encodeURIComponent(path));
    }),
  );
});
