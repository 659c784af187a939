// The settings dialog's rules: its sections and their search, and the rows
// whose text depends on the state.

import { normalise } from './text.js';

/** The sections: name, icon and description. */
export const SECTIONS = [
    ['General', '⚙', 'Make KXQ Studio feel at home in your workspace.'],
    ['Key Bindings', '⌨', 'Open Studio and load your favorite plugins from the keyboard.'],
    ['Appearance', '◐', 'Adjust the way your plugin library looks.'],
    ['Library', '▦', 'Choose what appears in your collection.'],
    ['Storage', '▣', 'Find your app, pictures, and saved presets.'],
    ['Connections', '⇄', 'Connect FL Studio, Ableton Live or Logic Pro. Studio follows the DAW you last used.'],
];

export const VERSION_LINE = 'KXQ Studio 1.3.2';

/** The sections whose name or description holds every word of the search
 *  (case, accents and punctuation aside), in their order. */
export function filterSections (query, sections = SECTIONS) {
    const words = normalise (query).split (' ').filter (Boolean);
    if (words.length === 0) return sections;
    return sections.filter (([name, , desc]) => {
        const text = normalise (name + ' ' + desc);
        const squashed = text.replace (/ /g, '');
        return words.every ((w) => text.includes (w) || squashed.includes (w));
    });
}

/** The status line: the last notice, else the state's status. */
export function statusLine (notice, state) {
    return notice || String (state?.status ?? '');
}

/**
 * "Open at login" on this desktop, where the program keeps an autostart
 * entry: {checked, disabled, detail, openSettings} from the state's "login"
 * object {available, enabled, needsApproval}.
 */
export function loginRow (login) {
    const l = login && typeof login === 'object' ? login : {};
    if (l.available === false)
        return { checked: false, disabled: true, detail: 'Requires a desktop that starts programs at sign-in (XDG autostart).', openSettings: false };
    if (l.needsApproval)
        return { checked: !!l.enabled, disabled: false, detail: 'Enable KXQ Studio in your desktop’s startup applications to finish.', openSettings: true };
    return { checked: !!l.enabled, disabled: false, detail: 'Start KXQ Studio when you sign in to this computer.', openSettings: false };
}

/** "Plugin formats": the formats the DAW loads and its sentence. */
export function pluginFormats (host) {
    if (host === 'Logic Pro') return { formats: 'AU', detail: 'Logic Pro loads Audio Unit plugins. Studio shows the AU versions while Logic is your DAW.' };
    const name = host || 'Your DAW';
    return { formats: 'VST3 · AU', detail: name + ' loads VST3 plugins from Studio. Audio Unit versions stay in your library for Logic Pro.' };
}

/** "Ableton Live": the button's text and whether it can be clicked. */
export function liveButton (liveSetup) {
    const s = liveSetup && typeof liveSetup === 'object' ? liveSetup : {};
    if (s.connected) return { text: 'Connected', disabled: true };
    if (s.phase === 'launching') return { text: 'Opening Live…', disabled: true };
    if (s.busy) return { text: 'Connecting…', disabled: true };
    return { text: 'Connect Live', disabled: false };
}

/** "Redo screenshots for unactivated plugins" is off without flagged pictures or while busy. */
export function redoActivationDisabled (flagged, state) {
    return flagged === 0 || !!state?.scanning || !!state?.facesBusy || !!state?.removingDeleted || !!state?.reviewingScreenshots;
}
