// Favourite categories: named lists of starred plug-ins, stored under
// "kxq.browser.favoriteCollections" as [{id, name, ids}].

export const NAME_LIMIT = 60;
export const DUPLICATE = 'That category already exists.';

/** A category name as stored: trimmed, at most 60 characters. */
export function cleanName (name) {
    return String (name ?? '').trim ().slice (0, NAME_LIMIT).trim ();
}

/**
 * Whether a name can be given to a category (`exceptId`: the one being
 * renamed): {name} when it can, {error} when another category has it (case
 * aside), {} for an empty name (nothing to do).
 */
export function checkName (collections, name, exceptId = null) {
    const n = cleanName (name);
    if (!n) return {};
    const lower = n.toLowerCase ();
    if (collections.some ((c) => c.id !== exceptId && c.name.toLowerCase () === lower)) return { error: DUPLICATE };
    return { name: n };
}

/** A new category's id, unique among the ones there are. */
export function newCollectionId (collections, now = Date.now (), random = Math.random) {
    for (;;) {
        const id = 'c' + now.toString (36) + Math.floor (random () * 1e6).toString (36);
        if (!collections.some ((c) => c.id === id)) return id;
        now += 1;
    }
}

/** The categories after adding one (with the plug-in `entryId` in it, when given). */
export function addCollection (collections, name, entryId = null, id = newCollectionId (collections)) {
    const r = checkName (collections, name);
    if (!r.name) return { collections, error: r.error ?? null };
    return { collections: [...collections, { id, name: r.name, ids: entryId ? [entryId] : [] }], error: null };
}

/** The categories after renaming one; its plug-ins stay. */
export function renameCollection (collections, id, name) {
    const r = checkName (collections, name, id);
    if (!r.name) return { collections, error: r.error ?? null };
    return { collections: collections.map ((c) => (c.id === id ? { ...c, name: r.name } : c)), error: null };
}

/** The categories after deleting one; its plug-ins stay among the favourites. */
export function deleteCollection (collections, id) {
    return collections.filter ((c) => c.id !== id);
}

/** The categories with a plug-in put in or taken out of one. */
export function toggleMember (collections, id, entryId) {
    return collections.map ((c) => (c.id !== id ? c
        : { ...c, ids: c.ids.includes (entryId) ? c.ids.filter ((i) => i !== entryId) : [...c.ids, entryId] }));
}
