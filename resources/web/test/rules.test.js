import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startPass, onCaptureState, onCaptureFace, stopPass, passPercent, afterLaterNews } from '../src/logic/capture.js';
import { evaluatePromo, DAY_MS } from '../src/logic/promo.js';
import { readPref, writePref, readAllPrefs } from '../src/logic/prefs.js';
import { slotAngle, wheelSlots, shuffled, isLongPress } from '../src/logic/wheel.js';
import { cardClick, destinationLine, dawButtonText, noticeAfterState, noticeAfterFace, footerText, LOGIC_NEEDS_AU, emptyGridText, counted, LOADING_LIBRARY, NO_PLUGINS_YET } from '../src/logic/page.js';
import { libraryList, rankByName, formatForHost, makerList, categoryCounts } from '../src/logic/library.js';
import { prepareCatalog } from '../src/logic/catalog.js';
import { uninstalledOwnProducts, OWN_MAKER } from '../src/logic/own.js';

const missing = (n, extra = {}) => Array.from ({ length: n }, (_, i) => ({ id: 'm' + i, format: 'VST3', ...extra }));

test ('a capture pass over ten missing pictures sends batches of 4, 4 and 2', () => {
    const shown = [{ id: 'has', format: 'VST3', face: 'faces/x.png' }, { id: 'au', format: 'AudioUnit' }, ...missing (10)];
    const sent = [];
    let { pass, send } = startPass (shown);
    sent.push (send);
    // The state only moves on once facesBusy was seen true and then false again.
    for (const busy of [false, false, true, true, false, false, true, false, true, false]) {
        ({ pass, send } = onCaptureState (pass, busy, shown));
        if (send) sent.push (send);
    }
    assert.deepEqual (sent.map ((b) => b.length), [4, 4, 2]);
    assert.deepEqual (sent.flat (), missing (10).map ((e) => e.id));
    assert.equal (pass.running, false);
    assert.equal (pass.finished, true);
    assert.equal (passPercent (pass), 100);
});

test ('a capture pass counts its pictures, and stops when paused', () => {
    const shown = missing (6);
    let { pass } = startPass (shown);
    pass = onCaptureFace (pass, 'm0');
    pass = onCaptureFace (pass, 'm0');
    pass = onCaptureFace (pass, 'm5');
    assert.equal (pass.captured, 1, 'repeats and ids of later batches do not count');
    pass = stopPass (pass);
    let send;
    ({ pass, send } = onCaptureState (pass, true, shown));
    ({ pass, send } = onCaptureState (pass, false, shown));
    assert.equal (send, null);
    assert.equal (startPass ([]).send, null, 'nothing missing: nothing sent');
});

test ('the rack promotion: due time, 24 hours and blocking', () => {
    const now = 1_000_000_000;
    let r = evaluatePromo ({}, now, () => 0.5, false);
    assert.equal (r.changed, true);
    assert.equal (r.open, false);
    assert.equal (r.record.dueAt, now + 90000 + Math.floor (0.5 * 21510000));

    const due = r.record.dueAt;
    assert.equal (evaluatePromo (r.record, due - 1, () => 0, false).open, false);
    const whileLoading = evaluatePromo (r.record, due + 5, () => 0, true);
    assert.equal (whileLoading.open, false, 'never while loading');
    assert.equal (whileLoading.changed, false);
    const shown = evaluatePromo (r.record, due + 10, () => 0, false);
    assert.equal (shown.open, true);
    assert.equal (shown.record.lastImpressionAt, due + 10);

    // Never twice within 24 hours, whatever the clock and random source say.
    let rec = shown.record;
    for (let t = due + 11; t < due + 10 + DAY_MS; t += 3_600_000) {
        const e = evaluatePromo (rec, t, () => 0, false);
        assert.equal (e.open, false);
        rec = e.record;
    }
    const next = evaluatePromo (rec, due + 10 + DAY_MS, () => 0, false);
    assert.equal (next.open, false);
    assert.equal (next.record.dueAt, due + 10 + DAY_MS + 90000);
    assert.equal (evaluatePromo ({ lastImpressionAt: 'x', dueAt: 5 }, 10, () => 0, false).open, true, 'unparsable values read as unset');
});

class MemoryStorage {
    constructor (items = {}) { this.items = { ...items }; }
    getItem (k) { return k in this.items ? this.items[k] : null; }
    setItem (k, v) { this.items[k] = String (v); }
}

