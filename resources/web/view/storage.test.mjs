// What the page keeps in its local storage (favourites, the setup's "done")
// in WebKitGTK inside our own view host, across starts on other ports: the
// host gives the page one address of its own (kxq-studio://studio) and
// answers it from the bridge, whatever port the bridge got. The storage a
// page kept under the bridge's address of old comes along once, and every
// user (data folder) keeps their own.
//
// The bridge here is a small server of the test (the built page, a mocked
// native side and a driver that takes the test's scripts over plain GET
// requests, the only kind the page's own address carries).

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { readFile, mkdtemp, rm, readdir } from 'node:fs/promises';
import { existsSync, readFileSync } from 'node:fs';
import { join, dirname, normalize, extname } from 'node:path';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import { makeCatalog, makeState, siteDir } from '../e2e/support.mjs';
import { webkitMissing, until, lineFrom } from './engines.mjs';

const here = dirname (fileURLToPath (import.meta.url));
const TOKEN = 'ab'.repeat (32);
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json', '.svg': 'image/svg+xml', '.png': 'image/png' };
const catalog = makeCatalog (24, { withFaces: false });
const [first, second] = [catalog[0], catalog[1]];

// The driver's page end: polls for the next script, answers by GET.
const DRIVER = `(function () {
    var page = new URLSearchParams (location.search).get ('page') || '';
    function next () {
        fetch ('/__driver/next?page=' + encodeURIComponent (page), { cache: 'no-store' }).then (function (r) { return r.json (); }).then (function (order) {
            if (!order.id) { next (); return; }
            Promise.resolve ().then (function () { return (0, eval) (order.code); }).then (
                function (v) { report ({ id: order.id, value: v === undefined ? null : v }); },
                function (e) { report ({ id: order.id, error: String ((e && e.stack) || e) }); });
        }, function () { setTimeout (next, 250); });
    }
    function report (body) {
        fetch ('/__driver/result?body=' + encodeURIComponent (JSON.stringify (body)), { cache: 'no-store' }).then (next, next);
    }
    next ();
}) ();`;

/** A bridge of the test on a free loopback port: the built page at /<token>/ and the driver. */
async function startBridge () {
    const bridgeScript = (await readFile (join (here, '..', 'e2e', 'mock-bridge.js'), 'utf8')) + '\n' + DRIVER;
    const orders = new Map (), waiting = new Map (), results = new Map ();
    let nextId = 1;
    const server = createServer (async (req, res) => {
        const url = new URL (req.url, 'http://x');
        let path = decodeURIComponent (url.pathname).replace (/^\/+/, '');
        if (path.startsWith (TOKEN + '/')) path = path.slice (TOKEN.length + 1);
        if (path === '__driver/next') {
            const page = url.searchParams.get ('page');
            const queue = orders.get (page) ?? [];
            if (queue.length) { res.end (JSON.stringify (queue.shift ())); return; }
            // Answered with nothing after a while, so no request waits for ever.
            const timer = setTimeout (() => { waiting.delete (page); res.end ('{}'); }, 10000);
            waiting.set (page, (order) => { clearTimeout (timer); res.end (JSON.stringify (order)); });
            return;
        }
        if (path === '__driver/result') {
            const r = JSON.parse (url.searchParams.get ('body'));
            res.end ();
            results.get (r.id)?.(r);
            return;
        }
        const file = path === 'kxq-bridge.js' ? null : join (siteDir, normalize (path || 'index.html'));
        if (file && !file.startsWith (siteDir)) { res.writeHead (404); res.end (); return; }
        try {
            const body = file ? await readFile (file) : bridgeScript;
            res.writeHead (200, { 'content-type': TYPES[extname (path || 'index.html')] ?? 'application/octet-stream', 'cache-control': 'no-store' });
            res.end (body);
        } catch {
            res.writeHead (404); res.end ();
        }
    });
    await new Promise ((ok) => server.listen (0, '127.0.0.1', ok));
    const port = server.address ().port;
    return {
        port,
        /** Runs fn (arg) in the page opened as `page`. */
        evaluate: (page, fn, arg) => new Promise ((ok, fail) => {
            const id = nextId++;
            const order = { id, code: '(' + fn.toString () + ')(' + (arg === undefined ? '' : JSON.stringify (arg)) + ')' };
            const timer = setTimeout (() => { results.delete (id); fail (new Error ('No answer from the page to ' + fn.toString ().slice (0, 80))); }, 60000);
            results.set (id, (r) => { clearTimeout (timer); results.delete (id); if ('error' in r) fail (new Error (r.error)); else ok (r.value); });
            const w = waiting.get (page);
            if (w) { waiting.delete (page); w (order); } else orders.set (page, [...(orders.get (page) ?? []), order]);
        }),
        close: () => new Promise ((ok) => { server.closeAllConnections?.(); server.close (ok); }),
    };
}

