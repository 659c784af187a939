// Keyboard shortcuts in the page: the bindings the native side keeps, the
// recorder that makes a new one, and the plug-in keys with their queue.
//
// A binding is {id, code (a web key code name), modifiers, label}; the
// modifier bits are Command 256, Shift 512, Option 2048 and Control 4096
// (on this desktop Command is the Super key and Option the Alt key).

import { rankQuick } from './search.js';

export const COMMAND = 256, SHIFT = 512, OPTION = 2048, CONTROL = 4096;
export const MODIFIER_MASK = COMMAND | SHIFT | OPTION | CONTROL;
export const DEFAULT_QUEUE_MODIFIER = CONTROL;

/** The ids of the studio actions; every other id is a plug-in's catalog id. */
export const STUDIO_ACTIONS = ['toggle', 'voiceSearch', 'assistant'];
export const STUDIO_ACTION_NAMES = { toggle: 'Show or hide Studio', voiceSearch: 'Talk to search', assistant: 'Activate plushie' };
export const DEFAULT_BINDING = { id: 'toggle', code: 'KeyS', modifiers: CONTROL | OPTION, label: 'Ctrl+Option+S' };

/** The queue modifier choices, in the order the settings offer them. */
export const QUEUE_CHOICES = [['Control', CONTROL], ['Option', OPTION], ['Command', COMMAND], ['Shift', SHIFT], ['Off', 0]];

export const TEXT = {
    needsModifier: 'Include Command, Option, or Control.',
    unsupportedKey: 'Choose a letter, number, punctuation key, Space, or F1–F12.',
    promptStudio: 'Press a shortcut with Command, Option, or Control. Escape cancels.',
    promptPlugin: 'Press a plugin key or shortcut. Numbers such as 1, 2, and 3 work. Escape cancels.',
    footnote: 'Click a shortcut to change it. Duplicate or unavailable shortcuts are rejected. Plugin shortcuts work inside Studio; show/hide works globally. Plain keys work when search is empty.',
    queueCancelled: 'Shortcut queue cancelled.',
    conflict: 'This shortcut conflicts with another shortcut or its queue modifier. Choose a different key.',
    fallback: 'Another app holds a key of your saved shortcuts, so only the show/hide shortcut is in force. Your saved shortcuts are kept and come back once their keys are free.',
    setAside: 'Your saved shortcuts broke the shortcut rules (two shortcuts on one key, or a key that is not offered), so they were set aside as damaged. Only the show/hide shortcut is in force.',
    storedDetail: 'Not in force while another app holds a key of this list. New shortcuts are still checked against it.',
    toggleFree: 'Another app holds this key, so it does nothing now. Choose another.',
};

/** The show/hide key another app holds: the sentence naming it. */
export function toggleTakenText (label) {
    return 'The show/hide shortcut ' + label + ' could not be taken: another app holds it. Choose another in Key Bindings.';
}

export function isStudioAction (id) {
    return STUDIO_ACTIONS.includes (id);
}

const PUNCTUATION = {
    Period: '.', Comma: ',', Slash: '/', Backslash: '\\', Minus: '-', Equal: '=', Semicolon: ';', Quote: '\'',
    BracketLeft: '[', BracketRight: ']', Backquote: '`',
};

/** The text of a key in a label ("KeyS" "S", "Digit1" "1", "Slash" "/", "Space", "F5"),
 *  or null for a key that cannot be bound. */
export function keyText (code) {
    const c = String (code ?? '');
    let m;
    if ((m = /^Key([A-Z])$/.exec (c))) return m[1];
    if ((m = /^Digit([0-9])$/.exec (c))) return m[1];
    if ((m = /^F([1-9]|1[0-2])$/.exec (c))) return 'F' + m[1];
    if (c === 'Space') return 'Space';
    return PUNCTUATION[c] ?? null;
}

/** Whether a key can be bound: a letter, a digit, a punctuation key, Space or F1 to F12. */
export function isBindableCode (code) {
    return keyText (code) !== null;
}

const MODIFIER_CODES = {
    ControlLeft: CONTROL, ControlRight: CONTROL, AltLeft: OPTION, AltRight: OPTION, ShiftLeft: SHIFT, ShiftRight: SHIFT,
    MetaLeft: COMMAND, MetaRight: COMMAND, OSLeft: COMMAND, OSRight: COMMAND,
};
const MODIFIER_KEYS = { Control: CONTROL, Alt: OPTION, Shift: SHIFT, Meta: COMMAND, OS: COMMAND, Super: COMMAND };

