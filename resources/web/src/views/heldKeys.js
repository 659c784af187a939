// The modifier keys held down while the page has the keyboard. Imported
// first by the page, so that its listeners run before every other key
// handler and each handler sees the keys as they are at its event.

import { createHeldKeys, noteKey, eventModifiers, LEVEL_SHIFT } from '../logic/shortcuts.js';

export const heldKeys = createHeldKeys ();

// A key press the page's host says is typed from another group or level of
// the layout than the one in force (told just before the press arrives):
// while its key-down is handled it counts as typed at a level no binding
// names, whatever the page saw held before.
const FOREIGN = 'foreign-level';
let foreign = null;

/** The host's word that the next press of the key at `code` is typed elsewhere. */
export function markForeignKey (code) {
    foreign = { code: String (code), at: Date.now () };
}

if (typeof window !== 'undefined') {
    window.addEventListener ('keydown', (e) => {
        noteKey (heldKeys, e, true);
        const marked = foreign && foreign.code === e.code && Date.now () - foreign.at < 5000;
        if (marked || (foreign && !isModifierPress (e))) foreign = null;
        if (marked) heldKeys.set (FOREIGN, LEVEL_SHIFT);
        else heldKeys.delete (FOREIGN);
    }, true);
    window.addEventListener ('keyup', (e) => { noteKey (heldKeys, e, false); heldKeys.delete (FOREIGN); }, true);
    // Keys released while another window has the keyboard are never seen.
    window.addEventListener ('blur', () => heldKeys.clear ());
}

// A modifier key's own press leaves the host's word for the key after it.
function isModifierPress (e) {
    return ['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'ModeChange', 'OS', 'Super'].includes (e.key);
}

/** The modifier bits of a key press as the user holds them. */
export function pressedModifiers (e) {
    return eventModifiers (e, heldKeys);
}
