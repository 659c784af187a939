// The page's keyboard and dialogs in both engines it must work in: headless
// Chromium and WebKitGTK inside our own view host, where every key and click
// is a real X input event. The queue modifier, the recorders with Control,
// Option, Super and Shift, the dialogs' focus and Tab, and the mode menu.
// A case that passes in one engine and fails in the other fails. Pictures of
// both go to screenshots/view-<engine>-*.png beside the built page.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { makeCatalog, makeState, siteDir } from '../e2e/support.mjs';
import { startEngine, ENGINES, LAYOUTS } from './engines.mjs';

const shots = join (dirname (siteDir), 'screenshots');
const engines = {};
before (async () => {
    mkdirSync (shots, { recursive: true });
    for (const name of [...ENGINES, ...LAYOUTS]) engines[name] = await startEngine (name);
});
// Every engine is closed, whatever another's closing did; a clean-up that
// fails is told, and never fails the cases that passed.
after (async () => {
    for (const [name, e] of Object.entries (engines)) {
        try { await e.close (); } catch (error) { console.warn ('clean-up of ' + name + ': ' + error.message); }
    }
});

const catalog = makeCatalog (60);
const byName = (name) => catalog.find ((e) => e.name === name);
const [comp, limiter, eq] = ['Damien Comp 1', 'Fabrik Limiter 1', 'Valhorn EQ 1'].map (byName);
const bindings = [
    { id: 'toggle', code: 'KeyS', modifiers: 6144, label: 'Ctrl+Option+S' },
    { id: comp.id, code: 'Digit1', modifiers: 0, label: '1' },
    { id: limiter.id, code: 'Digit2', modifiers: 0, label: '2' },
    { id: eq.id, code: 'Digit3', modifiers: 0, label: '3' },
];
const withKeys = (over = {}) => makeState ({ keyBindings: bindings, pluginShortcutModifier: 4096, ...over });
const effects = catalog.filter ((e) => !e.instrument && e.format === 'VST3');
const presets = [{ schema: 1, id: 'a1', name: 'Vocal polish', type: 'Chain recipe', daw: 'Any supported DAW',
    plugins: effects.slice (0, 3).map ((e) => ({ id: e.id, name: e.name, format: e.format })), updated: '2026-12-10T09:00:00.000+00:00' }];

const footer = (page) => page.text ('.footer-text');
const shot = (page, name) => page.screenshot (join (shots, 'view-' + page.engine.toLowerCase () + '-' + name + '.png'));
const lastSent = async (page, action) => (await page.actions (action)).at (-1) ?? null;

/** Runs `body` once per engine (and, for `layouts`, once more with another
 *  keyboard layout), as one test each. */
function both (title, body, { layouts = false } = {}) {
    for (const name of layouts ? [...ENGINES, ...LAYOUTS] : ENGINES) test (name + ': ' + title, async () => {
        const page = await body.open (engines[name]);
        try {
            await body (page);
        } catch (e) {
            await shot (page, 'failed').catch (() => {});
            throw e;
        } finally {
            await page.close ();
        }
    });
}
const opened = (opts) => (engine) => engine.open ({ catalog, ...opts });

//==============================================================================
const queue = async (page) => {
    await page.waitFor (() => document.querySelector ('.plugin-card'));
    await page.down ('Control');
    for (const k of ['1', '2', '3']) await page.press (k);
    assert.equal (await footer (page), 'Queued: Damien Comp 1 → Fabrik Limiter 1 → Valhorn EQ 1 · Release Control to load');
    assert.deepEqual (await page.actions ('loadShortcutBatch'), [], 'nothing goes while Control is held');
    await page.up ('Control');
    await page.waitFor (() => window.__mock.actions ('loadShortcutBatch').length > 0, undefined, 'the batch on Control\'s release');
    assert.deepEqual (await page.actions ('loadShortcutBatch'), [{ action: 'loadShortcutBatch', ids: [comp.id, limiter.id, eq.id] }]);
    assert.deepEqual (await page.actions ('loadInDaw'), []);

    // Escape cancels; releasing Control afterwards sends nothing.
    await page.down ('Control');
    await page.press ('2');
    await page.press ('Escape');
    assert.equal (await footer (page), 'Shortcut queue cancelled.');
    await page.up ('Control');
    assert.equal ((await page.actions ('loadShortcutBatch')).length, 1);

    // A plug-in key alone loads at once.
    await page.press ('3');
    assert.deepEqual (await page.actions ('loadInDaw'), [{ action: 'loadInDaw', id: eq.id }]);
};
queue.open = opened ({ state: withKeys () });
both ('a Control queue loads when Control goes up; Escape cancels', queue, { layouts: true });

