// Plug-in shortcut keys while the page has focus: a key loads its plug-in,
// and with the queue modifier held the keys build a queue that is loaded in
// order when the modifier is released.

import { useEffect, useRef, useState } from 'preact/hooks';
import { send } from '../bridge.js';
import { heldKeys } from './heldKeys.js';
import { bindingsOf, queueModifierOf, shortcutKeyDown, shortcutKeyUp, createQueue, queueText, keyLabelsOf, inputMethodChords } from '../logic/shortcuts.js';

const TEXT_INPUTS = new Set (['text', 'search', 'email', 'url', 'tel', 'password', 'number']);

export function isTextField (el) {
    if (!el) return false;
    if (el.isContentEditable || el.tagName === 'TEXTAREA') return true;
    return el.tagName === 'INPUT' && TEXT_INPUTS.has ((el.getAttribute ('type') || 'text').toLowerCase ());
}

// The key texts of the layout in force, as the native side last gave them.
let layoutKeyLabels = null;

/** The layout's key texts the page's shortcuts go by (null before the native side gave them). */
export function currentKeyLabels () {
    return layoutKeyLabels;
}

function isEmptyMainSearch (el) {
    return !!el && el.tagName === 'INPUT' && !!el.closest ('.browser-search') && el.value === '';
}

/**
 * Listens for plug-in keys, ahead of every other key handler of the page,
 * while `enabled` (no dialog, setup, tour or menu open). Returns the
 * footer's queue text ('' without a queue).
 */
export function useShortcutKeys ({ enabled, state, entries, onNotice }) {
    const [queue, setQueue] = useState (createQueue);
    const live = useRef ({});
    live.current = { enabled, state, onNotice, queue: live.current.queue ?? queue };

    useEffect (() => {
        const setQ = (q) => { live.current.queue = q; setQueue (q); };
        const clear = () => { if (live.current.queue.ids.length > 0) setQ (createQueue ()); };
        const down = (e) => {
            const { enabled: on, state: s, queue: q } = live.current;
            if (!on) return;
            const el = document.activeElement;
            // An open list or menu has the keys to itself.
            if (el?.closest?.('[role="listbox"], [role="menu"]')) return;
            const r = shortcutKeyDown (q, e, {
                bindings: bindingsOf (s), queueModifier: queueModifierOf (s), inTextField: isTextField (el), inEmptySearch: isEmptyMainSearch (el), held: heldKeys, keyLabels: keyLabelsOf (s),
            });
            if (r.prevent) { e.preventDefault (); e.stopPropagation (); }
            if (r.queue !== q) setQ (r.queue);
            if (r.send) send (r.send);
            if (r.notice) live.current.onNotice (r.notice);
        };
        const up = (e) => {
            const r = shortcutKeyUp (live.current.queue, e, queueModifierOf (live.current.state), heldKeys);
            if (r.queue !== live.current.queue) setQ (r.queue);
            if (r.send) send (r.send);
        };
        const visibility = () => { if (document.hidden || window.__studioVisible === false) clear (); };
        window.addEventListener ('keydown', down, true);
        window.addEventListener ('keyup', up, true);
        window.addEventListener ('blur', clear);
        window.addEventListener ('studioVisibility', visibility);
        document.addEventListener ('visibilitychange', visibility);
        return () => {
            window.removeEventListener ('keydown', down, true);
            window.removeEventListener ('keyup', up, true);
            window.removeEventListener ('blur', clear);
            window.removeEventListener ('studioVisibility', visibility);
            document.removeEventListener ('visibilitychange', visibility);
        };
    }, []);

    // The chords the desktop's input method would take: the page's host
    // hands them to the page first, while its shortcuts are in force.
    layoutKeyLabels = keyLabelsOf (state);
    const chords = enabled ? inputMethodChords (bindingsOf (state), queueModifierOf (state), layoutKeyLabels).join ('\n') : '';
    useEffect (() => {
        try { window.webkit?.messageHandlers?.kxqKeys?.postMessage (chords); } catch { /* no host */ }
    }, [chords]);

    if (queue.ids.length === 0) return '';
    const names = queue.ids.map ((id) => entries.find ((e) => e.id === id)?.name ?? id);
    return queueText (names, queueModifierOf (state));
}
