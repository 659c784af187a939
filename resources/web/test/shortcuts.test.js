import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
    matchShortcut, queueText, recordKey, bindingLabel, shortcutKeyDown, shortcutKeyUp, createQueue, bindingsOf,
    queueModifierOf, shortcutCandidates, TEXT, CONTROL, OPTION, SHIFT, COMMAND, DEFAULT_BINDING, createHeldKeys, noteKey, eventModifiers,
    isEditingKey, isSelectAllKey, atUnnamedLevel, inputMethodChords, chordKeyValue, modifierKeyBit, LEVEL_SHIFT,
} from '../src/logic/shortcuts.js';
import { mappingOn, mappingRequest, readKeyDrag, keyDragData, layerName, KEYBOARD_ROWS, mapperCandidates } from '../src/logic/mapper.js';
import { filterSections, loginRow, liveButton, SECTIONS } from '../src/logic/settings.js';
import { addCollection, renameCollection, deleteCollection, checkName, DUPLICATE } from '../src/logic/collections.js';
import { prepareCatalog } from '../src/logic/catalog.js';

const key = (code, mods = 0, extra = {}) => ({
    code, key: extra.key ?? code.replace (/^(Key|Digit)/, '').toLowerCase (), ctrlKey: !!(mods & CONTROL), altKey: !!(mods & OPTION),
    shiftKey: !!(mods & SHIFT), metaKey: !!(mods & COMMAND), repeat: false, isComposing: false, ...extra,
});

const BINDINGS = [
    { id: 'toggle', code: 'KeyS', modifiers: CONTROL | OPTION, label: 'Ctrl+Option+S' },
    { id: 'voiceSearch', code: 'Digit1', modifiers: 0, label: '1' },
    { id: 'comp', code: 'Digit1', modifiers: 0, label: '1' },
    { id: 'eq', code: 'KeyE', modifiers: SHIFT, label: '⇧E' },
    { id: 'verb', code: 'KeyR', modifiers: CONTROL, label: '⌃R' },
];

test ('key matching: same code and modifiers; the held queue bit counts on neither side; studio actions never match', () => {
    const cases = [
        // code, pressed modifiers, queue modifier, expected id
        ['Digit1', 0, CONTROL, 'comp'],                 // the studio action on the same key is passed over
        ['Digit1', CONTROL, CONTROL, 'comp'],           // queue held: its bit is ignored on the pressed side
        ['KeyE', SHIFT | CONTROL, CONTROL, 'eq'],
        ['KeyE', 0, CONTROL, null],                     // Shift is part of the binding
        ['KeyR', CONTROL, CONTROL, 'verb'],             // and on the binding's side
        ['KeyR', 0, CONTROL, null],
        ['Digit1', CONTROL, 0, null],                   // no queue modifier: Control is an ordinary modifier
        ['KeyR', CONTROL, 0, 'verb'],
        ['Digit1', OPTION, CONTROL, null],
        ['Digit1', OPTION, OPTION, 'comp'],
        ['KeyS', CONTROL | OPTION, CONTROL, null],
    ];
    for (const [code, mods, q, want] of cases)
        assert.equal (matchShortcut (BINDINGS, code, mods, q)?.id ?? null, want, code + ' ' + mods + ' queue ' + q);
});

test ('the footer names the queued plug-ins and the key to release', () => {
    assert.equal (queueText ([], CONTROL), '');
    assert.equal (queueText (['Comp', 'EQ', 'Verb'], CONTROL), 'Queued: Comp → EQ → Verb · Release Control to load');
    assert.equal (queueText (['Comp'], OPTION), 'Queued: Comp · Release Option to load');
    assert.equal (queueText (['Comp'], COMMAND), 'Queued: Comp · Release Command to load');
});

