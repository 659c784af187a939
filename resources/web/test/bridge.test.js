// The page's end of the bridge: an event that comes before the page listens
// for it (the socket opens before the page has drawn) is handed to the first
// listener of its name, in order, not lost.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const shim = readFileSync (fileURLToPath (new URL ('../../bridge/kxq-bridge.js', import.meta.url)), 'utf8');

function loadShim () {
    const sockets = [];
    class FakeSocket {
        static OPEN = 1;
        constructor (url) { this.url = url; this.readyState = 0; sockets.push (this); }
        send () {}
    }
    const window = { location: { pathname: '/token/', search: '', protocol: 'http:', host: '127.0.0.1:1' } };
    vm.runInNewContext (shim, { window, WebSocket: FakeSocket, URLSearchParams, setTimeout, JSON, Map, Array, String, performance });
    const socket = sockets[0];
    const arrive = (event, payload) => socket.onmessage ({ data: JSON.stringify ({ type: 'event', event, payload }) });
    return { backend: window.__JUCE__.backend, arrive };
}

const settle = () => new Promise ((done) => setTimeout (done, 5));

test ('events that come before a listener wait for the first one', async () => {
    const { backend, arrive } = loadShim ();
    arrive ('studioNotice', 'The folder "/mnt/share" does not answer.');
    arrive ('studioNotice', 'second');

    const heard = [];
    backend.addEventListener ('studioNotice', (text) => heard.push (text));
    assert.deepEqual (heard, [], 'handed over after the listener is in place, not inside addEventListener');
    await settle ();
    assert.deepEqual (heard, ['The folder "/mnt/share" does not answer.', 'second']);

    // Once heard, they are not handed to a later listener again; new ones go to both.
    const later = [];
    backend.addEventListener ('studioNotice', (text) => later.push (text));
    arrive ('studioNotice', 'third');
    await settle ();
    assert.deepEqual (later, ['third']);
    assert.deepEqual (heard.slice (-1), ['third']);
});

test ('only the last few of an unheard event are kept', async () => {
    const { backend, arrive } = loadShim ();
    for (let i = 0; i < 40; ++i) arrive ('studioState', i);
    const heard = [];
    backend.addEventListener ('studioState', (n) => heard.push (n));
    await settle ();
    assert.deepEqual (heard, Array.from ({ length: 32 }, (_, i) => i + 8));
});
