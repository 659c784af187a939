// Quick Wheel: slot geometry and which plug-in each of the eight slots holds.

export const SLOT_COUNT = 8;

/** Angle of slot i in degrees: -90 + 45·i (slot 0 at the top, clockwise). */
export function slotAngle (i) {
    return -90 + 45 * i;
}

/** Centre of slot i on a circle of the given radius around (cx, cy). */
export function slotPosition (i, radius, cx = 0, cy = 0) {
    const a = slotAngle (i) * Math.PI / 180;
    return { x: cx + radius * Math.cos (a), y: cy + radius * Math.sin (a) };
}

/** A Fisher-Yates shuffle of ids driven by `random`. */
export function shuffled (ids, random) {
    const out = ids.slice ();
    for (let i = out.length - 1; i > 0; --i) {
        const j = Math.floor (random () * (i + 1));
        [out[i], out[j]] = [out[j], out[i]];
    }
    return out;
}

/**
 * The wheel's order of all plug-ins, drawn once per page load: the first call
 * (`order` null) shuffles the ids; later calls keep that order and put ids
 * not seen before at its end, shuffled among themselves. Returns `order`
 * itself when every id is already in it.
 */
export function extendShuffle (order, ids, random) {
    if (!order) return shuffled (ids, random);
    const known = new Set (order);
    const fresh = ids.filter ((id) => !known.has (id));
    return fresh.length === 0 ? order : [...order, ...shuffled (fresh, random)];
}

/**
 * The eight slots: {id, pinned} or null. Pinned slots keep their installed
 * pinned plug-in; the others take the recent ids and then the shuffled order.
 */
export function wheelSlots (pins, recentIds, shuffledIds, installedIds) {
    const installed = installedIds instanceof Set ? installedIds : new Set (installedIds);
    const slots = Array (SLOT_COUNT).fill (null);
    const used = new Set ();
    for (let i = 0; i < SLOT_COUNT; ++i) {
        const id = pins?.[i];
        if (id && installed.has (id)) { slots[i] = { id, pinned: true }; used.add (id); }
    }
    const fill = [...(recentIds ?? []), ...(shuffledIds ?? [])];
    let k = 0;
    for (let i = 0; i < SLOT_COUNT; ++i) {
        if (slots[i]) continue;
        while (k < fill.length && (used.has (fill[k]) || !installed.has (fill[k]))) ++k;
        if (k >= fill.length) break;
        slots[i] = { id: fill[k], pinned: false };
        used.add (fill[k]);
    }
    return slots;
}

/** Whether a press counts as a long press: held 550 ms without moving more than 8 px. */
export function isLongPress (heldMs, dx, dy) {
    return heldMs >= 550 && Math.hypot (dx, dy) <= 8;
}