test ('the recorder refuses what cannot be a shortcut and builds the label', () => {
    const cases = [
        // id, event, result
        ['toggle', key ('KeyK', SHIFT), { refuse: TEXT.needsModifier }],
        ['toggle', key ('KeyK', 0), { refuse: TEXT.needsModifier }],
        ['comp', key ('Digit1', 0), { binding: { id: 'comp', code: 'Digit1', modifiers: 0, label: '1' } }],
        ['comp', key ('KeyK', SHIFT), { binding: { id: 'comp', code: 'KeyK', modifiers: SHIFT, label: '⇧K' } }],
        ['comp', key ('ArrowUp', 0, { key: 'ArrowUp' }), { refuse: TEXT.unsupportedKey }],
        ['comp', key ('Numpad1', 0, { key: '1' }), { refuse: TEXT.unsupportedKey }],
        ['comp', key ('F13', 0, { key: 'F13' }), { refuse: TEXT.unsupportedKey }],
        ['toggle', key ('Tab', CONTROL, { key: 'Tab' }), { refuse: TEXT.unsupportedKey }],
        ['toggle', key ('KeyK', COMMAND | SHIFT | OPTION | CONTROL), { binding: { id: 'toggle', code: 'KeyK', modifiers: 6912, label: '⌃⌥⇧⌘K' } }],
        ['toggle', key ('F12', COMMAND, { key: 'F12' }), { binding: { id: 'toggle', code: 'F12', modifiers: COMMAND, label: '⌘F12' } }],
        ['comp', key ('Space', OPTION, { key: ' ' }), { binding: { id: 'comp', code: 'Space', modifiers: OPTION, label: '⌥Space' } }],
        ['comp', key ('ShiftLeft', SHIFT, { key: 'Shift' }), { ignore: true }],
        ['toggle', key ('ControlRight', CONTROL, { key: 'Control' }), { ignore: true }],
        ['comp', key ('Escape', 0, { key: 'Escape' }), { ignore: true }],
    ];
    for (const [id, e, want] of cases) assert.deepEqual (recordKey (id, e), want, id + ' ' + e.code);
    const punctuation = ['Period', 'Comma', 'Slash', 'Backslash', 'Minus', 'Equal', 'Semicolon', 'Quote', 'BracketLeft', 'BracketRight', 'Backquote'];
    assert.equal (punctuation.map ((c) => bindingLabel (c, CONTROL)).join (' '), '⌃. ⌃, ⌃/ ⌃\\ ⌃- ⌃= ⌃; ⌃\' ⌃[ ⌃] ⌃`');
    assert.equal (bindingLabel ('KeyS', SHIFT | CONTROL | COMMAND | OPTION), '⌃⌥⇧⌘S');
});

test ('a queue: Control and three plug-in keys, released, is one batch in order; repeats add nothing', () => {
    const ctx = { bindings: [...BINDINGS, { id: 'gate', code: 'KeyG', modifiers: 0 }], queueModifier: CONTROL, inTextField: false, inEmptySearch: false };
    let q = createQueue ();
    const sent = [];
    for (const e of [key ('ControlLeft', CONTROL, { key: 'Control' }), key ('Digit1', CONTROL), key ('Digit1', CONTROL, { repeat: true }), key ('KeyG', CONTROL), key ('KeyR', CONTROL)]) {
        const r = shortcutKeyDown (q, e, ctx);
        q = r.queue;
        if (r.send) sent.push (r.send);
    }
    assert.deepEqual (q.ids, ['comp', 'gate', 'verb']);
    assert.deepEqual (shortcutKeyUp (q, key ('KeyR', CONTROL), CONTROL).send, null, 'releasing another key keeps the queue');
    const up = shortcutKeyUp (q, key ('ControlLeft', 0, { key: 'Control' }), CONTROL);
    assert.deepEqual ([...sent, up.send], [{ action: 'loadShortcutBatch', ids: ['comp', 'gate', 'verb'] }]);
    assert.deepEqual (up.queue.ids, []);

    // Without the queue modifier a key loads at once; Escape cancels a queue.
    assert.deepEqual (shortcutKeyDown (createQueue (), key ('Digit1'), ctx).send, { action: 'loadInDaw', id: 'comp' });
    const esc = shortcutKeyDown ({ ids: ['comp'] }, key ('Escape', 0, { key: 'Escape' }), ctx);
    assert.deepEqual ([esc.queue.ids, esc.notice, esc.prevent], [[], 'Shortcut queue cancelled.', true]);
    assert.equal (shortcutKeyDown (createQueue (), key ('Escape', 0, { key: 'Escape' }), ctx).prevent, false, 'Escape without a queue is left alone');
    // While a queue is built a plain plug-in key sends nothing.
    assert.equal (shortcutKeyDown ({ ids: ['comp'] }, key ('KeyG'), ctx).send, null);
});

