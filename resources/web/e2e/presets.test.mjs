// The preset browser, the chain editor, the chain view and the chat history
// in headless Chromium against the mocked bridge.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { startServer, launch, openPage, deliver, actions, makeCatalog, makeState, siteDir } from './support.mjs';

const shots = join (dirname (siteDir), 'screenshots');
let server, browser;
before (async () => { server = await startServer (); browser = await launch (); mkdirSync (shots, { recursive: true }); });
after (async () => { await browser?.close (); await server?.close (); });

const CATALOG = makeCatalog (60);
const effects = CATALOG.filter ((e) => !e.instrument && e.format === 'VST3');
const plugin = (e) => ({ id: e.id, name: e.name, format: e.format });
const recipe = (id, name, n, updated, type = 'Chain recipe') => ({
    schema: 1, id, name, type, daw: 'Any supported DAW', plugins: effects.slice (0, n).map (plugin), updated,
});
const PRESETS = [
    recipe ('a1', 'Vocal polish', 3, '2026-12-10T09:00:00.000+00:00'),
    recipe ('b2', 'Big drum bus', 9, '2026-12-14T09:00:00.000+00:00'),
    recipe ('c3', 'Lead pluck', 1, '2026-12-01T09:00:00.000+00:00', 'Plugin preset'),
];
// FL Studio on Insert 3 with two effects of the catalog and eight empty slots.
const flDaw = (over = {}) => ({
    ...makeState ().daw, slotsVerified: true, freeSlots: 8,
    slots: [effects[4].name, effects[5].name, '', '', '', '', '', '', '', ''], ...over,
});
const stateWith = (over = {}) => makeState ({ browserPresets: PRESETS, daw: flDaw (), ...over });

const open = (state = stateWith ()) => openPage (browser.context, server.url, { catalog: CATALOG, state });
async function openPresets (state) {
    const page = await open (state);
    await page.getByRole ('tab', { name: 'Presets' }).click ();
    await page.locator ('.preset-browser').waitFor ();
    return page;
}
const row = (page, name) => page.locator ('.preset-row', { hasText: name });
const details = (page) => page.locator ('.preset-details');

test ('the preset list loads what fits and names both numbers when a chain does not fit', async () => {
    const page = await openPresets ();
    assert.deepEqual (await page.locator ('.preset-row strong').allTextContents (), ['Big drum bus', 'Vocal polish', 'Lead pluck'], 'newest first');
    assert.deepEqual (await page.locator ('.preset-row .row-text span').allTextContents (),
        ['9 effects · Plugin chain', '3 effects · Plugin chain', 'Saved settings · FL Studio']);

    // Nine effects on an insert with eight empty slots.
    await row (page, 'Big drum bus').click ();
    assert.equal (await details (page).locator ('.destination-message').textContent (),
        'This insert has 8 empty slots; this preset needs 9. Choose an insert with room.');
    const load = details (page).locator ('.load-preset');
    assert.equal (await load.textContent (), 'Load on Insert 3');
    assert.ok (await load.isDisabled ());
    await row (page, 'Big drum bus').dblclick ();
    assert.deepEqual (await actions (page, 'loadBrowserPreset'), [], 'a double click loads under the same conditions');

    // Three effects fit.
    await row (page, 'Vocal polish').click ();
    assert.equal (await details (page).locator ('.destination-message').textContent (), '8 empty slots. Existing effects stay in place.');
    assert.deepEqual (await details (page).locator ('.preset-effects strong').allTextContents (), effects.slice (0, 3).map ((e) => e.name));
    await page.screenshot ({ path: join (shots, 'presets-browser.png') });
    await load.click ();
    await row (page, 'Vocal polish').dblclick ();
    assert.deepEqual (await actions (page, 'loadBrowserPreset'), [{ action: 'loadBrowserPreset', id: 'a1' }, { action: 'loadBrowserPreset', id: 'a1' }]);

    // While the DAW loads, and before the slots are verified.
    await deliver (page, 'studioState', stateWith ({ daw: flDaw ({ busy: true }) }));
    assert.equal (await load.textContent (), 'Loading…');
    assert.ok (await load.isDisabled ());
    await deliver (page, 'studioState', stateWith ({ daw: flDaw ({ slotsVerified: false }) }));
    assert.equal (await details (page).locator ('.destination-message').textContent (), 'Waiting for the selected track to be verified.');
    assert.ok (await load.isDisabled ());

    // A saved sound goes to FL Studio only.
    await deliver (page, 'studioState', stateWith ());
    await row (page, 'Lead pluck').click ();
    assert.equal (await details (page).locator ('.eyebrow').first ().textContent (), 'SAVED SOUND');
    assert.ok (await load.isEnabled ());
    await deliver (page, 'studioState', stateWith ({ daw: { ...flDaw (), host: 'Ableton Live', target: 'Audio 2 · Live', freeSlots: 5, slots: null } }));
    assert.equal (await details (page).locator ('.destination-message').textContent (), '5 empty slots. Existing effects stay in place.');
    assert.equal (await load.textContent (), 'Load on Audio 2');
    assert.ok (await load.isDisabled ());
    await page.close ();
});

