// The catalog as the page keeps it: one entry per maker, name and format,
// picture updates, shared pictures between twins, the mono/stereo rule and
// the "New" list.

import { compareVersions, compareNames, normalise } from './text.js';
import { categoryOf, subgroupOf, kindOf } from './categories.js';
import { aliasesOfFacet } from './search.js';

export const PICTURE_KEYS = ['face', 'faceWidth', 'faceHeight', 'facePreview', 'faceThumbnail', 'facePreviewReady'];

function text (v) { return v == null ? '' : String (v); }

/** One entry per lower-cased maker|name|format; of entries with the same key the
 *  one with the greatest version wins (the first stays on ties), at the place of
 *  the first one. Non-objects and entries without an id are dropped. */
export function reduceCatalog (list) {
    const out = [];
    const index = new Map ();
    for (let e of Array.isArray (list) ? list : []) {
        if (!e || typeof e !== 'object' || Array.isArray (e) || !text (e.id)) continue;
        if (PICTURE_KEYS.some ((k) => k in e) && !(isLocalPicture (e.face) && (e.facePreview == null || isLocalPicture (e.facePreview)) && (e.faceThumbnail == null || isLocalPicture (e.faceThumbnail)))) {
            e = { ...e };
            for (const k of PICTURE_KEYS) delete e[k];
        }
        const key = (text (e.manufacturer) + '|' + text (e.name) + '|' + text (e.format)).toLowerCase ();
        const at = index.get (key);
        if (at === undefined) { index.set (key, out.length); out.push (e); continue; }
        if (compareVersions (e.version, out[at].version) > 0) out[at] = e;
    }
    return out;
}

/** Merges a studioFace event into the entry with its id; returns a new list
 *  (the same list when no entry matches). */
export function mergeFace (entries, face) {
    if (!face || typeof face !== 'object' || !isLocalPicture (face.face)) return entries;
    const i = entries.findIndex ((e) => e.id === face.id);
    if (i < 0) return entries;
    const e = { ...entries[i] };
    e.face = face.face;
    e.faceWidth = face.width;
    e.faceHeight = face.height;
    e.facePreview = face.facePreview;
    e.faceThumbnail = face.faceThumbnail;
    e.facePreviewReady = face.facePreviewReady;
    e.captureError = '';
    const out = entries.slice ();
    out[i] = e;
    return out;
}

/** Whether a picture address names a file the page's own server answers
 *  ("faces/..." or "previews/..."); outside addresses are never loaded. */
export function isLocalPicture (address) {
    return typeof address === 'string' && /^(faces|previews)\/[^/\\:]+$/.test (address.split ('?')[0]);
}

/** A studioPreview answer when usable: every key present and positive sizes; else null. */
export function readPreview (p) {
    if (!p || typeof p !== 'object') return null;
    const { source, url, thumbnail, width, height } = p;
    if (!source || !isLocalPicture (url) || !isLocalPicture (thumbnail)) return null;
    if (!(Number (width) > 0) || !(Number (height) > 0)) return null;
    return { source: String (source), url: String (url), thumbnail: String (thumbnail), width: Number (width), height: Number (height) };
}

function isWaves (entry) {
    return text (entry.manufacturer).toLowerCase ().includes ('waves');
}

/** The key under which twins share a picture. */
export function twinKey (entry) {
    let name = text (entry.name);
    if (isWaves (entry)) {
        name = name.replace (/\(m->s\)\s*$/i, ' Mono/Stereo')
                   .replace (/\(s\)\s*$/i, ' Stereo')
                   .replace (/\(m\)\s*$/i, ' Mono');
    }
    name = name.replace (/ +/g, ' ').trim ();
    return (text (entry.manufacturer) + '|' + name + '|' + (entry.instrument ? 'true' : 'false')).toLowerCase ();
}

/** Entries without a picture borrow the picture fields of a twin that has one. */
export function shareTwinPictures (entries) {
    const withPicture = new Map ();
    for (const e of entries) {
        if (!e.face) continue;
        const k = twinKey (e);
        if (!withPicture.has (k)) withPicture.set (k, e);
    }
    if (withPicture.size === 0) return entries.slice ();
    return entries.map ((e) => {
        if (e.face) return e;
        const twin = withPicture.get (twinKey (e));
        if (!twin) return e;
        const c = { ...e, borrowedFace: twin.id };
        for (const k of PICTURE_KEYS) c[k] = twin[k];
        return c;
    });
}

/** An effect whose name ends with "mono" (optionally " sc") or "(m)". */
export function isMonoVariant (entry) {
    if (entry.instrument) return false;
    return /(mono( sc)?|\(m\))\s*$/i.test (text (entry.name));
}

/** Whether an entry is shown when mono variants are not asked for. */
export function shownByDefault (entry) {
    if (entry.instrument) return true;
    const name = text (entry.name).toLowerCase ().trimEnd ();
    if (isWaves (entry)) {
        const stereo = /(stereo|\(s\))$/.test (name);
        const both = /(mono[ /-]stereo|\(m->s\))$/.test (name);
        return stereo && !both;
    }
    return !isMonoVariant (entry);
}

export const NEWEST_COUNT = 15;

