// The picture capture pass: batches of four shown VST3 entries without a
// picture, each sent once the previous batch has been taken: the state's
// facesBusy went true and then false again, or, when a batch was over before
// any state showed it busy, the page sees every picture of the batch taken
// or failed while the state says not busy.

export const BATCH_SIZE = 4;

/** Creates an idle capture pass. */
export function createCapturePass () {
    return { running: false, finished: false, newest: false, phase: 'idle', requested: new Set (), batch: [], captured: 0, total: 0, done: 0, capturedIds: new Set (), catalogSince: false };
}

function nextBatch (pass, shown) {
    const out = [];
    for (const e of shown) {
        if (out.length >= BATCH_SIZE) break;
        if (e.format !== 'VST3' || e.face || e.notInstalled || pass.requested.has (e.id)) continue;
        out.push (e.id);
    }
    return out;
}

function advance (pass, shown) {
    const batch = nextBatch (pass, shown);
    if (batch.length === 0) {
        return { pass: { ...pass, running: false, finished: true, newest: true, phase: 'idle', batch: [] }, send: null };
    }
    const requested = new Set (pass.requested);
    for (const id of batch) requested.add (id);
    return { pass: { ...pass, requested, batch, phase: 'waitBusy', catalogSince: false }, send: batch };
}

/** Starts a pass over the shown entries; returns {pass, send} where send is
 *  the first batch of ids (null when nothing is missing). */
export function startPass (shown) {
    const fresh = createCapturePass ();
    const total = shown.filter ((e) => e.format === 'VST3' && !e.face && !e.notInstalled).length;
    return advance ({ ...fresh, running: true, total }, shown);
}

/** Stops the pass after the batch in progress (no further batches are sent). */
export function stopPass (pass) {
    return { ...pass, running: false, finished: true, newest: true, phase: 'idle', batch: [] };
}

/** A notice or a DAW error came after the pass ended: the pass's last words
 *  are no longer the newest news, and give the footer up to them. */
export function afterLaterNews (pass) {
    return pass.finished && pass.newest ? { ...pass, newest: false } : pass;
}

// Whether every id of the batch shows how it went: its picture arrived, or
// its entry has a picture, or is gone, or carries a capture error in a
// catalog that arrived after the batch was sent.
function batchSettled (pass, byId) {
    return pass.batch.every ((id) => {
        if (pass.capturedIds.has (id)) return true;
        const e = byId.get (id);
        return !e || !!e.face || (pass.catalogSince && !!e.captureError);
    });
}

/**
 * Feeds a state update; returns {pass, send} with the next batch to send, or
 * null. `byId` (catalog id -> entry) lets a batch that was over between two
 * state updates end the wait.
 */
export function onCaptureState (pass, facesBusy, shown, byId = null) {
    if (!pass.running) return { pass, send: null };
    if (pass.phase === 'waitBusy' && facesBusy) return { pass: { ...pass, phase: 'waitIdle' }, send: null };
    if (pass.phase === 'waitIdle' && !facesBusy)
        return advance ({ ...pass, done: pass.done + pass.batch.length }, shown);
    if (pass.phase === 'waitBusy' && byId && batchSettled (pass, byId))
        return advance ({ ...pass, done: pass.done + pass.batch.length }, shown);
    return { pass, send: null };
}

/** Notes a catalog that arrived while a batch was out. */
export function onCaptureCatalog (pass) {
    return pass.running && pass.phase === 'waitBusy' && !pass.catalogSince ? { ...pass, catalogSince: true } : pass;
}

/** Counts a picture that arrived for an id this pass asked for. */
export function onCaptureFace (pass, id) {
    if (!pass.requested.has (id) || pass.capturedIds.has (id)) return pass;
    const capturedIds = new Set (pass.capturedIds);
    capturedIds.add (id);
    return { ...pass, capturedIds, captured: pass.captured + 1 };
}

/** Share of the pass processed, 0..100. */
export function passPercent (pass) {
    if (!pass.total) return pass.finished ? 100 : 0;
    return Math.min (100, Math.round (100 * pass.done / pass.total));
}
