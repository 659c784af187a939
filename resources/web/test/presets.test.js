import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
    simplifiedName, pluginIndex, resolveRecipe, destinationPanel, sortPresets, filterPresets, rowDetail, addToChain, moveInChain,
    saveAction, insertEffects, startWaiting, arrivedRecipe, noticeEndsWaiting, MAX_CHAIN,
} from '../src/logic/presets.js';
import { toggleCard, releaseSelection, addAllAction, readPreview, chatRows } from '../src/logic/chainPreview.js';

const fx = (id, name, format = 'VST3', extra = {}) => ({ id, name, format, manufacturer: 'Valhorn', instrument: false, ...extra });
const CATALOG = [
    fx ('v-comp', 'Valhorn Comp'),
    fx ('v-verb', 'Valhorn Verb (S)'),
    fx ('a-verb', 'Valhorn Verb', 'AudioUnit'),
    fx ('v-synth', 'Glass Pad', 'VST3', { instrument: true }),
    fx ('e1', 'Twin Echo'), fx ('e2', 'Twin-Echo'),
];
const chain = (n, type = 'Chain recipe') => ({ id: 'r' + n, name: 'Chain ' + n, type, plugins: Array.from ({ length: n }, () => ({ id: 'v-comp', name: 'Valhorn Comp', format: 'VST3' })) });
const flDaw = (empty, over = {}) => ({
    host: 'FL Studio', target: 'Insert 3 · Vocals', connected: true, slotsVerified: true, busy: false,
    slots: Array.from ({ length: 10 }, (_, i) => (i < 10 - empty ? 'Used ' + i : '')), ...over,
});

test ('a recipe entry resolves by id, else by the only eligible plug-in with its simplified name', () => {
    assert.equal (simplifiedName ('Valhorn Verb Stereo'), 'valhornverb');
    assert.equal (simplifiedName ('Valhorn Verb (S)'), 'valhornverb');
    const cases = [
        // [host, recipe entry, resolved id or null]
        ['FL Studio', { id: 'v-comp', name: 'Renamed' }, 'v-comp'],
        ['FL Studio', { id: 'gone', name: 'Valhorn Verb Stereo' }, 'v-verb'],
        ['Logic Pro', { id: 'gone', name: 'Valhorn Verb Stereo' }, 'a-verb'],
        ['Logic Pro', { id: 'gone', name: 'Valhorn Comp' }, null],        // only a VST3 of that name
        ['FL Studio', { id: 'gone', name: 'Glass Pad' }, null],           // an instrument is no effect
        ['FL Studio', { id: 'gone', name: 'Twin Echo' }, null],           // two plug-ins share the name
        ['FL Studio', { id: '', name: '' }, null],
    ];
    for (const [host, plugin, want] of cases) {
        const { items, missing } = resolveRecipe ({ plugins: [plugin] }, pluginIndex (CATALOG, host));
        assert.equal (items[0].entry?.id ?? null, want, host + ' ' + plugin.name);
        assert.equal (missing, want ? 0 : 1);
    }
});

