// The keyboard mapper: a keyboard per modifier layer, the plug-in on each
// key, and the requests that put a plug-in on a key.

import { rankQuick } from './search.js';
import { CONTROL, OPTION, SHIFT, COMMAND, STUDIO_ACTION_NAMES, isStudioAction, bindingLabel, keyInLayout, installedVst3 } from './shortcuts.js';

export const DRAG_PLUGIN = 'application/x-kxq-mapping-plugin';
export const DRAG_KEY = 'application/x-kxq-mapping-key';

export const MAPPER_TEXT = {
    title: 'Keyboard mapper',
    paused: 'Plugin shortcuts paused',
    hint: 'Drag a plugin onto a key, or drag a key onto a plugin.',
    requested: 'Mapping requested. Conflicting show/hide or queue shortcuts are kept.',
    chooseKey: 'Choose a key',
    studioKey: 'This is a Studio action. Change it in Key Bindings.',
    pluginKey: 'Each plugin gets one shortcut. Dropping onto an occupied key replaces that plugin mapping.',
    search: 'Search plugins or makers…',
    none: 'No matching installed VST3 plugins.',
    plain: 'Plain keys',
};

const letters = (s) => [...s].map ((c) => 'Key' + c);

/** The six rows of keys, as web key code names. */
export const KEYBOARD_ROWS = [
    Array.from ({ length: 12 }, (_, i) => 'F' + (i + 1)),
    ['Backquote', 'Digit1', 'Digit2', 'Digit3', 'Digit4', 'Digit5', 'Digit6', 'Digit7', 'Digit8', 'Digit9', 'Digit0', 'Minus', 'Equal'],
    [...letters ('QWERTYUIOP'), 'BracketLeft', 'BracketRight', 'Backslash'],
    [...letters ('ASDFGHJKL'), 'Semicolon', 'Quote'],
    [...letters ('ZXCVBNM'), 'Comma', 'Period', 'Slash'],
    ['Space'],
];

export const MAPPER_CODES = new Set (KEYBOARD_ROWS.flat ());

/** The layer bar's toggles, in order. */
export const LAYER_TOGGLES = [['Control', CONTROL], ['Option', OPTION], ['Shift', SHIFT], ['Command', COMMAND]];

/** A key's face in the layout in force (`keyLabels`, see keyLabelsOf): "−"
 *  for a minus, as on the keyboard; otherwise the key's text. */
export function keyCap (code, keyLabels = null) {
    const t = keyInLayout (code, keyLabels);
    return t === '-' ? '−' : t;
}

/** The name of a layer: its modifiers' names joined by " + ", or "Plain keys". */
export function layerName (modifiers) {
    const names = LAYER_TOGGLES.filter (([, bit]) => modifiers & bit).map (([n]) => n);
    return names.length > 0 ? names.join (' + ') : MAPPER_TEXT.plain;
}

/**
 * What sits on a key of a layer: {studio: name, binding} for a studio
 * action, {binding} for a plug-in, or null. The first binding on the key wins.
 */
export function mappingOn (bindings, code, modifiers) {
    const b = bindings.find ((x) => x.code === code && Number (x.modifiers) === modifiers);
    if (!b) return null;
    return isStudioAction (b.id) ? { studio: STUDIO_ACTION_NAMES[b.id], binding: b } : { binding: b };
}

/** The setKeyBinding request that puts a plug-in on a key of a layer,
 *  moving away any plug-in that was there. */
export function mappingRequest (pluginId, code, modifiers) {
    return { action: 'setKeyBinding', id: pluginId, code, modifiers, label: bindingLabel (code, modifiers), replaceKey: true };
}

/** The text carried by a dragged key. */
export function keyDragData (code, modifiers) {
    return JSON.stringify ({ code, modifiers });
}

/** A dragged key's data, or null when it is not a key of the mapper. */
export function readKeyDrag (text) {
    try {
        const v = JSON.parse (text);
        if (!v || typeof v !== 'object' || !MAPPER_CODES.has (v.code) || !Number.isInteger (v.modifiers)) return null;
        return { code: v.code, modifiers: v.modifiers };
    } catch {
        return null;
    }
}

/** The plug-in list: installed VST3 plug-ins, the best 40 for the search. */
export function mapperCandidates (entries, query, limit = 40) {
    return rankQuick (installedVst3 (entries), query, limit);
}
