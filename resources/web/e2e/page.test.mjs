// The built page in headless Chromium, talking to a mocked bridge.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { startServer, launch, openPage, deliver, actions, makeCatalog, makeState, siteDir } from './support.mjs';

let server, browser;
before (async () => { server = await startServer (); browser = await launch (); });
after (async () => { await browser?.close (); await server?.close (); });

const open = (opts) => openPage (browser.context, server.url, opts);
const card = (page, name) => page.locator ('.plugin-card', { hasText: name }).first ();
const footer = (page) => page.locator ('.footer-text');

test ('a card click loads the plug-in; Shift keeps the window open', async () => {
    const catalog = makeCatalog (30);
    const page = await open ({ catalog });
    await card (page, 'Damien Comp 1').click ();
    await card (page, 'Damien Comp 1').click ({ modifiers: ['Shift'] });
    const id = catalog.find ((e) => e.name === 'Damien Comp 1').id;
    assert.deepEqual (await actions (page, 'loadInDaw'), [
        { action: 'loadInDaw', id, keepOpen: false },
        { action: 'loadInDaw', id, keepOpen: true },
    ]);
    await deliver (page, 'studioNotice', 'Loading Damien Comp 1 on Insert 3.');
    assert.equal (await footer (page).textContent (), 'Loading Damien Comp 1 on Insert 3.');
    await deliver (page, 'studioState', makeState ({ daw: { ...makeState ().daw, error: 'The insert is full.' } }));
    assert.equal (await footer (page).textContent (), 'The insert is full.', 'a DAW error clears a Loading notice');
    await page.close ();
});

test ('on Logic the format turns to AU and a VST3 card sends nothing', async () => {
    const logic = makeState ({ daw: { host: 'Logic Pro', target: 'Audio 1 · Inspector', connected: true, accessibility: 1, busy: false } });
    const page = await open ();
    await deliver (page, 'studioState', logic);
    await page.locator ('.pill.on', { hasText: 'AU' }).waitFor ();
    const au = await page.locator ('.plugin-card').count ();
    assert.ok (au > 0, 'Audio Unit cards are shown');
    await page.locator ('.pill', { hasText: 'VST3' }).click ();
    await card (page, 'Damien Comp 1').click ();
    assert.equal (await footer (page).textContent (), 'Logic Pro needs the Audio Unit version. Choose AU in Format.');
    assert.deepEqual (await actions (page, 'loadInDaw'), []);
    await page.close ();
});

test ('tray actions open their section or start the screenshots', async () => {
    const page = await open ({ catalog: makeCatalog (30, { withFaces: false }) });
    await deliver (page, 'studioTrayAction', 'Library');
    await page.locator ('.settings-body[data-section="Library"]').waitFor ();
    assert.ok (await page.getByText ('Choose what appears in your collection.').first ().isVisible ());
    await deliver (page, 'studioTrayAction', 'screenshots');
    await page.locator ('.settings').waitFor ({ state: 'detached' });
    const sent = await actions (page, 'captureFaces');
    assert.equal (sent.length, 1);
    assert.equal (sent[0].ids.length, 4);
    assert.equal (await page.locator ('.capture-button').textContent (), 'Pause after this batch');
    await page.close ();
});

test ('a capture pass over ten missing pictures sends 4, 4 and 2 ids', async () => {
    const catalog = makeCatalog (10, { withFaces: false }).map ((e) => ({ ...e, format: 'VST3', instrument: false, manufacturer: 'Damien Zammit' }));
    const page = await open ({ catalog });
    await page.locator ('.capture-button').click ();
    for (const busy of [true, false, true, false, true, false]) await deliver (page, 'studioState', makeState ({ facesBusy: busy }));
    const sent = await actions (page, 'captureFaces');
    assert.deepEqual (sent.map ((a) => a.ids.length), [4, 4, 2]);
    assert.match (await footer (page).textContent (), /^Screenshot pass finished: 0 captured$/);
    await page.close ();
});

test ('studioFocusSearch clears the search and focuses the field', async () => {
    const page = await open ();
    const field = page.locator ('.browser-search input');
    await field.fill ('zam');
    await page.locator ('.plugin-card').first ().focus ();
    await deliver (page, 'studioFocusSearch', true);
    await page.waitForFunction (() => document.activeElement?.matches ('.browser-search input'));
    assert.equal (await field.inputValue (), '');
    assert.equal (await page.evaluate (() => typeof window.kxqPage.focusSearch), 'function');
    await page.close ();
});

