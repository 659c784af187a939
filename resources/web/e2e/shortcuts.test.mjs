// Settings, key bindings, the keyboard mapper, plug-in keys with their queue
// and favourite categories, in headless Chromium against the mocked bridge.
// Screenshots of every settings section and of the mapper go to screenshots/.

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
const footer = (page) => page.locator ('.footer-text');
const sent = (page) => page.evaluate (() => window.__mock.actions ().filter ((a) => a.action !== 'preparePictures'));
// What the page sent once a recording has ended (the key goes through a render first).
const sentWhenRecorded = async (page) => {
    await page.waitForFunction (() => window.__mock.actions ().some ((a) => a.action === 'recordKeyBinding' && a.enabled === false));
    return sent (page);
};
const clearSent = (page) => page.evaluate (() => { window.__sent.length = 0; });

const catalog = makeCatalog (60);
const byName = (name) => catalog.find ((e) => e.name === name);
const [comp, eq, verb] = ['Damien Comp 1', 'Fabrik Limiter 1', 'Valhorn EQ 1'].map (byName);
const bindings = [
    { id: 'toggle', code: 'KeyS', modifiers: 6144, label: 'Ctrl+Option+S' },
    { id: comp.id, code: 'Digit1', modifiers: 0, label: '1' },
    { id: eq.id, code: 'Digit2', modifiers: 0, label: '2' },
    { id: verb.id, code: 'Digit3', modifiers: 0, label: '3' },
];
const withKeys = (over = {}) => makeState ({ keyBindings: bindings, pluginShortcutModifier: 4096, ...over });

test ('plug-in keys: a Control queue loads once in order; Escape cancels; a search with text types', async () => {
    const page = await open ({ catalog, state: withKeys () });
    await page.locator ('.plugin-card').first ().waitFor ();
    await page.locator ('.browser-footer').click ();

    await page.keyboard.down ('Control');
    for (const k of ['1', '2', '3']) await page.keyboard.press (k);
    assert.equal (await footer (page).textContent (), 'Queued: Damien Comp 1 → Fabrik Limiter 1 → Valhorn EQ 1 · Release Control to load');
    assert.deepEqual (await actions (page, 'loadShortcutBatch'), [], 'nothing is sent while Control is held');
    await page.keyboard.up ('Control');
    assert.deepEqual (await actions (page, 'loadShortcutBatch'), [{ action: 'loadShortcutBatch', ids: [comp.id, eq.id, verb.id] }]);
    assert.deepEqual (await actions (page, 'loadInDaw'), []);

    await page.keyboard.down ('Control');
    await page.keyboard.press ('2');
    await page.keyboard.press ('Escape');
    assert.equal (await footer (page).textContent (), 'Shortcut queue cancelled.');
    await page.keyboard.up ('Control');
    assert.equal ((await actions (page, 'loadShortcutBatch')).length, 1, 'a cancelled queue is not sent');

    // Losing the focus drops a queue without a word.
    await deliver (page, 'studioNotice', '');
    await page.keyboard.down ('Control');
    await page.keyboard.press ('3');
    assert.match (await footer (page).textContent (), /^Queued: Valhorn EQ 1 ·/);
    await page.evaluate (() => window.dispatchEvent (new Event ('blur')));
    assert.doesNotMatch (await footer (page).textContent (), /Queued|cancelled/);
    await page.keyboard.up ('Control');
    assert.equal ((await actions (page, 'loadShortcutBatch')).length, 1);

    // The empty search takes the key as a shortcut; a search holding text types it.
    const field = page.locator ('.browser-search input');
    await field.focus ();
    await page.keyboard.press ('1');
    assert.equal (await field.inputValue (), '');
    assert.deepEqual (await actions (page, 'loadInDaw'), [{ action: 'loadInDaw', id: comp.id }]);
    await field.fill ('fab');
    await page.keyboard.press ('2');
    assert.equal (await field.inputValue (), 'fab2');
    assert.equal ((await actions (page, 'loadInDaw')).length, 1);

    // A dialog in front: the keys are left alone.
    await deliver (page, 'studioTrayAction', 'General');
    await page.locator ('.settings').waitFor ();
    await page.locator ('.settings-body h2').click ();
    await page.keyboard.press ('3');
    assert.equal ((await actions (page, 'loadInDaw')).length, 1);
    await page.close ();
});