test ('local storage keys fall back to defaults on unparsable values', () => {
    const s = new MemoryStorage ({
        'kxq.browser.hidden': '{not json',
        'kxq.browser.favorites': '["a", 3]',
        'kxq.browser.wall.columns': '7',
        'kxq.browser.wall.size': '999',
        'kxq.browser.showMono': '"yes"',
        'kxq.browser.wheelPins': '["x", 4]',
        'kxq.browser.pins': '[{"type":"maker","name":"M"},{"type":"bad"}]',
        'kxq.browser.favoriteLayouts': '{"all":{"a":3,"b":5000}}',
    });
    const p = readAllPrefs (s);
    assert.deepEqual (p.hidden, []);
    assert.deepEqual (p.favorites, []);
    assert.equal (p.columns, 'auto');
    assert.equal (p.cardSize, 400);
    assert.equal (p.showMono, false);
    assert.deepEqual (p.wheelPins, ['x', null, null, null, null, null, null, null]);
    assert.deepEqual (p.pins, [{ type: 'maker', name: 'M' }]);
    assert.deepEqual (p.favoriteLayouts, { all: { a: 3 } });
    assert.equal (p.setup, false);
    assert.deepEqual (readPref (null, 'wheelPins'), Array (8).fill (null));
    writePref (s, 'columns', 8);
    assert.equal (readPref (s, 'columns'), 8);
    assert.equal (s.items['kxq.browser.wall.columns'], '8');
});

test ('wheel geometry and slots', () => {
    assert.deepEqual ([0, 1, 2, 4, 7].map (slotAngle), [-90, -45, 0, 90, 225]);
    const installed = new Set (['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j']);
    const slots = wheelSlots (['gone', null, 'c', null, null, null, null, null], ['c', 'b', 'gone'], ['j', 'a', 'b', 'i', 'h', 'g', 'f'], installed);
    assert.deepEqual (slots.map ((s) => s && s.id), ['b', 'j', 'c', 'a', 'i', 'h', 'g', 'f']);
    assert.equal (slots[2].pinned, true);
    assert.equal (wheelSlots ([], [], ['a'], installed).filter (Boolean).length, 1, 'empty slots stay empty');
    assert.deepEqual (shuffled (['a', 'b', 'c'], () => 0).sort (), ['a', 'b', 'c']);
    assert.equal (isLongPress (550, 3, 4), true);
    assert.equal (isLongPress (549, 0, 0), false);
    assert.equal (isLongPress (900, 6, 7), false);
});

test ('card clicks, destination lines and the DAW button', () => {
    const vst = { id: 'v', format: 'VST3', instrument: false };
    const au = { id: 'u', format: 'AudioUnit', instrument: true };
    const logic = { host: 'Logic Pro', target: 'Track 1 · Inspector', connected: true };
    const fl = { host: 'FL Studio', target: 'Insert 3 · Mixer', connected: true };
    assert.deepEqual (cardClick (vst, logic, false), { notice: LOGIC_NEEDS_AU });
    assert.deepEqual (cardClick (au, logic, true), { send: { action: 'loadInDaw', id: 'u', keepOpen: true } });
    assert.deepEqual (cardClick (vst, fl, false), { send: { action: 'loadInDaw', id: 'v', keepOpen: false } });
    assert.deepEqual (cardClick ({ notInstalled: true }, fl, false), { send: { action: 'openQuillmereSite' } });
    assert.equal (destinationLine (vst, fl), 'Insert 3');
    assert.equal (destinationLine ({ instrument: true }, fl), 'Going to a new channel');
    assert.equal (destinationLine (au, logic), 'Going to a new instrument track');
    assert.equal (dawButtonText ({ host: '', connected: false }), 'No DAW');
    assert.equal (dawButtonText ({ host: 'Ableton Live', connected: false }), 'Connect');
    assert.equal (formatForHost ('Logic Pro'), 'AudioUnit');
    assert.equal (formatForHost ('FL Studio'), 'VST3');
});

