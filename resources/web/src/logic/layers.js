// Overlays (dialogs, lists, menus, the tour, the promotion card, the wheel's
// picker) stack in the order they open: the one opened last is in front and
// is the one Escape closes. Nothing else decides what covers what.

export const LAYER_BASE = 100;

/** A stack of open overlays. Each push gets a z-index above every open one. */
export function createLayerStack (base = LAYER_BASE) {
    const open = [];
    let next = 0;
    return {
        /** Opens a layer; `close` (or null) is what Escape does when it is in front. */
        push (close) {
            const layer = { z: base + ++next, close };
            open.push (layer);
            return layer;
        },
        /** Removes a layer; the numbering starts again once none is open. */
        remove (layer) {
            const i = open.indexOf (layer);
            if (i >= 0) open.splice (i, 1);
            if (open.length === 0) next = 0;
        },
        /** The layer in front, or null. */
        top () {
            return open.length > 0 ? open[open.length - 1] : null;
        },
        get size () { return open.length; },
    };
}

/**
 * What Escape does with the stack: closes the layer in front (a layer
 * without a close action only keeps Escape from the ones below). Returns
 * whether a layer took the key.
 */
export function escapeTop (stack) {
    const top = stack.top ();
    if (!top) return false;
    top.close?.();
    return true;
}
