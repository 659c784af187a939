// Text helpers shared by the library rules: search normalisation and the
// version comparison that picks one entry out of several builds.

const ASCII = /^[\x00-\x7f]*$/;

/** Compatibility-decomposes, drops combining marks, lower-cases and turns every
 *  run of characters other than a-z and 0-9 into one space, trimmed. */
export function normalise (text) {
    const s = String (text ?? '');
    // Plain ASCII has nothing to decompose and no combining marks.
    if (ASCII.test (s)) return s.toLowerCase ().replace (/[^a-z0-9]+/g, ' ').trim ();
    return s
        .normalize ('NFKD')
        .replace (/\p{M}/gu, '')
        .toLowerCase ()
        .replace (/[^a-z0-9]+/g, ' ')
        .trim ();
}

/** Normalised text without any spaces. */
export function squash (text) {
    return normalise (text).replace (/ /g, '');
}

function chunks (text) {
    return String (text ?? '').match (/\d+|\D+/g) ?? [];
}

function compareDigits (a, b) {
    const x = a.replace (/^0+(?=\d)/, '');
    const y = b.replace (/^0+(?=\d)/, '');
    if (x.length !== y.length) return x.length < y.length ? -1 : 1;
    return x < y ? -1 : x > y ? 1 : 0;
}

/** Compares two version texts as text, with runs of digits compared by value:
 *  "1.10" is greater than "1.9". Returns a negative, zero or positive number. */
export function compareVersions (a, b) {
    const x = chunks (a), y = chunks (b);
    for (let i = 0; i < Math.min (x.length, y.length); ++i) {
        const p = x[i], q = y[i];
        const pd = /^\d/.test (p), qd = /^\d/.test (q);
        let c;
        if (pd && qd) c = compareDigits (p, q);
        else c = p < q ? -1 : p > q ? 1 : 0;
        if (c !== 0) return c;
    }
    return x.length - y.length;
}

const collator = new Intl.Collator (undefined, { sensitivity: 'base', numeric: true });

/** Locale order of two names. */
export function compareNames (a, b) {
    return collator.compare (String (a ?? ''), String (b ?? ''));
}