test ('key handling comes before the page\'s own handlers and skips text composition', async () => {
    const page = await open ({ catalog, state: withKeys () });
    const field = page.locator ('.browser-search input');
    await field.focus ();
    await page.evaluate (() => {
        window.__fieldKeys = [];
        document.querySelector ('.browser-search input').addEventListener ('keydown', (e) => window.__fieldKeys.push (e.key));
    });
    await page.keyboard.press ('1');
    assert.deepEqual (await page.evaluate (() => window.__fieldKeys), [], 'the field never saw the shortcut');
    // A key that arrives while an input method composes text is its own.
    await page.evaluate (() => document.querySelector ('.browser-search input').dispatchEvent (
        new KeyboardEvent ('keydown', { key: '2', code: 'Digit2', isComposing: true, bubbles: true, cancelable: true })));
    assert.equal ((await actions (page, 'loadInDaw')).length, 1);
    await page.close ();
});

// [section, control (role, name), expected action]
const CONTROLS = [
    ['General', ['switch', 'Hide after plugin selected'], { action: 'setHideAfterPluginSelected', enabled: false }],
    ['General', ['switch', 'Show on all desktops'], { action: 'setShowAllDesktops', enabled: true }],
    ['General', ['switch', 'Open at login'], { action: 'setOpenAtLogin', enabled: true }],
    ['General', ['button', 'Hide Studio'], { action: 'hide' }],
    ['General', ['button', '/opt/kxq/bin/KXQ Studio'], { action: 'openLocation', kind: 'application' }],
    ['Key Bindings', ['combobox', 'Queue modifier', 'Option'], { action: 'setShortcutQueueModifier', modifier: 2048 }],
    ['Key Bindings', ['combobox', 'Queue modifier', 'Off'], { action: 'setShortcutQueueModifier', modifier: 0 }],
    ['Library', ['button', 'Check for new plugins'], { action: 'scan' }],
    ['Library', ['button', 'Remove deleted plugins'], { action: 'removeDeletedPlugins' }],
    ['Library', ['button', 'Check pictures'], { action: 'reviewScreenshots' }],
    ['Library', ['button', 'Redo screenshots'], { action: 'redoActivationScreenshots' }],
    ['Storage', ['button', '/home/u/Pictures/KXQ'], { action: 'openLocation', kind: 'screenshots' }],
    ['Storage', ['button', 'Change…'], { action: 'changeScreenshotLocation' }],
    ['Connections', ['button', 'Allow DAW control'], { action: 'requestAccessibility' }],
    ['Connections', ['button', 'Connect Live'], { action: 'connectLive' }],
    ['Connections', ['button', 'Retry connection'], { action: 'retryConnection' }],
];

test ('every settings control sends its action; screenshots of each section', async () => {
    const state = withKeys ({
        daw: { ...makeState ().daw, accessibility: false, connected: false, target: '', error: '' },
        login: { available: true, enabled: false, needsApproval: false },
        locations: { application: '/opt/kxq/bin/KXQ Studio', screenshots: '/home/u/Pictures/KXQ', library: '/home/u/.config/KXQ Studio', presets: '/home/u/.config/KXQ Studio/BrowserPresets' },
        status: 'Library ready.',
    });
    const page = await open ({ catalog, state });
    await deliver (page, 'studioTrayAction', 'General');
    const dialog = page.locator ('.settings');
    for (const section of ['General', 'Key Bindings', 'Appearance', 'Library', 'Storage', 'Connections']) {
        await dialog.locator ('.section strong', { hasText: new RegExp ('^' + section + '$') }).click ();
        await page.locator ('.settings-body[data-section="' + section + '"]').waitFor ();
        await page.screenshot ({ path: join (shots, 'settings-' + section.toLowerCase ().replace (' ', '-') + '.png') });
        for (const [s, [role, name, option], want] of CONTROLS) {
            if (s !== section) continue;
            await clearSent (page);
            const control = dialog.getByRole (role, { name, exact: true }).first ();
            if (role === 'combobox') await control.selectOption ({ label: option });
            else await control.click ();
            assert.deepEqual (await sent (page), [want], section + ': ' + name);
        }
    }
    assert.equal (await dialog.locator ('.version').textContent (), 'KXQ Studio 1.3.2');
    assert.equal (await dialog.locator ('.status-line').textContent (), 'Library ready.');
    await deliver (page, 'studioNotice', 'Queue modifier saved.');
    assert.equal (await dialog.locator ('.status-line').textContent (), 'Queue modifier saved.');

    // The search narrows the sections.
    await dialog.getByRole ('searchbox', { name: 'Search settings' }).fill ('logic');
    assert.deepEqual (await dialog.locator ('.section strong').allTextContents (), ['Connections']);
    await dialog.getByRole ('searchbox', { name: 'Search settings' }).fill ('zzz');
    assert.equal (await dialog.locator ('.section').count (), 0);
    await page.close ();
});