/** The up to 15 entries with the latest positive install time, newest first, ties by name. */
export function newestEntries (entries, count = NEWEST_COUNT) {
    return entries
        .filter ((e) => Number (e.installedAt) > 0)
        .sort ((a, b) => (Number (b.installedAt) - Number (a.installedAt)) || compareNames (a.name, b.name))
        .slice (0, count);
}

// The facet part of the search text, by catalog category, page category and
// subgroup: a catalog has few of these, so each is normalised once.
const facetTexts = new Map ();

function facetText (category, pageCategory, subgroup) {
    const key = pageCategory + '|' + subgroup + '|' + category;
    let t = facetTexts.get (key);
    if (t === undefined) {
        t = [category, pageCategory, subgroup, ...aliasesOfFacet (pageCategory), ...aliasesOfFacet (subgroup)]
            .map (normalise).join (' ').replace (/ +/g, ' ').trim ();
        facetTexts.set (key, t);
    }
    return t;
}

// Normalised texts hold single spaces and no outer ones: joining the non-empty
// ones with a space is the same as joining all and squeezing the spaces.
function joinWords (a, b) {
    return a && b ? a + ' ' + b : a || b;
}

/** Adds the page's derived fields (kind, page category, subgroup, search texts). */
export function decorate (entry) {
    const pageCategory = categoryOf (entry);
    const subgroup = subgroupOf (entry, pageCategory);
    const nameNorm = normalise (entry.name);
    const makerNorm = normalise (entry.manufacturer);
    const searchText = joinWords (joinWords (nameNorm, makerNorm), facetText (String (entry.category ?? ''), pageCategory, subgroup));
    const derived = {
        kind: kindOf (entry),
        pageCategory,
        subgroup,
        nameNorm,
        nameSquash: nameNorm.replace (/ /g, ''),
        searchText,
        searchSquash: searchText.replace (/ /g, ''),
        searchWords: new Set (searchText.split (' ')),
    };
    return withDerived (entry, derived);
}

// The decorated entry is { ...entry, ...derived }. Made that way for every
// entry of a large catalog, each object gets a layout of its own, slow to make
// and slow to read while searching; so entries with the same fields are
// copied from one template object, and share its layout.
const layouts = new Map ();
const MAX_LAYOUTS = 64;

function withDerived (entry, derived) {
    const keys = Object.keys (entry);
    // An own "__proto__" or symbol key is copied only by the spread itself.
    if (Object.prototype.hasOwnProperty.call (entry, '__proto__') || Object.getOwnPropertySymbols (entry).length > 0)
        return { ...entry, ...derived };
    const signature = keys.join ('\u0000');
    let template = layouts.get (signature);
    if (template === undefined) {
        if (layouts.size >= MAX_LAYOUTS) return { ...entry, ...derived };
        template = { ...entry, ...derived };
        layouts.set (signature, template);
    }
    const out = { ...template };
    for (let i = 0; i < keys.length; ++i) out[keys[i]] = entry[keys[i]];
    out.kind = derived.kind;
    out.pageCategory = derived.pageCategory;
    out.subgroup = derived.subgroup;
    out.nameNorm = derived.nameNorm;
    out.nameSquash = derived.nameSquash;
    out.searchText = derived.searchText;
    out.searchSquash = derived.searchSquash;
    out.searchWords = derived.searchWords;
    return out;
}

// What decorateAll keeps of an entry: the entry, its decoration, and its field
// names when it has no symbol keys (else null: it is never taken as unchanged).
function keptEntry (entry, decorated) {
    return [entry, decorated, Object.getOwnPropertySymbols (entry).length === 0 ? Object.keys (entry) : null];
}

// Whether an entry holds the kept entry's own fields, in the same order, with
// the same values (objects by identity).
function unchanged (kept, entry) {
    const [before, , keys] = kept;
    if (before === entry) return true;
    if (keys === null) return false;
    const now = Object.keys (entry);
    if (now.length !== keys.length) return false;
    for (let i = 0; i < keys.length; ++i)
        if (now[i] !== keys[i] || !Object.is (before[keys[i]], entry[keys[i]])) return false;
    return Object.getOwnPropertySymbols (entry).length === 0;
}

/**
 * Decorates every entry of a list, as decorate does. `memory` (an object the
 * caller keeps from one call to the next) lets an entry whose fields did not
 * change since the previous call keep its decorated object: a catalog pushed
 * again costs a comparison per entry. Each decorated object is handed out
 * once per call.
 */
export function decorateAll (entries, memory = {}) {
    const kept = memory.byId ?? new Map ();
    const next = new Map ();
    const out = entries.map ((e) => {
        const id = e.id;
        const hit = kept.get (id);
        let d, k;
        if (hit && unchanged (hit, e)) { d = hit[1]; k = hit[0] === e ? hit : [e, d, hit[2]]; kept.delete (id); }
        else { d = decorate (e); k = keptEntry (e, d); }
        if (!next.has (id)) next.set (id, k);
        return d;
    });
    memory.byId = next;
    return out;
}

/** The catalog event's list made ready for the page: reduced, twins sharing
 *  pictures, derived fields added. */
export function prepareCatalog (list) {
    return shareTwinPictures (reduceCatalog (list)).map (decorate);
}
