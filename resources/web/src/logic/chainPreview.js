// The chain preview: cards the native side suggests, picked one by one with
// Control held or all at once, and the chat history's entries.

export const MAX_SELECTION = 10;

/** The preview object of the state, or null when there is none. */
export function readPreview (value) {
    if (!value || typeof value !== 'object' || Array.isArray (value) || typeof value.key !== 'string' || !value.key) return null;
    return {
        key: value.key,
        title: String (value.title ?? ''),
        summary: String (value.summary ?? ''),
        missing: Array.isArray (value.missing) ? value.missing.map (String) : [],
        items: Array.isArray (value.items) ? value.items.filter ((i) => i && typeof i === 'object' && typeof i.key === 'string') : [],
    };
}

/** The DAW target a selection is made for: host + "|" + target. */
export function selectionTarget (daw) {
    return String (daw?.host ?? '') + '|' + String (daw?.target ?? '');
}

/** A Control-click on a card: {selection, notice}. The selection remembers
 *  the target it was started on. */
export function toggleCard (selection, key, daw) {
    const keys = selection?.keys ?? [];
    if (keys.includes (key)) {
        const rest = keys.filter ((k) => k !== key);
        return { selection: rest.length ? { ...selection, keys: rest } : null, notice: '' };
    }
    if (keys.length >= MAX_SELECTION) return { selection, notice: 'Select up to ten plugins.' };
    return { selection: { target: selection?.target ?? selectionTarget (daw), keys: [...keys, key] }, notice: '' };
}

/** Control released: {send, notice}; the selection ends either way. */
export function releaseSelection (selection, preview, daw, keepOpen) {
    if (!selection || selection.keys.length === 0 || !preview) return { send: null, notice: '' };
    const target = selectionTarget (daw);
    if (target !== selection.target) return { send: null, notice: 'The selected insert changed. Select the plugins again.' };
    return { send: { action: 'loadChainSelection', chainKey: preview.key, keys: selection.keys.slice (), target, keepOpen: !!keepOpen }, notice: '' };
}

/** "Add them all": every card of the preview. */
export function addAllAction (preview, daw, keepOpen) {
    return { action: 'loadChainSelection', chainKey: preview.key, keys: preview.items.map ((i) => i.key), target: selectionTarget (daw), keepOpen: !!keepOpen };
}

/** Chat entries as shown: {key, who, text, when}, oldest first. */
export function chatRows (entries, locale) {
    if (!Array.isArray (entries)) return [];
    const format = new Intl.DateTimeFormat (locale, { dateStyle: 'short', timeStyle: 'short' });
    return entries.filter ((e) => e && typeof e === 'object' && typeof e.text === 'string').map ((e, i) => {
        const t = Date.parse (String (e.time ?? ''));
        return {
            key: String (e.id ?? i),
            who: e.role === 'user' ? 'You' : 'KXQ Studio',
            user: e.role === 'user',
            text: e.text,
            when: Number.isFinite (t) ? format.format (new Date (t)) : '',
        };
    });
}