test ('the recorders: Shift+K refused for show/hide, a digit alone taken for a plug-in, Escape cancels', async () => {
    const page = await open ({ catalog, state: withKeys () });
    await deliver (page, 'studioTrayAction', 'Key Bindings');
    const dialog = page.locator ('.settings');
    const note = dialog.locator ('.shortcut-footnote');
    assert.match (await note.textContent (), /^Click a shortcut to change it\./);

    await clearSent (page);
    await dialog.locator ('[data-recorder="toggle"]').click ();
    assert.equal (await dialog.locator ('[data-recorder="toggle"]').textContent (), 'Press keys…');
    assert.equal (await note.textContent (), 'Press a shortcut with Command, Option, or Control. Escape cancels.');
    await page.keyboard.press ('Shift+KeyK');
    assert.equal (await note.textContent (), 'Include Command, Option, or Control.');
    await page.keyboard.press ('Control+ArrowUp');
    assert.equal (await note.textContent (), 'Choose a letter, number, punctuation key, Space, or F1–F12.');
    await page.keyboard.press ('Escape');
    assert.equal (await dialog.count (), 1, 'Escape ended the recording, not the dialog');
    assert.equal (await dialog.locator ('[data-recorder="toggle"]').textContent (), '⌃⌥S', 'the default shortcut in the page\'s own style');
    assert.deepEqual (await sent (page), [{ action: 'recordKeyBinding', enabled: true }, { action: 'recordKeyBinding', enabled: false }]);

    await clearSent (page);
    await dialog.locator ('[data-recorder="toggle"]').click ();
    await page.keyboard.press ('Control+Alt+Shift+KeyK');
    assert.deepEqual ((await sentWhenRecorded (page)).slice (1), [
        { action: 'setKeyBinding', id: 'toggle', code: 'KeyK', modifiers: 4096 + 2048 + 512, label: '⌃⌥⇧K' },
        { action: 'recordKeyBinding', enabled: false },
    ]);

    // A new plug-in shortcut: find the plug-in, then record the digit 1 alone.
    const hall = catalog.find ((e) => /Hall Reverb/.test (e.name) && e.format === 'VST3');
    await dialog.getByRole ('searchbox', { name: 'Add a plugin shortcut' }).fill (hall.name);
    await dialog.locator ('.shortcut-results button', { hasText: hall.name }).click ();
    await clearSent (page);
    await dialog.locator ('[data-recorder="' + hall.id + '"]').click ();
    assert.equal (await note.textContent (), 'Press a plugin key or shortcut. Numbers such as 1, 2, and 3 work. Escape cancels.');
    await page.keyboard.press ('Digit1');
    assert.deepEqual ((await sentWhenRecorded (page)).slice (1), [
        { action: 'setKeyBinding', id: hall.id, code: 'Digit1', modifiers: 0, label: '1' },
        { action: 'recordKeyBinding', enabled: false },
    ]);
    await dialog.getByRole ('searchbox', { name: 'Add a plugin shortcut' }).fill ('damien comp 1');
    assert.equal (await dialog.locator ('.shortcut-results button', { hasText: /^Damien Comp 1/ }).count (), 0, 'a bound plug-in is not offered');
    await dialog.getByRole ('searchbox', { name: 'Add a plugin shortcut' }).fill ('qqqq');
    await dialog.getByText ('No matching installed plugins').waitFor ();

    // Remove, and a binding whose plug-in is gone.
    await deliver (page, 'studioState', withKeys ({ keyBindings: [...bindings, { id: 'VST3-gone', code: 'Digit9', modifiers: 0, label: '9' }] }));
    await dialog.getByText ('Plugin no longer installed').waitFor ();
    await clearSent (page);
    await dialog.locator ('.setting-row', { hasText: 'Damien Comp 1' }).getByRole ('button', { name: 'Remove' }).click ();
    assert.deepEqual (await sent (page), [{ action: 'setKeyBinding', id: comp.id, remove: true }]);
    await page.screenshot ({ path: join (shots, 'settings-key-bindings-recording.png') });
    await page.close ();
});

