// The page in the two engines it must work in: Debian's headless Chromium
// (through playwright-core) and WebKitGTK as users get it, inside our own
// KXQStudioWebView host, embedded in a top-level X window (PageFrame) on a
// private Xvfb display with openbox and a user's window (xlogo) beside it.
// There the keys and clicks are real X input (XTest, through xdotool), so
// the page sees the events GTK and WebKit make of them.
//
// Both give the same small page interface: evaluate, waitFor, key down, up
// and press (by the web's key names), click (a selector's centre),
// screenshot, deliver (a native event) and actions (what the page sent).

import { spawn, execFile } from 'node:child_process';
import { readFile, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';
import { startServer, launch, makeCatalog, makeState } from '../e2e/support.mjs';

const here = dirname (fileURLToPath (import.meta.url));
// How long a condition may take to come true: generous, for a loaded machine.
const WAIT_MS = 60000;

/** Polls `check` until it returns a truthy value; fails with `what` at the time limit. */
export async function until (check, what, ms = WAIT_MS) {
    const end = Date.now () + ms;
    for (;;) {
        const value = await check ();
        if (value) return value;
        if (Date.now () > end) throw new Error ('Timed out waiting for ' + what);
        await new Promise ((ok) => setTimeout (ok, 25));
    }
}

const call = (fn, arg) => '(' + fn.toString () + ')(' + (arg === undefined ? '' : JSON.stringify (arg)) + ')';

/** The page interface every engine gives, over its `evaluate`, keys, click and shot. */
function pageOf (impl) {
    const centre = (selector, text) => until (() => impl.evaluate (([s, t]) => {
        const el = [...document.querySelectorAll (s)].find ((e) => t == null || e.textContent.trim () === t);
        if (!el) return null;
        const r = el.getBoundingClientRect ();
        return r.width > 0 ? { x: Math.round (r.left + r.width / 2), y: Math.round (r.top + r.height / 2) } : null;
    }, [selector, text ?? null]), 'a shown ' + selector + (text ? ' "' + text + '"' : ''));
    const page = {
        engine: impl.engine,
        evaluate: impl.evaluate,
        waitFor: (fn, arg, what) => until (() => impl.evaluate (fn, arg), what ?? fn.toString ()),
        deliver: (name, payload) => impl.evaluate (([n, p]) => window.__mock.emit (n, p), [name, payload]),
        actions: (name) => impl.evaluate ((n) => window.__mock.actions (n).filter ((a) => a.action !== 'preparePictures'), name ?? null),
        clearActions: () => impl.evaluate (() => { window.__sent.length = 0; }),
        text: (selector) => impl.evaluate ((s) => document.querySelector (s)?.textContent ?? null, selector),
        /** What has the focus: its tag, classes, label and text, and whether it sits in a dialog. */
        focused: () => impl.evaluate (() => {
            const el = document.activeElement;
            if (!el || el === document.body) return { tag: 'body' };
            return { tag: el.tagName.toLowerCase (), cls: el.className, label: el.getAttribute ('aria-label') ?? '', text: el.textContent.trim ().slice (0, 40),
                inDialog: !!el.closest ('[aria-modal="true"]') };
        }),
        down: impl.down, up: impl.up,
        /** Raw X key steps ([['keydown', 'ISO_Level3_Shift'], ...]), where the engine has X; nothing elsewhere. */
        xkeys: async (...steps) => { await impl.xkeys?.(...steps); },
        press: async (key) => { await impl.down (key); await impl.up (key); },
        /** Presses keys with modifiers held: chord(['Control', 'Alt'], 'k'). */
        chord: async (mods, key) => {
            for (const m of mods) await impl.down (m);
            await impl.down (key); await impl.up (key);
            for (const m of [...mods].reverse ()) await impl.up (m);
        },
        /** Clicks the centre of the first element matching `selector` (and,
         *  when given, whose text is `text`), with the pointer. */
        click: async (selector, text) => {
            const at = await centre (selector, text);
            await impl.click (at.x, at.y);
        },
        /** Moves the pointer over the centre of an element, until it is hovered. */
        hover: async (selector, text) => {
            const at = await centre (selector, text);
            await impl.move (at.x, at.y);
            await until (() => impl.evaluate (([x, y]) => !!document.elementFromPoint (x, y)?.matches (':hover'), [at.x, at.y]), 'the hover of ' + selector);
        },
        /** The mean lightness (0 black to 1 white) of the window's pixels in
         *  a rectangle of the page, as the screen shows them; null where the
         *  engine gives no picture of the screen. */
        lightness: (rect, opts) => impl.lightness?.(rect, opts) ?? null,
        /** Presses a key that goes to a window of the toolkit's own (an open
         *  list), not to the page; nothing where the engine has none. */
        keyElsewhere: async (key) => { await impl.keyElsewhere?.(key); },
        /** Hides the window and shows it again, as the tray or the shortcut do. */
        hideAndShow: async () => { await impl.hideAndShow?.(); },
        screenshot: impl.screenshot,
        close: impl.close,
        resize: impl.resize,
    };
    return page;
}

//==============================================================================
// Chromium.

async function chromiumEngine (size) {
    const server = await startServer ();
    const browser = await launch (size);
    let opened = 0;
    return {
        name: 'Chromium',
        async open ({ catalog = makeCatalog (60), state = makeState (), setupDone = true } = {}) {
            const p = await browser.context.newPage ();
            if (setupDone) await p.addInitScript (() => { if (!localStorage.getItem ('kxq.browser.setup')) localStorage.setItem ('kxq.browser.setup', 'true'); });
            else await p.addInitScript (() => localStorage.removeItem ('kxq.browser.setup'));
            await p.goto (server.url + '?page=' + ++opened);
            const page = pageOf ({
                engine: 'Chromium',
                evaluate: (fn, arg) => p.evaluate (call (fn, arg)),
                down: (k) => p.keyboard.down (k),
                up: (k) => p.keyboard.up (k),
                click: (x, y) => p.mouse.click (x, y),
                move: (x, y) => p.mouse.move (x, y),
                screenshot: (path) => p.screenshot ({ path }),
                resize: (width, height) => p.setViewportSize ({ width, height }),
                close: () => p.close (),
            });
            await opening (page, catalog, state);
            return page;
        },
        async close () { await browser.close (); await server.close (); },
    };
}

async function opening (page, catalog, state) {
    await page.waitFor (() => window.__mock && window.__mock.actions ('ready').length > 0, undefined, 'the page\'s ready');
    await page.deliver ('studioState', state);
    if (catalog) await page.deliver ('studioCatalog', catalog);
}

//==============================================================================
// WebKitGTK in our host, with real X input.

const X_KEYS = {
    Backspace: 'BackSpace', Control: 'Control_L', ControlRight: 'Control_R', Alt: 'Alt_L', Shift: 'Shift_L', Meta: 'Super_L', Tab: 'Tab', Enter: 'Return',
    Escape: 'Escape', Space: 'space', ArrowDown: 'Down', ArrowUp: 'Up', ArrowLeft: 'Left', ArrowRight: 'Right',
    // The third level's key: right of Space on a German or French keyboard.
    AltGraph: 'ISO_Level3_Shift',
};

export function run (program, args, env) {
    return new Promise ((ok, fail) => execFile (program, args, { env, encoding: 'buffer', maxBuffer: 64 << 20 }, (error, stdout, stderr) => {
        if (error) fail (new Error (program + ' ' + args.join (' ') + ': ' + error.message + ' ' + stderr));
        else ok (stdout);
    }));
}

const sleep = (ms) => new Promise ((ok) => setTimeout (ok, ms));

/** Whether a process group still has a running process in it. Ended ones
 *  not yet reaped (zombies, which stay where nothing reaps orphans) write
 *  nothing and do not count. */
export function groupAlive (pgid) {
    for (const name of readdirSync ('/proc')) {
        if (!/^\d+$/.test (name)) continue;
        let stat;
        try { stat = readFileSync ('/proc/' + name + '/stat', 'latin1'); } catch { continue; }
        // pid (comm) state ppid pgrp ...: comm may hold spaces and parentheses.
        const fields = stat.slice (stat.lastIndexOf (')') + 2).split (' ');
        if (Number (fields[2]) === pgid && fields[0] !== 'Z' && fields[0] !== 'X') return true;
    }
    return false;
}

/** Ends a child (with its process group, for `group`): SIGTERM, then after
 *  a while SIGKILL, and waits until it is gone, for at most about 30 s. Its
 *  pipes are closed, so nothing of it keeps the test's process alive. */
export async function endProcess (child, group) {
    const gone = () => (child.exitCode !== null || child.signalCode !== null) && !(group && groupAlive (child.pid));
    const signal = (name) => {
        try { if (group) process.kill (-child.pid, name); else child.kill (name); } catch { /* already gone */ }
    };
    const waitGone = async (ms) => {
        for (const end = Date.now () + ms; !gone (); await sleep (50)) if (Date.now () > end) return false;
        return true;
    };
    if (!gone ()) {
        signal ('SIGTERM');
        if (!await waitGone (20000)) {
            signal ('SIGKILL');
            if (!await waitGone (10000)) console.warn ('clean-up: process ' + child.pid + ' did not end');
        }
    }
    for (const stream of child.stdio ?? []) stream?.destroy ();
}

/** Removes a home folder whose writers have ended, trying again a while
 *  should anything still be closing its files; a failure is told, not thrown. */
export async function removeHome (home) {
    try {
        await rm (home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    } catch (e) {
        console.warn ('clean-up: could not remove ' + home + ': ' + e.message);
    }
}

/** Reads a line matching `pattern` from a stream. */
export function lineFrom (stream, pattern, what) {
    return new Promise ((ok, fail) => {
        let text = '';
        const timer = setTimeout (() => fail (new Error ('No ' + what + ' within the time limit: ' + text)), WAIT_MS);
        stream.on ('data', (d) => {
            text += d;
            const m = pattern.exec (text);
            if (m) { clearTimeout (timer); ok (m[1]); }
        });
    });
}

/** The pixels of an X window dump (xwd, ZPixmap, 24 or 32 bits a pixel): size and a reader of (x, y) as [r, g, b]. */
function xwdPixels (xwd) {
    const u = (i) => xwd.readUInt32BE (i * 4);
    const [headerSize, width, height, byteOrder, bitsPerPixel, bytesPerLine, ncolors] = [u (0), u (4), u (5), u (7), u (11), u (12), u (19)];
    const data = headerSize + ncolors * 12;
    const bpp = bitsPerPixel / 8;
    const at = (x, y) => {
        const i = data + y * bytesPerLine + x * bpp;
        const v = byteOrder === 0 ? xwd.readUIntLE (i, bpp) : xwd.readUIntBE (i, bpp);
        return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
    };
    return { width, height, at };
}

/** The mean lightness (0..1) of a rectangle of an X window dump. */
function xwdLightness (xwd, { x, y, width, height }) {
    const px = xwdPixels (xwd);
    let sum = 0, n = 0;
    for (let j = Math.max (0, Math.floor (y)); j < Math.min (px.height, Math.ceil (y + height)); ++j)
        for (let i = Math.max (0, Math.floor (x)); i < Math.min (px.width, Math.ceil (x + width)); ++i) {
            const [r, g, b] = px.at (i, j);
            sum += (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
            ++n;
        }
    return n > 0 ? sum / n : null;
}

/** A PNG of an X window dump (xwd, ZPixmap, 24 or 32 bits a pixel). */
export function xwdToPng (xwd) {
    const u = (i) => xwd.readUInt32BE (i * 4);
    const [headerSize, width, height, byteOrder, bitsPerPixel, bytesPerLine, ncolors] = [u (0), u (4), u (5), u (7), u (11), u (12), u (19)];
    const data = headerSize + ncolors * 12;
    const bpp = bitsPerPixel / 8;
    const raw = Buffer.alloc ((width * 3 + 1) * height);
    for (let y = 0; y < height; ++y) {
        raw[y * (width * 3 + 1)] = 0;
        for (let x = 0; x < width; ++x) {
            const at = data + y * bytesPerLine + x * bpp;
            const v = byteOrder === 0 ? xwd.readUIntLE (at, bpp) : xwd.readUIntBE (at, bpp);
            const o = y * (width * 3 + 1) + 1 + x * 3;
            raw[o] = (v >> 16) & 255; raw[o + 1] = (v >> 8) & 255; raw[o + 2] = v & 255;
        }
    }
    const crcTable = Array.from ({ length: 256 }, (_, n) => { let c = n; for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1; return c >>> 0; });
    const crc = (buf) => { let c = 0xffffffff; for (const b of buf) c = crcTable[(c ^ b) & 255] ^ (c >>> 8); return (c ^ 0xffffffff) >>> 0; };
    const chunk = (type, body) => {
        const head = Buffer.alloc (8); head.writeUInt32BE (body.length, 0); head.write (type, 4, 'latin1');
        const tail = Buffer.alloc (4); tail.writeUInt32BE (crc (Buffer.concat ([head.subarray (4), body])), 0);
        return Buffer.concat ([head, body, tail]);
    };
    const ihdr = Buffer.alloc (13);
    ihdr.writeUInt32BE (width, 0); ihdr.writeUInt32BE (height, 4); ihdr[8] = 8; ihdr[9] = 2;
    return Buffer.concat ([Buffer.from ([137, 80, 78, 71, 13, 10, 26, 10]), chunk ('IHDR', ihdr), chunk ('IDAT', deflateSync (raw)), chunk ('IEND', Buffer.alloc (0))]);
}

/** Whether WebKitGTK can run here: the host, the frame and the X tools. */
export function webkitMissing () {
    const host = process.env.KXQ_WEBVIEW_HOST, frame = process.env.KXQ_PAGE_FRAME;
    if (!host || !existsSync (host)) return 'KXQ_WEBVIEW_HOST does not name the built KXQStudioWebView';
    if (!frame || !existsSync (frame)) return 'KXQ_PAGE_FRAME does not name the built PageFrame';
    for (const tool of ['/usr/bin/Xvfb', '/usr/bin/xdotool', '/usr/bin/xwd']) if (!existsSync (tool)) return 'needs ' + tool;
    return null;
}

async function webkitEngine (size, layout, options) {
    const missing = webkitMissing ();
    if (missing) throw new Error (missing);
    const started = [];
    const home = await mkdtemp (join (tmpdir (), 'kxq-webkit-'));
    // Pipes to programs that are ended report resets: nothing to act on.
    const quiet = (stream) => { stream?.on ('error', () => {}); return stream; };
    // Ends everything started, newest first, and waits until each is gone:
    // the host with WebKit's processes (its process group), which write the
    // page's storage in the home until they end. Then the home goes. Every
    // wait has a limit, and a clean-up that still fails is told, never
    // thrown: it must not fail the cases that passed, nor hang the run.
    const stop = async () => {
        for (const child of started.reverse ()) {
            try { await child.end (); } catch (e) { console.warn ('clean-up: ' + e.message); }
        }
        started.length = 0;
        await removeHome (home);
    };
    const process_ = (child, { group = false } = {}) => ({ end: () => endProcess (child, group) });
    try {
        // The driver: one event stream per page, results by POST.
        let stream = null, streamPage = null, nextOrder = 1;
        const waiting = new Map ();
        const bridge = (await readFile (join (here, '..', 'e2e', 'mock-bridge.js'), 'utf8')) + '\n' + (await readFile (join (here, 'driver-client.js'), 'utf8'));
        const server = await startServer ({
            route: async (req, res) => {
                const url = new URL (req.url, 'http://x');
                if (url.pathname === '/kxq-bridge.js') {
                    res.writeHead (200, { 'content-type': 'text/javascript', 'cache-control': 'no-store' });
                    res.end (bridge);
                    return true;
                }
                if (url.pathname === '/__driver/events') {
                    res.writeHead (200, { 'content-type': 'text/event-stream', 'cache-control': 'no-store' });
                    res.write (': open\n\n');
                    stream = res; streamPage = url.searchParams.get ('page');
                    req.on ('close', () => { if (stream === res) stream = null; });
                    return true;
                }
                if (url.pathname === '/__driver/result') {
                    let body = '';
                    for await (const d of req) body += d;
                    res.end ();
                    const r = JSON.parse (body);
                    const w = waiting.get (r.id);
                    waiting.delete (r.id);
                    if (w) { if ('error' in r) w.fail (new Error (r.error)); else w.ok (r.value); }
                    return true;
                }
                return false;
            },
        });
        started.push ({ end: () => { stream?.destroy (); return server.close (); } });

        const evaluate = (fn, arg) => new Promise ((ok, fail) => {
            if (!stream) { fail (new Error ('The page is not connected')); return; }
            const id = nextOrder++;
            const timer = setTimeout (() => { waiting.delete (id); fail (new Error ('No answer from the page to ' + fn.toString ().slice (0, 80))); }, WAIT_MS);
            waiting.set (id, { ok: (v) => { clearTimeout (timer); ok (v); }, fail: (e) => { clearTimeout (timer); fail (e); } });
            stream.write ('data: ' + JSON.stringify ({ id, code: call (fn, arg) }) + '\n\n');
        });

        // The display: Xvfb picks a free number itself; keys never repeat on
        // their own. It is never reset: a reset (when its last client goes,
        // as setxkbmap does before the desktop is up) puts back its default
        // keyboard layout.
        const xvfb = spawn ('/usr/bin/Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-ardelay', '600000', '-noreset'],
            { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
        started.push (process_ (xvfb));
        quiet (xvfb.stdio[3]);
        const display = ':' + (await lineFrom (xvfb.stdio[3], /^(\d+)\n/, 'display number from Xvfb'));
        const env = { ...process.env, DISPLAY: display, HOME: home, XDG_CONFIG_HOME: join (home, 'config'), XDG_CACHE_HOME: join (home, 'cache'),
            XDG_DATA_HOME: join (home, 'data'), XDG_RUNTIME_DIR: home, GDK_BACKEND: 'x11' };
        delete env.WAYLAND_DISPLAY;
        // WebKit's GL compositing draws nothing that an X server without a
        // GPU keeps in the window, so a picture of the screen would show an
        // empty page. Without it WebKit paints into the window itself; the
        // keyboard, focus and layout are the same either way.
        env.WEBKIT_DISABLE_COMPOSITING_MODE = '1';
        const xdo = (...args) => run ('/usr/bin/xdotool', args, env);
        if (layout) await run ('/usr/bin/setxkbmap', ['-layout', layout, ...(options ? ['-option', options] : [])], env);

        // A desktop: a window manager and a user's window.
        if (existsSync ('/usr/bin/openbox')) {
            started.push (process_ (spawn ('/usr/bin/openbox', ['--sm-disable'], { env, stdio: 'ignore' })));
            // The frame is mapped once the window manager has taken over the
            // screen: openbox names itself on the root before that, and a
            // window mapped in between is never managed nor shown. Its client
            // list is written once the take-over is done.
            await until (async () => {
                try { return String (await run ('/usr/bin/xprop', ['-root', '_NET_CLIENT_LIST'], env)).includes ('window id'); }
                catch { return false; }
            }, 'the window manager');
        }
        // The layout is in force for the page, with the desktop up.
        if (layout) {
            const query = String (await run ('/usr/bin/setxkbmap', ['-query'], env));
            if (!new RegExp ('^layout:\\s+' + layout + '$', 'm').test (query)) throw new Error ('The layout ' + layout + ' is not in force: ' + query);
        }
        if (existsSync ('/usr/bin/xlogo')) started.push (process_ (spawn ('/usr/bin/xlogo', ['-geometry', '200x200+1380+40'], { env, stdio: 'ignore' })));

        const frame = spawn (process.env.KXQ_PAGE_FRAME, [String (size.width), String (size.height)], { env, stdio: ['pipe', 'pipe', 'inherit'] });
        started.push (process_ (frame));
        quiet (frame.stdin); quiet (frame.stdout);
        const frameId = await lineFrom (frame.stdout, /frame (\d+)\n/, 'frame window');

        const hostLog = [];
        const host = spawn (process.env.KXQ_WEBVIEW_HOST, ['--control-fd', '3', '--parent', frameId, '--data-dir', join (home, 'data', 'view'), '--cache-dir', join (home, 'cache', 'view')],
            { env, stdio: ['ignore', 'ignore', 'pipe', 'pipe'], detached: true });
        // In a process group of its own, with WebKit's processes.
        started.push (process_ (host, { group: true }));
        host.stderr.on ('data', (d) => { hostLog.push (String (d)); if (hostLog.length > 50) hostLog.shift (); });
        const control = quiet (host.stdio[3]);
        const plug = await lineFrom (control, /plug (\d+)\n/, 'plug from the host');
        frame.stdin.write ('plug ' + plug + '\n');
        control.write ('root ' + server.url + '\nbackground 17 18 20 255\n');

        let opened = 0;
        const seen = (type) => evaluate ((t) => window.__seen[t], type);
        const keyEvent = async (type, key) => {
            const before = await seen (type);
            // XTest, to the window with the X focus, as a keyboard would.
            await xdo (type, X_KEYS[key] ?? key);
            await until (async () => (await seen (type)) > before, type + ' of ' + key + ' in the page');
        };
        return {
            name: layout ? 'WebKitGTK ' + layout + (options ? ' ' + options : '') : 'WebKitGTK',
            env, display,
            async open ({ catalog = makeCatalog (60), state = makeState (), setupDone = true } = {}) {
                const n = String (++opened);
                control.write ('navigate ' + server.url + '?page=' + n + (setupDone ? '&setup=done' : '&setup=fresh') + '\nfocus\n');
                await until (() => stream && streamPage === n, 'page ' + n + ' to connect');
                frame.stdin.write ('focus\n');
                const page = pageOf ({
                    engine: layout ? 'WebKitGTK-' + layout : 'WebKitGTK',
                    /** Presses keys by X key names, as xdotool's keydown and keyup take them. */
                    xkeys: async (...steps) => { for (const [type, key] of steps) await xdo (type, key); },
                    evaluate,
                    down: (k) => keyEvent ('keydown', k),
                    up: (k) => keyEvent ('keyup', k),
                    click: async (x, y) => {
                        const before = await seen ('pointerup');
                        await xdo ('mousemove', '--window', plug, String (x), String (y), 'click', '1');
                        await until (async () => (await seen ('pointerup')) > before, 'the click in the page');
                    },
                    move: async (x, y) => { await xdo ('mousemove', '--window', plug, String (x), String (y)); },
                    keyElsewhere: async (key) => { await xdo ('key', X_KEYS[key] ?? key); },
                    lightness: async ({ x, y, width, height }, { screen = false } = {}) => {
                        if (!screen) {
                            await evaluate (() => new Promise ((ok) => requestAnimationFrame (() => requestAnimationFrame (() => setTimeout (() => ok (true), 50)))));
                            return xwdLightness (await run ('/usr/bin/xwd', ['-silent', '-id', frameId], env), { x, y, width, height });
                        }
                        // The whole screen, where the toolkit's own windows (an open list) show too.
                        const info = String (await run ('/usr/bin/xwininfo', ['-id', plug], env));
                        const [left, top] = ['X', 'Y'].map ((c) => Number (new RegExp ('Absolute upper-left ' + c + ':\\s+(-?\\d+)').exec (info)[1]));
                        return xwdLightness (await run ('/usr/bin/xwd', ['-silent', '-root'], env), { x: x + left, y: y + top, width, height });
                    },
                    hideAndShow: async () => {
                        const mapState = async () => /Map State: (\w+)/.exec (String (await run ('/usr/bin/xwininfo', ['-id', frameId], env)))?.[1];
                        frame.stdin.write ('hide\n');
                        await until (async () => (await mapState ()) === 'IsUnMapped', 'the window to be hidden');
                        frame.stdin.write ('show\n');
                        await until (async () => (await mapState ()) === 'IsViewable', 'the window to be shown');
                        await until (async () => { frame.stdin.write ('focus\n'); return evaluate (() => document.hasFocus ()); }, 'the page to have the keyboard again');
                    },
                    screenshot: async (path) => {
                        // Two frames on, what the page shows has been painted into the window.
                        await evaluate (() => new Promise ((ok) => requestAnimationFrame (() => requestAnimationFrame (() => setTimeout (() => ok (true), 50)))));
                        await writeFile (path, xwdToPng (await run ('/usr/bin/xwd', ['-silent', '-id', frameId], env)));
                    },
                    resize: async (width, height) => {
                        frame.stdin.write ('size ' + width + ' ' + height + '\n');
                        await until (() => evaluate (([w, h]) => window.innerWidth === w && window.innerHeight === h, [width, height]), 'the page at ' + width + '×' + height);
                    },
                    close: async () => {},
                });
                await opening (page, catalog, state);
                // The page has the keyboard once a key reaches it.
                await until (() => evaluate (() => document.hasFocus ()), 'the page to have the keyboard');
                return page;
            },
            hostLog: () => hostLog.join (''),
            close: stop,
        };
    } catch (e) {
        await stop ();
        throw e;
    }
}

/** Starts an engine by name ('Chromium', 'WebKitGTK', or 'WebKitGTK' and an
 *  X keyboard layout, as 'WebKitGTK de', and its options, as 'WebKitGTK
 *  us,ru grp:switch') with a window of `size`. */
export function startEngine (name, size = { width: 1306, height: 806 }) {
    const [engine, layout, options] = name.split (' ');
    return engine === 'WebKitGTK' ? webkitEngine (size, layout, options) : chromiumEngine (size);
}

export const ENGINES = ['Chromium', 'WebKitGTK'];
/** The engines with another keyboard layout than the X server's default (us). */
export const LAYOUTS = ['WebKitGTK de'];