const superQueue = async (page) => {
    await page.waitFor (() => document.querySelector ('.plugin-card'));
    await page.down ('Meta');
    await page.press ('2');
    await page.press ('1');
    assert.equal (await footer (page), 'Queued: Fabrik Limiter 1 → Damien Comp 1 · Release Command to load');
    await page.up ('Meta');
    await page.waitFor (() => window.__mock.actions ('loadShortcutBatch').length > 0, undefined, 'the batch on Super\'s release');
    assert.deepEqual (await page.actions ('loadShortcutBatch'), [{ action: 'loadShortcutBatch', ids: [limiter.id, comp.id] }]);
    assert.deepEqual (await page.actions ('loadInDaw'), [], 'the keys held with Super were never plain keys');
};
superQueue.open = opened ({ state: withKeys ({ pluginShortcutModifier: 256 }) });
both ('Command (the Super key) as queue modifier', superQueue, { layouts: true });

//==============================================================================
const recorded = async (page, recorder, mods, key) => {
    await page.clearActions ();
    await page.click ('[data-recorder="' + recorder + '"]');
    await page.waitFor ((r) => document.querySelector ('[data-recorder="' + r + '"]').textContent === 'Press keys…', recorder);
    await page.chord (mods, key);
    await page.waitFor (() => window.__mock.actions ('recordKeyBinding').some ((a) => a.enabled === false), undefined, 'the end of the recording');
    return (await page.actions ('setKeyBinding')).at (-1) ?? null;
};

const recorders = async (page) => {
    await page.deliver ('studioTrayAction', 'Key Bindings');
    await page.waitFor (() => document.querySelector ('.shortcut-footnote'));
    const note = () => page.text ('.shortcut-footnote');

    // Show/hide needs Command, Option or Control: Shift+K alone is refused.
    await page.click ('[data-recorder="toggle"]');
    await page.chord (['Shift'], 'k');
    assert.equal (await note (), 'Include Command, Option, or Control.');
    await page.press ('Escape');
    assert.equal (await page.text ('[data-recorder="toggle"]'), 'Ctrl+Option+S', 'Escape ended the recording, not the dialog');

    // [recorder, modifiers held, key, code, bits, label]
    const cases = [
        ['toggle', ['Meta'], 'F5', 'F5', 256, '⌘F5'],
        ['toggle', ['Control', 'Alt', 'Shift'], 'k', 'KeyK', 4096 + 2048 + 512, '⌃⌥⇧K'],
        ['toggle', ['Alt'], 'F6', 'F6', 2048, '⌥F6'],
        [comp.id, ['Meta'], 'p', 'KeyP', 256, '⌘P'],
        [comp.id, ['Control', 'Meta'], 'F7', 'F7', 4096 + 256, '⌃⌘F7'],
        [comp.id, ['Shift'], 'F8', 'F8', 512, '⇧F8'],
        [comp.id, [], '1', 'Digit1', 0, '1'],
    ];
    for (const [id, mods, key, code, modifiers, label] of cases)
        assert.deepEqual (await recorded (page, id, mods, key), { action: 'setKeyBinding', id, code, modifiers, label }, mods.join ('+') + '+' + key);
};
recorders.open = opened ({ state: withKeys () });
both ('the recorders take Control, Option, Super and Shift', recorders, { layouts: true });

//==============================================================================
/** Tabs through the open dialog: every stop is inside it, and it goes round. */
async function tabRound (page, forbidden) {
    const stops = await page.evaluate (() => {
        const d = [...document.querySelectorAll ('[aria-modal="true"]')].at (-1);
        return d.querySelectorAll ('button:not([disabled]), input:not([disabled]), select:not([disabled]), [tabindex]:not([tabindex="-1"])').length;
    });
    const first = await page.focused ();
    let seen = first;
    for (let i = 0; i < stops + 1 && i < 40; ++i) {
        await page.press ('Tab');
        seen = await page.focused ();
        assert.ok (seen.inDialog, 'Tab ' + (i + 1) + ' left the dialog for ' + JSON.stringify (seen));
        assert.notEqual (seen.text, forbidden);
    }
    // Shift-Tab walks back.
    await page.chord (['Shift'], 'Tab');
    assert.ok ((await page.focused ()).inDialog);
}

