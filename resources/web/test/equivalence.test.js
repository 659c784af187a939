// The fast forms of the catalog rules against their plain forms (kept here as
// they were first written) on a generated catalog: same values, same order of
// fields and entries, across repeated pushes of a changing catalog.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normalise, compareNames } from '../src/logic/text.js';
import { decorate, decorateAll, shareTwinPictures, twinKey, newestEntries, reduceCatalog, PICTURE_KEYS } from '../src/logic/catalog.js';
import { categoryOf, subgroupOf, kindOf, ALL_PLUGINS, NEW } from '../src/logic/categories.js';
import { aliasesOfFacet } from '../src/logic/search.js';
import { rankByName, categoryCounts } from '../src/logic/library.js';

// ---- the plain forms ----------------------------------------------------------

function plainNormalise (text) {
    return String (text ?? '').normalize ('NFKD').replace (/\p{M}/gu, '').toLowerCase ().replace (/[^a-z0-9]+/g, ' ').trim ();
}

function plainDecorate (entry) {
    const pageCategory = categoryOf (entry);
    const subgroup = subgroupOf (entry, pageCategory);
    const nameNorm = plainNormalise (entry.name);
    const makerNorm = plainNormalise (entry.manufacturer);
    const facetText = [entry.category, pageCategory, subgroup, ...aliasesOfFacet (pageCategory), ...aliasesOfFacet (subgroup)]
        .map (plainNormalise).join (' ');
    const searchText = (nameNorm + ' ' + makerNorm + ' ' + facetText).replace (/ +/g, ' ').trim ();
    return {
        ...entry, kind: kindOf (entry), pageCategory, subgroup, nameNorm, nameSquash: nameNorm.replace (/ /g, ''),
        searchText, searchSquash: searchText.replace (/ /g, ''), searchWords: new Set (searchText.split (' ')),
    };
}

function plainShareTwinPictures (entries) {
    const withPicture = new Map ();
    for (const e of entries) if (e.face && !withPicture.has (twinKey (e))) withPicture.set (twinKey (e), e);
    return entries.map ((e) => {
        if (e.face) return e;
        const twin = withPicture.get (twinKey (e));
        if (!twin) return e;
        const c = { ...e, borrowedFace: twin.id };
        for (const k of PICTURE_KEYS) c[k] = twin[k];
        return c;
    });
}

function plainRank (entries) {
    const sorted = entries.slice ().sort ((a, b) => compareNames (a.name, b.name));
    return sorted.map ((e, i) => [e, i]);
}

function plainCounts (entries) {
    const counts = { [ALL_PLUGINS]: entries.length, [NEW]: newestEntries (entries).length };
    for (const e of entries) counts[e.pageCategory] = (counts[e.pageCategory] ?? 0) + 1;
    return counts;
}

// ---- a generated catalog ------------------------------------------------------