// Key events as WebKitGTK delivers them under X: a modifier key's own key-up
// still carries its flag (the state before the event), and the Super key is
// "Super" on "OSLeft" with no metaKey on it or on the keys pressed with it.
const superDown = key ('OSLeft', 0, { key: 'Super' });
const WEBKIT_RELEASES = [
    // queue modifier, keys pressed in order (the modifier first), its key-up, whether the batch goes
    [CONTROL, [key ('ControlLeft', CONTROL, { key: 'Control' }), key ('Digit1', CONTROL)], key ('ControlLeft', CONTROL, { key: 'Control' }), true],
    [OPTION, [key ('AltLeft', OPTION, { key: 'Alt' }), key ('Digit1', OPTION)], key ('AltLeft', OPTION, { key: 'Alt' }), true],
    [COMMAND, [superDown, key ('Digit1')], key ('OSLeft', 0, { key: 'Super' }), true],
    [COMMAND, [key ('MetaLeft', COMMAND, { key: 'Meta' }), key ('Digit1', COMMAND)], key ('MetaLeft', COMMAND, { key: 'Meta' }), true],
    // Another key of the same modifier is still down: the queue waits.
    [CONTROL, [key ('ControlRight', CONTROL, { key: 'Control' }), key ('ControlLeft', CONTROL, { key: 'Control' }), key ('Digit1', CONTROL)],
        key ('ControlLeft', CONTROL, { key: 'Control' }), false],
    // Releasing Shift while Control is held (and flagged) keeps the queue.
    [CONTROL, [key ('ControlLeft', CONTROL, { key: 'Control' }), key ('ShiftLeft', CONTROL | SHIFT, { key: 'Shift' }), key ('Digit1', CONTROL | SHIFT)],
        key ('ShiftLeft', CONTROL | SHIFT, { key: 'Shift' }), false],
];

test ('the queue is sent when its modifier key itself goes up, whatever the event\'s flags say', () => {
    const bindings = [{ id: 'comp', code: 'Digit1', modifiers: 0 }, { id: 'eq', code: 'Digit1', modifiers: SHIFT }];
    for (const [queueModifier, downs, up, sends] of WEBKIT_RELEASES) {
        const held = createHeldKeys ();
        let q = createQueue ();
        for (const e of downs) {
            noteKey (held, e, true);
            q = shortcutKeyDown (q, e, { bindings, queueModifier, inTextField: false, inEmptySearch: false, held }).queue;
        }
        assert.equal (q.ids.length, 1, 'queued with ' + queueModifier);
        noteKey (held, up, false);
        const r = shortcutKeyUp (q, up, queueModifier, held);
        assert.deepEqual (r.send && r.send.ids, sends ? q.ids : null, up.code + ' with ' + downs.map ((e) => e.code).join ('+'));
    }
});

// AltGr as WebKitGTK delivers it on a German or French layout: the key is
// "AltGraph" at the right Alt key's place, and the keys typed with it carry
// no Control or Alt; Chromium says so through getModifierState as well.
const altGr = key ('AltRight', 0, { key: 'AltGraph' });
const withAltGraph = (e) => ({ ...e, getModifierState: (m) => m === 'AltGraph' });
const DE = { KeyQ: 'Q', KeyE: 'E', KeyY: 'Z', KeyZ: 'Y' };
const FR = { KeyQ: 'A', KeyA: 'Q', KeyE: 'E', KeyW: 'Z' };