let home, display, xvfb;
const started = [];
const quiet = (stream) => { stream?.on ('error', () => {}); return stream; };

before (async () => {
    const missing = webkitMissing ();
    if (missing) throw new Error (missing);
    home = await mkdtemp (join (tmpdir (), 'kxq-storage-'));
    // -noreset: between two starts the server has no client, and a server
    // that resets then refuses the next start's first connection for a moment.
    xvfb = spawn ('/usr/bin/Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    started.push (xvfb);
    quiet (xvfb.stdio[3]);
    display = ':' + (await lineFrom (xvfb.stdio[3], /^(\d+)\n/, 'display number from Xvfb'));
});

after (async () => {
    for (const child of started.reverse ()) if (child.exitCode === null && child.signalCode === null) child.kill ('SIGTERM');
    await Promise.all (started.map ((child) => (child.exitCode === null && child.signalCode === null ? new Promise ((ok) => child.once ('exit', ok)) : null)));
    if (home) await rm (home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

const ended = (child) => (child.exitCode !== null || child.signalCode !== null ? Promise.resolve () : new Promise ((ok) => child.once ('exit', ok)));

let pages = 0;

/** Starts the host for `user` (its data folder) and shows the page from `bridge`:
 *  at the page's own address, or (`oldAddress`) at the bridge's address as
 *  earlier builds did; `carry` names the origin whose storage comes along. */
async function start (user, bridge, { oldAddress = false, carry = null } = {}) {
    const env = { ...process.env, DISPLAY: display, HOME: join (home, user), XDG_RUNTIME_DIR: home, GDK_BACKEND: 'x11', WEBKIT_DISABLE_COMPOSITING_MODE: '1' };
    delete env.WAYLAND_DISPLAY;
    const frame = spawn (process.env.KXQ_PAGE_FRAME, ['900', '600'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
    quiet (frame.stdin); quiet (frame.stdout);
    const frameId = await lineFrom (frame.stdout, /frame (\d+)\n/, 'frame window');
    const host = spawn (process.env.KXQ_WEBVIEW_HOST, ['--control-fd', '3', '--parent', frameId,
        '--data-dir', join (home, user, 'data'), '--cache-dir', join (home, user, 'cache')], { env, stdio: ['ignore', 'ignore', 'inherit', 'pipe'] });
    started.push (frame, host);
    const control = quiet (host.stdio[3]);
    frame.stdin.write ('plug ' + (await lineFrom (control, /plug (\d+)\n/, 'plug from the host')) + '\n');

    const page = String (++pages);
    const bridgeRoot = 'http://127.0.0.1:' + bridge.port + '/';
    if (oldAddress) {
        control.write ('root ' + bridgeRoot + TOKEN + '/\nnavigate ' + bridgeRoot + TOKEN + '/?page=' + page + '\n');
    } else {
        control.write ('bridge ' + bridgeRoot + '\nroot kxq-studio://studio/' + TOKEN + '/\n' + (carry ? 'carry ' + carry + '\n' : '')
            + 'navigate kxq-studio://studio/' + TOKEN + '/?page=' + page + '&bridge=' + bridge.port + '\n');
    }
    const evaluate = (fn, arg) => bridge.evaluate (page, fn, arg);
    await until (() => evaluate (() => window.__mock.actions ('ready').length > 0).catch (() => false), 'the page\'s ready');
    await evaluate (([s, c]) => { window.__mock.emit ('studioState', s); window.__mock.emit ('studioCatalog', c); }, [makeState (), catalog]);
    await until (() => evaluate (() => document.querySelectorAll ('.plugin-card').length > 0), 'the plug-in cards');
    return {
        evaluate,
        origin: () => evaluate (() => location.origin),
        /** Whether the card of `entry` shows its star, and whether the setup shows. */
        seen: () => evaluate ((names) => ({
            starred: names.filter ((n) => [...document.querySelectorAll ('.plugin-card')].some ((c) => c.textContent.includes (n) && c.querySelector ('button.star.on'))),
            setup: !!document.querySelector ('.setup-card'),
        }), [first.name, second.name]),
        /** Clicks a card's star, as a user would. */
        star: (entry) => evaluate ((n) => {
            const card = [...document.querySelectorAll ('.plugin-card')].find ((c) => c.textContent.includes (n));
            card.querySelector ('button.star').click ();
            return true;
        }, entry.name),
        finishSetup: () => evaluate (() => {
            [...document.querySelectorAll ('.setup-card button')].find ((b) => b.textContent.trim () === 'Set up later').click ();
            return true;
        }),
        /** Ends the host once what the page stored has reached the disk. */
        async quit (expected) {
            if (expected) await until (async () => stored (user, expected), 'the storage on disk holding ' + expected);
            control.write ('quit\n');
            await ended (host);
            frame.stdin.end ();
            await ended (frame);
        },
    };
}

/** True when some file of WebKit's data folder holds the text (as UTF-8 or UTF-16). */
async function stored (user, text) {
    const wanted = [Buffer.from (text, 'utf8'), Buffer.from (text, 'utf16le')];
    const walk = async (dir) => {
        for (const e of await readdir (dir, { withFileTypes: true }).catch (() => [])) {
            const path = join (dir, e.name);
            if (e.isDirectory () ? await walk (path) : wanted.some ((w) => existsSync (path) && readFileSyncSafe (path).includes (w))) return true;
        }
        return false;
    };
    return walk (join (home, user, 'data'));
}

function readFileSyncSafe (path) { try { return readFileSync (path); } catch { return Buffer.alloc (0); } }

test ('a star and the setup\'s done stay when the bridge moves to another port, and each user keeps their own', async () => {
    const a = await startBridge ();
    try {
        let page = await start ('ann', a);
        assert.equal (await page.origin (), 'kxq-studio://studio');
        assert.deepEqual (await page.seen (), { starred: [], setup: true });
        await page.finishSetup ();
        await page.star (first);
        assert.deepEqual (await page.seen (), { starred: [first.name], setup: false });
        await page.quit (first.id);

        // The first port stays taken: the next start is served from another.
        const b = await startBridge ();
        try {
            assert.notEqual (b.port, a.port);
            page = await start ('ann', b);
            assert.deepEqual (await page.seen (), { starred: [first.name], setup: false });

            // Another user at the same time, on the first port: their own storage.
            const other = await start ('bob', a);
            assert.deepEqual (await other.seen (), { starred: [], setup: true });
            await other.finishSetup ();
            await other.star (second);
            await other.quit (second.id);
            await page.quit ();

            // Ports swapped: each still sees only their own.
            page = await start ('ann', a);
            assert.deepEqual (await page.seen (), { starred: [first.name], setup: false });
            await page.quit ();
            page = await start ('bob', b);
            assert.deepEqual (await page.seen (), { starred: [second.name], setup: false });
            await page.quit ();
        } finally {
            await b.close ();
        }
    } finally {
        await a.close ();
    }
});

test ('the storage kept under the bridge\'s address of old comes along once', async () => {
    const old = await startBridge ();
    const now = await startBridge ();
    try {
        // An earlier build: the page at the bridge's own address.
        let page = await start ('carol', old, { oldAddress: true });
        assert.equal (await page.origin (), 'http://127.0.0.1:' + old.port);
        await page.finishSetup ();
        await page.star (first);
        await page.quit (first.id);

        // This build, another port: carried over.
        page = await start ('carol', now, { carry: 'http://127.0.0.1:' + old.port + '/' });
        assert.equal (await page.origin (), 'kxq-studio://studio');
        assert.deepEqual (await page.seen (), { starred: [first.name], setup: false });
        await page.star (first);
        await page.star (second);
        await page.quit (second.id);

        // Once only: what the page changed since is not overwritten by the old storage.
        page = await start ('carol', old, { carry: 'http://127.0.0.1:' + old.port + '/' });
        assert.deepEqual (await page.seen (), { starred: [second.name], setup: false });
        await page.quit ();
    } finally {
        await old.close ();
        await now.close ();
    }
});
