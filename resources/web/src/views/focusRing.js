// Whether the focus ring shows: once Tab moves the focus, until the pointer
// is used again. The engine's own rule (:focus-visible) may count a control
// reached by Tab in a dialog opened with the pointer as focused by the
// pointer, and draw nothing.

import { isTabKey } from './dialogFocus.js';

if (typeof window !== 'undefined') {
    const root = () => document.documentElement;
    window.addEventListener ('keydown', (e) => { if (isTabKey (e)) root ().classList.add ('keyboard-focus'); }, true);
    window.addEventListener ('pointerdown', () => root ().classList.remove ('keyboard-focus'), true);
}
