// The keyboard mapper: a keyboard for one modifier layer at a time, with the
// plug-in on each key, and a list of plug-ins to drag onto the keys.

import { useEffect, useState } from 'preact/hooks';
import { send } from '../bridge.js';
import { initials } from '../makers.js';
import { bindingsOf, comboLabel, shownLabel, keyLabelsOf } from '../logic/shortcuts.js';
import { pressedModifiers } from './heldKeys.js';
import {
    KEYBOARD_ROWS, MAPPER_CODES, LAYER_TOGGLES, MAPPER_TEXT, DRAG_PLUGIN, DRAG_KEY, keyCap, layerName, mappingOn, mappingRequest,
    keyDragData, readKeyDrag, mapperCandidates,
} from '../logic/mapper.js';
import { isTextField } from './shortcutKeys.js';
import './shortcuts.css';

/** A plug-in's small picture, or its maker's initials. */
export function PluginThumb ({ entry }) {
    const [broken, setBroken] = useState (false);
    const src = entry ? (entry.facePreviewReady ? entry.faceThumbnail : entry.face) : null;
    if (!src || broken) return <span class="pthumb letters">{entry ? initials (entry.manufacturer || entry.name) : '?'}</span>;
    return <img class="pthumb" src={src} alt="" draggable={false} onError={() => setBroken (true)} />;
}

const hasType = (e, type) => [...(e.dataTransfer?.types ?? [])].includes (type);

function Key ({ code, layer, mapping, entry, chosen, choose, assign, keyLabels }) {
    const [over, setOver] = useState (false);
    const studio = !!mapping?.studio;
    const draggable = !!mapping && !studio;
    return (
        <button class={'mk-key' + (code === 'Space' ? ' space' : '') + (/^F\d/.test (code) ? ' fn' : '') + (mapping ? (studio ? ' studio' : ' mapped') : '')
                + (chosen ? ' chosen' : '') + (over ? ' over' : '')}
            data-code={code} aria-label={comboLabel (code, layer, keyLabels)} draggable={draggable}
            onClick={() => choose (code)}
            onDragStart={(e) => { if (!draggable) { e.preventDefault (); return; } e.dataTransfer.setData (DRAG_KEY, keyDragData (code, layer)); e.dataTransfer.effectAllowed = 'link'; }}
            onDragOver={(e) => { if (hasType (e, DRAG_PLUGIN)) { e.preventDefault (); setOver (true); } }}
            onDragLeave={() => setOver (false)}
            onDrop={(e) => {
                setOver (false);
                const id = e.dataTransfer.getData (DRAG_PLUGIN);
                if (!id) return;
                e.preventDefault ();
                assign (id, code, layer);
            }}>
            <span class="cap">{keyCap (code, keyLabels)}</span>
            {mapping && (studio
                ? <span class="mk-map studio-action">{mapping.studio}</span>
                : <span class="mk-map"><PluginThumb entry={entry} /><span class="mk-name">{entry?.name ?? 'Plugin no longer installed'}</span></span>)}
        </button>
    );
}

function PluginRow ({ entry, binding, chosenKey, assign, layer, keyLabels }) {
    const [over, setOver] = useState (false);
    return (
        <li class={over ? 'over' : ''}
            onDragOver={(e) => { if (hasType (e, DRAG_KEY)) { e.preventDefault (); setOver (true); } }}
            onDragLeave={() => setOver (false)}
            onDrop={(e) => {
                setOver (false);
                const k = readKeyDrag (e.dataTransfer.getData (DRAG_KEY));
                if (!k) return;
                e.preventDefault ();
                assign (entry.id, k.code, k.modifiers);
            }}>
            <button class="mk-plugin" draggable data-id={entry.id}
                onDragStart={(e) => { e.dataTransfer.setData (DRAG_PLUGIN, entry.id); e.dataTransfer.effectAllowed = 'link'; }}
                onClick={() => { if (chosenKey) assign (entry.id, chosenKey, layer); }}>
                <PluginThumb entry={entry} />
                <span class="mk-plugin-text"><span class="mk-name">{entry.name}</span><span class="mk-maker">{entry.manufacturer || 'Unknown maker'}</span></span>
                {binding && <span class="mk-label">{shownLabel (binding, keyLabels)}</span>}
            </button>
        </li>
    );
}