test ('a key typed at a level no binding names (AltGr) loads nothing and types its character', () => {
    const bindings = [{ id: 'q', code: 'KeyQ', modifiers: 0 }, { id: 'e', code: 'KeyE', modifiers: 0 }, { id: 'one', code: 'Digit7', modifiers: 0 }];
    const cases = [
        // event, AltGr seen going down, layout's key texts, loads
        [key ('KeyQ', 0, { key: '@' }), true, DE, null],
        [key ('KeyE', 0, { key: '€' }), true, DE, null],
        [key ('KeyE', 0, { key: '€' }), true, FR, null],
        [key ('Digit7', 0, { key: '{' }), true, DE, null],
        [withAltGraph (key ('KeyQ', 0, { key: '@' })), false, null, null],
        // Not seen going down (it went down in another window): the letter key typed no letter of its own.
        [key ('KeyQ', 0, { key: '@' }), false, DE, null],
        [key ('KeyE', 0, { key: 'ə' }), false, FR, null],
        // The plain keys still load, whatever the layout puts there, and with Caps Lock.
        [key ('KeyQ', 0, { key: 'q' }), false, DE, 'q'],
        [key ('KeyQ', 0, { key: 'a' }), false, FR, 'q'],
        [key ('KeyE', 0, { key: 'E' }), false, DE, 'e'],
        [key ('KeyQ', 0, { key: 'q' }), false, null, 'q'],
        [key ('Digit7', 0, { key: '7' }), false, DE, 'one'],
    ];
    for (const [e, seen, keyLabels, loads] of cases) {
        const held = createHeldKeys ();
        if (seen) noteKey (held, altGr, true);
        const r = shortcutKeyDown (createQueue (), e, { bindings, queueModifier: CONTROL, inTextField: true, inEmptySearch: true, held, keyLabels });
        const what = e.code + ' ' + e.key + (seen ? ' with AltGr' : '');
        assert.deepEqual (r.send, loads ? { action: 'loadInDaw', id: loads } : null, what);
        assert.equal (r.prevent, !!loads, what + ': the character is typed');
    }
    // Released, AltGr counts no more; the recorder refuses what it types.
    const held = createHeldKeys ();
    noteKey (held, altGr, true);
    assert.deepEqual (recordKey ('comp', key ('KeyQ', 0, { key: '@' }), held), { refuse: TEXT.unsupportedKey });
    assert.deepEqual (recordKey ('comp', altGr, held), { ignore: true });
    noteKey (held, altGr, false);
    assert.equal (atUnnamedLevel (key ('KeyQ'), held), false);
    assert.equal (recordKey ('comp', key ('KeyQ'), held).binding.code, 'KeyQ');
    // The right Alt key of a US layout stays Option.
    const us = createHeldKeys ();
    noteKey (us, key ('AltRight', OPTION, { key: 'Alt' }), true);
    assert.equal (recordKey ('comp', key ('KeyQ', OPTION), us).binding.modifiers, OPTION);
});

test ('a key held to type from another group of the layout (ModeChange, GroupShift) leaves every key unnamed while down', () => {
    const bindings = [{ id: 'seven', code: 'Digit7', modifiers: 0 }];
    const ctx = { bindings, queueModifier: CONTROL, inTextField: false, inEmptySearch: false };
    // The right Alt key with the desktop's "switch while held" option. The
    // digit types 7 in both groups: only the held key tells them apart.
    for (const name of ['ModeChange', 'GroupShift']) {
        const shifter = key ('AltRight', 0, { key: name });
        assert.equal (modifierKeyBit (shifter), LEVEL_SHIFT, name + ' is no Option');
        const held = createHeldKeys ();
        noteKey (held, shifter, true);
        const r = shortcutKeyDown (createQueue (), key ('Digit7', 0, { key: '7' }), { ...ctx, held });
        assert.deepEqual ([r.send, r.prevent], [null, false], name + ' held: the digit loads nothing');
        assert.deepEqual (recordKey ('seven', key ('Digit7', 0, { key: '7' }), held), { refuse: TEXT.unsupportedKey }, name + ' held: the recorder refuses');
        noteKey (held, shifter, false);
        assert.deepEqual (shortcutKeyDown (createQueue (), key ('Digit7', 0, { key: '7' }), { ...ctx, held }).send, { action: 'loadInDaw', id: 'seven' }, name + ' released');
    }
});

