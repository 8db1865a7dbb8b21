// The service worker: keeps the page's files so that it loads, and works,
// without a network once it has been loaded.
const cacheName = 'sonolist-3';
const modules = ['sonolist', 'sonolist-unpaced', 'sonolist-plain', 'sonolist-plain-unpaced'];
const files = ['./', 'index.html', 'page.js', 'worker.js', 'player.js', 'demo.voc',
               ...modules.flatMap((name) => [`${name}.js`, `${name}.wasm`])];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(cacheName).then((cache) => cache.addAll(files)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name !== cacheName).map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

// The network first, so a rebuilt page shows at once; the cache when offline.
self.addEventListener('fetch', (event) => {
  if (event.request.method !== 'GET') return;
  event.respondWith(fetch(event.request).then((response) => {
    if (response.ok) {
      const copy = response.clone();
      caches.open(cacheName).then((cache) => cache.put(event.request, copy));
    }
    return response;
  }).catch(() => caches.match(event.request)));
});