/** The mapper dialog; the page's plug-in shortcuts and the system keys rest while it is open. */
export function KeyboardMapper ({ state, entries, close }) {
    const [layer, setLayer] = useState (0);
    const [chosen, setChosen] = useState (null);
    const [query, setQuery] = useState ('');
    const [hint, setHint] = useState (MAPPER_TEXT.hint);
    const bindings = bindingsOf (state);
    const keyLabels = keyLabelsOf (state);
    const byId = new Map (entries.map ((e) => [e.id, e]));
    const bindingById = new Map (bindings.map ((b) => [b.id, b]));

    useEffect (() => {
        send ({ action: 'recordKeyBinding', enabled: true });
        return () => send ({ action: 'recordKeyBinding', enabled: false });
    }, []);

    // A physical key outside the text fields picks that key and its modifiers' layer.
    useEffect (() => {
        const key = (e) => {
            if (e.key === 'Escape' || e.isComposing || isTextField (document.activeElement) || !MAPPER_CODES.has (e.code)) return;
            e.preventDefault ();
            e.stopPropagation ();
            setChosen (e.code);
            setLayer (pressedModifiers (e));
        };
        window.addEventListener ('keydown', key, true);
        return () => window.removeEventListener ('keydown', key, true);
    }, []);

    const assign = (id, code, modifiers) => {
        send (mappingRequest (id, code, modifiers));
        setHint (MAPPER_TEXT.requested);
    };
    const mapping = chosen ? mappingOn (bindings, chosen, layer) : null;
    const mappedEntry = mapping && !mapping.studio ? byId.get (mapping.binding.id) : null;
    const list = mapperCandidates (entries, query);

    return (
        <div class="modal-backdrop" onPointerDown={(e) => { if (e.target === e.currentTarget) close (); }}>
            <div class="modal mapper" role="dialog" aria-modal="true" aria-label={MAPPER_TEXT.title} tabindex="-1" data-autofocus>
                <div class="modal-title">
                    <h2>{MAPPER_TEXT.title}</h2>
                    <span class="paused-badge">{MAPPER_TEXT.paused}</span>
                    <button class="close" aria-label="Close" onClick={close}>×</button>
                </div>
                <div class="mapper-body">
                    <div class="mapper-main">
                        <div class="layer-bar">
                            {LAYER_TOGGLES.map (([name, bit]) => (
                                <button key={bit} class={'layer-toggle' + (layer & bit ? ' on' : '')} aria-pressed={!!(layer & bit)}
                                    onClick={() => setLayer (layer ^ bit)}>{name}</button>
                            ))}
                            <span class="layer-name">{layerName (layer)}</span>
                        </div>
                        <div class="keyboard">
                            {KEYBOARD_ROWS.map ((row, i) => (
                                <div class={'mk-row row-' + i} key={i}>
                                    {row.map ((code) => {
                                        const m = mappingOn (bindings, code, layer);
                                        return <Key key={code} code={code} layer={layer} mapping={m} entry={m && !m.studio ? byId.get (m.binding.id) : null}
                                            chosen={chosen === code} choose={setChosen} assign={assign} keyLabels={keyLabels} />;
                                    })}
                                </div>
                            ))}
                        </div>
                        <div class="mapper-detail">
                            <div class="detail-combo">{chosen ? comboLabel (chosen, layer, keyLabels) : MAPPER_TEXT.chooseKey}</div>
                            {mapping && !mapping.studio && (
                                <div class="detail-plugin">
                                    <PluginThumb entry={mappedEntry} />
                                    <span class="mk-name">{mappedEntry?.name ?? 'Plugin no longer installed'}</span>
                                    <button class="ghost danger" onClick={() => send ({ action: 'setKeyBinding', id: mapping.binding.id, remove: true })}>Remove mapping</button>
                                </div>
                            )}
                            {mapping?.studio && <div class="detail-plugin"><span class="mk-name">{mapping.studio}</span></div>}
                            <p class="note">{mapping?.studio ? MAPPER_TEXT.studioKey : MAPPER_TEXT.pluginKey}</p>
                            <p class="mapper-hint" role="status">{hint}</p>
                        </div>
                    </div>
                    <aside class="mapper-plugins">
                        <input type="search" placeholder={MAPPER_TEXT.search} aria-label={MAPPER_TEXT.search} value={query} onInput={(e) => setQuery (e.currentTarget.value)} />
                        <div class="mapper-count">{list.length + ' shown'}</div>
                        <ul>
                            {list.map ((e) => <PluginRow key={e.id} entry={e} binding={bindingById.get (e.id)} chosenKey={chosen} layer={layer} assign={assign} keyLabels={keyLabels} />)}
                            {list.length === 0 && <li class="empty">{MAPPER_TEXT.none}</li>}
                        </ul>
                    </aside>
                </div>
            </div>
        </div>
    );
}
