// Calls the native side makes into the page. The bridge script calls these by
// name on window.kxqPage; the same effects are reachable through the plain
// scripts the native side may evaluate (class names kept stable for them).

import { send } from './bridge.js';
import { frontDialog, focusDialog } from './views/dialogFocus.js';
import { isTextField, currentKeyLabels } from './views/shortcutKeys.js';
import { isSelectAllKey, chordKeyValue, COMMAND, SHIFT, OPTION, CONTROL } from './logic/shortcuts.js';
import { markForeignKey } from './views/heldKeys.js';

/** Focuses the search field, unless a dialog is open: then the dialog keeps
 *  the keyboard (the native side asks for the search at every showing of
 *  the window). False when the search was not focused. */
function focusSearch () {
    const dialog = frontDialog ();
    if (dialog) {
        if (!dialog.contains (document.activeElement)) focusDialog (dialog);
        return false;
    }
    const field = document.querySelector ('.wheel-center-search') || document.querySelector ('.browser-search input');
    field?.focus ();
    return !!field;
}

function setVisible (visible) {
    window.__studioVisible = !!visible;
    window.dispatchEvent (new Event ('studioVisibility'));
}

function measure (stage) {
    const durationMs = 4000;
    let frames = 0, maxGapMs = 0, longFrames = 0, veryLongFrames = 0;
    const start = performance.now ();
    let last = start;
    const tick = (t) => {
        const gap = t - last;
        last = t;
        frames += 1;
        maxGapMs = Math.max (maxGapMs, gap);
        if (gap > 40) longFrames += 1;
        if (gap > 100) veryLongFrames += 1;
        if (t - start < durationMs) { requestAnimationFrame (tick); return; }
        const grid = document.querySelector ('.virtual-plugin-grid');
        const images = [...document.querySelectorAll ('.plugin-art img')];
        const resources = performance.getEntriesByType ('resource');
        send ({ action: 'performanceSnapshot', data: {
            stage, durationMs, frames, maxGapMs, longFrames, veryLongFrames,
            catalogCards: Number (grid?.dataset.totalCards ?? 0) || 0,
            mountedCards: document.querySelectorAll ('.plugin-card').length,
            galleryImages: images.length,
            displayImages: images.filter ((i) => i.dataset.quality === 'display').length,
            rawScreenshotImages: images.filter ((i) => (i.currentSrc || i.src).includes ('/faces/')).length,
            resourceCount: resources.length,
            maxResourceMs: Math.max (0, ...resources.map ((r) => r.duration)),
            visible: document.visibilityState,
        } });
    };
    requestAnimationFrame (tick);
}

function frameProbe () {
    measure ('startup');
    setTimeout (() => measure ('settled'), 6500);
}

function avatarProbe () {
    try {
        const frame = document.querySelector ('.fx-avatar-frame');
        let html = null, errors = null, canvas = null;
        try {
            const doc = frame?.contentDocument;
            html = doc?.documentElement?.className ?? null;
            errors = frame?.contentWindow?.__avErrors ?? null;
            const c = doc?.querySelector ('canvas');
            if (c) canvas = { w: c.width, h: c.height, box: c.getBoundingClientRect ().toJSON () };
        } catch { /* another origin */ }
        return JSON.stringify ({
            scripts: [...document.scripts].map ((s) => s.src),
            url: location.href,
            diagnostic: window.__kxqAvatarDiagnostic ?? null,
            orb: document.querySelector ('.fx-orb')?.className ?? null,
            iframe: frame?.getAttribute ('src') ?? null,
            html, errors, canvas,
        });
    } catch (e) {
        return String (e);
    }
}

let paintTold = false;

/** Tells the page's host, once, after the page drew the frame after this
 *  call: the window shows then, with the page already on it. Where no host
 *  listens (a browser of the tests), nothing happens. */
export function tellPaintedOnce () {
    if (paintTold) return;
    paintTold = true;
    requestAnimationFrame (() => requestAnimationFrame (() => {
        try { window.webkit?.messageHandlers?.kxqPainted?.postMessage ('painted'); } catch { /* no host */ }
    }));
}

/** Control+A selects the text of the field it is typed in; elsewhere (a
 *  button of a dialog, a card) it selects nothing: the page is the app's
 *  window, not a document. Left alone when a shortcut took the key. */
function selectAllOutsideFields (e) {
    if (e.defaultPrevented || !isSelectAllKey (e) || isTextField (document.activeElement)) return;
    e.preventDefault ();
}

/**
 * A key press the page's host tells of before the page would see it:
 * "foreign", a press typed from another group or level of the layout than
 * the one in force (it is still delivered as usual; no shortcut takes it);
 * "chord", a chord the page claimed for a shortcut, which the host gives
 * the page in place of the input method: it arrives as the key-down the
 * page's shortcut keys listen for (it types nothing), with the character
 * the layout types at that key (`typed`, as the host saw it) as its key, as
 * the key's own press would have: the page tells editing keys by it.
 */
function hostKey (kind, code, modifiers, repeat, typed) {
    if (kind === 'foreign') { markForeignKey (code); return; }
    if (kind !== 'chord') return;
    const m = Number (modifiers) || 0;
    const key = chordKeyValue (String (code), m, typed, currentKeyLabels ());
    const target = document.activeElement ?? document.body;
    target.dispatchEvent (new KeyboardEvent ('keydown', {
        key, code: String (code), repeat: !!repeat, bubbles: true, cancelable: true, composed: true,
        ctrlKey: !!(m & CONTROL), shiftKey: !!(m & SHIFT), altKey: !!(m & OPTION), metaKey: !!(m & COMMAND),
    }));
}

/** Installs window.kxqPage with the handlers the native side calls. */
export function installPageHandlers () {
    window.kxqPage = { focusSearch, setVisible, frameProbe, avatarProbe, hostKey };
    if (window.__studioVisible === undefined) window.__studioVisible = true;
    window.addEventListener ('keydown', selectAllOutsideFields);
}
