// Page-test support: serves the built page with a mocked bridge on the
// loopback address and drives Debian's Chromium through playwright-core.

import { createServer } from 'node:http';
import { readFile, mkdtemp, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { join, dirname, normalize, extname } from 'node:path';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname (fileURLToPath (import.meta.url));
export const siteDir = process.env.KXQ_WEB_SITE || join (here, '..', 'dist');
const publicDir = join (here, '..', 'public');

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json', '.svg': 'image/svg+xml', '.png': 'image/png', '.jpg': 'image/jpeg' };
const FACE_FILES = ['glue.png', 'air-eq.png', 'hall.png', 'echo.png', 'tune.png', 'kxq-rack.png'];

/** Starts the page server; faces/<n>.png serve sample pictures, previews/ too.
 *  `route (req, res)` may answer a request first (true when it did). */
export async function startServer ({ route } = {}) {
    if (!existsSync (join (siteDir, 'index.html'))) throw new Error ('The page is not built: ' + siteDir);
    const server = createServer (async (req, res) => {
        if (route && await route (req, res)) return;
        let path = decodeURIComponent (new URL (req.url, 'http://x').pathname).replace (/^\/+/, '') || 'index.html';
        let file;
        if (path === 'kxq-bridge.js') file = join (here, 'mock-bridge.js');
        else if (/^(faces|previews)\/[^/]+$/.test (path)) {
            const n = parseInt (path.replace (/\D/g, '') || '0', 10);
            file = join (publicDir, 'own', FACE_FILES[n % FACE_FILES.length]);
            path = 'x.png';
        } else file = join (siteDir, normalize (path));
        if (!file.startsWith (siteDir) && !file.startsWith (here) && !file.startsWith (publicDir)) { res.writeHead (404); res.end (); return; }
        try {
            const body = await readFile (file);
            res.writeHead (200, { 'content-type': TYPES[extname (path)] ?? 'application/octet-stream' });
            res.end (body);
        } catch {
            res.writeHead (404); res.end ();
        }
    });
    await new Promise ((ok) => server.listen (0, '127.0.0.1', ok));
    return { url: 'http://127.0.0.1:' + server.address ().port + '/', close: () => new Promise ((ok) => { server.close (ok); server.closeAllConnections (); }) };
}

/** Launches headless Chromium with a new empty profile. */
export async function launch (viewport = { width: 1306, height: 806 }) {
    const profile = await mkdtemp (join (tmpdir (), 'kxq-page-'));
    const context = await chromium.launchPersistentContext (profile, {
        executablePath: process.env.KXQ_CHROMIUM || '/usr/bin/chromium',
        headless: true,
        viewport,
        // The browser keeps its files in the throw-away profile, never in the real home.
        env: { ...process.env, HOME: profile, XDG_CONFIG_HOME: join (profile, 'config'), XDG_CACHE_HOME: join (profile, 'cache') },
        args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
            '--disable-sync', '--no-first-run', '--disable-dev-shm-usage'],
    });
    // Nothing outside the loopback page server may be reached.
    await context.route (/^(?!http:\/\/127\.0\.0\.1[:/]).*/, (route) => route.abort ());
    return { context, close: async () => { await context.close (); await rm (profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 }); } };
}

const MAKERS = ['Damien Zammit', 'Fabrik Audio', 'Valhorn', 'Waves', 'Northgate DSP', 'Softlume', 'Quillmere', 'Orbit Labs'];
const EFFECT_NAMES = ['Comp', 'Limiter', 'EQ', 'Verb', 'Hall Reverb', 'Plate', 'Delay', 'Echo', 'Chorus', 'Phaser', 'Saturator', 'Filter', 'Gate', 'De-esser', 'Meter', 'Tune'];
const INSTRUMENT_NAMES = ['Synth', 'Bass', 'Drums', 'Piano', 'Sampler', 'Strings', 'Guitar', 'Choir'];
const ROLES = { Comp: 'comp', Limiter: 'comp', EQ: 'eq', Verb: 'reverb', 'Hall Reverb': 'reverb', Plate: 'reverb', Delay: 'delay', Echo: 'delay', Chorus: 'mod', Phaser: 'mod', Saturator: 'custom', Filter: 'custom', Gate: 'noise', 'De-esser': 'deess', Meter: 'bus', Tune: 'tune' };

/** A catalog of n entries as the native side sends it; every third has a picture. */
export function makeCatalog (n, { withFaces = true } = {}) {
    const list = [];
    for (let i = 0; i < n; ++i) {
        const instrument = i % 5 === 4;
        const maker = MAKERS[i % MAKERS.length];
        const base = instrument ? INSTRUMENT_NAMES[i % INSTRUMENT_NAMES.length] : EFFECT_NAMES[i % EFFECT_NAMES.length];
        const name = (maker.split (' ')[0]) + ' ' + base + ' ' + (Math.floor (i / 8) + 1) + (maker === 'Waves' && !instrument ? ' Stereo' : '');
        const e = {
            id: 'VST3-' + name.replace (/\s+/g, '-') + '-' + i.toString (16), name, manufacturer: maker, format: i % 11 === 10 ? 'AudioUnit' : 'VST3',
            role: instrument ? 'custom' : ROLES[base], instrument, category: instrument ? 'Instrument|Synth' : 'Fx', version: '1.' + (i % 12),
            possibleActivation: i % 97 === 3, captureError: i % 53 === 7 ? 'The editor did not open in time.' : '', scanFile: '/usr/lib/vst3/' + name.replace (/\s+/g, '') + '.vst3',
            installedAt: 1700000000000 + i * 1000,
        };
        if (withFaces && i % 3 === 0) Object.assign (e, { face: 'faces/' + i + '.png?v=1', faceWidth: 640, faceHeight: 400, facePreview: 'previews/' + i + '.jpg?ready=1', faceThumbnail: 'previews/' + i + '-tiny.jpg?ready=1', facePreviewReady: true });
        list.push (e);
    }
    return list;
}

/** A page state as the native side sends it. */
export function makeState (over = {}) {
    return {
        pluginVersion: '1.0.0', scanning: false, removingDeleted: false, scanProgress: '', scanPercent: 0, facesBusy: false, status: '',
        daw: { host: 'FL Studio', target: 'Insert 3 · Mixer', connected: true, accessibility: 1, busy: false, canLoad: true, error: '', liveSetup: { busy: false, connected: false, phase: 'idle', detail: '' } },
        rackPromo: { lastImpressionAt: Date.now (), dueAt: null }, windowMode: 'full', recentPluginIds: [], failedScans: [],
        hideAfterPluginSelected: true, locations: {}, ...over,
    };
}

/** Opens the page, marks the setup done (unless asked not to) and delivers state and catalog. */
export async function openPage (context, url, { catalog = makeCatalog (60), state = makeState (), setupDone = true } = {}) {
    const page = await context.newPage ();
    if (setupDone) await page.addInitScript (() => { if (!localStorage.getItem ('kxq.browser.setup')) localStorage.setItem ('kxq.browser.setup', 'true'); });
    await page.goto (url);
    await page.waitForFunction (() => window.__mock && window.__mock.actions ('ready').length > 0);
    await deliver (page, 'studioState', state);
    if (catalog) await deliver (page, 'studioCatalog', catalog);
    return page;
}

export function deliver (page, name, payload) {
    return page.evaluate (([n, p]) => window.__mock.emit (n, p), [name, payload]);
}

export function actions (page, name) {
    return page.evaluate ((n) => window.__mock.actions (n), name);
}
