// Where favourites sit on the grid. Each favourites scope ("All favorites"
// or one favourite category) keeps its own arrangement: catalog id -> grid
// position 0..4095, stored under "kxq.browser.favoriteLayouts".

export const MAX_POSITION = 4095;
export const ALL_FAVORITES_SCOPE = 'favorites';

/** The scope of a favourites view: a favourite category or all favourites. */
export function favoriteScope (collectionId) {
    return collectionId ? 'collection:' + collectionId : ALL_FAVORITES_SCOPE;
}

/** The stored position of an id in a layout, or undefined. */
export function positionOf (layout, id) {
    const p = layout?.[id];
    return Number.isInteger (p) && p >= 0 && p <= MAX_POSITION ? p : undefined;
}

/**
 * Orders entries by a layout: entries with a position first, by position;
 * then the others in the order given. Stable; returns a new array.
 */
export function arrangeByLayout (entries, layout) {
    if (!layout || entries.every ((e) => positionOf (layout, e.id) === undefined)) return entries.slice ();
    const keyed = entries.map ((e, i) => [positionOf (layout, e.id) ?? MAX_POSITION + 1 + i, e]);
    keyed.sort ((a, b) => a[0] - b[0]);
    return keyed.map (([, e]) => e);
}

/** Ids in order, with `fromId` moved to the place of `toId` (before it when
 *  moving up, after it when moving down). Unknown ids leave the order as is. */
export function moveId (ids, fromId, toId) {
    const from = ids.indexOf (fromId), to = ids.indexOf (toId);
    if (from < 0 || to < 0 || from === to) return ids.slice ();
    const out = ids.slice ();
    out.splice (from, 1);
    out.splice (to, 0, fromId);
    return out;
}

/** A layout from an order: each id at its index, up to position 4095. */
export function layoutFromOrder (ids) {
    const layout = {};
    ids.slice (0, MAX_POSITION + 1).forEach ((id, i) => { layout[id] = i; });
    return layout;
}

/**
 * The layouts after a card of a scope was dropped on another: `order` is
 * every id of the scope in the order the grid shows them (filters aside).
 */
export function rearrange (layouts, scope, order, fromId, toId) {
    return { ...layouts, [scope]: layoutFromOrder (moveId (order, fromId, toId)) };
}

/**
 * Layouts reduced to what still exists: the scopes of existing favourite
 * categories, and in each the ids that are still in it. Returns the same
 * object when nothing had to go.
 */
export function pruneLayouts (layouts, favorites, collections) {
    const members = new Map ([[ALL_FAVORITES_SCOPE, new Set (favorites)]]);
    for (const c of collections) members.set (favoriteScope (c.id), new Set (c.ids));
    let changed = false;
    const out = {};
    for (const [scope, layout] of Object.entries (layouts)) {
        const keep = members.get (scope);
        if (!keep) { changed = true; continue; }
        const ids = Object.keys (layout).filter ((id) => keep.has (id));
        if (ids.length !== Object.keys (layout).length) {
            changed = true;
            out[scope] = Object.fromEntries (ids.map ((id) => [id, layout[id]]));
        } else {
            out[scope] = layout;
        }
    }
    return changed ? out : layouts;
}
