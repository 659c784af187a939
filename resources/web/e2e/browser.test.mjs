// The library browser's overlays, window modes, favourites and layout in
// headless Chromium: what is in front, what Mini finds, the wheel's order,
// every control within reach at the default and the smallest window sizes.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { startServer, launch, openPage, deliver, actions, makeCatalog, makeState, siteDir } from './support.mjs';

const shots = join (dirname (siteDir), 'screenshots');
let server, browser;
before (async () => { server = await startServer (); browser = await launch (); mkdirSync (shots, { recursive: true }); });
after (async () => { await browser?.close (); await server?.close (); });

const open = (opts) => openPage (browser.context, server.url, opts);
const card = (page, name) => page.locator ('.plugin-card', { hasText: name }).first ();

// The overlay layer (data-layer) of the element at the middle of a locator's box.
async function layerInFront (page, locator) {
    const box = await locator.boundingBox ();
    assert.ok (box, 'the element is laid out');
    return page.evaluate (([x, y]) => document.elementFromPoint (x, y)?.closest ('[data-layer]')?.dataset.layer ?? null,
        [box.x + box.width / 2, box.y + box.height / 2]);
}

// Every control under `scope` that is rendered: scrolled into view where its
// container scrolls, then hit at its middle. Returns the ones another element covers.
function unreachable (page, scope) {
    return page.evaluate ((sel) => {
        const out = [];
        for (const el of document.querySelectorAll (sel)) {
            if (el.getClientRects ().length === 0) continue;
            el.scrollIntoView ({ block: 'nearest', inline: 'nearest' });
            const r = el.getBoundingClientRect ();
            const x = r.left + r.width / 2, y = r.top + r.height / 2;
            const inside = x >= 0 && y >= 0 && x < window.innerWidth && y < window.innerHeight;
            const hit = inside ? document.elementFromPoint (x, y) : null;
            if (!hit || !(el === hit || el.contains (hit) || hit.contains (el) && hit.tagName === 'LABEL'))
                out.push ((el.getAttribute ('aria-label') || el.textContent || el.tagName).trim ().slice (0, 40) + ' @' + Math.round (x) + ',' + Math.round (y));
        }
        return out;
    }, scope.split (',').map ((s) => s.trim () + ' :is(button, input, select)').join (', '));
}

test ('dialogs opened from Settings come to the front; Escape closes the one in front', async () => {
    const state = makeState ({ failedScans: [{ id: '/usr/lib/vst3/Broken.vst3', name: 'Broken', format: 'VST3', reason: 'The scanner stopped.' }] });
    const page = await open ({ state, catalog: makeCatalog (120) });
    await page.locator ('.icon-button[title="Settings"]').click ();
    await page.locator ('.settings .section strong', { hasText: /^Library$/ }).click ();

    for (const [button, title] of [['View failed scans', 'Failed scans'], ['View list', 'Possible activation screens']]) {
        await page.getByRole ('button', { name: button }).click ();
        const dialog = page.locator ('.modal[aria-label="' + title + '"]');
        await dialog.waitFor ();
        assert.equal (await layerInFront (page, dialog), 'list', title + ' is in front of Settings');
        assert.equal (await layerInFront (page, dialog.locator ('li').first ()), 'list');
        if (title === 'Failed scans') {
            await page.screenshot ({ path: join (shots, 'settings-list.png') });
            await dialog.getByRole ('button', { name: 'Hide plugin' }).click ();
            assert.equal (await dialog.getByRole ('button', { name: 'Unhide plugin' }).count (), 1, 'its buttons take the clicks');
        }
        await page.keyboard.press ('Escape');
        await dialog.waitFor ({ state: 'detached' });
        assert.equal (await page.locator ('.settings').count (), 1, 'Escape closed only the list');
    }
    await page.keyboard.press ('Escape');
    await page.locator ('.settings').waitFor ({ state: 'detached' });

    // A menu's dialog, and a menu over Settings' neighbour: the latest is in front.
    await card (page, 'Damien Comp 1').click ({ button: 'right' });
    await page.getByRole ('menuitem', { name: 'Add to favorite category…' }).click ();
    const collections = page.locator ('.modal[aria-label="Add to favorite category"]');
    await collections.waitFor ();
    assert.equal (await layerInFront (page, collections), 'collections');
    await page.keyboard.press ('Escape');
    await page.close ();
});

