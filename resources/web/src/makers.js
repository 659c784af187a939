// Maker logos from the archive's makers folder ("makers/sources.json").

let logos = new Map ();
let loading = null;

/** Loads the logo list once (a local archive file; failures leave it empty). */
export function loadMakerLogos () {
    if (!loading) {
        loading = fetch ('makers/sources.json')
            .then ((r) => (r.ok ? r.json () : {}))
            .then ((json) => {
                const m = new Map ();
                for (const [name, v] of Object.entries (json ?? {}))
                    if (v && typeof v.path === 'string' && /^makers\/[^/]+$/.test (v.path)) m.set (name.toLowerCase (), v.path);
                logos = m;
            })
            .catch (() => {});
    }
    return loading;
}

/** The archive path of a maker's logo, or null. */
export function makerLogo (maker) {
    return logos.get (String (maker ?? '').toLowerCase ()) ?? null;
}

/** The maker's first two letters in capitals. */
export function initials (maker) {
    const letters = String (maker ?? '').replace (/[^\p{L}\p{N}]/gu, '');
    return (letters.slice (0, 2) || '?').toUpperCase ();
}