const dialogs = async (page) => {
    await page.waitFor (() => document.querySelector ('.plugin-card'));
    // Settings from the gear, by keyboard.
    await page.evaluate (() => document.querySelector ('button[title="Settings"]').focus ());
    await page.press ('Enter');
    await page.waitFor (() => document.querySelector ('.settings'));
    assert.deepEqual ((await page.focused ()).label, 'Search settings', 'the dialog takes the focus on its first field');
    await page.press ('k');
    assert.equal (await page.evaluate (() => document.activeElement.value), 'k', 'typed at once');
    await page.press ('Backspace');
    await shot (page, 'settings-open');
    await tabRound (page, 'Hide');
    await page.press ('Enter');
    assert.deepEqual (await page.actions ('hide'), [], 'Enter never reaches the Hide button behind the dialog');
    await page.press ('Escape');
    await page.waitFor (() => !document.querySelector ('.settings'));
    assert.equal (await page.evaluate (() => document.activeElement.title), 'Settings', 'the focus went back to the gear');

    // A new favourite category: type its name at once.
    await page.click ('.side-item.add');
    await page.waitFor (() => document.querySelector ('[aria-modal="true"]'));
    assert.equal ((await page.focused ()).label, 'New category name');
    for (const k of ['v', 'o', 'x']) await page.press (k);
    assert.equal (await page.evaluate (() => document.activeElement.value), 'vox');
    await tabRound (page, 'Hide');
    await page.press ('Escape');
    await page.waitFor (() => !document.querySelector ('[aria-modal="true"]'));
    assert.equal ((await page.focused ()).text, '+ New category');

    // The presets: rename, the delete confirmation, the chain editor.
    await page.click ('[role="tab"]', 'Presets');
    await page.click ('.preset-actions button', 'Rename');
    await page.waitFor (() => document.querySelector ('[aria-modal="true"]'));
    assert.equal ((await page.focused ()).label, 'Preset name');
    await tabRound (page, 'Hide');
    await page.press ('Escape');
    await page.waitFor (() => !document.querySelector ('[aria-modal="true"]'));
    assert.equal ((await page.focused ()).text, 'Rename');

    await page.click ('.preset-actions button', 'Delete');
    await page.waitFor (() => document.querySelector ('[aria-modal="true"]'));
    assert.equal ((await page.focused ()).text, 'Keep it', 'a confirmation starts on its safe answer');
    await tabRound (page, 'Hide');
    await page.press ('Escape');
    await page.waitFor (() => !document.querySelector ('[aria-modal="true"]'));
    assert.deepEqual (await page.actions ('deleteBrowserPreset'), []);

    await page.click ('.preset-actions button', 'Edit chain');
    await page.waitFor (() => document.querySelector ('.chain-editor'));
    assert.equal ((await page.focused ()).label, 'Chain name');
    await tabRound (page, 'Hide');
    await page.press ('Escape');
    await page.waitFor (() => !document.querySelector ('.chain-editor'));
    assert.equal ((await page.focused ()).text, 'Edit chain');
};
dialogs.open = opened ({ state: withKeys ({ browserPresets: presets }) });
both ('dialogs take the focus, keep Tab inside and give the focus back', dialogs);

//==============================================================================
const modeMenu = async (page) => {
    await page.waitFor (() => document.querySelector ('.plugin-card'));
    await page.click ('.mode-button');
    await page.waitFor (() => document.querySelector ('.mode-list'));
    const colours = await page.evaluate (() => {
        const list = getComputedStyle (document.querySelector ('.mode-list'));
        return [list.backgroundColor, list.color];
    });
    assert.deepEqual (colours, ['rgb(31, 32, 36)', 'rgb(233, 233, 236)'], 'the open list is dark with light text');
    await shot (page, 'mode-menu-open');
    // By keyboard: down to Mini, Enter.
    await page.press ('ArrowDown');
    await page.press ('Enter');
    await page.waitFor (() => !document.querySelector ('.mode-list'));
    assert.deepEqual (await page.actions ('setWindowMode'), [{ action: 'setWindowMode', mode: 'mini', focusSearch: true }]);
    assert.deepEqual (await page.actions ('beginTyping'), [{ action: 'beginTyping' }]);
    assert.equal ((await page.focused ()).label, 'Window mode', 'the focus is back on the menu button');

    // Opened from the keyboard, Escape closes it and nothing is chosen; a plug-in key in the list loads nothing.
    await page.press ('Enter');
    await page.waitFor (() => document.querySelector ('.mode-list'));
    await page.press ('1');
    await page.press ('Escape');
    await page.waitFor (() => !document.querySelector ('.mode-list'));
    assert.equal ((await page.actions ('setWindowMode')).length, 1);
    assert.deepEqual (await page.actions ('loadInDaw'), []);
};
modeMenu.open = opened ({ state: withKeys () });
both ('the mode menu is drawn dark and works from the keyboard', modeMenu);