test ('stars, tabs, search, the folder and deleting from the list', async () => {
    const page = await openPresets ();
    await row (page, 'Vocal polish').getByRole ('button', { name: 'Star Vocal polish' }).click ();
    assert.deepEqual (await page.evaluate (() => JSON.parse (localStorage.getItem ('kxq.browser.presetFavorites'))), ['a1']);
    await page.getByRole ('tab', { name: 'Favorites' }).click ();
    assert.deepEqual (await page.locator ('.preset-row strong').allTextContents (), ['Vocal polish']);
    await page.getByRole ('tab', { name: 'Saved sounds' }).click ();
    assert.deepEqual (await page.locator ('.preset-row strong').allTextContents (), ['Lead pluck']);
    await page.getByRole ('tab', { name: 'All' }).click ();
    // The search also finds a chain by the name of one of its effects.
    await page.getByPlaceholder ('Search your presets…').fill (effects[6].name);
    assert.deepEqual (await page.locator ('.preset-row strong').allTextContents (), ['Big drum bus']);
    await page.getByPlaceholder ('Search your presets…').fill ('nothing like this');
    assert.equal (await page.locator ('.preset-empty h2').textContent (), 'No matching presets');
    await page.getByPlaceholder ('Search your presets…').fill ('');

    await page.getByRole ('button', { name: 'Open folder ↗' }).click ();
    assert.equal ((await actions (page, 'openPresetFolder')).length, 1);

    // The context menu's delete asks first; "Keep it" keeps it.
    await row (page, 'Lead pluck').click ({ button: 'right' });
    await page.getByRole ('menuitem', { name: 'Delete preset' }).click ();
    assert.equal (await page.locator ('.confirm-text').textContent (), 'Delete “Lead pluck” from Studio?');
    await page.getByRole ('button', { name: 'Keep it' }).click ();
    assert.deepEqual (await actions (page, 'deleteBrowserPreset'), []);
    await details (page).getByRole ('button', { name: 'Delete', exact: true }).click ();
    await page.locator ('.modal').getByRole ('button', { name: 'Delete preset' }).click ();
    assert.deepEqual (await actions (page, 'deleteBrowserPreset'), [{ action: 'deleteBrowserPreset', id: 'c3' }]);

    // Without recipes the library starts here.
    await deliver (page, 'studioState', stateWith ({ browserPresets: [] }));
    assert.equal (await page.locator ('.preset-empty h2').textContent (), 'Your chain library starts here');
    await page.getByRole ('button', { name: 'Create your first chain' }).click ();
    await page.locator ('.chain-editor').waitFor ();
    await page.close ();
});