/** The mark a key that shifts the keyboard to another level (AltGr, which
 *  sits where the right Alt key is on a US keyboard, and its kin) leaves in
 *  the held keys. No binding names such a level: it is no modifier bit. */
export const LEVEL_SHIFT = 1 << 16;
// A key that switches the layout's group while held (ModeChange: the right
// Alt key with the desktop's "switch while held" option) types from another
// group: no binding names that either.
const LEVEL_KEYS = new Set (['AltGraph', 'AltGr', 'Level3Shift', 'Level5Shift', 'ISO_Level3_Shift', 'ISO_Level5_Shift', 'ModeChange', 'GroupShift']);

/** The modifier bit a modifier key itself stands for (0 for any other key):
 *  by its place, else by its name. The Super key is "Meta" on "MetaLeft" in
 *  some engines and keymaps, "Super" or "OS" on "OSLeft" in others. A level
 *  key is told by its name first: AltGr has the right Alt key's place. */
export function modifierKeyBit (e) {
    if (LEVEL_KEYS.has (e?.key)) return LEVEL_SHIFT;
    return MODIFIER_CODES[e?.code] ?? MODIFIER_KEYS[e?.key] ?? 0;
}

/**
 * Whether a key press types at a level of the layout that no binding names,
 * so that it matches no shortcut and types its character: AltGr (or another
 * level key) held, as the engine says or as the page saw it go down (WebKitGTK
 * reports AltGr+Q on a German layout as "KeyQ" without Control or Alt), or a
 * letter key that types another character than the layout's letter there
 * (`keyLabels`, the layout's text of each key; without them this is not judged).
 */
export function atUnnamedLevel (e, held = null, keyLabels = null) {
    if (e?.getModifierState?.('AltGraph')) return true;
    if (held) for (const bit of held.values ()) if (bit === LEVEL_SHIFT) return true;
    const label = keyLabels?.[e?.code];
    const key = String (e?.key ?? '');
    if (!/^Key[A-Z]$/.test (String (e?.code ?? '')) || typeof label !== 'string' || !/^\p{L}$/u.test (label) || [...key].length !== 1) return false;
    if (e.ctrlKey || e.altKey || e.metaKey) return false;
    return key.toLowerCase () !== label.toLowerCase () && key.toUpperCase () !== label.toUpperCase ();
}

/** The modifier keys held down, as the page saw them go down and up: a map
 *  from the key's place (or name) to its bit. */
export function createHeldKeys () {
    return new Map ();
}

/** Notes a key going down or up in the held keys. */
export function noteKey (held, e, down) {
    const bit = modifierKeyBit (e);
    if (!bit) return;
    const k = e.code || e.key;
    if (down) held.set (k, bit);
    else held.delete (k);
}

function heldBits (held) {
    let bits = 0;
    if (held) for (const bit of held.values ()) bits |= bit;
    return bits;
}

/**
 * The modifier bits of a keyboard event: its own flags, corrected by the
 * keys the page saw held. A held Super key counts as Command even when the
 * event carries no metaKey for it (WebKitGTK sets metaKey only for a key
 * mapped to Meta). On a key-up (`released`) of a modifier key that key no
 * longer counts, whatever the flags say (WebKitGTK reports the state before
 * the event: the Control key's own key-up still has ctrlKey), unless another
 * key of the same modifier is still held.
 */
export function eventModifiers (e, held = null, released = false) {
    const still = heldBits (held);
    let bits = (e.metaKey ? COMMAND : 0) | (e.shiftKey ? SHIFT : 0) | (e.altKey ? OPTION : 0) | (e.ctrlKey ? CONTROL : 0);
    bits |= still & COMMAND;
    if (!released && modifierKeyBit (e) === COMMAND) bits |= COMMAND;
    if (released) bits &= ~(modifierKeyBit (e) & ~still);
    return bits;
}

/** A label: ⌃ ⌥ ⇧ ⌘ for the held modifiers, in that order, then the key's text. */
export function bindingLabel (code, modifiers) {
    return modifierSymbols (modifiers) + (keyText (code) ?? String (code ?? ''));
}

function modifierSymbols (modifiers) {
    return (modifiers & CONTROL ? '⌃' : '') + (modifiers & OPTION ? '⌥' : '') + (modifiers & SHIFT ? '⇧' : '') + (modifiers & COMMAND ? '⌘' : '');
}

