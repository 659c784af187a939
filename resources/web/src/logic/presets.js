// Rules of the preset browser: which installed plug-in a recipe's entry
// stands for, what the destination panel says and allows, the chain
// editor's limits, and when a save or a rename has come back.

import { targetText } from './page.js';
import { rankQuick } from './search.js';

export const MAX_CHAIN = 10;
export const NAME_LIMIT = 80;
export const CHAIN_TYPE = 'Chain recipe';
export const SOUND_TYPE = 'Plugin preset';
export const TABS = ['All', 'Favorites', 'Chains', 'Saved sounds'];

/** A plug-in name reduced for matching: lower case, "stereo" and "(s)"
 *  removed, only a-z and 0-9 kept. */
export function simplifiedName (name) {
    return String (name ?? '').toLowerCase ().replaceAll ('stereo', '').replaceAll ('(s)', '').replace (/[^a-z0-9]+/g, '');
}

/** The plug-in format a recipe loads with on a DAW. */
export function formatForDaw (host) {
    return host === 'Logic Pro' ? 'AudioUnit' : 'VST3';
}

/** The installed plug-ins a recipe may use on a DAW: its effects of the DAW's format. */
export function eligiblePlugins (entries, host) {
    const format = formatForDaw (host);
    return entries.filter ((e) => !e.instrument && !e.notInstalled && e.format === format);
}

/** Lookups for resolving many recipe entries against one catalog. */
export function pluginIndex (entries, host) {
    const byId = new Map ();
    for (const e of entries) if (!e.notInstalled && !byId.has (e.id)) byId.set (e.id, e);
    const byName = new Map ();
    for (const e of eligiblePlugins (entries, host)) {
        const key = simplifiedName (e.name);
        byName.set (key, byName.has (key) ? null : e); // null: more than one, so none
    }
    return { byId, byName };
}

/** The installed plug-in a recipe entry stands for: by id, else the only
 *  eligible plug-in with the same simplified name; null when none. */
export function resolvePlugin (plugin, index) {
    const id = String (plugin?.id ?? '');
    if (id && index.byId.has (id)) return index.byId.get (id);
    const key = simplifiedName (plugin?.name);
    return (key && index.byName.get (key)) || null;
}

/** A recipe's entries with their installed plug-ins, and how many are missing. */
export function resolveRecipe (recipe, index) {
    const plugins = Array.isArray (recipe?.plugins) ? recipe.plugins : [];
    const items = plugins.map ((p) => ({ plugin: p, entry: resolvePlugin (p, index) }));
    return { items, missing: items.filter ((i) => !i.entry).length };
}

function time (recipe) {
    const t = Date.parse (String (recipe?.updated ?? ''));
    return Number.isFinite (t) ? t : 0;
}

/** The state's recipes, newest first; entries without an id are left out. */
export function sortPresets (list) {
    if (!Array.isArray (list)) return [];
    return list.filter ((r) => r && typeof r === 'object' && typeof r.id === 'string' && r.id)
        .map ((r, i) => [r, i]).sort ((a, b) => (time (b[0]) - time (a[0])) || (a[1] - b[1])).map (([r]) => r);
}

/** The rows of a tab and a search over recipe names and their plug-in names. */
export function filterPresets (list, tab, query, favorites) {
    const words = String (query ?? '').toLowerCase ().split (/\s+/).filter (Boolean);
    return list.filter ((r) => {
        if (tab === 'Favorites' && !favorites.includes (r.id)) return false;
        if (tab === 'Chains' && r.type !== CHAIN_TYPE) return false;
        if (tab === 'Saved sounds' && r.type !== SOUND_TYPE) return false;
        if (words.length === 0) return true;
        const text = [r.name, ...(Array.isArray (r.plugins) ? r.plugins.map ((p) => p?.name) : [])].map ((t) => String (t ?? '').toLowerCase ()).join ('\n');
        return words.every ((w) => text.includes (w));
    });
}

/** A row's second line. */
export function rowDetail (recipe) {
    if (recipe.type === SOUND_TYPE) return 'Saved settings · FL Studio';
    return (Array.isArray (recipe.plugins) ? recipe.plugins.length : 0) + ' effects · Plugin chain';
}

/** Whether the selected insert's slots are known: a connected DAW that
 *  verified them (FL Studio: all ten of them). */
export function insertVerified (daw) {
    if (!daw?.connected || daw.slotsVerified !== true) return false;
    return daw.host !== 'FL Studio' || (Array.isArray (daw.slots) && daw.slots.length === 10);
}

/** Free effect slots of the selected insert: FL Studio's empty slot names, else "freeSlots". */
export function freeSlots (daw) {
    if (daw?.host === 'FL Studio') return Array.isArray (daw.slots) ? daw.slots.filter ((s) => s === '').length : 0;
    const n = Number (daw?.freeSlots);
    return Number.isFinite (n) ? Math.max (0, Math.trunc (n)) : 0;
}

