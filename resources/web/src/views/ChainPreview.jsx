// The chain view: the cards of a chain the native side suggested. A click
// loads one card; with Control held, clicks pick up to ten, loaded in the
// order picked when Control is released; "Add them all" loads every card.

import { useEffect, useRef, useState } from 'preact/hooks';
import { send } from '../bridge.js';
import { toggleCard, releaseSelection, addAllAction } from '../logic/chainPreview.js';
import { PluginThumb } from './Presets.jsx';

export function ChainPreview ({ preview, daw, entries, setNotice, close }) {
    const [selection, setSelection] = useState (null);
    const live = useRef ({});
    live.current = { selection, preview, daw };
    // A new suggestion starts without a selection.
    useEffect (() => setSelection (null), [preview.key]);
    useEffect (() => {
        const up = (e) => {
            if (e.key !== 'Control') return;
            const { selection: s, preview: p, daw: d } = live.current;
            if (!s) return;
            const r = releaseSelection (s, p, d, e.shiftKey);
            setSelection (null);
            if (r.notice) setNotice (r.notice);
            if (r.send) send (r.send);
        };
        const key = (e) => {
            if (e.key !== 'Escape' || !live.current.selection || e.isComposing) return;
            e.preventDefault ();
            setSelection (null);
            setNotice ('Chain selection cleared.');
        };
        const blur = () => setSelection (null);
        window.addEventListener ('keyup', up, true);
        window.addEventListener ('keydown', key);
        window.addEventListener ('blur', blur);
        return () => { window.removeEventListener ('keyup', up, true); window.removeEventListener ('keydown', key); window.removeEventListener ('blur', blur); };
    }, []);
    const byId = new Map (entries.map ((e) => [e.id, e]));
    const click = (item, e) => {
        if (e.ctrlKey) {
            const r = toggleCard (selection, item.key, daw);
            setSelection (r.selection);
            if (r.notice) setNotice (r.notice);
            return;
        }
        if (item.id) send ({ action: 'loadInDaw', id: String (item.id), keepOpen: !!e.shiftKey });
    };
    const picked = selection?.keys ?? [];
    return (
        <div class="chain-view">
            <div class="chain-view-head">
                <div>
                    <div class="eyebrow">SUGGESTED CHAIN</div>
                    <h1>{preview.title}</h1>
                    {preview.summary && <p>{preview.summary}</p>}
                    {preview.missing.length > 0 && <p class="chain-missing">{'Missing: ' + preview.missing.join (', ')}</p>}
                </div>
                <div class="hero-actions">
                    <button class="primary" disabled={preview.items.length === 0} onClick={(e) => send (addAllAction (preview, daw, e.shiftKey))}>Add them all</button>
                    <button class="close" aria-label="Close chain" onClick={() => { send ({ action: 'clearChainPreview' }); close (); }}>×</button>
                </div>
            </div>
            <div class="chain-cards">
                {preview.items.map ((item, i) => {
                    const n = picked.indexOf (item.key);
                    const entry = byId.get (String (item.id)) ?? (item.face ? { face: item.face, name: item.name, manufacturer: item.manufacturer } : null);
                    return (
                        <button key={item.key} class={'chain-card' + (n >= 0 ? ' picked' : '')} aria-pressed={n >= 0} onClick={(e) => click (item, e)}>
                            <span class="chain-step">{n >= 0 ? n + 1 : i + 1}</span>
                            <PluginThumb entry={entry ?? { name: item.name, manufacturer: item.manufacturer }} size="large" />
                            <strong>{String (item.name ?? '')}</strong>
                            <span class="chain-maker">{String (item.manufacturer ?? '')}</span>
                            {item.purpose && <span class="chain-purpose">{String (item.purpose)}</span>}
                            {item.hint && <span class="chain-hint">{String (item.hint)}</span>}
                        </button>
                    );
                })}
            </div>
        </div>
    );
}