/** The key names' texts in the keyboard layout in force, as the native side
 *  gives them in the state ({"KeyY": "Z"} on a German layout), or null. */
export function keyLabelsOf (state) {
    const k = state?.keyLabels;
    return k && typeof k === 'object' && !Array.isArray (k) ? k : null;
}

/** A key's text in the layout in force (`keyLabels`), else on a US layout. */
export function keyInLayout (code, keyLabels) {
    const t = keyLabels?.[code];
    return typeof t === 'string' && t !== '' ? t : keyText (code);
}

/** A combination as the page shows it: ⌃ ⌥ ⇧ ⌘, then the key's text in the layout in force. */
export function comboLabel (code, modifiers, keyLabels) {
    return modifierSymbols (modifiers) + (keyInLayout (code, keyLabels) ?? String (code ?? ''));
}

/** The label the page shows for a binding, in one style for every binding
 *  (the stored "Ctrl+Option+S" of the default reads ⌃⌥S), with the key's
 *  text in the layout in force; a key the page cannot name keeps its label. */
export function shownLabel (binding, keyLabels = null) {
    if (!isBindableCode (binding?.code)) return String (binding?.label ?? '');
    return comboLabel (binding.code, modifiersOf (binding), keyLabels);
}

/** What the native side says of the shortcuts beyond those in force. */
export function shortcutStatusOf (state) {
    const s = state?.shortcutStatus;
    const ok = s && typeof s === 'object';
    return {
        fallback: ok && s.fallback === true,
        setAside: ok && s.setAside === true,
        toggleHeld: !ok || s.toggleHeld !== false,
        stored: ok && Array.isArray (s.stored) ? s.stored.filter ((b) => b && typeof b === 'object' && typeof b.id === 'string') : [],
        recordedPress: ok && s.recordedPress && typeof s.recordedPress === 'object' ? s.recordedPress : null,
        recordedPresses: ok && Number.isInteger (s.recordedPresses) ? s.recordedPresses : 0,
    };
}

/** The notice that tells the user what is not in force ('' for nothing). */
export function shortcutStatusNotice (state) {
    const st = shortcutStatusOf (state);
    const parts = [];
    if (st.setAside) parts.push (TEXT.setAside);
    else if (st.fallback) parts.push (TEXT.fallback);
    if (!st.toggleHeld) parts.push (toggleTakenText (shownLabel (bindingOf (bindingsOf (state), 'toggle') ?? DEFAULT_BINDING, keyLabelsOf (state))));
    return parts.join (' ');
}

/** The stored bindings not in force during a fallback. */
export function storedNotInForce (state) {
    const st = shortcutStatusOf (state);
    if (!st.fallback) return [];
    const inForce = bindingsOf (state);
    const same = (a, b) => a.id === b.id && a.code === b.code && modifiersOf (a) === modifiersOf (b);
    return st.stored.filter ((b) => !inForce.some ((f) => same (f, b)));
}

/**
 * A registered key pressed while the recorder of `id` records (the desktop
 * takes it, so the page only learns of it from the state): its own key ends
 * the recording with that key; another shortcut's is refused as a conflict.
 */
export function recordRegisteredPress (id, press, bindings) {
    const code = String (press?.code ?? '');
    const modifiers = Number (press?.modifiers) || 0;
    const holder = bindings.find ((b) => b.code === code && modifiersOf (b) === modifiers);
    if (holder && holder.id === id) return { binding: { id, code, modifiers, label: bindingLabel (code, modifiers) } };
    return { refuse: TEXT.conflict };
}

/** The name of a modifier bit: Control, Option, Command or Shift ('' for none). */
export function modifierName (bit) {
    return ({ [CONTROL]: 'Control', [OPTION]: 'Option', [COMMAND]: 'Command', [SHIFT]: 'Shift' })[bit] ?? '';
}

/** The bindings in force: the state's list, or the default show/hide binding without one. */
export function bindingsOf (state) {
    const list = Array.isArray (state?.keyBindings) ? state.keyBindings.filter ((b) => b && typeof b === 'object' && typeof b.id === 'string') : [];
    return list.length > 0 ? list : [DEFAULT_BINDING];
}

/** The queue modifier in force (Control unless the state says otherwise). */
export function queueModifierOf (state) {
    const m = state?.pluginShortcutModifier;
    return typeof m === 'number' && [0, COMMAND, SHIFT, OPTION, CONTROL].includes (m) ? m : DEFAULT_QUEUE_MODIFIER;
}

