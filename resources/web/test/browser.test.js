// Favourite positions, the maker's own cards, Mini's list, the wheel's order,
// the overlay stack and a capture batch over between two state updates.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { favoriteScope, arrangeByLayout, moveId, layoutFromOrder, rearrange, pruneLayouts, MAX_POSITION } from '../src/logic/favorites.js';
import { readPref, writePref } from '../src/logic/prefs.js';
import { libraryList, ownProductCards, miniList, rankByName, visibleEntries } from '../src/logic/library.js';
import { prepareCatalog } from '../src/logic/catalog.js';
import { parseQuery } from '../src/logic/search.js';
import { OWN_MAKER, OWN_PRODUCTS } from '../src/logic/own.js';
import { extendShuffle, wheelSlots } from '../src/logic/wheel.js';
import { createLayerStack, escapeTop } from '../src/logic/layers.js';
import { startPass, onCaptureState, onCaptureFace, onCaptureCatalog } from '../src/logic/capture.js';

const memoryStorage = () => { const m = new Map (); return { getItem: (k) => m.get (k) ?? null, setItem: (k, v) => m.set (k, String (v)) }; };
const ids = (list) => list.map ((e) => e.id);

test ('favourite positions: order, moves, scopes and what is kept in storage', () => {
    const e = (id) => ({ id });
    // Positioned entries first by position, the rest after in the given order.
    assert.deepEqual (ids (arrangeByLayout ([e ('a'), e ('b'), e ('c'), e ('d')], { d: 0, b: 1 })), ['d', 'b', 'a', 'c']);
    assert.deepEqual (ids (arrangeByLayout ([e ('a'), e ('b')], { a: 4096, b: -1, c: 0 })), ['a', 'b'], 'out-of-range positions count as none');
    assert.deepEqual (ids (arrangeByLayout ([e ('a'), e ('b')], null)), ['a', 'b']);

    const cases = [
        [['a', 'b', 'c', 'd'], 'a', 'c', ['b', 'c', 'a', 'd'], 'moving down lands after the target'],
        [['a', 'b', 'c', 'd'], 'd', 'b', ['a', 'd', 'b', 'c'], 'moving up lands before the target'],
        [['a', 'b'], 'a', 'a', ['a', 'b'], 'onto itself'],
        [['a', 'b'], 'x', 'a', ['a', 'b'], 'unknown id'],
    ];
    for (const [order, from, to, want, why] of cases) assert.deepEqual (moveId (order, from, to), want, why);

    const big = Array.from ({ length: MAX_POSITION + 10 }, (_, i) => 'p' + i);
    const layout = layoutFromOrder (big);
    assert.equal (layout.p4095, 4095);
    assert.equal ('p4096' in layout, false, 'positions stop at 4095');

    // Each scope keeps its own arrangement.
    assert.equal (favoriteScope (null), 'favorites');
    assert.equal (favoriteScope ('c1'), 'collection:c1');
    let layouts = rearrange ({}, 'favorites', ['a', 'b', 'c'], 'c', 'a');
    layouts = rearrange (layouts, 'collection:c1', ['a', 'b'], 'a', 'b');
    assert.deepEqual (layouts, { favorites: { c: 0, a: 1, b: 2 }, 'collection:c1': { b: 0, a: 1 } });

    // Stored, read back and validated.
    const storage = memoryStorage ();
    writePref (storage, 'favoriteLayouts', layouts);
    assert.deepEqual (readPref (storage, 'favoriteLayouts'), layouts);
    storage.setItem ('kxq.browser.favoriteLayouts', JSON.stringify ({ favorites: { a: 2, b: 5000, c: 1.5 }, x: [1] }));
    assert.deepEqual (readPref (storage, 'favoriteLayouts'), { favorites: { a: 2 } });

    // Unstarred ids and deleted categories leave their layouts.
    const pruned = pruneLayouts (layouts, ['a', 'c'], [{ id: 'c2', name: 'X', ids: [] }]);
    assert.deepEqual (pruned, { favorites: { c: 0, a: 1 } });
    assert.equal (pruneLayouts (pruned, ['a', 'c'], []), pruned, 'unchanged layouts are the same object');
});

const catalog = () => prepareCatalog ([
    { id: 'rev1', name: 'Alpha Reverb', manufacturer: 'Valhorn', format: 'VST3', role: 'reverb', category: 'Fx' },
    { id: 'comp1', name: 'Zed Compressor', manufacturer: 'Valhorn', format: 'VST3', role: 'comp', category: 'Fx' },
    { id: 'comp2', name: 'Bravo Comp', manufacturer: 'Orbit Labs', format: 'VST3', role: 'comp', category: 'Fx', face: 'faces/1.png' },
    { id: 'syn1', name: 'Pad Synth', manufacturer: 'Orbit Labs', format: 'VST3', role: 'custom', instrument: true, category: 'Instrument|Synth' },
    { id: 'au1', name: 'Alpha Reverb', manufacturer: 'Valhorn', format: 'AudioUnit', role: 'reverb', category: 'Fx' },
    { id: 'own1', name: 'Quillmere Glue', manufacturer: OWN_MAKER, format: 'VST3', role: 'comp', category: 'Fx|Dynamics' },
]);