test ('the Control+Shift chords the page claims from the input method', () => {
    const bound = [
        { id: 'toggle', code: 'KeyU', modifiers: CONTROL | SHIFT, label: '' },   // a studio action: never the page's
        { id: 'u', code: 'KeyU', modifiers: SHIFT, label: '⇧U' },
        { id: 'e', code: 'KeyE', modifiers: CONTROL | SHIFT, label: '⌃⇧E' },
        { id: 'z', code: 'KeyZ', modifiers: SHIFT, label: '⇧Z' },                 // Control+Shift+Z redoes in a field
        { id: 'one', code: 'Digit1', modifiers: 0, label: '1' },
        { id: 'odd', code: 'Enter', modifiers: CONTROL | SHIFT, label: '' },
    ];
    // [queue modifier, chords]
    const cases = [
        [CONTROL, ['KeyU 4608', 'KeyE 4608']],
        [OPTION, ['KeyE 4608', 'KeyE 6656']],
        [0, ['KeyE 4608']],
    ];
    for (const [queue, chords] of cases) assert.deepEqual (inputMethodChords (bound, queue), chords, 'queue ' + queue);
});

// The letter keys' texts of whole layouts, as the native side gives them.
const LETTERS = [...'ABCDEFGHIJKLMNOPQRSTUVWXYZ'];
const layoutOf = (moved) => ({ ...Object.fromEntries (LETTERS.map ((l) => ['Key' + l, l])), ...moved });
const WHOLE = {
    us: null,
    de: layoutOf ({ KeyY: 'Z', KeyZ: 'Y' }),
    fr: layoutOf ({ KeyQ: 'A', KeyA: 'Q', KeyW: 'Z', KeyZ: 'W', KeyM: ',', Semicolon: 'M' }),
    ru: layoutOf ({ KeyQ: 'Й', KeyZ: 'Я', KeyY: 'Н', KeyA: 'Ф', KeyC: 'С', KeyX: 'Ч', KeyV: 'М' }),
};

test ('one rule for the chords the host takes from the input method and for the page: the letter the layout types', () => {
    // A plug-in on each letter key with Shift, Control the queue modifier:
    // Control+Shift+key queues it, unless that chord is redo where the
    // layout types Z. What the host claims is exactly what the page acts on
    // in a search holding text, when the host hands the chord over.
    const bound = LETTERS.map ((l) => ({ id: 'p' + l, code: 'Key' + l, modifiers: SHIFT, label: '' }));
    // [layout, the key where Control+Shift+Z redoes]
    const cases = [['us', 'KeyZ'], ['de', 'KeyY'], ['fr', 'KeyW'], ['ru', 'KeyZ']];
    for (const [layout, redo] of cases) {
        const labels = WHOLE[layout];
        const claimed = inputMethodChords (bound, CONTROL, labels);
        assert.deepEqual (claimed, bound.filter ((b) => b.code !== redo).map ((b) => b.code + ' ' + (CONTROL | SHIFT)), layout);
        for (const b of bound) {
            const handed = key (b.code, CONTROL | SHIFT, { key: chordKeyValue (b.code, CONTROL | SHIFT, '', labels) });
            const r = shortcutKeyDown (createQueue (), handed, { bindings: bound, queueModifier: CONTROL, inTextField: true, inEmptySearch: false, keyLabels: labels });
            assert.equal (r.prevent, claimed.includes (b.code + ' ' + (CONTROL | SHIFT)), layout + ' ' + b.code + ' as ' + handed.key);
        }
    }
});

