// The first-run setup and the tour in both engines, with real key presses
// and clicks in WebKitGTK: the setup's DAW control step shows what the DAW
// state says (as the settings do), and the tour holds the keyboard as every
// other dialog does: it takes the focus, Tab and Shift+Tab go round its own
// buttons, nothing typed reaches the page behind it, no rack card opens over
// it, and Escape ends it.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { makeCatalog, makeState, siteDir } from '../e2e/support.mjs';
import { startEngine, ENGINES } from './engines.mjs';

const shots = join (dirname (siteDir), 'screenshots');
const engines = {};
before (async () => {
    mkdirSync (shots, { recursive: true });
    for (const name of ENGINES) engines[name] = await startEngine (name);
});
after (async () => {
    for (const [name, e] of Object.entries (engines)) {
        try { await e.close (); } catch (error) { console.warn ('clean-up of ' + name + ': ' + error.message); }
    }
});

const catalog = makeCatalog (60);
const effects = catalog.filter ((e) => !e.instrument && e.format === 'VST3');
const shot = (page, name) => page.screenshot (join (shots, 'view-' + page.engine.toLowerCase () + '-' + name + '.png'));
// A plug-in on the plain Q key: a key typed past a dialog would load it from the empty search.
const keyBindings = [{ id: 'toggle', code: 'KeyS', modifiers: 6144, label: 'Ctrl+Option+S' }, { id: effects[0].id, code: 'KeyQ', modifiers: 0, label: 'Q' }];
const stateWith = (accessibility) => makeState ({ keyBindings, pluginShortcutModifier: 4096, daw: { ...makeState ().daw, accessibility } });

function each (title, body) {
    for (const name of ENGINES) test (name + ': ' + title, async () => {
        const page = await engines[name].open ({ catalog, state: body.state, setupDone: false });
        try {
            await body (page);
        } catch (e) {
            await shot (page, 'firstrun-failed').catch (() => {});
            throw e;
        } finally {
            await page.close ();
        }
    });
}

const setupStep = (page) => page.text ('[aria-label="Setup"] .eyebrow');
const daw = (page) => page.evaluate (() => {
    const card = document.querySelector ('[aria-label="Setup"]');
    return { badge: card.querySelector ('.badge')?.textContent ?? null,
        button: [...card.querySelectorAll ('button')].some ((b) => b.textContent === 'Allow DAW control') };
});

//==============================================================================
const dawControl = async (page) => {
    await page.waitFor (() => document.querySelector ('[aria-label="Setup"]'), undefined, 'the setup');
    for (let i = 0; i < 2; ++i) await page.click ('.setup-actions .primary', 'Next');
    assert.equal (await setupStep (page), 'KXQ STUDIO · SETUP 3 / 4');
    assert.deepEqual (await daw (page), { badge: null, button: true }, 'not allowed yet: the button');

    // From the keyboard: the native side turns access on and says so in its state.
    await page.evaluate (() => [...document.querySelectorAll ('[aria-label="Setup"] button')].find ((b) => b.textContent === 'Allow DAW control').focus ());
    await page.press ('Enter');
    await page.waitFor (() => window.__mock.actions ('requestAccessibility').length === 1, undefined, 'the request');
    await page.deliver ('studioState', stateWith (1));
    await page.waitFor (() => document.querySelector ('[aria-label="Setup"] .badge'), undefined, 'the step to show access');
    assert.deepEqual (await daw (page), { badge: 'Allowed ✓', button: false });
    const f = await page.focused ();
    assert.ok (f.inDialog && f.text === 'Next', 'the focus moved on to Next: ' + JSON.stringify (f));
    await shot (page, 'setup-allowed');
    // Enter goes on from there; Back shows the step as it is now.
    await page.press ('Enter');
    assert.equal (await setupStep (page), 'KXQ STUDIO · SETUP 4 / 4');
    await page.click ('.setup-actions button', 'Back');
    assert.deepEqual (await daw (page), { badge: 'Allowed ✓', button: false });
    // Access turned off again (by the desktop): the button is back.
    await page.deliver ('studioState', stateWith (0));
    await page.waitFor (() => !document.querySelector ('[aria-label="Setup"] .badge'), undefined, 'the button back');
    assert.deepEqual (await daw (page), { badge: null, button: true });
};
dawControl.state = stateWith (0);
each ('the setup\'s DAW control step shows access as the DAW state says', dawControl);