test ('favourites view follows the scope layout, with unpositioned ones by name', () => {
    const entries = rankByName (catalog ());
    const prefs = { favorites: ['rev1', 'comp1', 'comp2'] };
    const view = { kind: 'effect', format: 'VST3', favoritesOnly: true, layout: { comp1: 0 } };
    assert.deepEqual (ids (libraryList (entries, prefs, view)), ['comp1', 'rev1', 'comp2']);
    assert.deepEqual (ids (libraryList (entries, prefs, { ...view, category: 'Dynamics' })), ['comp1', 'comp2'], 'filters keep the layout order');
    assert.deepEqual (ids (libraryList (entries, prefs, { ...view, favoritesOnly: false })), ['rev1', 'comp2', 'own1', 'comp1'], 'outside favourites: by name');
});

test ('the maker\'s own cards appear under its entry only, narrowed like the installed ones', () => {
    const installed = catalog ();
    const base = { kind: 'effect', format: 'VST3', maker: OWN_MAKER, category: 'All plugins' };
    const names = (view) => ownProductCards (installed, {}, view).map ((e) => e.name);
    const notInstalled = OWN_PRODUCTS.map ((p) => p.name).filter ((n) => n !== 'Quillmere Glue');
    const cases = [
        [base, notInstalled, 'the own maker: every product not installed'],
        [{ ...base, maker: 'Valhorn' }, [], 'another maker'],
        [{ ...base, maker: null }, [], 'no maker chosen'],
        [{ ...base, category: 'Reverb' }, ['Quillmere Hall'], 'a category'],
        [{ ...base, category: 'Dynamics', subgroup: 'Limiter' }, [], 'a subgroup none of them is in'],
        [{ ...base, query: parseQuery ('echo') }, ['Quillmere Echo'], 'a search'],
        [{ ...base, query: parseQuery ('what reverb do i have') }, ['Quillmere Hall'], 'a question'],
        [{ ...base, kind: 'instrument' }, [], 'instruments'],
        [{ ...base, favoritesOnly: true }, [], 'favourites'],
        [{ ...base, missingOnly: true }, [], 'missing pictures'],
        [{ ...base, category: 'New' }, [], 'New'],
        [{ ...base, format: 'AudioUnit' }, notInstalled, 'products come in every format'],
    ];
    for (const [view, want, why] of cases) assert.deepEqual (names (view).sort (), want.slice ().sort (), why);
    assert.ok (ownProductCards (installed, {}, base).every ((e) => e.notInstalled));
});

test ('Mini lists the first 12 search results whatever the full window filters', () => {
    const many = prepareCatalog (Array.from ({ length: 30 }, (_, i) => ({ id: 'c' + i, name: 'Comp ' + String (i).padStart (2, '0'), manufacturer: 'Valhorn', format: 'VST3', role: 'comp', category: 'Fx' })));
    const visible = rankByName ([...catalog (), ...many]);
    assert.deepEqual (ids (miniList (visible, parseQuery ('pad'), 'FL Studio')), ['syn1'], 'an instrument is found');
    assert.deepEqual (ids (miniList (visible, parseQuery ('alpha reverb'), 'FL Studio')), ['rev1'], 'the DAW\'s format');
    assert.deepEqual (ids (miniList (visible, parseQuery ('alpha reverb'), 'Logic Pro')), ['au1']);
    assert.equal (miniList (visible, parseQuery ('comp'), 'FL Studio').length, 12);
    assert.deepEqual (ids (miniList (visible, parseQuery ('what synth do i have'), '')), ['syn1']);
    assert.equal (miniList (visible, null, '').length, 12, 'an empty query lists the first 12');
    const hidden = visibleEntries (visible, { hidden: ['syn1'] });
    assert.deepEqual (ids (miniList (hidden, parseQuery ('pad'), '')), [], 'hidden plug-ins stay hidden');
});