test ('notices and the footer', () => {
    assert.equal (noticeAfterState ('Loading X on Insert 1.', { daw: { error: 'Busy' } }), '');
    assert.equal (noticeAfterState ('Saved.', { daw: { error: 'Busy' } }), 'Saved.');
    // A notice stays while the window keeps its mode and goes with a new one.
    const mini = { windowMode: 'mini', daw: {} }, full = { windowMode: 'full', daw: {} };
    assert.equal (noticeAfterState ('Preset deleted.', mini, mini), 'Preset deleted.');
    assert.equal (noticeAfterState ('Preset deleted.', { daw: {} }, full), 'Preset deleted.', 'no mode reads as full');
    assert.equal (noticeAfterState ('Preset deleted.', mini, full), '');
    assert.equal (noticeAfterState ('Preset deleted.', full, { windowMode: 'wheel' }), '');
    assert.equal (noticeAfterFace ('Screenshot queued for X.'), 'Screenshot updated.');
    const shown = [{ face: 'f' }, {}, {}];
    const state = { scanning: false, daw: { error: '' } };
    assert.equal (footerText ({ state: { scanning: true, scanPercent: 40, scanProgress: 'ZamComp' }, shown, notice: 'n' }), 'Scanning 40% · ZamComp');
    assert.equal (footerText ({ queueText: 'Queued: A', state: { scanning: true }, shown }), 'Queued: A');
    assert.equal (footerText ({ state, capture: { running: true, captured: 3 }, shown, notice: 'n' }), 'Grabbing screenshots · 3 captured');
    assert.equal (footerText ({ state, capture: { finished: true, captured: 3 }, shown }), 'Screenshot pass finished: 3 captured');
    // Once a notice or a DAW error came after the pass ended, the pass gives the footer up.
    const told = afterLaterNews (stopPass (startPass ([]).pass));
    assert.equal (footerText ({ state, capture: told, notice: 'n', shown }), 'n');
    assert.equal (footerText ({ state: { daw: { error: 'No insert.' } }, capture: told, shown }), 'No insert.');
    const running = startPass ([{ id: 'a', format: 'VST3' }]).pass;
    assert.equal (afterLaterNews (running), running, 'a running pass is not touched');
    assert.equal (footerText ({ state: { scanning: false, scanProgress: 'Scanner helper missing' }, shown, notice: 'n' }), 'Scanner helper missing');
    assert.equal (footerText ({ state: { scanning: false, scanProgress: 'Scanner helper missing' }, capture: { running: true, captured: 2 }, shown }), 'Grabbing screenshots · 2 captured');
    assert.equal (footerText ({ state, notice: 'Loaded X.', shown }), 'Loaded X.');
    assert.equal (footerText ({ state: { daw: { error: 'No insert.' } }, shown }), 'No insert.');
    assert.equal (footerText ({ state, shown }), '3 plugins · 1 pictures');
    // Until the stored library arrived, the page says it is loading it, never that it is empty.
    assert.equal (footerText ({ state, shown: [], loading: true }), LOADING_LIBRARY);
    assert.equal (footerText ({ state: { scanning: true, scanPercent: 5, scanProgress: 'A' }, shown: [], loading: true }), 'Scanning 5% · A');
    const grid = [
        // arrived, plug-ins in the library, scanning, text
        [false, 0, false, LOADING_LIBRARY], [false, 0, true, LOADING_LIBRARY],
        [true, 0, false, NO_PLUGINS_YET], [true, 0, true, 'Scanning your plugins…'], [true, 4, false, 'No plugins match this view.'],
    ];
    for (const [catalogArrived, total, scanning, text] of grid) assert.equal (emptyGridText ({ catalogArrived, total, scanning }), text);
    assert.deepEqual ([0, 1, 2].map ((n) => counted (n, 'failed scan', 'failed scans')), ['0 failed scans', '1 failed scan', '2 failed scans']);
});

test ('the library list: hidden, kind, format, New, makers and own products', () => {
    const entries = prepareCatalog ([
        { id: 'a', name: 'Alpha Comp', manufacturer: 'M1', format: 'VST3', role: 'comp', installedAt: 5, scanFile: '/x/a.vst3' },
        { id: 'b', name: 'Beta Verb', manufacturer: 'M2', format: 'VST3', role: 'reverb', installedAt: 9 },
        { id: 'c', name: 'Gamma Verb', manufacturer: 'M2', format: 'AudioUnit', role: 'reverb' },
        { id: 'd', name: 'Delta Synth', manufacturer: 'M1', format: 'VST3', instrument: true, installedAt: 7 },
        { id: 'e', name: 'Eps Verb Mono', manufacturer: 'M2', format: 'VST3', role: 'reverb' },
    ]);
    const prefs = { hidden: [], hiddenScans: ['/x/a.vst3'], favorites: ['b'] };
    const base = { kind: 'effect', format: 'VST3', category: 'All plugins', subgroup: null, maker: null, query: null };
    const ids = (p, v) => libraryList (entries, p, { ...base, ...v }).map ((e) => e.id);
    assert.deepEqual (ids (prefs, {}), ['b']);
    assert.deepEqual (ids ({ ...prefs, showHidden: true }, {}), ['a', 'b']);
    assert.deepEqual (ids ({ ...prefs, showMono: true }, {}), ['b', 'e']);
    assert.deepEqual (ids (prefs, { format: 'All' }), ['b', 'c']);
    assert.deepEqual (ids (prefs, { kind: 'instrument' }), ['d']);
    assert.deepEqual (ids ({ ...prefs, showHidden: true }, { category: 'New', kind: null }), ['b', 'd', 'a']);
    assert.deepEqual (ids ({ ...prefs, showHidden: true }, { category: 'Dynamics' }), ['a']);
    assert.deepEqual (ids (prefs, { favoritesOnly: true, format: 'All' }), ['b']);
    assert.deepEqual (ids (prefs, { missingOnly: true, format: 'All' }), ['b', 'c']);
    assert.deepEqual (ids (prefs, { format: 'All', selection: ['c'] }), ['c', 'b'], 'native selection first');
    assert.equal (makerList (entries)[0][0], OWN_MAKER, 'own maker always first');
    const ranked = rankByName (entries.slice ().reverse ());
    assert.deepEqual (ranked.map ((e) => e.id), ['a', 'b', 'd', 'e', 'c']);
    assert.deepEqual (libraryList (ranked, prefs, { ...base, format: 'All' }).map ((e) => e.id), ['b', 'c'], 'ranked entries keep name order');
    assert.equal (categoryCounts (entries).Reverb, 3);
    const own = uninstalledOwnProducts ([{ manufacturer: OWN_MAKER, name: 'KXQ Rack' }]);
    assert.ok (own.every ((p) => p.notInstalled && p.name !== 'KXQ Rack'));
});
