// The page's keyboard and dialogs in both engines it must work in: headless
// Chromium and WebKitGTK inside our own view host, where every key and click
// is a real X input event. The queue modifier, the recorders with Control,
// Option, Super and Shift, AltGr on German and French layouts, keys from
// another layout group or level, the input method's Control+Shift+U, the
// dialogs' and menus' focus with Tab and Shift+Tab, the mode menu, and what
// the page says before the library has arrived, at a scan's end and after a
// screenshot pass.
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
// Each engine starts with the first case that needs it: a run of some of
// the cases (by name) starts only the engines those need.
before (() => {
    mkdirSync (shots, { recursive: true });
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
 *  keyboard layout, and once per `extra` engine), as one test each. */
function both (title, body, { layouts = false, extra = [] } = {}) {
    for (const name of [...(layouts ? [...ENGINES, ...LAYOUTS] : ENGINES), ...extra]) test (name + ': ' + title, async () => {
        // Layouts only some cases need start on first use.
        engines[name] ??= await startEngine (name);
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
// AltGr on a German and a French layout: WebKitGTK reports AltGr+Q as KeyQ
// without Control or Alt. In the empty search the character is typed and
// the plug-ins on plain Q and E stay where they are.
const ALT_GRAPH_LAYOUTS = ['WebKitGTK de', 'WebKitGTK fr'];
for (const name of ALT_GRAPH_LAYOUTS) test (name + ': AltGr characters in the empty search type, and load nothing', async () => {
    // The French layout is only needed here.
    engines[name] ??= await startEngine (name);
    const [q, e] = effects.slice (0, 2);
    const keyBindings = [bindings[0], { id: q.id, code: 'KeyQ', modifiers: 0, label: 'Q' }, { id: e.id, code: 'KeyE', modifiers: 0, label: 'E' }];
    const page = await engines[name].open ({ catalog, state: withKeys ({ keyBindings }) });
    try {
        await page.waitFor (() => document.querySelector ('.plugin-card'));
        await page.evaluate (() => window.kxqPage.focusSearch ());
        const value = () => page.evaluate (() => document.querySelector ('.browser-search input').value);
        // [the key at KeyQ's or KeyE's place as the layout names it, what AltGr types there]
        const typed = name.endsWith ('de') ? [['q', '@'], ['e', '€']] : [['a', 'æ'], ['e', '€']];
        for (const [key, character] of typed) {
            await page.evaluate (() => { const f = document.querySelector ('.browser-search input'); f.value = ''; f.dispatchEvent (new Event ('input', { bubbles: true })); });
            await page.chord (['AltGraph'], key);
            assert.equal (await value (), character, 'AltGr+' + key);
            assert.deepEqual (await page.actions ('loadInDaw'), [], 'AltGr+' + key + ' loaded nothing');
        }
        assert.doesNotMatch (await footer (page), /Open FL Studio/);
        await shot (page, 'altgr');
        // The plain key at the same place still loads from the empty search.
        await page.evaluate (() => { const f = document.querySelector ('.browser-search input'); f.value = ''; f.dispatchEvent (new Event ('input', { bubbles: true })); });
        await page.press ('e');
        await page.waitFor (() => window.__mock.actions ('loadInDaw').length > 0, undefined, 'the plain key\'s load');
        assert.deepEqual (await page.actions ('loadInDaw'), [{ action: 'loadInDaw', id: e.id }]);
    } catch (error) {
        await shot (page, 'failed').catch (() => {});
        throw error;
    } finally {
        await page.close ();
    }
});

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
    assert.equal (await page.text ('[data-recorder="toggle"]'), '⌃⌥S', 'Escape ended the recording, not the dialog');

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
    // Shift+Tab walks back, all the way round.
    for (let i = 0; i < stops + 1 && i < 40; ++i) {
        await page.chord (['Shift'], 'Tab');
        seen = await page.focused ();
        assert.ok (seen.inDialog, 'Shift+Tab ' + (i + 1) + ' left the dialog for ' + JSON.stringify (seen));
        assert.notEqual (seen.text, forbidden);
    }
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
// Shift+Tab (X gives it as ISO_Left_Tab, which WebKitGTK names no key) goes
// round inside the first-run setup, a dialog and the menus, both ways, on
// every layout: nothing behind them is reached.
const SWITCH_LAYOUT = 'WebKitGTK us,ru grp:switch';
const stopsIn = (page, selector) => page.evaluate ((s) => [...document.querySelector (s).querySelectorAll ('button, input, select, [tabindex]')]
    .filter ((e) => !e.disabled && e.getAttribute ('tabindex') !== '-1' && e.getClientRects ().length > 0).length, selector);
/** Presses Tab (or Shift+Tab) `n` times; the focus stays where `within` says. */
const round = async (page, where, n, back, within) => {
    for (let i = 0; i < n; ++i) {
        if (back) await page.chord (['Shift'], 'Tab');
        else await page.press ('Tab');
        const f = await page.evaluate ((s) => {
            const el = document.activeElement;
            return { inside: !!el?.closest (s), what: el ? el.tagName + ' ' + (el.getAttribute ('aria-label') || el.textContent.trim ().slice (0, 30)) : 'none' };
        }, within);
        assert.ok (f.inside, where + ': ' + (back ? 'Shift+Tab ' : 'Tab ') + (i + 1) + ' reached ' + f.what);
    }
};
const shiftTab = async (page) => {
    const setup = '[aria-label="Setup"]';
    await page.waitFor ((s) => document.querySelector (s), setup, 'the setup dialog');
    await page.waitFor (() => document.querySelector ('.plugin-card'));
    const n = await stopsIn (page, setup);
    await round (page, 'setup', n + 1, true, setup);
    await round (page, 'setup', n + 1, false, setup);
    await round (page, 'setup', 4, true, setup);
    await page.press ('Space');
    assert.deepEqual (JSON.parse (await page.evaluate (() => localStorage.getItem ('kxq.browser.favorites')) ?? '[]'), [], 'nothing behind the setup was starred');
    if (await page.evaluate ((s) => !!document.querySelector (s), setup)) await page.press ('Escape');
    await page.waitFor ((s) => !document.querySelector (s), setup, 'the setup put away');

    await page.deliver ('studioTrayAction', 'Library');
    await page.waitFor (() => document.querySelector ('.settings'));
    const m = await stopsIn (page, '.settings');
    await round (page, 'settings', m + 1, true, '.settings');
    await round (page, 'settings', 3, false, '.settings');
    await page.press ('Escape');
    await page.waitFor (() => !document.querySelector ('.settings'));

    // A card's menu, opened from the keyboard.
    await page.evaluate (() => document.querySelector ('.plugin-card').focus ());
    await page.chord (['Shift'], 'F10');
    await page.waitFor (() => document.querySelector ('.context-menu'));
    await round (page, 'card menu', 3, true, '.context-menu');
    await round (page, 'card menu', 3, false, '.context-menu');
    await page.press ('Escape');
    await page.waitFor (() => !document.querySelector ('.context-menu'));

    // The mode list: Shift+Tab and Tab go round its choices.
    await page.evaluate (() => document.querySelector ('.mode-button').focus ());
    await page.press ('Enter');
    await page.waitFor (() => document.querySelector ('.mode-list'));
    const active = () => page.evaluate (() => document.querySelector ('.mode-list')?.getAttribute ('aria-activedescendant'));
    await round (page, 'mode list', 1, true, '.mode-list');
    assert.equal (await active (), 'mode-wheel');
    await round (page, 'mode list', 2, false, '.mode-list');
    assert.equal (await active (), 'mode-mini');
    await page.press ('Escape');
    await page.waitFor (() => !document.querySelector ('.mode-list'));
    assert.deepEqual (await page.actions ('loadInDaw'), []);
};
shiftTab.open = opened ({ state: withKeys (), setupDone: false });
both ('Shift+Tab stays inside the setup, dialogs and menus', shiftTab, { layouts: true, extra: [SWITCH_LAYOUT] });

//==============================================================================
// Control+Shift+U in the search, with a plug-in on Shift+U and Control as
// the queue key: the page's shortcut wins over the input method's Unicode
// entry, and typing goes on as typing.
const unicodeChord = async (page) => {
    const [u] = effects.slice (5, 6);
    await page.waitFor (() => document.querySelector ('.plugin-card'));
    await page.evaluate (() => window.kxqPage.focusSearch ());
    const value = () => page.evaluate (() => document.querySelector ('.browser-search input').value);
    for (const k of ['z', 'a']) await page.press (k);
    await page.down ('Control');
    await page.chord (['Shift'], 'u');
    await page.press ('3');
    assert.equal (await footer (page), 'Queued: ' + u.name + ' → Valhorn EQ 1 · Release Control to load');
    await page.up ('Control');
    await page.waitFor (() => window.__mock.actions ('loadShortcutBatch').length > 0, undefined, 'the batch on Control\'s release');
    assert.deepEqual (await page.actions ('loadShortcutBatch'), [{ action: 'loadShortcutBatch', ids: [u.id, eq.id] }]);
    // No Unicode entry was begun: letters (hex digits too) type as letters.
    for (const k of ['b', 'e', 'Space', 'x']) await page.press (k);
    assert.equal (await value (), 'zabe x');
    assert.deepEqual (await page.actions ('loadInDaw'), []);
};
unicodeChord.open = opened ({ state: withKeys ({ keyBindings: [...bindings, { id: effects[5].id, code: 'KeyU', modifiers: 512, label: '⇧U' }] }) });
both ('Control+Shift+U queues the Shift+U plug-in, not a Unicode entry', unicodeChord, { layouts: true, extra: [SWITCH_LAYOUT] });

//==============================================================================
// A key typed from another group (the right Alt key held to switch to the
// second layout) or level (AltGr) never matches a binding, also when that
// key was already held before the window had the keyboard.
const OTHER_LEVELS = { [SWITCH_LAYOUT]: ['Mode_switch', 'bracketleft', 'х', 'BracketLeft'], 'WebKitGTK de': ['ISO_Level3_Shift', '7', '{', 'Digit7'] };
for (const [name, [shift, key, typed, code]] of Object.entries (OTHER_LEVELS)) test (name + ': a key from another group or level loads nothing', async () => {
    engines[name] ??= await startEngine (name);
    const [bound] = effects.slice (6, 7);
    const keyBindings = [bindings[0], { id: bound.id, code, modifiers: 0, label: key }];
    const page = await engines[name].open ({ catalog, state: withKeys ({ keyBindings }) });
    try {
        await page.waitFor (() => document.querySelector ('.plugin-card'));
        const field = () => page.evaluate (() => document.querySelector ('.browser-search input').value);
        const empty = () => page.evaluate (() => { window.kxqPage.focusSearch (); const f = document.querySelector ('.browser-search input'); f.value = ''; f.dispatchEvent (new Event ('input', { bubbles: true })); });
        // [how the shifting key went down: seen by the page, or before the window had the keyboard]
        for (const before of [false, true]) {
            await empty ();
            await page.xkeys (['keydown', shift]);
            if (before) { await page.hideAndShow (); await empty (); }
            await page.xkeys (['key', key]);
            await page.waitFor ((t) => document.querySelector ('.browser-search input').value === t, typed, typed + ' typed');
            await page.xkeys (['keyup', shift]);
            assert.deepEqual (await page.actions ('loadInDaw'), [], (before ? 'held before: ' : 'held: ') + typed + ' loaded nothing');
        }
        // The key itself, in the layout in force, still loads from the empty search.
        await empty ();
        await page.xkeys (['key', key]);
        await page.waitFor (() => window.__mock.actions ('loadInDaw').length > 0, undefined, 'the plain key\'s load');
        assert.deepEqual (await page.actions ('loadInDaw'), [{ action: 'loadInDaw', id: bound.id }]);
        assert.equal (await field (), '');
    } catch (error) {
        await shot (page, 'failed').catch (() => {});
        throw error;
    } finally {
        await page.close ();
    }
});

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

// Mini to wheel on a busy machine: the view takes the wheel window's size
// after the wheel measured it and before the wheel listens for a resize. The
// view's size is played by the page's own measures here (so the resize lands
// in that gap every time), the rest is the page as users get it.
const wheelAfterLateResize = async (page) => {
    await page.waitFor (() => document.querySelector ('.plugin-card'));
    await page.deliver ('studioState', withKeys ({ windowMode: 'mini' }));
    await page.waitFor (() => document.querySelector ('.mini'));
    await page.evaluate (() => {
        const view = { width: 430, height: 390 };   // the mini window's
        for (const side of ['width', 'height']) {
            const name = 'inner' + side[0].toUpperCase () + side.slice (1);
            Object.defineProperty (window, name, { configurable: true, get: () => view[side] });
        }
        const drawn = new MutationObserver (() => {
            if (!document.querySelector ('.wheel')) return;
            drawn.disconnect ();
            view.width = view.height = 650;          // the wheel window's
            window.dispatchEvent (new Event ('resize'));
        });
        drawn.observe (document.body, { childList: true, subtree: true });
    });
    await page.deliver ('studioState', withKeys ({ windowMode: 'wheel' }));
    await page.waitFor (() => document.querySelector ('.wheel'));
    await page.evaluate (() => new Promise ((done) => requestAnimationFrame (() => requestAnimationFrame (() => setTimeout (done, 100)))));
    const width = await page.evaluate (() => document.querySelector ('.wheel').getBoundingClientRect ().width);
    assert.equal (Math.round (width), 560, 'the wheel is drawn for the 650 x 650 window, not the mini one');
};
wheelAfterLateResize.open = opened ({ state: withKeys () });
both ('the wheel follows the window\'s size that came while it was being drawn', wheelAfterLateResize);

//==============================================================================
// The open dialog keeps the keyboard when the window is shown: the native
// side asks for the search at every showing (its page call and its event).
const askForSearch = async (page) => {
    await page.evaluate (() => window.kxqPage.focusSearch ());
    await page.deliver ('studioFocusSearch', true);
};
const mainSearch = (page) => page.evaluate (() => document.querySelector ('.browser-search input').value);

const firstStart = async (page) => {
    await page.waitFor (() => document.querySelector ('[aria-label="Setup"]'), undefined, 'the setup dialog');
    await page.waitFor (() => document.querySelector ('.plugin-card'));
    await askForSearch (page);
    for (const k of ['x', 'y', 'z']) await page.press (k);
    assert.ok ((await page.focused ()).inDialog, 'the setup keeps the keyboard');
    assert.equal (await mainSearch (page), '', 'nothing typed into the search behind the setup');
    assert.equal (await page.evaluate (() => !!document.querySelector ('.grid-empty')), false, 'the library is not filtered');
    // Put away from the keyboard ("Set up later" has it), the setup gives
    // the keyboard to the search, where nothing had it before.
    await page.press ('Enter');
    await page.waitFor (() => !document.querySelector ('[aria-label="Setup"]'), undefined, 'the setup put away');
    for (const k of ['z', 'a']) await page.press (k);
    assert.equal (await mainSearch (page), 'za', 'typing after the setup reaches the search');
};
firstStart.open = opened ({ state: withKeys (), setupDone: false });
both ('at first start the setup keeps the keyboard', firstStart);

const reshown = async (page) => {
    await page.waitFor (() => document.querySelector ('.plugin-card'));
    await page.click ('button[title="Settings"]');
    await page.waitFor (() => document.querySelector ('.settings'));
    await page.hideAndShow ();
    await askForSearch (page);
    for (const k of ['a', 'b', 'c']) await page.press (k);
    assert.equal ((await page.focused ()).label, 'Search settings', 'Settings keeps the keyboard');
    assert.equal (await page.evaluate (() => document.activeElement.value), 'abc');
    assert.equal (await mainSearch (page), '');
    // Once no dialog is open, showing the window focuses the search again.
    await page.press ('Escape');
    await page.waitFor (() => !document.querySelector ('.settings'));
    await askForSearch (page);
    await page.waitFor (() => document.activeElement?.closest ('.browser-search'), undefined, 'the search to have the focus');
};
reshown.open = opened ({ state: withKeys () });
both ('Settings keeps the keyboard when the window is shown again', reshown);

//==============================================================================
// Control with C, X, V, A, Z and Y edits in a text field, even with plug-ins
// on those keys and Control as the queue modifier.
const letterBindings = () => {
    const six = effects.slice (0, 6);
    return [{ id: 'toggle', code: 'KeyS', modifiers: 6144, label: 'Ctrl+Option+S' },
        ...['KeyC', 'KeyX', 'KeyV', 'KeyA', 'KeyZ', 'KeyY'].map ((code, i) => ({ id: six[i].id, code, modifiers: 0, label: code.slice (3) }))];
};
const editing = async (page) => {
    await page.waitFor (() => document.querySelector ('.plugin-card'));
    await page.evaluate (() => window.kxqPage.focusSearch ());
    const value = () => page.evaluate (() => document.activeElement.value);
    // [modifiers, key]: in the empty search, then with text in it.
    const keys = [[['Control'], 'c'], [['Control'], 'v'], [['Control'], 'z'], [['Control', 'Shift'], 'z'], [['Control'], 'y']];
    for (const [mods, key] of keys) await page.chord (mods, key);
    // Letters no plug-in has: in the empty search a plug-in's letter loads it.
    for (const k of ['q', 'w']) await page.press (k);
    assert.equal (await value (), 'qw');
    for (const [mods, key] of [...keys, [['Control'], 'a']]) await page.chord (mods, key);
    await page.chord (['Control'], 'x');
    assert.equal (await value (), '', 'Control+A, Control+X cut the text');
    assert.deepEqual (await page.actions ('loadInDaw'), []);
    assert.deepEqual (await page.actions ('loadShortcutBatch'), []);
    assert.doesNotMatch (await footer (page), /^Queued/);
    // Outside a text field the same keys are plug-in shortcuts.
    await page.evaluate (() => document.activeElement.blur ());
    await page.chord (['Control'], 'c');
    await page.waitFor (() => window.__mock.actions ('loadShortcutBatch').length > 0, undefined, 'the queue of Control+C');
};
editing.open = opened ({ state: withKeys ({ keyBindings: letterBindings () }) });
both ('in a text field Control with C, X, V, A, Z and Y edits', editing, { layouts: true });

//==============================================================================
// The desktop fallback is told once, with what is not in force.
const fallbackStatus = (over = {}) => withKeys ({
    keyBindings: [bindings[0]],
    shortcutStatus: { fallback: true, setAside: false, toggleHeld: false, recordedPresses: 0,
        stored: [{ id: 'toggle', code: 'KeyK', modifiers: 6144, label: '⌃⌥K' }, { id: eq.id, code: 'Digit3', modifiers: 0, label: '3' }], ...over },
});
const fallback = async (page) => {
    await page.waitFor (() => document.querySelector ('.plugin-card'));
    const told = await footer (page);
    assert.match (told, /^Another app holds a key of your saved shortcuts, so only the show\/hide shortcut is in force\./);
    assert.match (told, /The show\/hide shortcut ⌃⌥S could not be taken: another app holds it\./);
    // Once: the same state again tells nothing more.
    await page.deliver ('studioNotice', 'Preset deleted.');
    await page.deliver ('studioState', fallbackStatus ());
    assert.equal (await footer (page), 'Preset deleted.');

    await page.deliver ('studioTrayAction', 'Key Bindings');
    await page.waitFor (() => document.querySelector ('.stored-shortcut'));
    const shown = await page.evaluate (() => ({
        toggle: document.querySelector ('.setting-row.not-held')?.textContent ?? null,
        stored: [...document.querySelectorAll ('.stored-shortcut')].map ((r) => [r.querySelector ('.setting-title').textContent, r.querySelector ('.setting-control').textContent]),
    }));
    assert.match (shown.toggle, /Another app holds this key, so it does nothing now\./);
    assert.match (shown.toggle, /Not available/);
    assert.equal (shown.stored.length, 2);
    assert.deepEqual (shown.stored[0], ['Show or hide Studio', '⌃⌥KNot in force']);
    assert.match (shown.stored[1][0], /Valhorn EQ 1$/);
    assert.equal (shown.stored[1][1], '3Not in force');
    await shot (page, 'key-bindings-fallback');

    // A list set aside as damaged is told too.
    await page.deliver ('studioState', fallbackStatus ({ fallback: false, setAside: true, toggleHeld: true, stored: [] }));
    await page.waitFor (() => /set aside as damaged/.test (document.querySelector ('.footer-text').textContent), undefined, 'the damaged list told');
};
fallback.open = opened ({ state: fallbackStatus () });
both ('the desktop fallback is told once and the stored shortcuts show as not in force', fallback);

//==============================================================================
// Keys are labelled as the layout in force writes them (the native side gives
// each key's text), in one style.
const LAYOUT_LABELS = { us: {}, de: { KeyY: 'Z', KeyZ: 'Y', Slash: '-', BracketLeft: 'Ü' } };
const layoutLabels = (page) => LAYOUT_LABELS[page.engine.endsWith ('-de') ? 'de' : 'us'];
const labels = async (page) => {
    await page.deliver ('studioState', withKeys ({ keyLabels: layoutLabels (page) }));
    await page.deliver ('studioTrayAction', 'Key Bindings');
    await page.waitFor (() => document.querySelector ('[data-recorder="toggle"]'));
    assert.equal (await page.text ('[data-recorder="toggle"]'), '⌃⌥S', 'the default shortcut in the page\'s style');
    await page.click ('button', 'Open keyboard mapper');
    await page.waitFor (() => document.querySelector ('.mapper'));
    // The key right of T, on the Control and Option layer.
    await page.click ('.layer-toggle', 'Control');
    await page.click ('.layer-toggle', 'Option');
    await page.click ('.mk-key[data-code="KeyY"]');
    const chosen = await page.evaluate (() => {
        const key = document.querySelector ('.mk-key.chosen');
        return { cap: key?.querySelector ('.cap').textContent, label: key?.getAttribute ('aria-label'), combo: document.querySelector ('.detail-combo').textContent,
            minus: document.querySelector ('.mk-key[data-code="Slash"] .cap').textContent };
    });
    const de = page.engine.endsWith ('-de');
    assert.deepEqual (chosen, de ? { cap: 'Z', label: '⌃⌥Z', combo: '⌃⌥Z', minus: '−' } : { cap: 'Y', label: '⌃⌥Y', combo: '⌃⌥Y', minus: '/' });
};
labels.open = opened ({ state: withKeys () });
both ('the keyboard mapper labels keys as the layout writes them', labels, { layouts: true });

// A show/hide key pressed in a recorder: the desktop takes it and the native
// side tells of it in the state; the recorder refuses it.
const heldKey = async (page) => {
    const pressed = (n) => withKeys ({ shortcutStatus: { fallback: false, setAside: false, toggleHeld: true, stored: [], recordedPress: { code: 'KeyS', modifiers: 6144 }, recordedPresses: n } });
    await page.deliver ('studioState', pressed (1));
    await page.deliver ('studioTrayAction', 'Key Bindings');
    await page.click ('[data-recorder="' + comp.id + '"]');
    await page.waitFor ((r) => document.querySelector ('[data-recorder="' + r + '"]').textContent === 'Press keys…', comp.id);
    await page.deliver ('studioState', pressed (2));
    await page.waitFor (() => document.querySelector ('.shortcut-footnote').textContent.startsWith ('This shortcut conflicts'), undefined, 'the refusal');
    assert.equal (await page.text ('.shortcut-footnote'), 'This shortcut conflicts with another shortcut or its queue modifier. Choose a different key.');
    assert.deepEqual (await page.actions ('setKeyBinding'), []);
    await page.press ('Escape');
    // The show/hide recorder takes its own key.
    await page.click ('[data-recorder="toggle"]');
    await page.waitFor (() => document.querySelector ('[data-recorder="toggle"]').textContent === 'Press keys…');
    await page.deliver ('studioState', pressed (3));
    await page.waitFor (() => window.__mock.actions ('setKeyBinding').length > 0, undefined, 'the show/hide key recorded');
    assert.deepEqual (await page.actions ('setKeyBinding'), [{ action: 'setKeyBinding', id: 'toggle', code: 'KeyS', modifiers: 6144, label: '⌃⌥S' }]);
};
heldKey.open = opened ({ state: withKeys () });
both ('a recorder refuses the show/hide key the desktop holds', heldKey);

//==============================================================================
// Tab shows where the focus is, in a dialog opened with the pointer.
const focusRing = async (page) => {
    await page.waitFor (() => document.querySelector ('.plugin-card'));
    await page.click ('button[title="Settings"]');
    await page.waitFor (() => document.querySelector ('.settings'));
    const seen = [];
    for (let i = 0; i < 16; ++i) {
        await page.press ('Tab');
        const f = await page.evaluate (() => {
            const el = document.activeElement, s = getComputedStyle (el);
            return { what: el.tagName + ' ' + (el.getAttribute ('aria-label') || el.textContent.trim ().slice (0, 24)), ring: s.outlineStyle === 'solid' && parseFloat (s.outlineWidth) >= 2 };
        });
        seen.push (f);
    }
    assert.deepEqual (seen.filter ((f) => !f.ring).map ((f) => f.what), [], 'every stop shows its ring');
    await shot (page, 'settings-focus-ring');
};
focusRing.open = opened ({ state: withKeys () });
both ('Tab shows a focus ring in a dialog opened with the pointer', focusRing);

//==============================================================================
/** The contrast ratio of two CSS colours "rgb(r, g, b)". */
function contrast (a, b) {
    const lum = (c) => {
        const [r, g, bl] = c.match (/\d+(\.\d+)?/g).slice (0, 3).map (Number).map ((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
        return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
    };
    const [x, y] = [lum (a), lum (b)].sort ((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
}

const looks = async (page) => {
    await page.deliver ('studioTrayAction', 'Key Bindings');
    // A hovered primary button keeps its text readable.
    await page.hover ('button.primary', 'Open keyboard mapper');
    const colours = await page.evaluate (() => {
        const s = getComputedStyle ([...document.querySelectorAll ('button.primary')].find ((b) => b.matches (':hover')));
        return [s.color, s.backgroundColor];
    });
    assert.ok (contrast (...colours) >= 4.5, 'hovered: ' + colours.join (' on '));

    // The queue modifier list and Settings' switches are drawn dark.
    const rectOf = (selector) => page.evaluate ((s) => { const r = document.querySelector (s).getBoundingClientRect (); return { x: r.x + 2, y: r.y + 2, width: r.width - 4, height: r.height - 4 }; }, selector);
    const dark = async (selector) => {
        const style = await page.evaluate ((s) => getComputedStyle (document.querySelector (s)).backgroundColor, selector);
        assert.ok (contrast (style, 'rgb(0, 0, 0)') < 3, selector + ' background ' + style);
        const light = await page.lightness (await rectOf (selector));
        if (light !== null) assert.ok (light < 0.45, selector + ' on screen: lightness ' + light.toFixed (2));
    };
    await dark ('select[aria-label="Queue modifier"]');
    await page.deliver ('studioTrayAction', 'General');
    await page.waitFor (() => document.querySelector ('input[role="switch"]'));
    await dark ('input[role="switch"][aria-label="Show on all desktops"]');
    await shot (page, 'settings-general');
    await page.press ('Escape');
    await page.waitFor (() => !document.querySelector ('.settings'));
    await dark ('select[aria-label="Columns"]');
    // Its open list is the toolkit's own window: dark too.
    const below = await page.evaluate (() => { const r = document.querySelector ('select[aria-label="Columns"]').getBoundingClientRect (); return { x: r.x - 20, y: r.y, width: r.width + 40, height: 120 }; });
    const closed = await page.lightness (below, { screen: true });
    if (closed !== null) {
        await page.evaluate (() => document.querySelector ('select[aria-label="Columns"]').focus ());
        await page.down ('Space');
        let open = closed;
        for (const end = Date.now () + 60000; Math.abs (open - closed) <= 0.02; await new Promise ((ok) => setTimeout (ok, 100))) {
            if (Date.now () > end) throw new Error ('The list did not open');
            open = await page.lightness (below, { screen: true });
        }
        await page.keyElsewhere ('Escape');
        assert.ok (open < 0.3, 'the open list: lightness ' + open.toFixed (2));
    }

    // One letter finds plug-ins in "Add a plugin shortcut".
    await page.deliver ('studioTrayAction', 'Key Bindings');
    await page.evaluate (() => { const f = document.querySelector ('.add-shortcut-search'); f.scrollIntoView (); f.focus (); });
    await page.press ('z');
    await page.waitFor (() => document.querySelector ('.shortcut-results'));
    const found = await page.evaluate (() => [...document.querySelectorAll ('.shortcut-results .result-maker')].map ((e) => e.textContent));
    assert.ok (found.includes ('Damien Zammit'), 'found: ' + found.join (', '));
};
looks.open = opened ({ state: withKeys () });
both ('primary buttons, lists and switches read well; one letter searches', looks);

//==============================================================================
// The first page, before the stored library has arrived: it says it is
// loading it, never that there are no plug-ins; an empty library says so.
const loading = async (page) => {
    const gridText = () => page.text ('.grid-empty');
    await page.waitFor (() => document.querySelector ('.grid-empty'));
    assert.equal (await gridText (), 'Loading your plugin library…');
    assert.equal (await footer (page), 'Loading your plugin library…');
    assert.equal (await page.text ('.browser-footer .links'), '1 failed scan', 'one failed scan, in the singular');
    await shot (page, 'loading');
    await page.deliver ('studioCatalog', []);
    await page.waitFor (() => document.querySelector ('.grid-empty')?.textContent.startsWith ('No plugins yet'), undefined, 'the empty library');
    assert.equal (await gridText (), 'No plugins yet. Check for new plugins to scan this computer.');
    assert.equal (await footer (page), '0 plugins · 0 pictures');
    await page.deliver ('studioCatalog', catalog);
    await page.waitFor (() => document.querySelector ('.plugin-card'));
    assert.match (await footer (page), /^\d+ plugins · \d+ pictures$/);
};
loading.open = opened ({ catalog: null, state: withKeys ({ failedScans: [{ id: '/usr/lib/vst3/Broken.vst3', name: 'Broken', format: 'VST3', reason: 'The scanner crashed.' }] }) });
both ('the page says it loads the library until it has arrived', loading);

// At the end of a scan the state saying so may come before the catalog the
// scan made: until that catalog is here the page says it is loading, never
// that there are no plug-ins (the first start's library is empty).
const scanEnd = async (page) => {
    const scanState = (percent) => withKeys ({ scanning: true, scanPercent: percent, scanProgress: 'Scanning Damien Comp 1' });
    await page.deliver ('studioState', scanState (91));
    await page.waitFor (() => document.querySelector ('.grid-empty')?.textContent === 'Scanning your plugins…', undefined, 'the scan told');
    await page.deliver ('studioState', withKeys ());
    await page.waitFor (() => !/^Scanning/.test (document.querySelector ('.footer-text').textContent), undefined, 'the scan\'s end');
    assert.equal (await page.text ('.grid-empty'), 'Loading your plugin library…');
    assert.equal (await footer (page), 'Loading your plugin library…');
    await page.deliver ('studioCatalog', catalog);
    await page.waitFor (() => document.querySelector ('.plugin-card'));
    assert.match (await footer (page), /^[1-9]\d* plugins · \d+ pictures$/);
};
scanEnd.open = opened ({ catalog: [], state: withKeys ({ scanning: true, scanPercent: 3, scanProgress: 'Finding plugins' }) });
both ('the end of a scan says loading until the scan\'s catalog is here', scanEnd);

// A notice or a DAW error that comes after a screenshot pass ended takes the
// footer from the pass's last words; a new pass's end is the newest again.
const missing = catalog.filter ((e) => !e.instrument && e.format === 'VST3').slice (0, 4)
    .map ((e) => ({ ...e, face: undefined, facePreview: undefined, faceThumbnail: undefined, facePreviewReady: undefined, captureError: '' }));
const afterPass = async (page) => {
    const pass = async () => {
        await page.click ('.capture-button');
        await page.waitFor (() => document.querySelector ('.capture-button').textContent === 'Pause after this batch', undefined, 'the pass to run');
        for (const busy of [true, false]) await page.deliver ('studioState', withKeys ({ facesBusy: busy }));
        await page.waitFor (() => /^Screenshot pass finished/.test (document.querySelector ('.footer-text').textContent), undefined, 'the pass\'s end');
    };
    await page.waitFor (() => document.querySelector ('.plugin-card'));
    await pass ();
    const noDaw = 'Open FL Studio, Ableton Live or Logic Pro, then choose a track.';
    const cases = [
        // [what comes after the pass, the footer]
        [() => page.deliver ('studioState', withKeys ({ daw: { ...withKeys ().daw, connected: false, error: 'FL Studio did not answer.' } })), 'FL Studio did not answer.'],
        [() => page.deliver ('studioNotice', noDaw), noDaw],
        [pass, 'Screenshot pass finished: 0 captured'],
        // The same sentence once more is news again.
        [() => page.deliver ('studioNotice', noDaw), noDaw],
    ];
    for (const [then, text] of cases) {
        await then ();
        await page.waitFor ((t) => document.querySelector ('.footer-text').textContent === t, text, 'the footer to read ' + text);
    }
    // A card's "Redo screenshot" after a pass is told too.
    await pass ();
    await page.evaluate (() => document.querySelector ('.plugin-card').dispatchEvent (new MouseEvent ('contextmenu', { bubbles: true, clientX: 300, clientY: 300 })));
    await page.click ('.context-menu button', 'Redo screenshot');
    await page.waitFor (() => /^Screenshot queued for /.test (document.querySelector ('.footer-text').textContent), undefined, 'the queued screenshot told');
};
afterPass.open = opened ({ catalog: missing, state: withKeys () });
both ('a notice or DAW error after a screenshot pass takes the footer', afterPass);

// Escape puts the first-run setup away, as "Set up later" does.
const setupEscape = async (page) => {
    await page.waitFor (() => document.querySelector ('[aria-label="Setup"]'), undefined, 'the setup dialog');
    await page.click ('.setup-actions button', 'Next');
    await page.waitFor (() => /SETUP 2/.test (document.querySelector ('[aria-label="Setup"]')?.textContent ?? ''), undefined, 'the second step');
    await page.press ('Escape');
    await page.waitFor (() => !document.querySelector ('[aria-label="Setup"]'), undefined, 'the setup put away');
    assert.equal (await page.evaluate (() => localStorage.getItem ('kxq.browser.setup')), 'true', 'put away for later, as "Set up later"');
    await askForSearch (page);
    for (const k of ['z', 'a']) await page.press (k);
    assert.equal (await mainSearch (page), 'za', 'typing after the setup reaches the search');
};
setupEscape.open = opened ({ state: withKeys (), setupDone: false });
both ('Escape puts the first-run setup away', setupEscape);

// Control+A selects a field's text, and nothing of the page elsewhere.
const selectAll = async (page) => {
    await page.waitFor (() => document.querySelector ('.plugin-card'));
    await page.click ('button[title="Settings"]');
    await page.waitFor (() => document.querySelector ('.settings'));
    const selected = () => page.evaluate (() => String (window.getSelection ()));
    for (const k of ['a', 'b']) await page.press (k);
    await page.chord (['Control'], 'a');
    assert.deepEqual (await page.evaluate (() => [document.activeElement.selectionStart, document.activeElement.selectionEnd]), [0, 2], 'the field\'s text');
    // The field's own selection goes (Chromium keeps reporting it once the focus moved on).
    await page.evaluate (() => { document.querySelector ('.settings .close').focus (); window.getSelection ().removeAllRanges (); });
    await page.chord (['Control'], 'a');
    assert.equal (await selected (), '', 'a dialog button has the focus: nothing is selected');
    await page.press ('Escape');
    await page.waitFor (() => !document.querySelector ('.settings'));
    await page.evaluate (() => document.querySelector ('.plugin-card').focus ());
    await page.chord (['Control'], 'a');
    assert.equal (await selected (), '', 'a card has the focus');
};
selectAll.open = opened ({ state: withKeys () });
both ('Control+A selects a field\'s text and nothing else', selectAll);

// "Add a plugin shortcut" shows its results in view, above the footnote
// that stands below the section, in the full window and in the wheel's.
const addShortcutResults = async (page) => {
    for (const [width, height] of [[1306, 806], [650, 650]]) {
        await page.resize (width, height);
        await page.deliver ('studioTrayAction', 'Key Bindings');
        await page.waitFor (() => document.querySelector ('.add-shortcut-search'));
        // Typed where the user finds the field: at the section's end.
        await page.evaluate (() => { const f = document.querySelector ('.add-shortcut-search'); f.scrollIntoView ({ block: 'end' }); f.focus (); });
        await page.press ('p');
        await page.waitFor (() => document.querySelectorAll ('.shortcut-results li').length === 8, undefined, 'the best eight');
        await page.evaluate (() => new Promise ((ok) => requestAnimationFrame (() => requestAnimationFrame (() => ok (true)))));
        const hidden = await page.evaluate (() => {
            const box = document.querySelector ('.settings-scroll').getBoundingClientRect ();
            const foot = document.querySelector ('.settings-foot').getBoundingClientRect ();
            const bottom = Math.min (box.bottom, foot.top);
            return [...document.querySelectorAll ('.shortcut-results li, .add-shortcut-search')]
                .filter ((li) => { const r = li.getBoundingClientRect (); return r.top < box.top - 0.5 || r.bottom > bottom + 0.5; })
                .map ((li) => li.textContent || 'the search field');
        });
        await shot (page, 'add-shortcut-' + width);
        assert.deepEqual (hidden, [], width + '×' + height + ': every result and the field in view');
        await page.evaluate (() => { const f = document.querySelector ('.add-shortcut-search'); f.value = ''; f.dispatchEvent (new Event ('input', { bubbles: true })); });
    }
};
addShortcutResults.open = opened ({ state: withKeys () });
both ('"Add a plugin shortcut" shows its results in view', addShortcutResults);