test ('the destination panel names what stops a load, and when it may load', () => {
    const index = pluginIndex (CATALOG, 'FL Studio');
    const panel = (recipe, daw) => destinationPanel (recipe, resolveRecipe (recipe, index), daw);
    const cases = [
        // [what, recipe, daw, message, button, canLoad, canDoubleClick]
        ['fits on FL', chain (3), flDaw (8), '8 empty slots. Existing effects stay in place.', 'Load on Insert 3', true, true],
        ['nine effects, eight empty slots', chain (9), flDaw (8), 'This insert has 8 empty slots; this preset needs 9. Choose an insert with room.', 'Load on Insert 3', false, false],
        ['slots not verified', chain (1), flDaw (8, { slotsVerified: false }), 'Waiting for the selected track to be verified.', 'Load on Insert 3', false, false],
        ['FL reports nine slots', chain (1), flDaw (8, { slots: Array (9).fill ('') }), 'Waiting for the selected track to be verified.', 'Load on Insert 3', false, false],
        ['DAW busy', chain (1), flDaw (8, { busy: true }), '8 empty slots. Existing effects stay in place.', 'Loading…', false, false],
        ['no DAW', chain (1), { host: '', target: 'Open a DAW', connected: false }, 'Waiting for the selected track to be verified.', 'Connect a DAW to load', false, false],
        ['saved sound on Live', chain (1, 'Plugin preset'), { host: 'Ableton Live', target: 'Audio 2', connected: true, slotsVerified: true, freeSlots: 4 },
            '4 empty slots. Existing effects stay in place.', 'Load on Audio 2', false, true],
        ['saved sound on FL', chain (1, 'Plugin preset'), flDaw (2), '2 empty slots. Existing effects stay in place.', 'Load on Insert 3', true, true],
        ['one missing', { type: 'Chain recipe', plugins: [{ id: 'x', name: 'Nope' }, { id: 'v-comp' }] }, flDaw (8), '1 required plugin is not installed.', 'Load on Insert 3', false, false],
        ['two missing', { type: 'Chain recipe', plugins: [{ id: 'x', name: 'Nope' }, { id: 'y', name: 'Nada' }] }, flDaw (8), '2 required plugins are not installed.', 'Load on Insert 3', false, false],
    ];
    for (const [what, recipe, daw, message, button, canLoad, canDoubleClick] of cases) {
        const p = panel (recipe, daw);
        assert.deepEqual ([p.message, p.button, p.canLoad, p.canDoubleClick], [message, button, canLoad, canDoubleClick], what);
    }
    assert.equal (panel (chain (1), { host: '', connected: false }).target, 'Connect a DAW to load');
});

test ('the chain holds at most ten effects and saves only installed ones under a name', () => {
    let c = [];
    for (let i = 0; i < 11; ++i) c = addToChain (c, CATALOG[0]);
    assert.equal (c.length, MAX_CHAIN);
    assert.deepEqual (saveAction ('', '  Bus  ', c.slice (0, 2)), { action: 'saveBrowserPreset', id: '', name: 'Bus', ids: ['v-comp', 'v-comp'] });
    assert.equal (saveAction ('', '   ', c), null);
    assert.equal (saveAction ('', 'Bus', []), null);
    assert.equal (saveAction ('r1', 'Bus', [...c.slice (0, 1), { plugin: { name: 'Gone' }, entry: null }]), null);
    const abc = ['a', 'b', 'c'].map ((n) => ({ entry: { id: n } }));
    assert.deepEqual (moveInChain (abc, 0, 2).map ((i) => i.entry.id), ['b', 'c', 'a']);
    assert.deepEqual (moveInChain (abc, 2, 0).map ((i) => i.entry.id), ['c', 'a', 'b']);
    assert.equal (moveInChain (abc, 0, 5), abc);
});

test ('the insert\'s effects are copied only when every one resolves', () => {
    const index = pluginIndex (CATALOG, 'FL Studio');
    const daw = (slots) => flDaw (0, { slots });
    assert.deepEqual (insertEffects (daw (['Valhorn Comp', '', 'Valhorn Verb Stereo', ...Array (7).fill ('')]), index).map ((e) => e.id), ['v-comp', 'v-verb']);
    assert.equal (insertEffects (daw (['Valhorn Comp', 'Fruity Limiter', ...Array (8).fill ('')]), index), null);
    assert.equal (insertEffects (daw (Array (10).fill ('')), index), null);
    assert.equal (insertEffects ({ ...daw (['Valhorn Comp', ...Array (9).fill ('')]), slotsVerified: false }, index), null);
});

test ('a save waits for its recipe with a new time; a notice that does not say saved ends it', () => {
    const before = [{ id: 'a', name: 'Bus', updated: '2026-01-01T10:00:00.000+00:00' }];
    const fresh = startWaiting ('save', '', '  Vocal  ', before);
    assert.equal (arrivedRecipe (fresh, before), null);
    assert.equal (arrivedRecipe (fresh, [...before, { id: 'b', name: 'Vocal', updated: '2026-01-01T10:01:00.000+00:00' }]).id, 'b');
    const edit = startWaiting ('save', 'a', 'Bus', before);
    assert.equal (arrivedRecipe (edit, before), null, 'the same time is the old recipe');
    assert.equal (arrivedRecipe (edit, [{ ...before[0], updated: '2026-01-01T10:02:00.000+00:00' }]).id, 'a');
    const long = startWaiting ('save', '', 'x'.repeat (100), []);
    assert.equal (arrivedRecipe (long, [{ id: 'c', name: 'x'.repeat (80), updated: 't' }]).id, 'c', 'the stored name is cut to 80');
    for (const [notice, ends] of [['Plugin chain saved on this computer.', false], ['Preset name saved.', false],
        ['FL plugin preset imported with its saved settings.', false],
        ['Could not save the chain. Use a name and 1-10 installed VST3 or AU effects, and check the preset folder is writable.', true],
        ['The preset could not be renamed. Check the preset folder is writable.', true]])
        assert.equal (noticeEndsWaiting (notice), ends, notice);
});

