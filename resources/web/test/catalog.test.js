import { test } from 'node:test';
import assert from 'node:assert/strict';
import { compareVersions, normalise } from '../src/logic/text.js';
import { reduceCatalog, isLocalPicture, mergeFace, readPreview, shareTwinPictures, shownByDefault, isMonoVariant, newestEntries, prepareCatalog } from '../src/logic/catalog.js';
import { categoryOf, subgroupOf } from '../src/logic/categories.js';

test ('versions compare as text with numbers by value', () => {
    for (const [a, b, sign] of [
        ['1.10', '1.9', 1], ['1.9', '1.10', -1], ['2.0', '2.0', 0], ['1.0.1', '1.0', 1],
        ['1.2b', '1.2a', 1], ['010', '9', 1], ['', '0.1', -1], [undefined, '1', -1],
    ]) assert.equal (Math.sign (compareVersions (a, b)), sign, `${a} vs ${b}`);
});

test ('normalisation folds accents, case and punctuation', () => {
    for (const [input, out] of [
        ['Pro-Q 3', 'pro q 3'], ['Crème Brûlée', 'creme brulee'], ['  ＦＵＬＬ  width ', 'full width'], ['a__b!!c', 'a b c'], [null, ''],
    ]) assert.equal (normalise (input), out);
});

test ('entries differing only in version are shown once, the greatest version winning', () => {
    const list = [
        { id: 'a1', name: 'Comp', manufacturer: 'Maker', format: 'VST3', version: '1.9' },
        { id: 'b', name: 'Other', manufacturer: 'Maker', format: 'VST3', version: '1' },
        { id: 'a2', name: 'comp', manufacturer: 'MAKER', format: 'VST3', version: '1.10' },
        { id: 'a3', name: 'Comp', manufacturer: 'Maker', format: 'VST3', version: '1.10' },
        { id: 'au', name: 'Comp', manufacturer: 'Maker', format: 'AudioUnit', version: '1.0' },
        null, 7, { name: 'no id' },
    ];
    assert.deepEqual (reduceCatalog (list).map ((e) => e.id), ['a2', 'b', 'au']);
});

test ('picture events and previews', () => {
    const entries = [{ id: 'x', name: 'X', captureError: 'failed' }, { id: 'y', name: 'Y' }];
    const merged = mergeFace (entries, { id: 'x', face: 'faces/1.png?v=2', width: 800, height: 600, facePreview: 'p', faceThumbnail: 't', facePreviewReady: true });
    assert.equal (merged[0].face, 'faces/1.png?v=2');
    assert.equal (merged[0].faceWidth, 800);
    assert.equal (merged[0].faceHeight, 600);
    assert.equal (merged[0].facePreviewReady, true);
    assert.equal (merged[1], entries[1]);
    assert.equal (mergeFace (entries, { id: 'nobody' }), entries);

    assert.ok (readPreview ({ source: 'faces/a', url: 'previews/a', thumbnail: 'previews/a-tiny', width: 10, height: 5 }));
    for (const bad of [null, { source: 'a', url: 'b', thumbnail: 'c', width: 0, height: 5 }, { source: 'a', url: 'b', width: 1, height: 1 }, { source: 'a', url: 'b', thumbnail: 'c', width: 3 }])
        assert.equal (readPreview (bad), null);
});

test ('only local picture addresses are kept', () => {
    for (const [a, ok] of [['faces/1a2b.png?v=3', true], ['previews/x-tiny.jpg?ready=1', true], ['http://example.invalid/x.png', false],
        ['//host/x.png', false], ['faces/../x.png', false], ['faces/sub/x.png', false], ['/faces/x.png', false], ['file:///x.png', false], [null, false]])
        assert.equal (isLocalPicture (a), ok, String (a));
    const [e] = reduceCatalog ([{ id: 'a', name: 'A', face: 'https://example.invalid/a.png', facePreview: 'previews/a.jpg' }]);
    assert.equal (e.face, undefined);
    assert.equal (e.facePreview, undefined);
    assert.equal (mergeFace ([{ id: 'a' }], { id: 'a', face: 'http://example.invalid/b.png' })[0].face, undefined);
    assert.equal (readPreview ({ source: 'faces/a.png', url: 'http://example.invalid/p.jpg', thumbnail: 'previews/t.jpg', width: 1, height: 1 }), null);
});

test ('twins share a picture (Waves suffixes map to words)', () => {
    const entries = [
        { id: 'v', name: 'C1 comp Stereo', manufacturer: 'Waves', instrument: false, face: 'faces/c1.png', faceWidth: 5 },
        { id: 'a', name: 'C1 comp (s)', manufacturer: 'Waves', instrument: false },
        { id: 'm', name: 'C1  comp (m)', manufacturer: 'Waves', instrument: false },
        { id: 'o', name: 'Synth', manufacturer: 'Maker', instrument: true },
        { id: 'p', name: 'synth', manufacturer: 'maker', instrument: true, face: 'faces/s.png' },
        { id: 'q', name: 'Synth', manufacturer: 'Maker', instrument: false },
    ];
    const out = shareTwinPictures (entries);
    assert.equal (out[1].face, 'faces/c1.png');
    assert.equal (out[1].faceWidth, 5);
    assert.equal (out[2].face, undefined, 'mono is no twin of stereo');
    assert.equal (out[3].face, 'faces/s.png');
    assert.equal (out[5].face, undefined, 'an effect is no twin of an instrument');
});