test ('the chain editor stops at ten effects and stays busy until the saved recipe comes back', async () => {
    const page = await openPresets ();
    await page.getByRole ('button', { name: 'New plugin chain' }).click ();
    const editor = page.locator ('.chain-editor');
    const save = editor.getByRole ('button', { name: /^(Save chain|Saving…)$/ });
    assert.ok (await save.isDisabled (), 'nothing to save yet');
    await editor.getByPlaceholder ('My vocal chain').fill ('  Vocal chain  ');
    const search = editor.getByPlaceholder ('Search plugins, makers, or compressor…');
    await search.fill (effects[0].name);
    const add = editor.getByRole ('button', { name: 'Add ' + effects[0].name, exact: true });
    for (let i = 0; i < 10; ++i) await add.click ();
    assert.equal (await editor.locator ('.chain-order-head h3').textContent (), 'Your effect order 10/10');
    assert.ok (await add.isDisabled (), 'the eleventh cannot be added');
    await search.fill ('zzzz nothing');
    assert.equal (await editor.locator ('.effect-choices .chain-empty').textContent (), 'No matching installed VST3 effects.');
    // Back to three different effects, reordered with the arrows.
    for (let i = 0; i < 9; ++i) await editor.getByRole ('button', { name: 'Remove' }).first ().click ();
    for (const e of [effects[1], effects[2]]) {
        await search.fill (e.name);
        await editor.getByRole ('button', { name: 'Add ' + e.name, exact: true }).click ();
    }
    await search.fill ('');
    await editor.getByRole ('button', { name: 'Move up' }).nth (1).click ();
    const order = () => editor.locator ('.chain-order strong').allTextContents ();
    assert.deepEqual (await order (), [effects[1].name, effects[0].name, effects[2].name]);
    // Dragging the first below the last.
    await editor.locator ('.chain-order li').nth (0).dragTo (editor.locator ('.chain-order li').nth (2));
    assert.deepEqual (await order (), [effects[0].name, effects[2].name, effects[1].name]);
    assert.equal (await editor.locator ('.chain-editor-foot .note').textContent (), 'Saves plugin order. Knob settings use defaults.');
    await page.screenshot ({ path: join (shots, 'chain-editor.png') });

    await save.click ();
    assert.deepEqual (await actions (page, 'saveBrowserPreset'), [{ action: 'saveBrowserPreset', id: '', name: 'Vocal chain', ids: [effects[0].id, effects[2].id, effects[1].id] }]);
    assert.equal (await save.textContent (), 'Saving…');
    assert.ok (await save.isDisabled ());
    // The saved notice and an unchanged state keep it busy ...
    await deliver (page, 'studioNotice', 'Plugin chain saved on this computer.');
    await deliver (page, 'studioState', stateWith ());
    assert.equal (await save.textContent (), 'Saving…');
    // ... until the recipe shows up; it is then selected.
    const saved = { ...recipe ('d4', 'Vocal chain', 3, '2026-12-16T18:00:00.000+00:00'), plugins: [effects[0], effects[2], effects[1]].map (plugin) };
    await deliver (page, 'studioState', stateWith ({ browserPresets: [...PRESETS, saved] }));
    await editor.waitFor ({ state: 'detached' });
    assert.equal (await details (page).locator ('.preset-title').textContent (), 'Vocal chain');

    // Editing it: a refusal ends the wait and stands in the editor.
    await details (page).getByRole ('button', { name: 'Edit chain' }).click ();
    assert.equal (await editor.locator ('.modal-title h2').textContent (), 'Edit chain');
    await save.click ();
    assert.equal ((await actions (page, 'saveBrowserPreset'))[1].id, 'd4');
    const refusal = 'Could not save the chain. Use a name and 1-10 installed VST3 or AU effects, and check the preset folder is writable.';
    await deliver (page, 'studioNotice', refusal);
    assert.equal (await editor.locator ('.chain-editor-foot .error').textContent (), refusal);
    assert.equal (await save.textContent (), 'Save chain');
    await page.close ();
});

test ('the insert\'s effects are copied into a chain, rename saves with Enter, and a saved sound is imported', async () => {
    const page = await openPresets ();
    await page.getByRole ('button', { name: 'New plugin chain' }).click ();
    const editor = page.locator ('.chain-editor');
    await editor.getByRole ('button', { name: 'Use Insert 3' }).click ();
    assert.deepEqual (await editor.locator ('.chain-order strong').allTextContents (), [effects[4].name, effects[5].name]);
    assert.equal (await editor.locator ('.chain-copied').textContent (), 'Copied the insert’s plugin order. Knob settings are not captured.');
    await page.keyboard.press ('Escape');
    await editor.waitFor ({ state: 'detached' });

    await row (page, 'Vocal polish').click ();
    await details (page).getByRole ('button', { name: 'Rename' }).click ();
    const field = page.getByRole ('textbox', { name: 'Preset name' });
    await field.fill ('Vocal shine');
    await field.press ('Enter');
    assert.deepEqual (await actions (page, 'renameBrowserPreset'), [{ action: 'renameBrowserPreset', id: 'a1', name: 'Vocal shine' }]);
    assert.equal (await page.locator ('.modal').getByRole ('button', { name: 'Saving…' }).count (), 1);
    await deliver (page, 'studioState', stateWith ({ browserPresets: PRESETS.map ((r) => (r.id === 'a1' ? { ...r, name: 'Vocal shine', updated: '2026-12-16T18:05:00.000+00:00' } : r)) }));
    await page.locator ('.modal').waitFor ({ state: 'detached' });
    assert.equal (await details (page).locator ('.preset-title').textContent (), 'Vocal shine');

    await page.getByRole ('button', { name: 'Import a saved sound' }).click ();
    const dialog = page.locator ('.modal[aria-label="Import a saved sound"]');
    assert.ok (await dialog.getByRole ('button', { name: 'Choose .fst file…' }).isDisabled ());
    await dialog.getByPlaceholder ('Find its plugin…').fill (effects[3].name);
    await dialog.locator ('li', { hasText: effects[3].name }).first ().click ();
    await dialog.getByRole ('button', { name: 'Choose .fst file…' }).click ();
    assert.deepEqual (await actions (page, 'importBrowserPreset'), [{ action: 'importBrowserPreset', pluginId: effects[3].id }]);
    await page.close ();
});

