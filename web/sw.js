// The page's service worker, where the page is served over http(s): the
// page's own files, kept at the first visit, so that it opens and works
// with no network, and can be installed. Each file comes from the server
// while it answers, which keeps it fresh, and from what was kept when it
// does not. It fetches nothing but the page's own files; the files a user
// chooses never pass here.
'use strict';

var KEPT = 'brenvold-page';
var FILES = ['./', 'index.html', 'page.js', 'engine.js', 'style.css', 'manifest.webmanifest', 'icon.svg'];

self.addEventListener('install', function (event) {
    event.waitUntil(caches.open(KEPT).then(function (cache) { return cache.addAll(FILES); })
        .then(function () { return self.skipWaiting(); }));
});

self.addEventListener('activate', function (event) {
    event.waitUntil(self.clients.claim());
});

self.addEventListener('fetch', function (event) {
    var request = event.request;
    if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
    event.respondWith(fetch(request).then(function (response) {
        if (response.ok) {
            var copy = response.clone();
            caches.open(KEPT).then(function (cache) { return cache.put(request, copy); });
        }
        return response;
    }, function (error) {
        return caches.match(request, { ignoreSearch: true }).then(function (kept) {
            if (kept) return kept;
            throw error;
        });
    }));
});