//==============================================================================
const SECTIONS = ['General', 'Key Bindings', 'Appearance', 'Library', 'Storage', 'Connections'];

const settingsFit = async (page) => {
    const locations = { application: '/opt/kxq/bin/KXQ Studio', screenshots: '/home/u/Pictures/KXQ', library: '/home/u/.config/KXQ Studio', presets: '/home/u/.config/KXQ Studio/BrowserPresets' };
    // [width, height, window mode]: the wheel window's size, then the full window's.
    for (const [width, height, mode] of [[650, 650, 'wheel'], [1306, 806, 'full']]) {
        await page.resize (width, height);
        await page.deliver ('studioState', withKeys ({ windowMode: mode, status: 'Library ready.', locations }));
        for (const section of SECTIONS) {
            await page.deliver ('studioTrayAction', section);
            await page.waitFor ((s) => document.querySelector ('.settings-body[data-section="' + s + '"]'), section);
            const fit = await page.evaluate (() => {
                const dialog = document.querySelector ('.settings').getBoundingClientRect ();
                const sideways = [...document.querySelectorAll ('.settings, .settings-nav, .settings-body, .settings-scroll')]
                    .filter ((e) => e.scrollWidth > e.clientWidth + 1).map ((e) => e.className + ' ' + e.scrollWidth + '>' + e.clientWidth);
                const hidden = [...document.querySelectorAll ('.settings .shortcut-footnote, .settings .status-line')].filter ((e) => {
                    const r = e.getBoundingClientRect ();
                    return r.top < dialog.top || r.bottom > dialog.bottom + 0.5 || r.right > dialog.right + 0.5 || r.bottom > innerHeight;
                }).map ((e) => e.className);
                return { inWindow: dialog.right <= innerWidth && dialog.bottom <= innerHeight, sideways, hidden,
                    footnote: !!document.querySelector ('.settings .shortcut-footnote') };
            });
            assert.deepEqual (fit, { inWindow: true, sideways: [], hidden: [], footnote: section === 'Key Bindings' }, mode + ' window, ' + section);
        }
        await page.deliver ('studioTrayAction', 'Key Bindings');
        await shot (page, 'settings-' + mode);
        // A recorder's prompt shows where the footnote was, in view.
        await page.click ('[data-recorder="toggle"]');
        assert.equal (await page.text ('.settings .shortcut-footnote'), 'Press a shortcut with Command, Option, or Control. Escape cancels.');
        await page.press ('Escape');
        await page.press ('Escape');
        await page.waitFor (() => !document.querySelector ('.settings'));
    }
};
settingsFit.open = opened ({ state: withKeys () });
both ('settings fit the wheel and the full window; the footnote and status line stay in view', settingsFit);

const staleNotice = async (page) => {
    await page.waitFor (() => document.querySelector ('.plugin-card'));
    await page.deliver ('studioNotice', 'Preset deleted.');
    assert.equal (await footer (page), 'Preset deleted.');
    await page.deliver ('studioState', withKeys ());
    assert.equal (await footer (page), 'Preset deleted.', 'a state push in the same mode keeps it');
    await page.deliver ('studioState', withKeys ({ windowMode: 'mini' }));
    await page.waitFor (() => document.querySelector ('.mini'));
    await page.deliver ('studioState', withKeys ({ windowMode: 'full' }));
    await page.waitFor (() => document.querySelector ('.plugin-card'));
    assert.doesNotMatch (await footer (page), /Preset deleted/);
};
staleNotice.open = opened ({ state: withKeys () });
both ('a notice does not outlive a change of window mode', staleNotice);
