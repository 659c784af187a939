// The modifier keys held down while the page has the keyboard. Imported
// first by the page, so that its listeners run before every other key
// handler and each handler sees the keys as they are at its event.

import { createHeldKeys, noteKey, eventModifiers } from '../logic/shortcuts.js';

export const heldKeys = createHeldKeys ();

if (typeof window !== 'undefined') {
    window.addEventListener ('keydown', (e) => noteKey (heldKeys, e, true), true);
    window.addEventListener ('keyup', (e) => noteKey (heldKeys, e, false), true);
    // Keys released while another window has the keyboard are never seen.
    window.addEventListener ('blur', () => heldKeys.clear ());
}

/** The modifier bits of a key press as the user holds them. */
export function pressedModifiers (e) {
    return eventModifiers (e, heldKeys);
}