test ('the key value of a chord handed over: what the host saw typed, else the layout\'s text of the key', () => {
    const cases = [
        // code, modifiers, typed, layout, key value
        ['KeyY', CONTROL | SHIFT, 'Z', null, 'Z'],          // the host's word wins
        ['KeyY', CONTROL | SHIFT, '', WHOLE.de, 'Z'],
        ['KeyY', CONTROL, '', WHOLE.de, 'z'],
        ['KeyY', CONTROL | SHIFT, '', null, 'Y'],
        ['KeyQ', CONTROL | SHIFT, '', WHOLE.fr, 'A'],
        ['KeyZ', CONTROL | SHIFT, 'Я', WHOLE.ru, 'Я'],
        ['Space', CONTROL | SHIFT, '', null, ' '],
        ['F5', CONTROL | SHIFT, '', null, 'F5'],
        ['Digit1', CONTROL | SHIFT, '!', null, '!'],
        ['KeyU', CONTROL | SHIFT, 'ab', null, 'U'],          // not one character: not a key value
    ];
    for (const [code, m, typed, labels, want] of cases) assert.equal (chordKeyValue (code, m, typed, labels), want, code + ' ' + JSON.stringify (typed));
});

test ('Control+A is select all by the letter the layout types', () => {
    assert.equal (isSelectAllKey (key ('KeyA', CONTROL)), true);
    assert.equal (isSelectAllKey (key ('KeyQ', CONTROL, { key: 'a' })), true, 'French: the key at Q types A');
    assert.equal (isSelectAllKey (key ('KeyA', CONTROL | SHIFT)), false);
    assert.equal (isSelectAllKey (key ('KeyA')), false);
});

test ('the recorder and the mapper see a held Super key as Command', () => {
    const held = createHeldKeys ();
    noteKey (held, superDown, true);
    assert.deepEqual (recordKey ('toggle', key ('F5', 0, { key: 'F5' }), held), { binding: { id: 'toggle', code: 'F5', modifiers: COMMAND, label: '⌘F5' } });
    assert.deepEqual (recordKey ('comp', key ('KeyP'), held), { binding: { id: 'comp', code: 'KeyP', modifiers: COMMAND, label: '⌘P' } });
    assert.deepEqual (recordKey ('comp', superDown, held), { ignore: true }, 'Super alone is a modifier key');
    assert.equal (eventModifiers (key ('KeyP', CONTROL), held), CONTROL | COMMAND);
    noteKey (held, key ('OSLeft', 0, { key: 'Super' }), false);
    assert.deepEqual (recordKey ('toggle', key ('F5', 0, { key: 'F5' }), held), { refuse: TEXT.needsModifier }, 'released, it counts no more');
    // A Super key named "OS" or reported through metaKey alone.
    const os = createHeldKeys ();
    noteKey (os, key ('OSRight', 0, { key: 'OS' }), true);
    assert.equal (recordKey ('comp', key ('KeyP'), os).binding.label, '⌘P');
    assert.equal (recordKey ('comp', key ('KeyP', COMMAND)).binding.label, '⌘P');
});

test ('where a plug-in key acts: text fields type unless empty search or a modifier; never during composition', () => {
    const base = { bindings: BINDINGS, queueModifier: CONTROL };
    const cases = [
        // event, inTextField, inEmptySearch, acts
        [key ('Digit1'), false, false, true],
        [key ('Digit1'), true, false, false],       // a search that holds text types the key
        [key ('Digit1'), true, true, true],         // the empty main search
        [key ('KeyE', SHIFT), true, false, true],   // a modifier is pressed
        [key ('Digit1', CONTROL), true, false, true],
        [key ('Digit1', 0, { isComposing: true }), false, false, false],
        [key ('Digit1', 0, { keyCode: 229 }), false, false, false],
    ];
    for (const [e, inTextField, inEmptySearch, acts] of cases) {
        const r = shortcutKeyDown (createQueue (), e, { ...base, inTextField, inEmptySearch });
        assert.equal (r.prevent, acts, JSON.stringify ([e.code, e.shiftKey, inTextField, inEmptySearch, e.isComposing]));
    }
});