test ('the keyboard mapper: drops send setKeyBinding with replaceKey; studio keys stay put', async () => {
    const state = withKeys ({ keyBindings: [...bindings, { id: verb.id, code: 'KeyQ', modifiers: 4096, label: '⌃Q' }].filter ((b, i) => i !== 3) });
    const page = await open ({ catalog, state });
    await deliver (page, 'studioTrayAction', 'Key Bindings');
    await clearSent (page);
    await page.getByRole ('button', { name: 'Open keyboard mapper' }).click ();
    const mapper = page.locator ('.mapper');
    await mapper.waitFor ();
    assert.deepEqual (await sent (page), [{ action: 'recordKeyBinding', enabled: true }]);
    assert.equal (await mapper.locator ('.mapper-hint').textContent (), 'Drag a plugin onto a key, or drag a key onto a plugin.');
    assert.equal (await mapper.locator ('.layer-name').textContent (), 'Plain keys');
    assert.match (await mapper.locator ('.mk-key[data-code="Digit1"]').textContent (), /Damien Comp 1/);

    // A plug-in dropped on a key of the Control layer.
    await mapper.getByRole ('button', { name: 'Control', exact: true }).click ();
    assert.equal (await mapper.locator ('.layer-name').textContent (), 'Control');
    assert.match (await mapper.locator ('.mk-key[data-code="KeyQ"]').textContent (), /Valhorn EQ 1/);
    const gate = byName ('Fabrik Gate 2') ?? catalog.find ((e) => e.format === 'VST3' && /Gate/.test (e.name));
    await mapper.locator ('.mapper-plugins input').fill (gate.name);
    await clearSent (page);
    await mapper.locator ('.mk-plugin[data-id="' + gate.id + '"]').dragTo (mapper.locator ('.mk-key[data-code="KeyQ"]'));
    assert.deepEqual (await sent (page), [{ action: 'setKeyBinding', id: gate.id, code: 'KeyQ', modifiers: 4096, label: '⌃Q', replaceKey: true }]);
    assert.equal (await mapper.locator ('.mapper-hint').textContent (), 'Mapping requested. Conflicting show/hide or queue shortcuts are kept.');

    // A key dragged onto a plug-in.
    await mapper.locator ('.mapper-plugins input').fill ('');
    await clearSent (page);
    await mapper.locator ('.mk-key[data-code="KeyQ"]').dragTo (mapper.locator ('.mk-plugin[data-id="' + comp.id + '"]'));
    assert.deepEqual (await sent (page), [{ action: 'setKeyBinding', id: comp.id, code: 'KeyQ', modifiers: 4096, label: '⌃Q', replaceKey: true }]);

    // A physical key picks its layer; then a click on a plug-in maps it.
    await mapper.locator ('.mapper-detail').click ();
    await page.keyboard.press ('Shift+KeyJ');
    assert.equal (await mapper.locator ('.layer-name').textContent (), 'Shift');
    assert.equal (await mapper.locator ('.detail-combo').textContent (), '⇧J');
    await clearSent (page);
    await mapper.locator ('.mk-plugin[data-id="' + eq.id + '"]').click ();
    assert.deepEqual (await sent (page), [{ action: 'setKeyBinding', id: eq.id, code: 'KeyJ', modifiers: 512, label: '⇧J', replaceKey: true }]);

    // The show/hide key on Control + Option: named, not draggable, no removal.
    await mapper.getByRole ('button', { name: 'Shift', exact: true }).click ();
    await mapper.getByRole ('button', { name: 'Control', exact: true }).click ();
    await mapper.getByRole ('button', { name: 'Option', exact: true }).click ();
    const s = mapper.locator ('.mk-key[data-code="KeyS"]');
    assert.match (await s.textContent (), /Show or hide Studio/);
    assert.equal (await s.getAttribute ('draggable'), 'false');
    await s.click ();
    assert.equal (await mapper.locator ('.mapper-detail .note').textContent (), 'This is a Studio action. Change it in Key Bindings.');
    assert.equal (await mapper.getByRole ('button', { name: 'Remove mapping' }).count (), 0);

    // A plug-in key: Remove mapping.
    for (const name of ['Control', 'Option']) await mapper.getByRole ('button', { name, exact: true }).click ();
    // A fuller keyboard for the screenshot: pictures on some keys, the talk key among them.
    const more = catalog.filter ((e) => e.format === 'VST3' && !e.instrument).slice (3, 13)
        .map ((e, i) => ({ id: e.id, code: ['KeyQ', 'KeyW', 'KeyE', 'KeyA', 'KeyD', 'KeyF', 'KeyZ', 'KeyX', 'Digit4', 'F1'][i], modifiers: 0, label: '' }));
    await deliver (page, 'studioState', withKeys ({ keyBindings: [...state.keyBindings, ...more, { id: 'voiceSearch', code: 'Space', modifiers: 0, label: 'Space' }] }));
    await mapper.locator ('.mk-key[data-code="Digit2"]').click ();
    assert.equal (await mapper.locator ('.mapper-detail .note').textContent (), 'Each plugin gets one shortcut. Dropping onto an occupied key replaces that plugin mapping.');
    assert.match (await mapper.locator ('.mk-key[data-code="Space"]').textContent (), /Talk to search/);
    await page.waitForTimeout (200);
    await page.screenshot ({ path: join (shots, 'keyboard-mapper.png') });
    await clearSent (page);
    await mapper.getByRole ('button', { name: 'Remove mapping' }).click ();
    assert.deepEqual (await sent (page), [{ action: 'setKeyBinding', id: eq.id, remove: true }]);

    await mapper.locator ('.mapper-plugins input').fill ('nothing at all here');
    await mapper.getByText ('No matching installed VST3 plugins.').waitFor ();
    assert.equal (await mapper.locator ('.mapper-count').textContent (), '0 shown');

    await clearSent (page);
    await mapper.locator ('.mapper-detail').click ();
    await page.keyboard.press ('Escape');
    await mapper.waitFor ({ state: 'detached' });
    assert.equal (await page.locator ('.settings').count (), 1, 'Escape closed the mapper only');
    assert.deepEqual (await sent (page), [{ action: 'recordKeyBinding', enabled: false }]);
    await page.close ();
});