test ('mono and stereo variants', () => {
    const cases = [
        // name, maker, instrument, shown by default
        ['C4 Mono', 'Waves', false, false],
        ['C4 Stereo', 'Waves', false, true],
        ['C4 (s)', 'Waves Audio', false, true],
        ['C4 Mono/Stereo', 'Waves', false, false],
        ['C4 mono-stereo', 'Waves', false, false],
        ['C4 (m->s)', 'Waves', false, false],
        ['C4', 'Waves', false, false],
        ['Bass Synth Mono', 'Waves', true, true],
        ['Gate (m)', 'Other', false, false],
        ['Gate Mono SC', 'Other', false, false],
        ['Gate mono', 'Other', false, false],
        ['Gate', 'Other', false, true],
        ['Monotone', 'Other', false, true],
        ['Keys Mono', 'Other', true, true],
    ];
    for (const [name, manufacturer, instrument, shown] of cases)
        assert.equal (shownByDefault ({ name, manufacturer, instrument }), shown, name + ' / ' + manufacturer);
    assert.equal (isMonoVariant ({ name: 'X (M)' }), true);
});

test ('New holds the 15 latest positive install times, newest first, ties by name', () => {
    const entries = [];
    for (let i = 0; i < 20; ++i) entries.push ({ id: 'e' + i, name: 'P' + String (i).padStart (2, '0'), installedAt: i < 3 ? 0 : 1000 + i });
    entries.push ({ id: 'tieB', name: 'B', installedAt: 5000 }, { id: 'tieA', name: 'A', installedAt: 5000 });
    const out = newestEntries (entries).map ((e) => e.id);
    assert.equal (out.length, 15);
    assert.deepEqual (out.slice (0, 3), ['tieA', 'tieB', 'e19']);
    assert.ok (!out.includes ('e0'));
});

test ('categories from names, catalog categories and roles', () => {
    const cases = [
        // name, category, role, instrument → category
        ['Sub Boom Bass', '', '', true, 'Bass'],
        ['Battery 4', '', '', true, 'Drums'],
        ['Electric88', '', '', true, 'Keys'],
        ['Kontakt 7', '', '', true, 'Sampler'],
        ['Session Strings', '', '', true, 'Orchestral'],
        ['Strummer', '', '', true, 'Guitar'],
        ['Guitarist', '', '', true, 'Unsorted'],
        ['Choir Voices', '', '', true, 'Vocal'],
        ['Serum', '', '', true, 'Synth'],
        ['Mystery', 'Instrument', '', true, 'Unsorted'],
        ['Pro-Q 3', 'Fx|EQ', 'eq', false, 'EQ'],
        ['Echo Filter', '', '', false, 'Filter'],
        ['ZamDelay', 'Fx|Delay', 'delay', false, 'Delay'],
        ['ZamVerb', 'Fx|Reverb', 'reverb', false, 'Reverb'],
        ['Saturn 2', '', '', false, 'Distortion'],
        ['ZamGate', 'Fx|Dynamics', 'noise', false, 'Dynamics'],
        ['Thing', 'Fx', 'comp', false, 'Dynamics'],
        ['Thing', 'Fx', 'tune', false, 'Pitch'],
        ['Thing', 'Fx', 'mod', false, 'Modulation'],
        ['Thing', 'Fx', 'bus', false, 'Utility'],
        ['Thing', 'Fx', 'custom', false, 'Unsorted'],
        ['Thing', 'Fx', '', false, 'Unsorted'],
    ];
    for (const [name, category, role, instrument, want] of cases)
        assert.equal (categoryOf ({ name, category, role, instrument }), want, name);
});

test ('subgroups within categories', () => {
    const cases = [
        ['CLA-76', 'Fx|Dynamics', 'comp', 'Compressor'],
        ['L2 Ultramaximizer', '', 'comp', 'Limiter'],
        ['Pro-DS', '', 'deess', 'De-esser'],
        ['Thing', 'Fx|Dynamics', 'deess', 'De-esser'],
        ['Thing', 'Fx|Dynamics', 'noise', 'Gate'],
        ['Thing', 'Fx|Dynamics', 'comp', 'Compressor'],
        ['Thing', 'Fx|Dynamics', '', 'Other'],
        ['Pultec EQP', 'Fx|EQ', 'eq', 'Vintage'],
        ['EchoBoy', '', '', 'Tape Echo'],
        ['Big Hall Reverb', '', '', 'Hall'],
        ['ZamVerb', 'Fx|Reverb', 'reverb', 'Other'],
    ];
    for (const [name, category, role, want] of cases)
        assert.equal (subgroupOf ({ name, category, role, instrument: false }), want, name);
});

test ('prepared catalog carries derived search fields', () => {
    const [e] = prepareCatalog ([{ id: '1', name: 'ZamComp', manufacturer: 'Damien Zammit', format: 'VST3', role: 'comp', category: 'Fx|Dynamics', version: '4' }]);
    assert.equal (e.kind, 'effect');
    assert.equal (e.pageCategory, 'Dynamics');
    assert.equal (e.subgroup, 'Compressor');
    assert.ok (e.searchText.includes ('compression'), 'alias lists are searchable');
});