test ('bindings and queue modifier from the state', () => {
    assert.deepEqual (bindingsOf ({}), [DEFAULT_BINDING]);
    assert.deepEqual (bindingsOf ({ keyBindings: [] }), [DEFAULT_BINDING]);
    assert.deepEqual (bindingsOf ({ keyBindings: BINDINGS }), BINDINGS);
    assert.deepEqual ([undefined, null, 0, 512, 7].map ((m) => queueModifierOf ({ pluginShortcutModifier: m })), [CONTROL, CONTROL, 0, SHIFT, CONTROL]);
});

test ('plug-in pickers: installed VST3 only; a new shortcut skips bound plug-ins', () => {
    const entries = prepareCatalog ([
        { id: 'a', name: 'Alpha Comp', manufacturer: 'M', format: 'VST3' },
        { id: 'b', name: 'Alpha EQ', manufacturer: 'M', format: 'VST3' },
        { id: 'c', name: 'Alpha Verb', manufacturer: 'M', format: 'AudioUnit' },
        ...Array.from ({ length: 12 }, (_, i) => ({ id: 'x' + i, name: 'Alpha Tool ' + i, manufacturer: 'M', format: 'VST3' })),
    ]);
    const picked = shortcutCandidates (entries, [{ id: 'a', code: 'Digit1', modifiers: 0 }], 'alpha');
    assert.equal (picked.length, 8);
    assert.ok (!picked.some ((e) => e.id === 'a' || e.id === 'c'));
    assert.deepEqual (shortcutCandidates (entries, [], 'alpha eq').map ((e) => e.id), ['b']);
    assert.equal (mapperCandidates (entries, '').length, 14);
});

test ('the mapper: six rows, what each key holds, and a drop request that replaces the key', () => {
    assert.deepEqual (KEYBOARD_ROWS.map ((r) => r.length), [12, 13, 13, 11, 10, 1]);
    assert.deepEqual (mappingOn (BINDINGS, 'Digit1', 0), { studio: 'Talk to search', binding: BINDINGS[1] });
    assert.deepEqual (mappingOn (BINDINGS, 'KeyR', CONTROL), { binding: BINDINGS[4] });
    assert.equal (mappingOn (BINDINGS, 'KeyR', 0), null);
    assert.deepEqual (mappingRequest ('gate', 'KeyQ', CONTROL | SHIFT),
        { action: 'setKeyBinding', id: 'gate', code: 'KeyQ', modifiers: CONTROL | SHIFT, label: '⌃⇧Q', replaceKey: true });
    assert.deepEqual (readKeyDrag (keyDragData ('KeyQ', SHIFT)), { code: 'KeyQ', modifiers: SHIFT });
    for (const bad of ['', '{', '{"code":"ArrowUp","modifiers":0}', '{"code":"KeyQ"}', 'null'])
        assert.equal (readKeyDrag (bad), null, bad);
    assert.equal (layerName (0), 'Plain keys');
    assert.equal (layerName (CONTROL | SHIFT), 'Control + Shift');
});

test ('the settings search narrows the sections by name and description', () => {
    const names = (q) => filterSections (q).map (([n]) => n);
    assert.deepEqual (names (''), SECTIONS.map (([n]) => n));
    assert.deepEqual (names ('key'), ['Key Bindings']);
    assert.deepEqual (names ('keybindings'), ['Key Bindings']);
    assert.deepEqual (names ('  LOGIC  '), ['Connections']);
    assert.deepEqual (names ('presets'), ['Storage']);
    assert.deepEqual (names ('plugin'), ['Key Bindings', 'Appearance']);
    assert.deepEqual (names ('daw'), ['Connections']);
    assert.deepEqual (names ('nothing like this'), []);
});