test ('favourite categories: add, a duplicate refused, rename, delete', async () => {
    const page = await open ({ catalog });
    await page.locator ('.side-item.add', { hasText: '+ New category' }).click ();
    const dialog = page.locator ('.modal[aria-label="Favorite categories"]');
    const field = dialog.getByRole ('textbox', { name: 'New category name' });
    assert.equal (await field.getAttribute ('placeholder'), 'e.g. Vocal essentials');
    assert.equal (await field.getAttribute ('maxlength'), '60');
    for (const n of ['Vocal essentials', 'Drums']) { await field.fill (n); await field.press ('Enter'); }
    await field.fill ('  vocal ESSENTIALS ');
    await dialog.getByRole ('button', { name: 'Add' }).click ();
    assert.equal (await dialog.locator ('.error').textContent (), 'That category already exists.');
    await dialog.locator ('li', { hasText: 'Drums' }).getByRole ('button', { name: 'Rename' }).click ();
    const rename = dialog.getByRole ('textbox', { name: 'Rename Drums' });
    await rename.fill ('Vocal essentials');
    await rename.press ('Enter');
    assert.equal (await dialog.locator ('.error').textContent (), 'That category already exists.');
    await rename.fill ('Drum bus');
    await rename.press ('Enter');
    const stored = () => page.evaluate (() => JSON.parse (localStorage.getItem ('kxq.browser.favoriteCollections')).map ((c) => c.name));
    assert.deepEqual (await stored (), ['Vocal essentials', 'Drum bus']);
    await dialog.locator ('li', { hasText: 'Vocal essentials' }).getByRole ('button', { name: 'Delete' }).click ();
    assert.deepEqual (await stored (), ['Drum bus']);
    assert.deepEqual (await page.locator ('.sidebar .side-item').allTextContents ().then ((t) => t.filter ((x) => /Drum bus|Vocal/.test (x))), ['Drum bus0']);
    await page.close ();
});
