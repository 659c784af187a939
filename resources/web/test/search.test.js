import { test } from 'node:test';
import assert from 'node:assert/strict';
import { prepareCatalog } from '../src/logic/catalog.js';
import { parseQuery, installedNameSet, matchesQuery, isAssistantQuery, rankQuick } from '../src/logic/search.js';
import { libraryList } from '../src/logic/library.js';

const raw = [
    ['eq1', 'Pro-Q 3', 'FabMaker', 'eq', false],
    ['eq2', 'Simple EQ', 'Other', 'eq', false],
    ['rv1', 'ZamVerb', 'Damien Zammit', 'reverb', false],
    ['rv2', 'VintageVerb', 'ValMaker', 'reverb', false],
    ['rv3', 'Pro-R 2', 'FabMaker', 'reverb', false],
    ['rv4', 'Abbey Plate', 'Other', 'reverb', false],
    ['dl1', 'ZamDelay', 'Damien Zammit', 'delay', false],
    ['ch1', 'Dimension Chorus', 'Other', 'mod', false],
    ['cp1', 'ZamComp', 'Damien Zammit', 'comp', false],
    ['gt1', 'ZamGate', 'Damien Zammit', 'noise', false],
    ['sy1', 'Big Synth', 'SynthCo', 'custom', true],
    ['pa', 'Plugin A', 'Letters', 'custom', false],
    ['al', 'Alpha', 'Letters', 'custom', false],
].map (([id, name, manufacturer, role, instrument]) => ({ id, name, manufacturer, role, instrument, format: 'VST3', category: instrument ? 'Instrument' : 'Fx', version: '1' }));
const entries = prepareCatalog (raw);
const names = installedNameSet (entries);
const prefs = { hidden: [], hiddenScans: [], favorites: [] };
const view = (q, kind = 'effect') => ({ kind, format: 'VST3', category: q?.question && q.facets.length === 1 ? q.facets[0].category : 'All plugins', subgroup: q?.facets?.[0]?.subgroup ?? null, maker: null, query: q });
const search = (text, kind) => { const q = parseQuery (text, names); return libraryList (entries, prefs, view (q, kind)).map ((e) => e.id); };

test ('questions and their facets', () => {
    const cases = [
        // query, question?, facet names, label, kind
        ['what reverb do I have', true, ['Reverb'], 'Reverb', 'effect'],
        ['show me something for mud', true, ['EQ'], 'EQ', 'effect'],
        ['show me bright reverbs', true, ['Reverb'], 'Reverb', 'effect'],
        ['reverbs', true, ['Reverb'], 'Reverb', 'effect'],
        ['warm compression', true, ['Compressor'], 'Compressor', 'effect'],
        ['dynamics compressor', true, ['Compressor'], 'Compressor', 'effect'],
        ['reverb and delay', true, ['Reverb', 'Delay'], 'Reverb + Delay', 'effect'],
        ['bass reverb', true, ['Reverb', 'Bass'], 'Reverb + Bass', null],
        ['i need something for background noise', true, ['Gate'], 'Gate', 'effect'],
        ['my mix is boring, help', false, [], 'Search', null],
        ['what makes it less boring', true, ['Reverb', 'Delay', 'Chorus'], 'Reverb + Delay + Chorus', 'effect'],
        ['how can i even out', true, ['Compressor'], 'Compressor', 'effect'],
        ['how do i even out my vocal', true, ['Vocal'], 'Vocal', 'instrument'],
        ['all plugins', true, [], 'All plugins', null],
        ['what do I have', true, [], 'All plugins', null],
        ['show zam', true, [], 'Search', null],
        ['distor', true, ['Distortion'], 'Distortion', 'effect'],
        ['zamverb', false, [], 'Search', null],
        ['zam', false, [], 'Search', null],
    ];
    for (const [text, question, facets, label, kind] of cases) {
        const q = parseQuery (text, names);
        assert.equal (q.question, question, text);
        if (!question) continue;
        assert.deepEqual (q.facets.map ((f) => f.name), facets, text);
        assert.equal (q.label, label, text);
        assert.equal (q.kind, kind, text);
    }
    assert.equal (parseQuery ('  ', names), null);
    assert.equal (parseQuery ('show me bright reverbs').bright, true);
});

test ('an installed plug-in name is a plain query even when it names a category', () => {
    const withPlate = installedNameSet ([{ name: 'Plate' }, { name: 'Room (s)' }, { name: 'Hall Stereo' }]);
    for (const text of ['plate', 'Room', 'hall']) assert.equal (parseQuery (text, withPlate).question, false, text);
    assert.equal (parseQuery ('plate', new Set ()).question, true);
});

test ('questions select and rank the right cards', () => {
    assert.deepEqual (search ('what reverb do I have'), ['rv3', 'rv2', 'rv4', 'rv1']);
    assert.deepEqual (search ('show me bright reverbs'), ['rv3', 'rv2', 'rv4', 'rv1'], 'vintageverb and pro-r first');
    assert.deepEqual (search ('show me bright plates'), ['rv4']);
    assert.deepEqual (search ('show me eq and reverb').slice (0, 3), ['eq1', 'rv3', 'rv2'], 'pro-q 70 beats pro-r 55');
    assert.deepEqual (search ('show me bright eq and reverb').slice (0, 3), ['rv3', 'rv2', 'eq1'], 'a bright question adds 40 to the reverbs');
    assert.deepEqual (search ('show me something for mud'), ['eq1', 'eq2']);
    assert.deepEqual (search ('what reverb do I have', 'instrument'), ['rv3', 'rv2', 'rv4', 'rv1'], 'the question brings its kind');
    assert.deepEqual (search ('show zam reverb'), ['rv1']);
    assert.deepEqual (search ('synth', 'effect'), ['sy1']);
});

test ('plain queries: every word must match; one-letter words only whole', () => {
    assert.deepEqual (search ('zam'), ['cp1', 'dl1', 'gt1', 'rv1']);
    assert.deepEqual (search ('zam delay'), ['dl1']);
    assert.deepEqual (search ('a'), ['pa']);
    assert.deepEqual (search ('proq'), ['eq1'], 'words match inside the text without spaces');
    assert.deepEqual (search ('fabmaker q'), ['eq1']);
    assert.deepEqual (search ('nothing here'), []);
});

test ('assistant text commands on Enter', () => {
    for (const [text, yes] of [
        ['build me a vocal chain', true], ['load my preset', true], ['in the style of someone', true], ['sound like a radio', true],
        ['distortion for vocal', true], ['synth distortion', true], ['distortion', false], ['reverb', false], ['', false],
    ]) assert.equal (isAssistantQuery (text), yes, text);
});

test ('quick search ranks name starts first and limits the count', () => {
    const out = rankQuick (entries, 'zam', 2).map ((e) => e.id);
    assert.equal (out.length, 2);
    assert.deepEqual (rankQuick (entries, 'zamverb', 5).map ((e) => e.id), ['rv1']);
    assert.equal (rankQuick (entries, 'pro', 1)[0].id, 'eq1');
    void matchesQuery;
});
