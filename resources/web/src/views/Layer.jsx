// Every overlay is drawn inside a Layer: it takes its place in front of every
// overlay open before it, and Escape closes only the one in front.

import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { createLayerStack, escapeTop } from '../logic/layers.js';
import { holdFocus } from './dialogFocus.js';

export const layers = createLayerStack ();

if (typeof window !== 'undefined') {
    window.addEventListener ('keydown', (e) => {
        if (e.key !== 'Escape' || !escapeTop (layers)) return;
        e.preventDefault ();
        e.stopPropagation ();
    }, true);
}

/** An overlay layer; `close` is what Escape does (none: Escape is kept from
 *  the layers below and does nothing). A modal dialog (aria-modal) or a
 *  menu in it holds the keyboard while its layer is in front. */
export function Layer ({ close, name, children }) {
    const closeRef = useRef (close);
    closeRef.current = close;
    const [layer] = useState (() => layers.push (() => closeRef.current?.()));
    // What had the focus before the layer opened, taken before its content mounts.
    const [opener] = useState (() => (typeof document !== 'undefined' ? document.activeElement : null));
    const ref = useRef (null);
    // Taken out in the same commit that removes it, so that Escape never
    // reaches a layer that is gone.
    useLayoutEffect (() => () => layers.remove (layer), []);
    // The dialog takes the keyboard in the commit that shows it: a key typed
    // straight after opening (a busy machine paints late) reaches the dialog,
    // never the control that opened it.
    useLayoutEffect (() => holdFocus (ref.current, opener, () => layers.top () === layer, layer.z), []);
    return <div class="layer" data-layer={name} ref={ref} style={{ zIndex: layer.z }}>{children}</div>;
}
