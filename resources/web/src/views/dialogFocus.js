// The keyboard inside a modal dialog: the dialog takes the focus when it
// opens (its first field where it has one, so the user can type at once),
// Tab and Shift-Tab go round its own controls only, and the focus goes back
// to where it was once the dialog closes.

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), '
    + 'textarea:not([disabled]), [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';
const FIELDS = 'input:not([disabled]):not([type="hidden"]):not([type="range"]):not([type="checkbox"]):not([type="radio"]), textarea:not([disabled])';

function shown (el) {
    return el.getClientRects ().length > 0 && getComputedStyle (el).visibility !== 'hidden';
}

/** The controls Tab visits inside `root`, in document order. */
export function tabStops (root) {
    return [...root.querySelectorAll (FOCUSABLE)].filter (shown);
}

/** Focuses what a dialog starts with: a control marked data-autofocus, else
 *  its first field, else its first answer (a confirmation's safe choice comes
 *  first), else its first control, else the dialog itself. */
export function focusDialog (dialog) {
    const marked = dialog.matches ('[data-autofocus]') ? dialog : dialog.querySelector ('[data-autofocus]');
    const first = marked ?? [...dialog.querySelectorAll (FIELDS)].find (shown)
        ?? [...dialog.querySelectorAll ('.dialog-actions button:not([disabled])')].find (shown) ?? tabStops (dialog)[0];
    const target = first ?? dialog;
    if (target === dialog && !dialog.hasAttribute ('tabindex')) dialog.setAttribute ('tabindex', '-1');
    target.focus ({ preventScroll: true });
}

/** The modal dialog in front (of the layer opened last), or null. */
export function frontDialog () {
    let front = null, z = -Infinity;
    for (const d of document.querySelectorAll ('[aria-modal="true"]')) {
        const layer = Number (d.closest ('.layer')?.style.zIndex) || 0;
        if (layer >= z) { z = layer; front = d; }
    }
    return front;
}

/** Whether a key press is Tab, with or without Shift: by its name, or by
 *  its place where the name is another (X gives Shift+Tab as ISO_Left_Tab). */
export function isTabKey (e) {
    return e?.key === 'Tab' || e?.code === 'Tab' || e?.keyCode === 9;
}

// The dialogs and menus holding the keyboard, the one opened last at the end.
const holders = [];
let lastTabBack = false;

function holderInFront () {
    for (let i = holders.length - 1; i >= 0; --i) if (holders[i].inFront ()) return holders[i];
    return null;
}

if (typeof window !== 'undefined') {
    // One Tab handler for every holder, listening before the page's other key
    // handlers: Tab and Shift+Tab go round the controls of the dialog or menu
    // in front, whatever another handler does with the key afterwards.
    window.addEventListener ('keydown', (e) => {
        if (!isTabKey (e)) return;
        const holder = holderInFront ();
        if (!holder) return;
        e.preventDefault ();
        lastTabBack = e.shiftKey;
        const stops = tabStops (holder.root);
        if (stops.length === 0) { focusDialog (holder.root); return; }
        const i = stops.indexOf (document.activeElement);
        const next = e.shiftKey ? (i <= 0 ? stops.length - 1 : i - 1) : (i < 0 || i === stops.length - 1 ? 0 : i + 1);
        stops[next].focus ();
    }, true);
    // Should the focus get out of a modal dialog all the same (a key the
    // engine moved the focus with before the page saw it), it goes back in,
    // at the end it left by. A layer opened in front of the dialog keeps it.
    document.addEventListener ('focusin', (e) => {
        const holder = holderInFront ();
        if (!holder || !holder.modal || holder.root.contains (e.target)) return;
        const layer = e.target?.closest?.('.layer');
        if (layer && (Number (layer.style.zIndex) || 0) > holder.z) return;
        const stops = tabStops (holder.root);
        if (stops.length === 0) focusDialog (holder.root);
        else stops[lastTabBack ? stops.length - 1 : 0].focus ();
    }, true);
}

/**
 * Holds the keyboard in the modal dialog or the menu inside `root` (an
 * element with aria-modal="true" or role="menu"), while `inFront ()` says
 * its layer is the one in front. `opener` is what had the focus before it
 * opened. Returns the function that lets go and gives the focus back.
 */
export function holdFocus (root, opener, inFront, z = 0) {
    const dialog = root?.querySelector ('[aria-modal="true"], [role="menu"]');
    if (!dialog) return () => {};
    if (!dialog.contains (document.activeElement)) focusDialog (dialog);
    const holder = { root: dialog, inFront, z, modal: dialog.getAttribute ('aria-modal') === 'true' };
    holders.push (holder);
    return () => {
        const at = holders.indexOf (holder);
        if (at >= 0) holders.splice (at, 1);
        // Only a focus the dialog still holds goes back: one that moved on
        // elsewhere (the search, asked for by the native side) stays there.
        const now = document.activeElement;
        const held = !now || now === document.body || dialog.contains (now);
        if (!held) return;
        if (opener && opener !== document.body && opener.isConnected) { opener.focus ({ preventScroll: true }); return; }
        // Nothing had the keyboard before (the setup at first start opens
        // before anything is focused): the search takes it, as it does
        // whenever the window shows. Once the dialog is gone from the page.
        queueMicrotask (() => {
            const after = document.activeElement;
            if (!after || after === document.body) window.kxqPage?.focusSearch?.();
        });
    };
}