function random (seed) {
    return () => {
        seed = (seed + 0x6d2b79f5) | 0;
        let t = Math.imul (seed ^ (seed >>> 15), 1 | seed);
        t = (t + Math.imul (t ^ (t >>> 7), 61 | t)) ^ t;
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
}

const WORDS = ['Comp', 'comp', 'COMP', 'Verb', 'Delay', 'EQ', 'Pro-Q', 'Gate', 'Tape Echo', 'Crème', 'Brûlée', 'Ｆｕｌｌ', 'Über', 'Ｄｒｉｖｅ',
    'a\u0301', 'Æther', 'ß', 'İst', '漢字', '🎛️', 'Plate', 'Hall', 'Synth', 'Bass', 'Kick', 'Strings', 'Vocal', 'Mono', 'Stereo', '(m)', '(s)',
    '(m->s)', 'Mono/Stereo', 'mono sc', '__x__', '2', '10', '010', '-', '  ', 'Saturn', 'Limiter', 'De-esser', 'Phaser'];
const MAKERS = ['Waves', 'Waves Audio', 'Maker', 'maker', 'Fabrik Audio', 'Crème Labs', 'Quillmere', '', null, undefined];
const CATEGORIES = ['Fx', 'Fx|Dynamics', 'Instrument|Synth', 'Fx|EQ', 'Fx|Reverb', 'Fx|Pitch Shift', 'Fx|Tools', '', null, undefined, 7, 'Fx|Crème'];
const ROLES = ['comp', 'eq', 'reverb', 'delay', 'tune', 'mod', 'custom', 'bus', 'noise', 'deess', '', undefined];

function pick (rnd, list) { return list[Math.floor (rnd () * list.length)]; }

function makeEntry (rnd, i) {
    const words = 1 + Math.floor (rnd () * 3);
    let name = '';
    for (let w = 0; w < words; ++w) name += (w ? pick (rnd, [' ', '  ', '-', '']) : '') + pick (rnd, WORDS);
    if (rnd () < 0.3) name += ' ' + Math.floor (rnd () * 30);
    const e = { id: 'id' + i, name: rnd () < 0.02 ? pick (rnd, [null, undefined, 42]) : name, manufacturer: pick (rnd, MAKERS), format: pick (rnd, ['VST3', 'VST3', 'AudioUnit']),
        role: pick (rnd, ROLES), instrument: rnd () < 0.25, category: pick (rnd, CATEGORIES), version: '1.' + Math.floor (rnd () * 12) };
    if (rnd () < 0.3) Object.assign (e, { face: 'faces/' + i + '.png?v=1', faceWidth: 640, faceHeight: 400, facePreview: 'previews/' + i + '.jpg' });
    if (rnd () < 0.5) e.installedAt = rnd () < 0.2 ? 0 : 1700000000000 + Math.floor (rnd () * 40);
    if (rnd () < 0.05) e.kind = 'raw kind';
    if (rnd () < 0.05) e.extra = { nested: true };
    return e;
}

function shuffle (list, rnd) {
    const out = list.slice ();
    for (let i = out.length - 1; i > 0; --i) {
        const j = Math.floor (rnd () * (i + 1));
        [out[i], out[j]] = [out[j], out[i]];
    }
    return out;
}

function makeCatalog (seed, count) {
    const rnd = random (seed);
    return Array.from ({ length: count }, (_, i) => makeEntry (rnd, i));
}

// The catalog as the bridge hands it over: fresh objects every time.
function pushed (list) {
    return JSON.parse (JSON.stringify (list));
}

// A kept decoration still carries the place rankByName gave it in the
// previous push; the page ranks every push again.
function withoutRank (e) {
    const { nameRank, ...rest } = e;
    return rest;
}

function assertSameDecorated (got, want, what) {
    assert.equal (got.length, want.length, what);
    for (let i = 0; i < want.length; ++i) {
        const g = withoutRank (got[i]);
        assert.deepEqual (Object.keys (g), Object.keys (want[i]), what + ': fields of ' + want[i].id);
        assert.deepEqual (g, want[i], what + ': ' + want[i].id);
    }
}

// ---- the checks -----------------------------------------------------------------

test ('normalisation: the plain-ASCII shortcut gives the full result', () => {
    const texts = [...WORDS, ...MAKERS, ''];
    for (let c = 0; c < 128; ++c) texts.push (String.fromCharCode (c), 'a' + String.fromCharCode (c) + 'B', String.fromCharCode (c).repeat (3));
    const rnd = random (7);
    for (let i = 0; i < 500; ++i) {
        let t = '';
        for (let k = 0; k < 8; ++k) t += rnd () < 0.8 ? String.fromCharCode (32 + Math.floor (rnd () * 95)) : pick (rnd, WORDS);
        texts.push (t);
    }
    for (const t of texts) assert.equal (normalise (t), plainNormalise (t), JSON.stringify (t));
});

test ('decoration equals the plain spread with derived fields, in field order too', () => {
    const raw = pushed (makeCatalog (1, 1500));
    raw.push (JSON.parse ('{"id":"proto","name":"Odd","__proto__":{"x":1}}'));
    raw.push ({ id: 'sym', name: 'Sym Comp', [Symbol ('s')]: 1 });
    const got = raw.map (decorate);
    const want = raw.map (plainDecorate);
    assertSameDecorated (got, want, 'decorate');
    assert.ok (Object.prototype.hasOwnProperty.call (got.at (-2), '__proto__'), 'an own "__proto__" field stays a field');
    assert.equal (Object.getOwnPropertySymbols (got.at (-1)).length, 1);
});

test ('repeated pushes: kept decorations, shared pictures, name order and counts match the plain rules', () => {
    const decorations = {}, names = {};
    let base = makeCatalog (2, 1200);
    let previous = new Map ();
    const rnd = random (3);
    for (let push = 0; push < 5; ++push) {
        if (push === 2) base = base.slice (100).reverse ();                      // removed and reordered
        if (push === 3) base = base.map ((e, i) => (i % 17 === 0 ? { ...e, name: e.name + ' x', face: undefined } : e)); // renamed, picture gone
        if (push === 4) base = [...base, ...makeCatalog (4, 50).map ((e) => ({ ...e, id: 'new' + e.id })), { ...base[0] }]; // new names, a repeated id
        if (push === 1) base = base.map ((e, i) => (i % 29 === 0 ? { ...e, face: 'faces/n' + i + '.png' } : e)); // pictures arrive
        const raw = reduceCatalog (pushed (base));

        const shared = shareTwinPictures (raw);
        const plainShared = plainShareTwinPictures (raw);
        assert.deepEqual (shared, plainShared, 'twins, push ' + push);

        const decorated = decorateAll (shared, decorations);
        assertSameDecorated (decorated, plainShared.map (plainDecorate), 'decorateAll, push ' + push);
        assert.equal (new Set (decorated).size, decorated.length, 'each decorated object once');
        // Entries that did not change keep their object from the previous push.
        const kept = decorated.filter ((d, i) => previous.get (shared[i].id)?.[0] === d).length;
        if (push === 1) assert.ok (kept > shared.length / 2, 'unchanged entries keep their decoration');
        previous = new Map (decorated.map ((d, i) => [shared[i].id, [d]]));

        // The first ranking of a push may sort (new names); the second has every
        // name in memory. Both must be the plain stable sort of the list handed in.
        const input = shuffle (decorated, rnd);
        for (const list of [input, input.slice ().reverse ()]) {
            const ranked = rankByName (list, names);
            const plain = plainRank (list);
            assert.deepEqual (ranked.map ((e) => e.id), plain.map (([e]) => e.id), 'name order, push ' + push);
            assert.deepEqual (ranked.map ((e) => e.nameRank), plain.map (([, i]) => i));
        }

        assert.deepEqual (categoryCounts (decorated), plainCounts (decorated), 'counts, push ' + push);
    }
});

test ('a first ranking (no memory) is the plain stable sort', () => {
    const entries = pushed (makeCatalog (5, 800)).map (decorate);
    const ranked = rankByName (entries);
    assert.deepEqual (ranked.map ((e) => e.id), plainRank (entries).map (([e]) => e.id));
});