test ('native calls into the page: visibility and the avatar probe', async () => {
    const page = await open ();
    await page.waitForFunction (() => window.__kxqAvatarDiagnostic?.ready === true);
    const seen = await page.evaluate (() => new Promise ((done) => {
        window.addEventListener ('studioVisibility', () => done (window.__studioVisible), { once: true });
        window.kxqPage.setVisible (false);
    }));
    assert.equal (seen, false);
    const probe = JSON.parse (await page.evaluate (() => window.kxqPage.avatarProbe ()));
    assert.equal (probe.iframe, 'avatar/avatar.html');
    assert.match (probe.orb, /fx-orb/);
    assert.equal (probe.html, 'robot-ready');
    assert.deepEqual (probe.errors, []);
    assert.ok (probe.canvas && probe.canvas.w > 0);
    assert.ok (probe.scripts.some ((s) => s.endsWith ('/kxq-bridge.js')));
    await deliver (page, 'fennowMouse', { u: 0.9, v: 0.1 });
    await page.close ();
});

test ('questions pick their category; Escape clears the query', async () => {
    const page = await open ({ catalog: makeCatalog (120) });
    const field = page.locator ('.browser-search input');
    await field.fill ('what reverb do I have');
    await page.locator ('.chip', { hasText: 'Reverb' }).waitFor ();
    const cats = await page.locator ('.plugin-card .plugin-name').allTextContents ();
    assert.ok (cats.length > 0 && cats.every ((n) => /Verb|Reverb|Plate/.test (n)), cats.join (', '));
    assert.equal (await page.locator ('.category.on').getAttribute ('class'), 'category on');
    assert.match (await page.locator ('.category.on').textContent (), /Reverb/);
    await field.press ('Escape');
    assert.equal (await field.inputValue (), '');
    await field.fill ('build me a vocal chain');
    await field.press ('Enter');
    assert.deepEqual (await actions (page, 'textCommand'), [{ action: 'textCommand', text: 'build me a vocal chain' }]);
    await page.close ();
});

test ('local storage survives a reload; bad values fall back', async () => {
    const page = await open ();
    await card (page, 'Damien Comp 1').locator ('.star').click ();
    await page.locator ('select[aria-label="Columns"]').selectOption ('6');
    await page.evaluate (() => localStorage.setItem ('kxq.browser.pins', '{broken'));
    await page.reload ();
    await page.waitForFunction (() => window.__mock && window.__mock.actions ('ready').length > 0);
    await deliver (page, 'studioState', makeState ());
    await deliver (page, 'studioCatalog', makeCatalog (60));
    assert.equal (await card (page, 'Damien Comp 1').locator ('.star').textContent (), '★');
    assert.equal (await page.locator ('select[aria-label="Columns"]').inputValue (), '6');
    const stored = await page.evaluate (() => [localStorage.getItem ('kxq.browser.favorites'), localStorage.getItem ('kxq.browser.wall.columns')]);
    assert.equal (JSON.parse (stored[0]).length, 1);
    assert.equal (stored[1], '6');
    assert.equal (await page.locator ('.sidebar h4', { hasText: 'PINNED' }).count (), 0);
    await page.close ();
});

test ('only the visible cards are in the DOM', async () => {
    const page = await open ({ catalog: makeCatalog (3000) });
    const total = Number (await page.locator ('.virtual-plugin-grid').getAttribute ('data-total-cards'));
    assert.ok (total > 1000, String (total));
    const mounted = await page.locator ('.plugin-card').count ();
    assert.ok (mounted > 0 && mounted < 120, String (mounted));
    await page.locator ('.grid-scroll').evaluate ((el) => { el.scrollTop = el.scrollHeight / 2; });
    await page.waitForTimeout (200);
    assert.ok ((await page.locator ('.plugin-card').count ()) < 120);
    await page.waitForFunction (() => window.__mock.actions ('preparePictures').some ((a) => a.sources.length > 0));
    const prepared = await actions (page, 'preparePictures');
    assert.ok (prepared.at (-1).sources.every ((s) => s.startsWith ('faces/')));
    await page.close ();
});

