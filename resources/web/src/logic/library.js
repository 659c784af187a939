// The library list: which decorated entries the grid shows, in which order,
// with the counts the category rail and the maker list show.

import { shownByDefault, newestEntries, NEWEST_COUNT } from './catalog.js';
import { compareNames } from './text.js';
import { ALL_PLUGINS, NEW } from './categories.js';
import { matchesQuery, questionBonus } from './search.js';
import { OWN_MAKER, uninstalledOwnProducts } from './own.js';
import { decorate } from './catalog.js';
import { arrangeByLayout } from './favorites.js';

/** The format the page shows for a DAW host. */
export function formatForHost (host) {
    return host === 'Logic Pro' ? 'AudioUnit' : 'VST3';
}

/** Entries that are not hidden and pass the mono rule. */
export function visibleEntries (entries, prefs) {
    const hidden = new Set (prefs.hidden ?? []);
    const hiddenScans = new Set (prefs.hiddenScans ?? []);
    return entries.filter ((e) => {
        if (!prefs.showHidden && (hidden.has (e.id) || (e.scanFile && hiddenScans.has (e.scanFile)))) return false;
        return prefs.showMono || shownByDefault (e);
    });
}

/** Entries of a kind and format ("All", "AudioUnit" or "VST3"). */
export function inKindAndFormat (entries, kind, format) {
    return entries.filter ((e) => (kind == null || e.kind === kind) && (format === 'All' || !format || e.format === format));
}

/** Counts per page category, plus "All plugins" and "New". */
export function categoryCounts (entries) {
    // "New" counts what newestEntries would list, without sorting for it.
    let dated = 0;
    for (const e of entries) if (Number (e.installedAt) > 0) ++dated;
    const counts = { [ALL_PLUGINS]: entries.length, [NEW]: Math.min (dated, NEWEST_COUNT) };
    for (const e of entries) counts[e.pageCategory] = (counts[e.pageCategory] ?? 0) + 1;
    return counts;
}

/** Counts per subgroup of one category. */
export function subgroupCounts (entries, category) {
    const counts = {};
    for (const e of entries) if (e.pageCategory === category) counts[e.subgroup] = (counts[e.subgroup] ?? 0) + 1;
    return counts;
}

/** Maker names in view with their counts; the page's own maker always first. */
export function makerList (entries) {
    const counts = new Map ();
    for (const e of entries) {
        const m = String (e.manufacturer ?? '');
        counts.set (m, (counts.get (m) ?? 0) + 1);
    }
    const others = [...counts.entries ()].filter (([m]) => m !== OWN_MAKER)
        .sort ((a, b) => compareNames (a[0] || 'Unknown maker', b[0] || 'Unknown maker'));
    return [[OWN_MAKER, counts.get (OWN_MAKER) ?? 0], ...others];
}

/** The kind the list is narrowed to: a question naming kinds of plug-ins
 *  brings its own kind along (null when its facets mix kinds). */
export function listKind (view) {
    const q = view.query;
    return q?.question && q.facets.length > 0 ? q.kind : view.kind;
}

/**
 * The grid's list. `view` holds kind, format, category, subgroup, maker,
 * favoritesOnly, collection (ids or null), layout (the favourites scope's
 * grid positions, or null), missingOnly, query (parsed) and selection (ids
 * the native side selected). Returns decorated entries in order.
 */
export function libraryList (entries, prefs, view) {
    return narrowList (inKindAndFormat (visibleEntries (entries, prefs), listKind (view), view.format), prefs, view);
}

/** The grid's list from entries already reduced to the visible ones of the
 *  list's kind and format (the part that does not change while typing). */
export function narrowList (base, prefs, view) {
    const q = view.query;
    const facetQuestion = q?.question && q.facets.length > 0;
    let list = base;
    const category = view.category ?? ALL_PLUGINS;
    if (category === NEW) {
        list = newestEntries (list);
    } else if (category !== ALL_PLUGINS && !(facetQuestion && q.facets.length > 1)) {
        list = list.filter ((e) => e.pageCategory === category);
        if (view.subgroup) list = list.filter ((e) => e.subgroup === view.subgroup);
    }
    if (view.maker != null) list = list.filter ((e) => String (e.manufacturer ?? '') === view.maker);
    if (view.favoritesOnly) {
        const favs = new Set (view.collection ?? prefs.favorites ?? []);
        list = list.filter ((e) => favs.has (e.id));
    }
    if (view.missingOnly) list = list.filter ((e) => !e.face);
    if (q) list = searchIn (list, q, base, prefs, view);

    const selected = new Set (view.selection ?? []);
    if (view.favoritesOnly && view.layout && selected.size === 0 && category !== NEW)
        return arrangeByLayout (sortList (list, q, selected), view.layout);
    if (category === NEW) {
        const order = new Map (list.map ((e, i) => [e.id, i]));
        return list.slice ().sort ((a, b) => (selected.has (b.id) - selected.has (a.id)) || (order.get (a.id) - order.get (b.id)));
    }
    return sortList (list, q, selected);
}

