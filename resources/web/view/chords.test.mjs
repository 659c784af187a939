// Control and Control+Shift on the letters a text field edits with, on a US,
// a German and a French (AZERTY) layout, in WebKitGTK inside our view host
// with real key presses. The letter is the one the layout types at the key:
// on a German layout Control+Shift+Z is the key right of T. In a search
// holding text the editing chords stay the field's (the host hands none of
// them to the page, and the page leaves them alone); every other chord, and
// all of them outside a text field, queue the plug-in bound to that key.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { makeCatalog, makeState, siteDir } from '../e2e/support.mjs';
import { startEngine } from './engines.mjs';

const shots = join (dirname (siteDir), 'screenshots');
const LETTERS = ['z', 'y', 'a', 'c', 'x', 'v'];
// Per layout: the key each letter is typed with, and the key texts the
// native side gives the page for the keys that differ from a US layout.
const LAYOUTS = {
    us: { codes: { z: 'KeyZ', y: 'KeyY', a: 'KeyA', c: 'KeyC', x: 'KeyX', v: 'KeyV' }, keyLabels: {} },
    de: { codes: { z: 'KeyY', y: 'KeyZ', a: 'KeyA', c: 'KeyC', x: 'KeyX', v: 'KeyV' }, keyLabels: { KeyY: 'Z', KeyZ: 'Y' } },
    fr: { codes: { z: 'KeyW', y: 'KeyY', a: 'KeyQ', c: 'KeyC', x: 'KeyX', v: 'KeyV' },
        keyLabels: { KeyQ: 'A', KeyA: 'Q', KeyW: 'Z', KeyZ: 'W', KeyM: ',', Semicolon: 'M' } },
};
const engineName = (layout) => 'WebKitGTK ' + layout;

const engines = {};
before (async () => {
    mkdirSync (shots, { recursive: true });
});
after (async () => {
    for (const [name, e] of Object.entries (engines)) {
        try { await e.close (); } catch (error) { console.warn ('clean-up of ' + name + ': ' + error.message); }
    }
});

const catalog = makeCatalog (60);
const effects = catalog.filter ((e) => !e.instrument && e.format === 'VST3');

/** A plug-in on each letter's key alone and one on it with Shift. */
function bindingsFor (layout) {
    const list = [{ id: 'toggle', code: 'KeyS', modifiers: 6144, label: 'Ctrl+Option+S' }];
    LETTERS.forEach ((letter, i) => {
        const code = LAYOUTS[layout].codes[letter];
        list.push ({ id: effects[2 * i].id, code, modifiers: 0, label: letter.toUpperCase () });
        list.push ({ id: effects[2 * i + 1].id, code, modifiers: 512, label: '⇧' + letter.toUpperCase () });
    });
    return list;
}

/** Whether a chord edits in a text field: Control with C, X, V, A, Z or Y, and Control+Shift+Z. */
const edits = (letter, shift) => !shift || letter === 'z';

for (const layout of Object.keys (LAYOUTS)) test (engineName (layout) + ': Control and Control+Shift on Z, Y, A, C, X and V, in the search and out of it', async () => {
    const name = engineName (layout);
    engines[name] ??= await startEngine (name);
    const keyBindings = bindingsFor (layout);
    const page = await engines[name].open ({ catalog, state: makeState ({ keyBindings, pluginShortcutModifier: 4096, keyLabels: LAYOUTS[layout].keyLabels }) });
    try {
        await page.waitFor (() => document.querySelector ('.plugin-card'));
        // Every key press, as the page's shortcut keys (which listen first) left it.
        await page.evaluate (() => {
            window.__presses = [];
            window.addEventListener ('keydown', (e) => {
                if (!['Control', 'Shift'].includes (e.key)) window.__presses.push ({ key: e.key, code: e.code, trusted: e.isTrusted, prevented: e.defaultPrevented });
            }, true);
        });
        const fill = () => page.evaluate (() => {
            const f = document.querySelector ('.browser-search input');
            f.focus ();
            f.value = 'abc';
            f.dispatchEvent (new Event ('input', { bubbles: true }));
            f.setSelectionRange (3, 3);
        });
        const outside = () => page.evaluate (() => { document.activeElement?.blur?.(); });
        for (const inSearch of [true, false]) for (const shift of [false, true]) for (const letter of LETTERS) {
            const what = (inSearch ? 'in the search: ' : 'outside: ') + (shift ? 'Control+Shift+' : 'Control+') + letter;
            const code = LAYOUTS[layout].codes[letter];
            const binding = keyBindings.find ((b) => b.code === code && b.modifiers === (shift ? 512 : 0));
            if (inSearch) await fill (); else await outside ();
            const batches = (await page.actions ('loadShortcutBatch')).length;
            await page.evaluate (() => { window.__presses.length = 0; });
            await page.chord (shift ? ['Control', 'Shift'] : ['Control'], letter);
            const [press] = await page.evaluate (() => window.__presses);
            assert.ok (press, what + ': the page saw the key');
            assert.equal (press.code, code, what + ': the layout types it at ' + code);
            if (inSearch && edits (letter, shift)) {
                // The field's own key press, as the layout types it, left to the field.
                assert.deepEqual (press, { key: shift ? letter.toUpperCase () : letter, code, trusted: true, prevented: false }, what);
                assert.equal ((await page.actions ('loadShortcutBatch')).length, batches, what + ' queued nothing');
                assert.doesNotMatch (await page.text ('.footer-text'), /^Queued/, what);
            } else {
                assert.equal (press.prevented, true, what + ': a shortcut took it');
                // The letter the layout types, also when the host handed the chord over.
                assert.equal (press.key, shift ? letter.toUpperCase () : letter, what);
                await page.waitFor ((n) => window.__mock.actions ('loadShortcutBatch').length > n, batches, what + ': the batch on Control\'s release');
                assert.deepEqual ((await page.actions ('loadShortcutBatch')).at (-1).ids, [binding.id], what);
            }
        }
        assert.deepEqual (await page.actions ('loadInDaw'), [], 'nothing loaded on its own');
    } catch (error) {
        await page.screenshot (join (shots, 'view-chords-' + layout + '-failed.png')).catch (() => {});
        throw error;
    } finally {
        await page.close ();
    }
});