test ('open at login and the Live button follow the state', () => {
    assert.deepEqual (loginRow ({ available: true, enabled: true, needsApproval: false }),
        { checked: true, disabled: false, detail: 'Start KXQ Studio when you sign in to this computer.', openSettings: false });
    assert.equal (loginRow ({ available: false }).disabled, true);
    assert.equal (loginRow ({ available: true, needsApproval: true }).openSettings, true);
    assert.deepEqual (['idle', 'launching', 'connecting'].map ((phase) => liveButton ({ phase, busy: phase !== 'idle' }).text),
        ['Connect Live', 'Opening Live…', 'Connecting…']);
    assert.equal (liveButton ({ connected: true, phase: 'ready' }).text, 'Connected');
});

test ('favourite category names: trimmed, 60 characters, no two alike', () => {
    let c = addCollection ([], '  Vocal essentials  ', 'p1', 'c1').collections;
    assert.deepEqual (c, [{ id: 'c1', name: 'Vocal essentials', ids: ['p1'] }]);
    assert.deepEqual (addCollection (c, 'VOCAL ESSENTIALS').error, DUPLICATE);
    assert.deepEqual (addCollection (c, '   ').collections, c, 'an empty name adds nothing');
    c = addCollection (c, 'x'.repeat (80), null, 'c2').collections;
    assert.equal (c[1].name.length, 60);
    assert.deepEqual (renameCollection (c, 'c1', 'vocal Essentials').collections[0], { id: 'c1', name: 'vocal Essentials', ids: ['p1'] }, 'a category may take its own name');
    assert.equal (renameCollection (c, 'c2', 'Vocal essentials').error, DUPLICATE);
    assert.deepEqual (deleteCollection (c, 'c1').map ((x) => x.id), ['c2']);
    assert.deepEqual (checkName (c, ''), {});
});

test ('editing keys: Control with C, X, V, A, Z, Y and Shift+Control+Z, by the letter the layout types', () => {
    const cases = [
        // code, modifiers, key typed, editing
        ['KeyC', CONTROL, 'c', true],
        ['KeyX', CONTROL, 'x', true],
        ['KeyV', CONTROL, 'v', true],
        ['KeyA', CONTROL, 'a', true],
        ['KeyZ', CONTROL, 'z', true],
        ['KeyZ', CONTROL | SHIFT, 'Z', true],
        ['KeyY', CONTROL, 'y', true],
        ['KeyY', CONTROL, 'z', true],           // a German layout: the key right of T types z
        ['KeyZ', CONTROL, 'y', true],
        ['KeyC', CONTROL, 'с', true],           // a Cyrillic layout edits by the key's place
        ['KeyY', CONTROL | SHIFT, 'Y', false],
        ['KeyC', CONTROL | OPTION, 'c', false],
        ['KeyC', COMMAND, 'c', false],
        ['KeyC', 0, 'c', false],
        ['KeyB', CONTROL, 'b', false],
        ['Digit1', CONTROL, '1', false],
    ];
    for (const [code, mods, typed, editing] of cases) assert.equal (isEditingKey (key (code, mods, { key: typed }), mods), editing, code + ' ' + mods + ' ' + typed);

    // In a text field they never match; outside one, the plug-in on the key acts.
    const bindings = [{ id: 'comp', code: 'KeyC', modifiers: 0, label: 'C' }];
    const ctx = (inTextField) => ({ bindings, queueModifier: CONTROL, inTextField, inEmptySearch: inTextField });
    const inField = shortcutKeyDown (createQueue (), key ('KeyC', CONTROL), ctx (true));
    assert.deepEqual ([inField.prevent, inField.queue.ids, inField.send], [false, [], null]);
    assert.deepEqual (shortcutKeyDown (createQueue (), key ('KeyC', CONTROL), ctx (false)).queue.ids, ['comp']);
});