test ('Mini finds any plug-in after filters were set in full mode, instruments too', async () => {
    const catalog = makeCatalog (200);
    const page = await open ({ catalog });
    // Full mode: Reverb, a maker and missing pictures only.
    await page.locator ('.category-rail .category', { hasText: 'Reverb' }).click ();
    await page.locator ('.side-item.maker', { hasText: 'Valhorn' }).click ();
    await deliver (page, 'studioTrayAction', 'Library');
    await page.getByRole ('switch', { name: 'Only show missing pictures' }).check ();
    await page.keyboard.press ('Escape');
    assert.ok ((await page.locator ('.plugin-card').count ()) < 10);

    await page.setViewportSize ({ width: 430, height: 390 });
    await deliver (page, 'studioState', makeState ({ windowMode: 'mini' }));
    await page.locator ('.mini').waitFor ();
    const rows = () => page.locator ('.mini-list li .mini-name').allTextContents ();
    assert.equal ((await rows ()).length, 12, 'an empty search lists the first 12');
    const field = page.locator ('.mini .browser-search input');
    await field.fill ('damien comp');
    const comps = await rows ();
    assert.ok (comps.length > 0 && comps.every ((n) => /^Damien Comp /.test (n)), comps.join (', '));
    await field.fill ('fabrik bass');
    const bass = await rows ();
    assert.ok (bass.length > 0 && bass.every ((n) => /^Fabrik Bass /.test (n)), 'an instrument: ' + bass.join (', '));
    await field.press ('Enter');
    const id = catalog.find ((e) => e.name === bass[0]).id;
    assert.deepEqual ((await actions (page, 'loadInDaw')).at (-1), { action: 'loadInDaw', id, keepOpen: false });
    await field.fill ('');
    await page.screenshot ({ path: join (shots, 'mini-default.png') });

    // The smallest Mini window keeps its field, menu and first rows in reach.
    await page.setViewportSize ({ width: 360, height: 230 });
    assert.deepEqual (await unreachable (page, '.mini-head'), []);
    assert.ok (await page.locator ('.mini-list li').first ().isVisible ());
    await page.close ();
});

test ('the wheel keeps its order when the catalog is pushed again', async () => {
    const catalog = makeCatalog (60);
    const page = await open ({ catalog });
    await page.setViewportSize ({ width: 650, height: 650 });
    await deliver (page, 'studioState', makeState ({ windowMode: 'wheel' }));
    await page.locator ('.wheel').waitFor ();
    const slots = () => page.locator ('.wheel-slot .slot-name').allTextContents ();
    const before = await slots ();
    assert.equal (before.length, 8);
    const sorted = catalog.map ((e) => e.name).filter ((n) => before.includes (n));
    assert.notDeepEqual (before, sorted.slice (0, 8), 'shuffled, not by name');

    // Longer and shorter catalogs, and the same one again.
    await deliver (page, 'studioCatalog', [...catalog, ...makeCatalog (90).slice (60)]);
    assert.deepEqual (await slots (), before);
    await deliver (page, 'studioCatalog', catalog);
    assert.deepEqual (await slots (), before);
    await page.waitForTimeout (300);
    await page.screenshot ({ path: join (shots, 'wheel-default.png') });

    // Settings opened from the hub come in front of the wheel; the smallest wheel window reaches every slot.
    await page.setViewportSize ({ width: 560, height: 560 });
    assert.deepEqual (await unreachable (page, '.wheel-mode'), []);
    await page.getByRole ('button', { name: '⚙ Settings' }).click ();
    assert.equal (await layerInFront (page, page.locator ('.settings')), 'settings');
    await page.close ();
});

for (const [width, height] of [[1306, 806], [850, 560]]) {
    test ('every control of the full window is within reach at ' + width + 'x' + height, async () => {
        const page = await open ({ catalog: makeCatalog (400), state: makeState ({ failedScans: [{ id: 'x', name: 'X', format: 'VST3', reason: 'r' }] }) });
        await page.setViewportSize ({ width, height });
        await page.locator ('.side-item', { hasText: 'All favorites' }).waitFor ();
        // Pins and a favourite category make the sidebar longer.
        await page.locator ('.side-row', { hasText: 'Reverb' }).locator ('.pin').click ();
        await page.locator ('.side-row', { hasText: 'Waves' }).locator ('.pin').click ();
        await page.waitForTimeout (200);
        if (width === 1306) await page.screenshot ({ path: join (shots, 'full-default.png') });
        else await page.screenshot ({ path: join (shots, 'full-minimum.png') });
        assert.deepEqual (await unreachable (page, '.browser-header, .toolbar, .rails, .sidebar, .browser-footer'), []);
        // Every category of both kinds shows without scrolling.
        for (const kind of ['Effects', 'Instruments']) {
            await page.locator ('.kind-switch button', { hasText: kind }).click ();
            const rail = await page.locator ('.category-rail').evaluate ((el) => ({ sw: el.scrollWidth, cw: el.clientWidth, n: el.children.length }));
            assert.ok (rail.sw <= rail.cw, kind + ' rail fits: ' + JSON.stringify (rail));
            assert.deepEqual (await unreachable (page, '.rails'), []);
        }
        const slider = await page.locator ('input[aria-label="Card size"]').first ().boundingBox ();
        assert.ok (slider.width >= 120, 'the card-size slider is ' + slider.width + ' px wide');
        const orb = await page.locator ('.fx-orb').boundingBox ();
        const side = await page.locator ('.sidebar').boundingBox ();
        assert.ok (orb.y + orb.height <= side.y + side.height, 'the avatar is whole');
        await page.close ();
    });
}