// Whether every entry matching `next` also matches `prev`: the same kind of
// query with the same facets, and each word of `prev` (two letters or more,
// so matched inside the text) inside a word of `next` of two letters or more.
export function refines (prev, next) {
    if (!prev || !next || prev.question !== next.question) return false;
    if (prev.facets.map ((f) => f.name).join ('|') !== next.facets.map ((f) => f.name).join ('|')) return false;
    return prev.words.every ((p) => p.length >= 2 && next.words.some ((n) => n.length >= 2 && n.includes (p)));
}

// The entries of `list` matching a query. With `view.searchMemory` (an object
// kept from one call to the next), a query that refines the previous one over
// the same list only looks through the previous matches: typing on narrows
// what is left instead of searching the whole library again.
function searchIn (list, q, base, prefs, view) {
    const mem = view.searchMemory;
    const key = [view.category, view.subgroup, view.maker, !!view.favoritesOnly, !!view.missingOnly].join ('\u0001');
    const same = mem && mem.base === base && mem.prefs === prefs && mem.key === key && mem.collection === view.collection;
    const from = same && refines (mem.q, q) ? mem.matched : list;
    const matched = from.filter ((e) => matchesQuery (e, q));
    if (mem) Object.assign (mem, { base, prefs, key, collection: view.collection, q, matched });
    return matched;
}

// Selected entries first, then a higher question bonus, then by name.
function sortList (list, q, selected) {
    const bonus = new Map ();
    if (q?.question) for (const e of list) { const b = questionBonus (e, q); if (b) bonus.set (e.id, b); }
    // Entries ranked by name beforehand (rankByName) compare by that rank, and
    // need no sort at all when they are still in that order.
    const ranked = list.every ((e) => typeof e.nameRank === 'number');
    if (ranked && bonus.size === 0 && selected.size === 0 && list.every ((e, i) => i === 0 || list[i - 1].nameRank < e.nameRank))
        return list;
    const byName = ranked ? (a, b) => a.nameRank - b.nameRank : (a, b) => compareNames (a.name, b.name);
    return list.slice ().sort ((a, b) =>
        (selected.has (b.id) - selected.has (a.id))
        || ((bonus.get (b.id) ?? 0) - (bonus.get (a.id) ?? 0))
        || byName (a, b));
}

/** Sorts entries by name in locale order and records each one's place as
 *  "nameRank", so later orderings compare numbers. Returns the sorted list.
 *  `memory` (an object the caller keeps from one call to the next) holds the
 *  order of the names of the previous call: when every name was among them,
 *  the list is ordered by those places instead of by the locale comparison,
 *  with the same result. */
export function rankByName (entries, memory = {}) {
    const names = entries.map ((e) => String (e.name ?? ''));
    const known = memory.places;
    let sorted;
    if (known && names.every ((n) => known.has (n))) {
        // Equal names share a place and keep their order, as in the stable sort.
        const at = names.map ((n) => known.get (n));
        const order = names.map ((n, i) => i);
        order.sort ((a, b) => (at[a] - at[b]) || (a - b));
        sorted = order.map ((i) => entries[i]);
    } else {
        const order = names.map ((n, i) => i);
        order.sort ((a, b) => compareNames (names[a], names[b]));
        sorted = order.map ((i) => entries[i]);
        // Names that compare equal share the place of the first of them.
        const places = new Map ();
        let place = 0;
        order.forEach ((at, i) => {
            if (i > 0 && compareNames (names[order[i - 1]], names[at]) !== 0) place = i;
            places.set (names[at], place);
        });
        memory.places = places;
    }
    sorted.forEach ((e, i) => { e.nameRank = i; });
    return sorted;
}

/**
 * The maker's own products that are not installed, as cards for the grid:
 * only while the maker's own entry is chosen, and narrowed by the same kind,
 * category, subgroup and search as the installed ones. They are no
 * favourites, have no picture to take and no install date, so a favourites
 * view, "Only show missing pictures" and "New" show none; as products they
 * come in every format, so the format does not narrow them.
 */
export function ownProductCards (installed, prefs, view) {
    if (view.maker !== OWN_MAKER || view.missingOnly || view.favoritesOnly) return [];
    const products = uninstalledOwnProducts (installed).map (decorate);
    return narrowList (inKindAndFormat (products, listKind (view), 'All'), prefs, view);
}

export const MINI_COUNT = 12;

/**
 * Mini's list: the first 12 results of the search over the library, on its
 * own: shown entries of both kinds (a question naming kinds of plug-ins
 * brings its kind) in the format the DAW takes, whatever category, maker,
 * favourites or picture filter the full window has set.
 */
export function miniList (visible, query, host) {
    const base = inKindAndFormat (visible, listKind ({ kind: null, query }), formatForHost (host));
    return narrowList (base, {}, { category: ALL_PLUGINS, query }).slice (0, MINI_COUNT);
}

/** The installed entries of a list with the picture lists and counts made
 *  from them: missing (VST3 without a picture), failed, possible activation
 *  screens, and how many have a picture. One pass over the list. */
export function pictureLists (list) {
    const installed = [], missing = [], failed = [], activation = [];
    let withPicture = 0;
    for (const e of list) {
        if (e.notInstalled) continue;
        installed.push (e);
        if (e.face) ++withPicture;
        else {
            if (e.format === 'VST3') missing.push (e);
            if (e.captureError) failed.push (e);
        }
        if (e.possibleActivation) activation.push (e);
    }
    return { installed, missing, failed, activation, withPicture };
}
