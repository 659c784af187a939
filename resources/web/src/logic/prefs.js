// The page's own preferences in local storage: each a JSON value under a
// fixed key, falling back to its default when it does not parse or does not fit.

const isStringArray = (v) => Array.isArray (v) && v.every ((x) => typeof x === 'string');
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray (v);

function readPins (v) {
    if (!Array.isArray (v)) return undefined;
    return v.filter ((p) => isObject (p) && (p.type === 'maker' || p.type === 'category') && typeof p.name === 'string');
}

function readCollections (v) {
    if (!Array.isArray (v)) return undefined;
    return v.filter ((c) => isObject (c) && typeof c.id === 'string' && typeof c.name === 'string' && isStringArray (c.ids));
}

function readLayouts (v) {
    if (!isObject (v)) return undefined;
    const out = {};
    for (const [scope, layout] of Object.entries (v)) {
        if (!isObject (layout)) continue;
        out[scope] = {};
        for (const [id, pos] of Object.entries (layout))
            if (Number.isInteger (pos) && pos >= 0 && pos <= 4095) out[scope][id] = pos;
    }
    return out;
}

function readWheelPins (v) {
    if (!Array.isArray (v)) return undefined;
    const out = [];
    for (let i = 0; i < 8; ++i) out.push (typeof v[i] === 'string' && v[i] ? v[i] : null);
    return out;
}

/** Every key with its default and reader (undefined from a reader means "use the default"). */
export const PREFS = {
    hidden: { key: 'kxq.browser.hidden', def: () => [], read: (v) => (isStringArray (v) ? v : undefined) },
    hiddenScans: { key: 'kxq.browser.hiddenScans', def: () => [], read: (v) => (isStringArray (v) ? v : undefined) },
    favorites: { key: 'kxq.browser.favorites', def: () => [], read: (v) => (isStringArray (v) ? v : undefined) },
    favoriteCollections: { key: 'kxq.browser.favoriteCollections', def: () => [], read: readCollections },
    favoriteLayouts: { key: 'kxq.browser.favoriteLayouts', def: () => ({}), read: readLayouts },
    pins: { key: 'kxq.browser.pins', def: () => [], read: readPins },
    wheelPins: { key: 'kxq.browser.wheelPins', def: () => Array (8).fill (null), read: readWheelPins },
    columns: { key: 'kxq.browser.wall.columns', def: () => 'auto', read: (v) => (v === 'auto' || [4, 6, 8, 10, 12].includes (v) ? v : undefined) },
    cardSize: { key: 'kxq.browser.wall.size', def: () => 170, read: (v) => (typeof v === 'number' && Number.isFinite (v) ? Math.min (400, Math.max (170, Math.round (v))) : undefined) },
    showMono: { key: 'kxq.browser.showMono', def: () => false, read: (v) => (typeof v === 'boolean' ? v : undefined) },
    setup: { key: 'kxq.browser.setup', def: () => false, read: (v) => (typeof v === 'boolean' ? v : undefined) },
    presetFavorites: { key: 'kxq.browser.presetFavorites', def: () => [], read: (v) => (isStringArray (v) ? v : undefined) },
};

/** Reads one preference from a Storage-like object. */
export function readPref (storage, name) {
    const p = PREFS[name];
    try {
        const raw = storage?.getItem (p.key);
        if (raw == null) return p.def ();
        const v = p.read (JSON.parse (raw));
        return v === undefined ? p.def () : v;
    } catch {
        return p.def ();
    }
}

/** Writes one preference; a full or missing storage is ignored. */
export function writePref (storage, name, value) {
    try { storage?.setItem (PREFS[name].key, JSON.stringify (value)); } catch { /* storage unavailable */ }
}

/** All preferences at once. */
export function readAllPrefs (storage) {
    const out = {};
    for (const name of Object.keys (PREFS)) out[name] = readPref (storage, name);
    return out;
}
