// Loads a large catalog into the built page in headless Chromium and prints
// the time to the first rendered grid and the time per search keystroke
// (p50 and p95 of every keystroke of four queries typed three times), with
// the page's main-thread CPU time per keystroke, which the machine's load
// does not change.
//
//   node bench/web_page_bench.mjs [count] [rounds]     (default 5000, 3)
//
// The page is taken from build/web/site (or KXQ_WEB_SITE), served on the
// loopback address with the test bridge.

import { existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join (dirname (fileURLToPath (import.meta.url)), '..');
if (!process.env.KXQ_WEB_SITE && existsSync (join (root, 'build', 'web', 'site', 'index.html')))
    process.env.KXQ_WEB_SITE = join (root, 'build', 'web', 'site');
const { startServer, launch, makeCatalog, makeState } = await import ('../resources/web/e2e/support.mjs');

const count = Number (process.argv[2] ?? 5000);
const rounds = Math.max (1, Number (process.argv[3] ?? 3));
const server = await startServer ();
const browser = await launch ({ width: 1306, height: 806 });
try {
    const page = await browser.context.newPage ();
    await page.addInitScript (() => localStorage.setItem ('kxq.browser.setup', 'true'));
    await page.goto (server.url);
    await page.waitForFunction (() => window.__mock && window.__mock.actions ('ready').length > 0);
    await page.evaluate (([s, text]) => { window.__mock.emit ('studioState', s); window.__catalogText = text; },
        [makeState (), JSON.stringify (makeCatalog (count))]);

    // Catalog event (parsed as the bridge does) to the first painted grid.
    const firstGrid = await page.evaluate (() => new Promise ((done) => {
        const t0 = performance.now ();
        window.__mock.emit ('studioCatalog', JSON.parse (window.__catalogText));
        const check = () => {
            if (document.querySelector ('.plugin-card')) requestAnimationFrame (() => done (performance.now () - t0));
            else requestAnimationFrame (check);
        };
        check ();
    }));
    const cards = await page.evaluate (() => [document.querySelector ('.virtual-plugin-grid').dataset.totalCards, document.querySelectorAll ('.plugin-card').length]);

    const cdp = await page.context ().newCDPSession (page);
    await cdp.send ('Performance.enable');
    const cpuTime = async () => (await cdp.send ('Performance.getMetrics')).metrics.find ((m) => m.name === 'ThreadTime').value * 1000;
    const cpuBefore = await cpuTime ();

    // One keystroke: the input event, the page's render and the layout it causes.
    const keystrokes = await page.evaluate (async (queries) => {
        const field = document.querySelector ('.browser-search input');
        const setter = Object.getOwnPropertyDescriptor (HTMLInputElement.prototype, 'value').set;
        const times = [];
        for (const q of queries) {
            for (let i = 1; i <= q.length; ++i) {
                const t0 = performance.now ();
                setter.call (field, q.slice (0, i));
                field.dispatchEvent (new Event ('input', { bubbles: true }));
                for (let k = 0; k < 4; ++k) await Promise.resolve ();
                void document.body.offsetHeight;
                times.push (performance.now () - t0);
                if (globalThis.__KXQ_VERBOSE) console.log (q.slice (0, i), (performance.now () - t0).toFixed (1));
                await new Promise ((r) => setTimeout (r, 20));
            }
            setter.call (field, '');
            field.dispatchEvent (new Event ('input', { bubbles: true }));
            await new Promise ((r) => setTimeout (r, 50));
        }
        return times;
    }, Array (rounds).fill (['zam comp', 'what reverb do i have', 'show me something for mud', 'fabrik limiter 3']).flat ());
    // Everything the main thread did while typing: the keystrokes, the effects
    // and pictures they start, style, layout and paint.
    const cpuPerKey = (await cpuTime () - cpuBefore) / keystrokes.length;
    keystrokes.sort ((a, b) => a - b);
    const at = (p) => keystrokes[Math.min (keystrokes.length - 1, Math.floor (p * keystrokes.length))];
    console.log (`catalog entries: ${count} (shown in the first view: ${cards[0]}, cards in the DOM: ${cards[1]})`);
    console.log (`first rendered grid: ${firstGrid.toFixed (1)} ms (aim: under 500 ms)`);
    console.log (`search keystroke over ${keystrokes.length} keystrokes: p50 ${at (0.5).toFixed (2)} ms, p95 ${at (0.95).toFixed (2)} ms, max ${keystrokes.at (-1).toFixed (2)} ms (aim: p95 under 16 ms)`);
    console.log (`main-thread CPU per keystroke, everything it set off included: ${cpuPerKey.toFixed (2)} ms`);
} finally {
    await browser.close ();
    await server.close ();
}
