// Rules of what the page says and sends: card clicks, destination lines,
// the DAW button, notices and the footer.

export const LOGIC_NEEDS_AU = 'Logic Pro needs the Audio Unit version. Choose AU in Format.';
/** What the page says until the stored library has arrived. */
export const LOADING_LIBRARY = 'Loading your plugin library…';
export const NO_PLUGINS_YET = 'No plugins yet. Check for new plugins to scan this computer.';

/** The grid's text when it shows no card: the library is still on its way,
 *  a scan runs, the library is empty, or nothing matches the view. */
export function emptyGridText ({ catalogArrived, total, scanning }) {
    if (!catalogArrived) return LOADING_LIBRARY;
    if (total > 0) return 'No plugins match this view.';
    return scanning ? 'Scanning your plugins…' : NO_PLUGINS_YET;
}

/** "1 failed scan", "2 failed scans": a count with its noun. */
export function counted (n, one, many) {
    return n + ' ' + (n === 1 ? one : many);
}

/** The state used before the first studioState event. */
export function initialState () {
    return {
        scanning: false, facesBusy: false, scanPercent: 0, scanProgress: '',
        daw: { host: '', target: '', connected: false, accessibility: false },
    };
}

/** What a card click does: {send: action object} or {notice: text}. */
export function cardClick (entry, daw, shift) {
    if (entry.notInstalled) return { send: { action: 'openQuillmereSite' } };
    if (daw?.host === 'Logic Pro' && entry.format !== 'AudioUnit') return { notice: LOGIC_NEEDS_AU };
    return { send: { action: 'loadInDaw', id: entry.id, keepOpen: !!shift } };
}

/** The DAW target up to " · ". */
export function targetText (daw) {
    const t = String (daw?.target ?? '');
    const i = t.indexOf (' · ');
    return i >= 0 ? t.slice (0, i) : t;
}

/** The card's destination line. */
export function destinationLine (entry, daw) {
    if (entry.instrument) {
        if (daw?.host === 'FL Studio') return 'Going to a new channel';
        if (daw?.host === 'Ableton Live' || daw?.host === 'Logic Pro') return 'Going to a new instrument track';
    }
    return targetText (daw);
}

/** The DAW button's text. */
export function dawButtonText (daw) {
    if (daw?.connected) return targetText (daw) || daw.host;
    return daw?.host ? 'Connect' : 'No DAW';
}

function modeOf (state) {
    return state?.windowMode === 'mini' || state?.windowMode === 'wheel' ? state.windowMode : 'full';
}

/** The notice after a state arrives: a DAW error clears a "Loading " notice,
 *  and a new window mode (from the previous state's) starts without one. */
export function noticeAfterState (notice, state, previous = null) {
    if (notice && notice.startsWith ('Loading ') && state?.daw?.error) return '';
    if (notice && previous && modeOf (previous) !== modeOf (state)) return '';
    return notice;
}

/** The notice after a picture arrives. */
export function noticeAfterFace (notice) {
    return notice && notice.startsWith ('Screenshot queued for ') ? 'Screenshot updated.' : notice;
}

/** The footer text, first that applies; until the stored library has
 *  arrived (`loading`) it says so in place of the counts. */
export function footerText ({ queueText, state, capture, notice, shown, pictures, loading = false }) {
    if (queueText) return queueText;
    if (state?.scanning) return 'Scanning ' + (state.scanPercent ?? 0) + '% · ' + (state.scanProgress ?? '');
    if (capture?.running) return 'Grabbing screenshots · ' + capture.captured + ' captured';
    // The pass's last words, while no notice or DAW error came after them.
    if (capture?.finished && capture.newest !== false) return 'Screenshot pass finished: ' + capture.captured + ' captured';
    // A status the scan leaves behind when it ends (such as a missing scanner helper).
    if (state?.scanProgress) return state.scanProgress;
    if (notice) return notice;
    if (state?.daw?.error) return state.daw.error;
    if (loading) return LOADING_LIBRARY;
    return shown.length + ' plugins · ' + (pictures ?? shown.filter ((e) => e.face).length) + ' pictures';
}

/** The maker context menu's header: count with kind and format. */
export function makerMenuHeader (count, kind, format, showMono) {
    const k = kind === 'instrument' ? 'instruments' : 'effects';
    const f = format === 'All' ? 'All formats' : format === 'AudioUnit' ? 'AU' : format;
    return count + ' ' + k + ' · ' + f + (showMono ? '' : ' · Stereo');
}