test ('the wheel order is drawn once; later plug-ins join at its end', () => {
    let n = 0;
    const random = () => ((n = (n * 7 + 3) % 11) / 11);
    const first = extendShuffle (null, ['a', 'b', 'c', 'd', 'e'], random);
    assert.deepEqual (first.slice ().sort (), ['a', 'b', 'c', 'd', 'e']);
    assert.equal (extendShuffle (first, ['e', 'd', 'c', 'b', 'a'], random), first, 'same plug-ins: same order');
    const grown = extendShuffle (first, ['a', 'b', 'c', 'd', 'e', 'f', 'g'], random);
    assert.deepEqual (grown.slice (0, 5), first);
    assert.deepEqual (grown.slice (5).sort (), ['f', 'g']);
    // A plug-in gone from the catalog only leaves its slot.
    const slots = wheelSlots (Array (8).fill (null), [], grown, new Set (grown.filter ((id) => id !== first[0])));
    assert.deepEqual (slots.filter (Boolean).map ((s) => s.id), grown.filter ((id) => id !== first[0]));
});

test ('overlays stack in the order they open; Escape closes the one in front', () => {
    const stack = createLayerStack (100);
    const closed = [];
    const settings = stack.push (() => closed.push ('settings'));
    const list = stack.push (() => closed.push ('list'));
    assert.ok (list.z > settings.z, 'a dialog opened from another is in front of it');
    assert.equal (escapeTop (stack), true);
    assert.deepEqual (closed, ['list']);
    stack.remove (list);
    const menu = stack.push (() => closed.push ('menu'));
    assert.ok (menu.z > settings.z);
    stack.remove (menu);
    stack.remove (settings);
    assert.equal (escapeTop (stack), false, 'nothing open: Escape is left to the page');
    assert.equal (stack.push (null).z, 101, 'numbering starts again');
});

test ('a capture batch taken between two state updates still ends', () => {
    const shown = Array.from ({ length: 6 }, (_, i) => ({ id: 'm' + i, format: 'VST3' }));
    let { pass, send } = startPass (shown);
    assert.deepEqual (send, ['m0', 'm1', 'm2', 'm3']);
    const byId = (list) => new Map (list.map ((e) => [e.id, e]));
    // Two pictures arrive and the state still says not busy: the other two are not done yet.
    pass = onCaptureFace (onCaptureFace (pass, 'm0'), 'm1');
    ({ pass, send } = onCaptureState (pass, false, shown, byId (shown)));
    assert.equal (send, null);
    // An old capture error seen before a new catalog does not count either.
    const failed = shown.map ((e) => (e.id === 'm2' || e.id === 'm3' ? { ...e, captureError: 'The editor did not open.' } : e));
    ({ pass, send } = onCaptureState (pass, false, failed, byId (failed)));
    assert.equal (send, null);
    // The catalog after the batch shows the two failures: the next batch goes.
    pass = onCaptureCatalog (pass);
    ({ pass, send } = onCaptureState (pass, false, failed, byId (failed)));
    assert.deepEqual (send, ['m4', 'm5']);
    // This one was over too and its plug-ins left the catalog: the pass ends.
    ({ pass, send } = onCaptureState (pass, false, failed, new Map ()));
    assert.equal (send, null);
    assert.equal (pass.running, false);
    assert.equal (pass.finished, true);
});

test ('typing on searches the previous matches, with the same results as a fresh search', async () => {
    const { refines, narrowList } = await import ('../src/logic/library.js');
    const words = ['comp', 'verb', 'zam', 'a', 'fab', 'lim', 'what', 'reverb', 'show', 'me', 'mud', 'e', 'q', 'pad'];
    const makers = ['Zam Audio', 'Fabrik', 'Valhorn', 'Orbit Labs'];
    const base = rankByName (prepareCatalog (Array.from ({ length: 300 }, (_, i) => ({
        id: 'e' + i, name: words[i % words.length] + ' ' + words[(i * 7) % words.length] + ' ' + (i % 9),
        manufacturer: makers[i % makers.length], format: 'VST3', role: ['comp', 'reverb', 'eq', 'custom'][i % 4], category: 'Fx', instrument: i % 6 === 5,
    }))));
    const typed = ['zam comp', 'what reverb do i have', 'show me something for mud', 'fab lim 3', 'a e', 'eq', 'p pad'];
    const prefs = {};
    for (const view of [{ category: 'All plugins' }, { category: 'Dynamics' }, { category: 'All plugins', maker: 'Fabrik' }]) {
        const memory = {};
        for (const text of typed) {
            for (let i = 1; i <= text.length; ++i) {
                const q = parseQuery (text.slice (0, i));
                const fresh = ids (narrowList (base, prefs, { ...view, query: q }));
                assert.deepEqual (ids (narrowList (base, prefs, { ...view, query: q, searchMemory: memory })), fresh, text.slice (0, i));
            }
        }
    }
    // One-letter words match whole words only: "z" does not narrow "za".
    assert.equal (refines (parseQuery ('z'), parseQuery ('za')), false);
    assert.equal (refines (parseQuery ('za'), parseQuery ('zam')), true);
    assert.equal (refines (parseQuery ('zam'), parseQuery ('what zam')), false, 'a plain query and a question');
});