test ('favourites keep the positions they were dragged to, per scope', async () => {
    const catalog = makeCatalog (40);
    const page = await open ({ catalog });
    for (const name of ['Damien Comp 1', 'Fabrik Limiter 1', 'Valhorn EQ 1']) await card (page, name).locator ('.star').click ();
    await page.locator ('.pill.fav').click ();
    const names = () => page.locator ('.plugin-card .plugin-name').allTextContents ();
    assert.deepEqual (await names (), ['Damien Comp 1', 'Fabrik Limiter 1', 'Valhorn EQ 1']);
    await card (page, 'Valhorn EQ 1').dragTo (card (page, 'Damien Comp 1'));
    assert.deepEqual (await names (), ['Valhorn EQ 1', 'Damien Comp 1', 'Fabrik Limiter 1']);
    const stored = JSON.parse (await page.evaluate (() => localStorage.getItem ('kxq.browser.favoriteLayouts')));
    const id = (n) => catalog.find ((e) => e.name === n).id;
    assert.deepEqual (stored, { favorites: { [id ('Valhorn EQ 1')]: 0, [id ('Damien Comp 1')]: 1, [id ('Fabrik Limiter 1')]: 2 } });

    // A favourite category has its own arrangement.
    const collection = { id: 'cvocal', name: 'Vocal', ids: [id ('Damien Comp 1'), id ('Valhorn EQ 1')] };
    await page.evaluate ((c) => localStorage.setItem ('kxq.browser.favoriteCollections', JSON.stringify ([c])), collection);
    await page.reload ();
    await page.waitForFunction (() => window.__mock && window.__mock.actions ('ready').length > 0);
    await deliver (page, 'studioState', makeState ());
    await deliver (page, 'studioCatalog', catalog);
    await page.locator ('.pill.fav').click ();
    assert.deepEqual (await names (), ['Valhorn EQ 1', 'Damien Comp 1', 'Fabrik Limiter 1'], 'kept across a reload');
    await page.locator ('.side-item', { hasText: 'Vocal' }).click ();
    assert.deepEqual (await names (), ['Damien Comp 1', 'Valhorn EQ 1']);
    await card (page, 'Valhorn EQ 1').dragTo (card (page, 'Damien Comp 1'));
    assert.deepEqual (await names (), ['Valhorn EQ 1', 'Damien Comp 1']);
    await page.locator ('.side-item', { hasText: 'All favorites' }).click ();
    assert.deepEqual (await names (), ['Valhorn EQ 1', 'Damien Comp 1', 'Fabrik Limiter 1']);
    const layouts = JSON.parse (await page.evaluate (() => localStorage.getItem ('kxq.browser.favoriteLayouts')));
    assert.deepEqual (Object.keys (layouts).sort (), ['collection:cvocal', 'favorites']);
    await page.close ();
});

test ('a capture batch over before any state showed it busy does not stall the pass', async () => {
    const catalog = makeCatalog (6, { withFaces: false }).map ((e) => ({ ...e, format: 'VST3', instrument: false, manufacturer: 'Damien Zammit' }));
    const page = await open ({ catalog });
    await page.locator ('.capture-button').click ();
    const [first] = await actions (page, 'captureFaces');
    assert.equal (first.ids.length, 4);
    // Two pictures arrive, two fail; the state never showed facesBusy true.
    for (const id of first.ids.slice (0, 2)) await deliver (page, 'studioFace', { id, face: 'faces/' + id.length + '.png?v=2', width: 640, height: 400 });
    const failed = new Set (first.ids.slice (2));
    await deliver (page, 'studioCatalog', catalog.map ((e) => (failed.has (e.id) ? { ...e, captureError: 'The editor did not open in time.' } : e)));
    await page.waitForFunction (() => window.__mock.actions ('captureFaces').length === 2);
    assert.equal ((await actions (page, 'captureFaces'))[1].ids.length, 2);
    await page.close ();
});