test ('outside addresses in the data are never fetched', async () => {
    const page = await browser.context.newPage ();
    const requests = [];
    page.on ('request', (r) => requests.push (r.url ()));
    await page.addInitScript (() => localStorage.setItem ('kxq.browser.setup', 'true'));
    await page.goto (server.url);
    await page.waitForFunction (() => window.__mock && window.__mock.actions ('ready').length > 0);
    const catalog = makeCatalog (8).map ((e, i) => (i % 2
        ? { ...e, face: 'http://example.invalid/' + i + '.png', facePreview: 'https://example.invalid/p.jpg', facePreviewReady: true }
        : { ...e, face: 'faces/' + i + '.png?v=1', facePreviewReady: false }));
    await deliver (page, 'studioState', makeState ());
    await deliver (page, 'studioCatalog', catalog);
    await deliver (page, 'studioPreview', { source: 'faces/0.png?v=1', url: 'http://example.invalid/p.jpg', thumbnail: 'previews/t.jpg', width: 5, height: 5 });
    await deliver (page, 'studioFace', { id: catalog[2].id, face: 'http://example.invalid/face.png', width: 10, height: 10 });
    await page.waitForTimeout (300);
    assert.ok (requests.length > 0);
    assert.deepEqual (requests.filter ((u) => !u.startsWith (server.url)), []);
    assert.ok ((await page.locator ('.plugin-art img[data-quality]').count ()) > 0, 'local pictures still show');
    await page.close ();
});

test ('context menus queue new pictures', async () => {
    const catalog = makeCatalog (30);
    const page = await open ({ catalog });
    await card (page, 'Damien Comp 1').click ({ button: 'right' });
    await page.getByRole ('menuitem', { name: 'Redo screenshot' }).click ();
    const id = catalog.find ((e) => e.name === 'Damien Comp 1').id;
    assert.deepEqual (await actions (page, 'recaptureFace'), [{ action: 'recaptureFace', id }]);
    assert.equal (await footer (page).textContent (), 'Screenshot queued for Damien Comp 1.');
    await deliver (page, 'studioFace', { id, face: 'faces/1.png?v=2', width: 640, height: 400 });
    assert.equal (await footer (page).textContent (), 'Screenshot updated.');
    await page.locator ('.side-item.maker', { hasText: 'Damien Zammit' }).click ({ button: 'right' });
    await page.getByRole ('menuitem', { name: 'Redo all screenshots' }).click ();
    const batch = await actions (page, 'recaptureFaces');
    assert.equal (batch.length, 1);
    assert.match (await footer (page).textContent (), new RegExp ('^Redoing ' + batch[0].ids.length + ' screenshots for Damien Zammit\\.$'));
    await deliver (page, 'studioState', makeState ({ scanning: true, scanPercent: 40, scanProgress: 'ZamComp' }));
    await card (page, 'Damien Comp 1').click ({ button: 'right' });
    assert.equal (await page.getByRole ('menuitem', { name: 'Redo screenshot' }).isDisabled (), true, 'disabled while scanning');
    await page.close ();
});

test ('the own maker lists its products that are not installed', async () => {
    const page = await open ({ catalog: makeCatalog (8) });
    assert.equal ((await page.locator ('.side-item.maker').first ().textContent ()).replace (/\d+$/, ''), 'Quillmere');
    await page.locator ('.side-item.maker', { hasText: 'Quillmere' }).click ();
    const buy = page.locator ('.plugin-card.not-installed', { hasText: 'KXQ Rack' });
    await buy.waitFor ();
    assert.match (await buy.textContent (), /BUY.*Not installed · View on website/);
    await buy.click ();
    assert.deepEqual (await actions (page, 'openQuillmereSite'), [{ action: 'openQuillmereSite' }]);
    assert.deepEqual (await actions (page, 'loadInDaw'), []);
    await page.close ();
});

test ('the rack card opens when due, not while loading, and records its impression', async () => {
    const due = { lastImpressionAt: null, dueAt: 1000 };
    const page = await open ({ state: makeState ({ rackPromo: due, daw: { ...makeState ().daw, busy: true } }) });
    await page.waitForTimeout (1500);
    assert.equal (await page.locator ('.promo-card').count (), 0, 'not while a plug-in is loading');
    await deliver (page, 'studioState', makeState ({ rackPromo: due }));
    await page.locator ('.promo-card', { hasText: 'Have you tried KXQ Rack yet?' }).waitFor ();
    const saved = await actions (page, 'saveRackPromo');
    assert.equal (saved.length, 1);
    assert.equal (typeof saved[0].record.lastImpressionAt, 'number');
    await page.getByRole ('button', { name: 'Learn more' }).click ();
    assert.deepEqual ((await page.evaluate (() => window.__mock.actions ())).slice (-2).map ((a) => a.action), ['openRackPage', 'hide']);
    await page.close ();
});