export function pluginBindings (bindings) {
    return bindings.filter ((b) => !isStudioAction (b.id));
}

/** The binding of an id, or null. */
export function bindingOf (bindings, id) {
    return bindings.find ((b) => b.id === id) ?? null;
}

function modifiersOf (b) {
    const m = Number (b?.modifiers);
    return Number.isFinite (m) ? m : 0;
}

//==============================================================================
// The recorder.

function isModifierKey (e) {
    return ['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'OS', 'Super', 'Hyper', 'CapsLock'].includes (e.key)
        || /^(Shift|Control|Alt|Meta|OS)(Left|Right)$/.test (e.code ?? '');
}

/** The prompt a recorder shows while it waits for a key. */
export function recorderPrompt (id) {
    return isStudioAction (id) ? TEXT.promptStudio : TEXT.promptPlugin;
}

/**
 * What a key press does while the recorder of `id` records:
 * {ignore} for a modifier key alone (and Escape, which cancels elsewhere),
 * {refuse: sentence}, or {binding: {id, code, modifiers, label}} to send.
 */
export function recordKey (id, e, held = null) {
    if (e.key === 'Escape' || isModifierKey (e)) return { ignore: true };
    // A character typed with AltGr is no key a shortcut can name.
    if (atUnnamedLevel (e, held)) return { refuse: TEXT.unsupportedKey };
    const modifiers = eventModifiers (e, held);
    if (isStudioAction (id) && (modifiers & (COMMAND | OPTION | CONTROL)) === 0) return { refuse: TEXT.needsModifier };
    if (!isBindableCode (e.code)) return { refuse: TEXT.unsupportedKey };
    return { binding: { id, code: e.code, modifiers, label: bindingLabel (e.code, modifiers) } };
}

//==============================================================================
// Plug-in keys and the queue.

/**
 * The plug-in binding a key press matches: the first binding other than the
 * studio actions with the same key code whose modifiers equal the pressed
 * ones; when a queue modifier is set and held, its bit counts on neither side.
 */
export function matchShortcut (bindings, code, modifiers, queueModifier) {
    const held = queueModifier !== 0 && (modifiers & queueModifier) !== 0;
    const mask = held ? ~queueModifier : ~0;
    for (const b of bindings) {
        if (isStudioAction (b.id) || b.code !== code) continue;
        if ((modifiersOf (b) & mask) === (modifiers & mask)) return b;
    }
    return null;
}

const EDITING_LETTERS = new Set (['c', 'x', 'v', 'a', 'z', 'y']);

/** The Latin letter a key press stands for: the one the layout types, else
 *  (a layout without Latin letters) the one at the key's place; '' for none. */
function letterOf (e) {
    const key = String (e?.key ?? '');
    const place = /^Key([A-Z])$/.exec (String (e?.code ?? ''));
    return /^[a-z]$/i.test (key) ? key.toLowerCase () : place ? place[1].toLowerCase () : '';
}

/**
 * Whether a key press is a text field's editing key on this desktop: Control
 * with C, X, V, A, Z or Y (copy, cut, paste, select all, undo, redo) and
 * Shift+Control+Z (redo). The letter is the one the layout types (Control+Z
 * is the key right of T on a German layout); a layout without Latin letters
 * edits with the keys' places.
 */
export function isEditingKey (e, modifiers) {
    const letter = letterOf (e);
    if (!EDITING_LETTERS.has (letter)) return false;
    return modifiers === CONTROL || (letter === 'z' && modifiers === (CONTROL | SHIFT));
}

/** Whether a key press is Control+A, select all, by the letter the layout types. */
export function isSelectAllKey (e) {
    return letterOf (e) === 'a' && !!e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey;
}

/** Whether a matched key acts: the queue modifier is held, or any modifier is
 *  pressed, or the focus is not in a text field, or it is the empty main search. */
export function shortcutActs ({ queueHeld, modifiers, inTextField, inEmptySearch }) {
    return queueHeld || modifiers !== 0 || !inTextField || inEmptySearch;
}

/**
 * The chords of the plug-in bindings, with and without the queue modifier,
 * that the desktop's input method may take for itself: those with Control
 * and Shift (GTK's Unicode entry is Control+Shift+U). The page's host hands
 * them to the page first, as "code modifiers" texts. A text field's editing
 * keys (Control+Shift+Z) stay the field's, judged as the page judges a key
 * press: by the letter the layout types at the key (`keyLabels`; on a
 * German layout Control+Shift+Z is the key right of T, "KeyY").
 */
export function inputMethodChords (bindings, queueModifier, keyLabels = null) {
    const out = new Set ();
    for (const b of pluginBindings (bindings)) {
        if (!isBindableCode (b.code)) continue;
        const m = modifiersOf (b);
        for (const chord of queueModifier ? [m, m | queueModifier] : [m]) {
            if ((chord & (CONTROL | SHIFT)) !== (CONTROL | SHIFT)) continue;
            if (isEditingKey ({ key: chordKeyValue (b.code, chord, '', keyLabels), code: b.code }, chord)) continue;
            out.add (b.code + ' ' + chord);
        }
    }
    return [...out];
}

/**
 * The key value of a chord the host hands to the page in place of the input
 * method: `typed`, the character the host saw the layout type, when it gave
 * one; else the key's text in the layout in force (`keyLabels`), in upper
 * case with Shift; " " for Space, "F5" for a function key.
 */
export function chordKeyValue (code, modifiers, typed = '', keyLabels = null) {
    if (typeof typed === 'string' && [...typed].length === 1 && typed.trim () !== '') return typed;
    const text = keyInLayout (code, keyLabels) ?? '';
    if (text === 'Space' || code === 'Space') return ' ';
    if ([...text].length !== 1) return text;
    return modifiers & SHIFT ? text.toUpperCase () : text.toLowerCase ();
}

/** The footer's text for a queue being built ('' for none). */
export function queueText (names, queueModifier) {
    if (names.length === 0) return '';
    return 'Queued: ' + names.join (' → ') + ' · Release ' + modifierName (queueModifier) + ' to load';
}

/** A queue of plug-in ids built while the queue modifier is held. */
export function createQueue () {
    return { ids: [] };
}

/**
 * A key press with the page's context: {bindings, queueModifier, inTextField,
 * inEmptySearch, held (the modifier keys held, optional), keyLabels (the
 * layout's key texts, optional)}. Returns {queue, send, notice, prevent}: the new queue, the
 * action to send (or null), a notice (or null), and whether the key's
 * default action is suppressed. A key typed at a level no binding names
 * (AltGr) matches nothing: in a text field it types its character.
 */
export function shortcutKeyDown (queue, e, ctx) {
    const out = { queue, send: null, notice: null, prevent: false };
    if (e.isComposing || e.keyCode === 229 || e.key === 'Process') return out;
    if (e.key === 'Escape') {
        if (queue.ids.length === 0) return out;
        return { queue: createQueue (), send: null, notice: TEXT.queueCancelled, prevent: true };
    }
    const modifiers = eventModifiers (e, ctx.held);
    // In a text field the editing keys edit, whatever shortcut shares their key.
    if (ctx.inTextField && isEditingKey (e, modifiers)) return out;
    if (atUnnamedLevel (e, ctx.held, ctx.keyLabels)) return out;
    const q = ctx.queueModifier;
    const queueHeld = q !== 0 && (modifiers & q) !== 0;
    const b = matchShortcut (ctx.bindings, e.code, modifiers, q);
    if (!b || !shortcutActs ({ queueHeld, modifiers, inTextField: ctx.inTextField, inEmptySearch: ctx.inEmptySearch })) return out;
    out.prevent = true;
    if (e.repeat) return out;
    if (queueHeld) out.queue = { ids: [...queue.ids, b.id] };
    else if (queue.ids.length === 0) out.send = { action: 'loadInDaw', id: b.id };
    return out;
}

/** A key release: releasing the queue modifier sends the queue in order.
 *  Whether it was released is decided from the released key itself. */
export function shortcutKeyUp (queue, e, queueModifier, held = null) {
    if (queue.ids.length === 0 || queueModifier === 0 || (eventModifiers (e, held, true) & queueModifier) !== 0) return { queue, send: null };
    return { queue: createQueue (), send: { action: 'loadShortcutBatch', ids: queue.ids } };
}

//==============================================================================
// Choosing a plug-in for a new shortcut.

/** Installed VST3 plug-ins, without the maker's uninstalled products. */
export function installedVst3 (entries) {
    return entries.filter ((e) => !e.notInstalled && e.format === 'VST3');
}

/** "Add a plugin shortcut": the best 8 installed VST3 plug-ins without a binding. */
export function shortcutCandidates (entries, bindings, query, limit = 8) {
    const bound = new Set (bindings.map ((b) => b.id));
    return rankQuick (installedVst3 (entries).filter ((e) => !bound.has (e.id)), query, limit);
}
