// Scheduling of the rack promotion card from its record {lastImpressionAt, dueAt}.

export const DAY_MS = 86400000;
export const MIN_DELAY_MS = 90000;
export const SPREAD_MS = 21510000;

function num (v) { return typeof v === 'number' && Number.isFinite (v) ? v : null; }

/** A clean record from whatever the native side handed back. */
export function readPromoRecord (value) {
    const o = value && typeof value === 'object' ? value : {};
    return { lastImpressionAt: num (o.lastImpressionAt), dueAt: num (o.dueAt) };
}

/**
 * Evaluates the record at `now`; `random` gives a share in [0, 1) and
 * `blocked` is true while playing, recording, loading or a dialog is open.
 * Returns {record, open, changed}.
 */
export function evaluatePromo (record, now, random, blocked) {
    const r = readPromoRecord (record);
    if (r.lastImpressionAt !== null && now - r.lastImpressionAt < DAY_MS)
        return { record: r, open: false, changed: false };
    if (r.dueAt === null) {
        const dueAt = now + MIN_DELAY_MS + Math.floor (random () * SPREAD_MS);
        return { record: { ...r, dueAt }, open: false, changed: true };
    }
    if (now >= r.dueAt && !blocked)
        return { record: { lastImpressionAt: now, dueAt: null }, open: true, changed: true };
    return { record: r, open: false, changed: false };
}