test ('first run: the setup, then the tour', async () => {
    const page = await open ({ setupDone: false });
    await page.evaluate (() => localStorage.clear ());
    await page.reload ();
    await page.getByText ('KXQ STUDIO · SETUP 1 / 4').waitFor ();
    for (let i = 0; i < 3; ++i) await page.getByRole ('button', { name: 'Next' }).click ();
    await page.getByText ('KXQ STUDIO · SETUP 4 / 4').waitFor ();
    await page.getByRole ('button', { name: 'Show me around' }).click ();
    await page.getByText ('QUICK TOUR · 1 / 3').waitFor ();
    assert.equal (await page.evaluate (() => localStorage.getItem ('kxq.browser.setup')), 'true');
    await page.getByRole ('button', { name: 'Skip' }).click ();
    assert.equal (await page.locator ('.tour').count (), 0);
    await page.close ();
});

test ('mode menu, mini and wheel; screenshots of the three modes', async () => {
    const shots = join (dirname (siteDir), 'screenshots');
    mkdirSync (shots, { recursive: true });
    const catalog = makeCatalog (200);
    const page = await open ({ catalog });
    await page.waitForTimeout (400);
    await page.screenshot ({ path: join (shots, 'full.png') });

    await page.getByRole ('button', { name: 'Window mode' }).click ();
    await page.getByRole ('option', { name: 'Mini' }).click ();
    const sent = await page.evaluate (() => window.__mock.actions ().filter ((a) => a.action === 'setWindowMode' || a.action === 'beginTyping'));
    assert.deepEqual (sent, [{ action: 'setWindowMode', mode: 'mini', focusSearch: true }, { action: 'beginTyping' }]);

    await page.setViewportSize ({ width: 560, height: 520 });
    await deliver (page, 'studioState', makeState ({ windowMode: 'mini' }));
    await page.locator ('.mini').waitFor ();
    assert.equal (await page.locator ('.mini-list li').count (), 12);
    const field = page.locator ('.mini .browser-search input');
    await field.fill ('damien');
    await field.press ('ArrowDown');
    await field.press ('Shift+Enter');
    const second = (await page.locator ('.mini-list li .mini-name').allTextContents ())[1];
    const id = catalog.find ((e) => e.name === second).id;
    assert.deepEqual ((await actions (page, 'loadInDaw')).at (-1), { action: 'loadInDaw', id, keepOpen: true });
    await page.screenshot ({ path: join (shots, 'mini.png') });

    await page.setViewportSize ({ width: 650, height: 650 });
    await deliver (page, 'studioState', makeState ({ windowMode: 'wheel', recentPluginIds: [catalog[3].id] }));
    await page.locator ('.wheel').waitFor ();
    assert.equal (await page.locator ('.wheel-slot').count (), 8);
    assert.match (await page.locator ('.wheel-slot[data-slot="0"]').textContent (), new RegExp (catalog[3].name));
    await page.locator ('.wheel-slot[data-slot="0"]').click ();
    assert.deepEqual ((await actions (page, 'loadInDaw')).at (-1), { action: 'loadInDaw', id: catalog[3].id, keepOpen: false });
    await page.waitForTimeout (300);
    await page.screenshot ({ path: join (shots, 'wheel.png') });

    await page.locator ('.wheel-slot[data-slot="2"]').click ({ button: 'right' });
    await page.locator ('.wheel-picker input').fill ('Fabrik Limiter 1');
    await page.locator ('.wheel-picker li button').first ().click ();
    const pins = JSON.parse (await page.evaluate (() => localStorage.getItem ('kxq.browser.wheelPins')));
    assert.equal (pins.length, 8);
    assert.equal (pins[2], catalog.find ((e) => e.name === 'Fabrik Limiter 1').id);
    await page.locator ('.wheel-center-search').click ();
    assert.deepEqual ((await actions (page, 'setWindowMode')).at (-1), { action: 'setWindowMode', mode: 'mini', temporary: true, focusSearch: true });
    await page.close ();
});

test ('a scan without its scanner helper says so in the footer', async () => {
    const page = await open ({ catalog: [] });
    await deliver (page, 'studioState', makeState ({ scanning: true, scanProgress: 'Finding plugins' }));
    assert.equal (await footer (page).textContent (), 'Scanning 0% · Finding plugins');
    await deliver (page, 'studioState', makeState ({ scanning: false, scanProgress: 'Scanner helper missing' }));
    assert.equal (await footer (page).textContent (), 'Scanner helper missing');
    await page.close ();
});
