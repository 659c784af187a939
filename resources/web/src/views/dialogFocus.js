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

/**
 * Holds the keyboard in the modal dialog inside `root` (an element with
 * aria-modal="true"), while `inFront ()` says its layer is the one in front.
 * `opener` is what had the focus before the dialog opened. Returns the
 * function that lets go and gives the focus back.
 */
export function holdFocus (root, opener, inFront) {
    const dialog = root?.querySelector ('[aria-modal="true"]');
    if (!dialog) return () => {};
    if (!dialog.contains (document.activeElement)) focusDialog (dialog);
    const tab = (e) => {
        if (e.key !== 'Tab' || e.defaultPrevented || !inFront ()) return;
        e.preventDefault ();
        const stops = tabStops (dialog);
        if (stops.length === 0) { focusDialog (dialog); return; }
        const i = stops.indexOf (document.activeElement);
        const next = e.shiftKey ? (i <= 0 ? stops.length - 1 : i - 1) : (i < 0 || i === stops.length - 1 ? 0 : i + 1);
        stops[next].focus ();
    };
    window.addEventListener ('keydown', tab, true);
    return () => {
        window.removeEventListener ('keydown', tab, true);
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