test ('the list is newest first and filtered by tab and by recipe and plug-in names', () => {
    const list = sortPresets ([
        { id: 'old', name: 'Old bus', type: 'Chain recipe', updated: '2025-01-01T00:00:00.000+01:00', plugins: [{ name: 'Valhorn Comp' }] },
        { id: 'new', name: 'Lead', type: 'Plugin preset', updated: '2026-03-01T00:00:00.000+01:00', plugins: [{ name: 'Twin Echo' }] },
        { name: 'no id' }, null,
        { id: 'mid', name: 'Drums', type: 'Chain recipe', updated: '2025-06-01T00:00:00.000+01:00', plugins: [] },
    ]);
    assert.deepEqual (list.map ((r) => r.id), ['new', 'mid', 'old']);
    const ids = (tab, q, fav = []) => filterPresets (list, tab, q, fav).map ((r) => r.id);
    assert.deepEqual (ids ('Chains', ''), ['mid', 'old']);
    assert.deepEqual (ids ('Saved sounds', ''), ['new']);
    assert.deepEqual (ids ('Favorites', '', ['old']), ['old']);
    assert.deepEqual (ids ('All', 'comp'), ['old'], 'a plug-in name matches');
    assert.deepEqual (ids ('All', 'LEAD'), ['new']);
    assert.equal (rowDetail (list[0]), 'Saved settings · FL Studio');
    assert.equal (rowDetail (list[2]), '1 effects · Plugin chain');
});

test ('Control-picked chain cards go in the order picked, up to ten, for the insert they were picked on', () => {
    const preview = readPreview ({ key: 'k1', title: 'Vocal', summary: 's', missing: ['De-esser'], items: Array.from ({ length: 12 }, (_, i) => ({ key: String (i), id: 'p' + i })) });
    const daw = { host: 'FL Studio', target: 'Insert 2' };
    let sel = null, notice;
    for (const k of ['3', '1', '7']) ({ selection: sel } = toggleCard (sel, k, daw));
    assert.deepEqual (releaseSelection (sel, preview, daw, false).send,
        { action: 'loadChainSelection', chainKey: 'k1', keys: ['3', '1', '7'], target: 'FL Studio|Insert 2', keepOpen: false });
    assert.deepEqual (releaseSelection (sel, preview, { ...daw, target: 'Insert 4' }, false),
        { send: null, notice: 'The selected insert changed. Select the plugins again.' });
    ({ selection: sel } = toggleCard (sel, '1', daw));
    assert.deepEqual (sel.keys, ['3', '7'], 'a second click unpicks');
    for (let i = 0; i < 12; ++i) ({ selection: sel, notice } = toggleCard (sel, 'x' + i, daw));
    assert.equal (sel.keys.length, 10);
    assert.equal (notice, 'Select up to ten plugins.');
    assert.deepEqual (addAllAction (preview, daw, true).keys, preview.items.map ((i) => i.key));
    assert.equal (addAllAction (preview, daw, true).keepOpen, true);
    assert.equal (readPreview (null), null);
    assert.equal (readPreview ({ title: 'no key' }), null);
});

test ('chat entries are labelled You or KXQ Studio with their local time', () => {
    const rows = chatRows ([
        { id: '1', role: 'user', text: 'load a reverb', time: '2026-12-16T10:05:00.000+00:00' },
        { id: '2', role: 'assistant', text: 'Loaded Valhorn Verb.', time: 'not a time' },
        { id: '3', role: 'user', text: 7 },
    ], 'en-GB');
    assert.deepEqual (rows.map ((r) => r.who), ['You', 'KXQ Studio']);
    assert.match (rows[0].when, /16\/12\/2026/);
    assert.equal (rows[1].when, '');
});