test ('the chain view: Control picks cards in order, Add them all sends every card, Escape clears', async () => {
    const items = effects.slice (0, 5).map ((e, i) => ({ key: String (i), id: e.id, name: e.name, manufacturer: e.manufacturer, format: e.format, role: e.role, purpose: 'Step ' + (i + 1) }));
    const preview = { key: 'chain-1', title: 'Warm vocal', summary: 'Five steps for a warm vocal.', missing: ['De-esser'], items };
    const page = await open (stateWith ({ chainPreview: preview }));
    await page.locator ('.chain-view').waitFor ();
    assert.equal (await page.locator ('.chain-view h1').textContent (), 'Warm vocal');
    await page.screenshot ({ path: join (shots, 'chain-view.png') });
    const cardOf = (i) => page.locator ('.chain-card').nth (i);

    await page.keyboard.down ('Control');
    for (const i of [3, 0, 2]) await cardOf (i).click ();
    assert.deepEqual (await actions (page, 'loadChainSelection'), [], 'nothing goes while Control is held');
    await page.keyboard.up ('Control');
    assert.deepEqual (await actions (page, 'loadChainSelection'), [
        { action: 'loadChainSelection', chainKey: 'chain-1', keys: ['3', '0', '2'], target: 'FL Studio|Insert 3 · Mixer', keepOpen: false }]);

    // The insert changes while picking.
    await page.keyboard.down ('Control');
    await cardOf (1).click ();
    await deliver (page, 'studioState', stateWith ({ chainPreview: preview, daw: flDaw ({ target: 'Insert 5 · Mixer' }) }));
    await page.keyboard.up ('Control');
    assert.equal (await page.locator ('.footer-text').textContent (), 'The selected insert changed. Select the plugins again.');
    assert.equal ((await actions (page, 'loadChainSelection')).length, 1);

    await page.keyboard.down ('Control');
    await cardOf (4).click ();
    await page.keyboard.press ('Escape');
    assert.equal (await page.locator ('.footer-text').textContent (), 'Chain selection cleared.');
    await page.keyboard.up ('Control');
    assert.equal ((await actions (page, 'loadChainSelection')).length, 1);

    await page.getByRole ('button', { name: 'Add them all' }).click ();
    assert.deepEqual ((await actions (page, 'loadChainSelection'))[1],
        { action: 'loadChainSelection', chainKey: 'chain-1', keys: ['0', '1', '2', '3', '4'], target: 'FL Studio|Insert 5 · Mixer', keepOpen: false });
    await page.getByRole ('button', { name: 'Close chain' }).click ();
    assert.equal ((await actions (page, 'clearChainPreview')).length, 1);
    await page.locator ('.chain-view').waitFor ({ state: 'detached' });
    await page.locator ('.plugin-card').first ().waitFor ();
    await page.close ();
});

test ('the chat history dialog lists the conversation and closes with Escape', async () => {
    const page = await open ();
    await page.getByRole ('button', { name: 'History' }).click ();
    const dialog = page.locator ('.modal[aria-label="Chat history"]');
    assert.equal (await dialog.locator ('.empty').textContent (), 'Your conversations will appear here when you speak or type to Studio.');
    await deliver (page, 'studioChatHistory', [
        { id: '1', role: 'user', text: 'Load a warm reverb', time: '2026-12-16T10:05:00.000+00:00' },
        { id: '2', role: 'assistant', text: 'Loaded Valhorn Verb on Insert 3.', time: '2026-12-16T10:05:02.000+00:00' },
    ]);
    assert.deepEqual (await dialog.locator ('.chat-meta strong').allTextContents (), ['You', 'KXQ Studio']);
    assert.equal (await dialog.locator ('.chat-where').textContent (), 'Saved on this computer');
    await page.keyboard.press ('Escape');
    await dialog.waitFor ({ state: 'detached' });
    await page.close ();
});