export const NO_DESTINATION = 'Connect a DAW to load';

/** The destination's name: the target before " · ", or how to get one. */
export function destinationName (daw) {
    return daw?.connected && targetText (daw) ? targetText (daw) : NO_DESTINATION;
}

/**
 * The destination panel of a recipe: {target, message, button, canLoad,
 * canDoubleClick}. `resolved` is resolveRecipe's result.
 */
export function destinationPanel (recipe, resolved, daw) {
    const target = destinationName (daw);
    const need = resolved.items.length;
    const verified = insertVerified (daw);
    const free = freeSlots (daw);
    let message;
    if (resolved.missing > 0) message = resolved.missing + ' required ' + (resolved.missing === 1 ? 'plugin is' : 'plugins are') + ' not installed.';
    else if (!verified) message = 'Waiting for the selected track to be verified.';
    else if (need > free) message = 'This insert has ' + free + ' empty slots; this preset needs ' + need + '. Choose an insert with room.';
    else message = free + ' empty slots. Existing effects stay in place.';
    const busy = !!daw?.busy;
    const fits = verified && !busy && resolved.missing === 0 && need > 0 && need <= free;
    const soundOk = recipe?.type !== SOUND_TYPE || daw?.host === 'FL Studio';
    return {
        target, message,
        // Without a destination the button says how to get one, and nothing more.
        button: busy ? 'Loading…' : target === NO_DESTINATION ? target : 'Load on ' + target,
        canLoad: fits && soundOk,
        canDoubleClick: fits,
    };
}

/** The insert's current effects for "Use <target>": their plug-ins when every
 *  one resolves, else null. */
export function insertEffects (daw, index) {
    if (!insertVerified (daw) || !Array.isArray (daw.slots)) return null;
    const names = daw.slots.map ((s) => String (s ?? '')).filter ((s) => s !== '');
    if (names.length === 0 || names.length > MAX_CHAIN) return null;
    const out = [];
    for (const name of names) {
        const entry = index.byName.get (simplifiedName (name));
        if (!entry) return null;
        out.push (entry);
    }
    return out;
}

/** The eligible plug-ins the editor's search offers (best 36). */
export function effectChoices (eligible, query, limit = 36) {
    return rankQuick (eligible, query, limit);
}

/** The chain being edited as a list of {plugin, entry}: adding stops at ten. */
export function addToChain (chain, entry) {
    if (chain.length >= MAX_CHAIN) return chain;
    return [...chain, { plugin: { id: entry.id, name: entry.name, format: entry.format }, entry }];
}

/** Moves the item at `from` to `to` (indexes in the chain before the move). */
export function moveInChain (chain, from, to) {
    if (from === to || from < 0 || to < 0 || from >= chain.length || to >= chain.length) return chain;
    const out = chain.slice ();
    const [item] = out.splice (from, 1);
    out.splice (to, 0, item);
    return out;
}

/** The save action of the editor, or null while it cannot be saved. */
export function saveAction (id, name, chain) {
    const trimmed = String (name ?? '').trim ();
    if (!trimmed || chain.length === 0 || chain.length > MAX_CHAIN || chain.some ((i) => !i.entry)) return null;
    return { action: 'saveBrowserPreset', id: id ?? '', name: trimmed, ids: chain.map ((i) => i.entry.id) };
}

/** What a save or a rename waits for: the recipes' update times before it. */
export function startWaiting (kind, id, name, list) {
    const before = new Map ();
    for (const r of Array.isArray (list) ? list : []) if (r && typeof r.id === 'string') before.set (r.id, String (r.updated ?? ''));
    return { kind, id: id || '', name: [...String (name ?? '').trim ()].slice (0, NAME_LIMIT).join (''), before };
}

/** The recipe a waiting save or rename produced, once the state shows it
 *  with a new "updated" time; null while it has not come. */
export function arrivedRecipe (waiting, list) {
    if (!waiting || !Array.isArray (list)) return null;
    for (const r of list) {
        if (!r || typeof r.id !== 'string') continue;
        if (waiting.id ? r.id !== waiting.id : r.name !== waiting.name) continue;
        const old = waiting.before.get (r.id);
        if (old === undefined || old !== String (r.updated ?? '')) return r;
    }
    return null;
}

/** Whether a notice ends a waiting save or rename as a failure. */
export function noticeEndsWaiting (notice) {
    return !/\b(saved|imported)\b/i.test (String (notice ?? ''));
}

/** Toggles a starred recipe id. */
export function toggleFavorite (favorites, id) {
    return favorites.includes (id) ? favorites.filter ((x) => x !== id) : [...favorites, id];
}