//==============================================================================
const tourStep = (page) => page.text ('.tour .eyebrow');
/** Presses Tab (or Shift+Tab) `n` times; every stop is in the tour. */
const round = async (page, n, back) => {
    for (let i = 0; i < n; ++i) {
        if (back) await page.chord (['Shift'], 'Tab');
        else await page.press ('Tab');
        const f = await page.evaluate (() => {
            const el = document.activeElement;
            return { inside: !!el?.closest ('.tour'), what: el ? el.tagName + ' ' + (el.getAttribute ('aria-label') || el.textContent.trim ().slice (0, 30)) : 'none' };
        });
        assert.ok (f.inside, (back ? 'Shift+Tab ' : 'Tab ') + (i + 1) + ' reached ' + f.what);
    }
};

const tour = async (page) => {
    await page.waitFor (() => document.querySelector ('[aria-label="Setup"]'), undefined, 'the setup');
    await page.waitFor (() => document.querySelector ('.plugin-card'));
    for (let i = 0; i < 3; ++i) await page.click ('.setup-actions .primary', 'Next');
    await page.click ('.setup-actions .primary', 'Show me around');
    await page.waitFor (() => document.querySelector ('.tour'), undefined, 'the tour');
    assert.equal (await tourStep (page), 'QUICK TOUR · 1 / 3');
    const f = await page.evaluate (() => ({ inTour: !!document.activeElement?.closest ('.tour'), text: document.activeElement?.textContent }));
    assert.deepEqual (f, { inTour: true, text: 'Next' }, 'the tour took the focus on Next');
    assert.equal (await page.evaluate (() => document.querySelector ('.tour').getAttribute ('aria-modal')), 'true');
    await shot (page, 'tour');

    // Two buttons: round twice each way.
    await round (page, 5, false);
    await round (page, 5, true);
    // Typed keys reach nothing behind it; the window's showing keeps it.
    await page.press ('q');
    await page.evaluate (() => window.kxqPage.focusSearch ());
    assert.ok ((await page.focused ()).inDialog, 'the search asked for: the tour keeps the keyboard');
    assert.equal (await page.evaluate (() => document.querySelector ('.browser-search input').value), '');
    assert.deepEqual (await page.actions ('loadInDaw'), []);

    // Enter on Next goes on, and the focus stays in the tour.
    await page.evaluate (() => [...document.querySelectorAll ('.tour button')].find ((b) => b.textContent === 'Next').focus ());
    await page.press ('Enter');
    await page.waitFor (() => /2 \/ 3/.test (document.querySelector ('.tour .eyebrow')?.textContent), undefined, 'the second step');
    await page.press ('Tab');
    assert.ok ((await page.focused ()).inDialog, 'Tab after Next stays in the tour');

    // The rack card is due (since the page opened): not while the tour is open.
    await new Promise ((ok) => setTimeout (ok, 1500));
    assert.equal (await page.evaluate (() => document.querySelectorAll ('.promo-card').length), 0, 'no rack card over the tour');
    assert.deepEqual (await page.actions ('saveRackPromo'), [], 'and no impression of it');
    assert.ok ((await page.focused ()).inDialog, 'the tour kept the keyboard');

    // Escape ends the tour and the keyboard goes to the search; then the card comes.
    await page.press ('Escape');
    await page.waitFor (() => !document.querySelector ('.tour'), undefined, 'the tour to end');
    await page.waitFor (() => document.activeElement === document.querySelector ('.browser-search input'), undefined, 'the search to have the keyboard');
    await page.waitFor (() => document.querySelector ('.promo-card'), undefined, 'the rack card once the tour ended');
    await page.press ('Escape');
    await page.waitFor (() => !document.querySelector ('.promo-card'), undefined, 'the rack card closed');

    // Replayed from the settings, it takes the keyboard the same way.
    await page.deliver ('studioTrayAction', 'General');
    await page.click ('button', 'Replay tutorial');
    await page.waitFor (() => document.querySelector ('.tour'), undefined, 'the replayed tour');
    const again = await page.focused ();
    assert.ok (again.inDialog && again.text === 'Next', 'the replayed tour took the focus: ' + JSON.stringify (again));
    await round (page, 3, true);
    await page.press ('Escape');
    await page.waitFor (() => !document.querySelector ('.tour'), undefined, 'the replayed tour to end');
    assert.deepEqual (await page.actions ('loadInDaw'), []);
};
tour.state = { ...stateWith (1), rackPromo: { lastImpressionAt: null, dueAt: 1000 } };
each ('the tour holds the keyboard: focus, Tab round, Escape', tour);
