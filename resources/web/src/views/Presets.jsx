// The preset browser: saved chains and imported FL saved sounds, the
// destination panel that loads them, and the dialogs that build, import,
// rename and delete them.

import { useState, useEffect, useMemo, useRef } from 'preact/hooks';
import { send, listen } from '../bridge.js';
import { Layer } from './Layer.jsx';
import { ContextMenu, Modal } from './Overlays.jsx';
import { initials } from '../makers.js';
import {
    TABS, MAX_CHAIN, NAME_LIMIT, SOUND_TYPE, CHAIN_TYPE, sortPresets, filterPresets, rowDetail, pluginIndex, resolveRecipe,
    destinationPanel, destinationName, eligiblePlugins, effectChoices, addToChain, moveInChain, saveAction, insertEffects,
    startWaiting, arrivedRecipe, noticeEndsWaiting, toggleFavorite, formatForDaw,
} from '../logic/presets.js';
import './presets.css';

const ORDER_TYPE = 'application/x-kxq-chain-order';

function formatLabel (host) {
    return formatForDaw (host) === 'AudioUnit' ? 'AU' : 'VST3';
}

/** A plug-in's small picture, or its maker's letters. */
export function PluginThumb ({ entry, size = 'small' }) {
    const [broken, setBroken] = useState (null);
    const src = entry ? (entry.facePreviewReady && entry.faceThumbnail) || entry.face || null : null;
    if (!src || broken === src) return <span class={'preset-thumb letters ' + size}>{entry ? initials (entry.manufacturer || entry.name) : '?'}</span>;
    return <img class={'preset-thumb ' + size} src={src} alt="" onError={() => setBroken (src)} />;
}

/** A chain of three effects, or the disc of a saved sound. */
function PresetIcon ({ sound }) {
    return (
        <svg viewBox="0 0 20 20" width="16" height="16" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round">
            {sound ? <><circle cx="10" cy="10" r="7" /><circle cx="10" cy="10" r="2" /></>
                : <><rect x="2.5" y="3" width="15" height="3.6" rx="1.4" /><rect x="2.5" y="8.2" width="15" height="3.6" rx="1.4" /><rect x="2.5" y="13.4" width="15" height="3.6" rx="1.4" /></>}
        </svg>
    );
}

function Star ({ on, name, toggle }) {
    return <button class={'star' + (on ? ' on' : '')} aria-label={(on ? 'Unstar ' : 'Star ') + name} aria-pressed={on}
        onClick={(e) => { e.stopPropagation (); toggle (); }}>{on ? '★' : '☆'}</button>;
}

/** The numbered effects of a recipe, with "Missing" for one not installed. */
function EffectList ({ items }) {
    return (
        <ol class="preset-effects">
            {items.map (({ plugin, entry }, i) => (
                <li key={i} class={entry ? '' : 'missing'}>
                    <span class="effect-number">{i + 1}</span>
                    <PluginThumb entry={entry} />
                    <span class="effect-text">
                        <strong>{entry ? entry.name : String (plugin?.name ?? '')}</strong>
                        <span>{entry ? (entry.manufacturer || 'Unknown maker') : 'Not installed'}</span>
                    </span>
                    {!entry && <span class="missing-badge">Missing</span>}
                </li>
            ))}
        </ol>
    );
}

function Details ({ recipe, resolved, daw, edit, rename, remove }) {
    const panel = destinationPanel (recipe, resolved, daw);
    const sound = recipe.type === SOUND_TYPE;
    return (
        <section class="preset-details" aria-label="Preset details">
            <div class="eyebrow">{sound ? 'SAVED SOUND' : 'PLUGIN CHAIN'}</div>
            <h2 class="preset-title">{recipe.name}</h2>
            <EffectList items={resolved.items} />
            <p class="preset-note">{sound ? 'This FL .fst file includes the plugin’s saved settings.'
                : 'This chain remembers effect order and loads plugin defaults. To keep knob settings, import an FL .fst saved sound.'}</p>
            <div class="destination">
                <div class="eyebrow dim">DESTINATION</div>
                <div class="destination-target">{panel.target}</div>
                <p class={'destination-message' + (panel.canLoad ? ' ok' : '')}>{panel.message}</p>
                <button class="primary load-preset" disabled={!panel.canLoad} onClick={() => send ({ action: 'loadBrowserPreset', id: recipe.id })}>{panel.button}</button>
            </div>
            <div class="preset-actions">
                <button disabled={sound} onClick={edit}>Edit chain</button>
                <button onClick={rename}>Rename</button>
                <button class="danger" onClick={remove}>Delete</button>
            </div>
        </section>
    );
}

/** Waits for a save or rename: busy until the recipe comes back with a new
 *  time, or a notice that does not say it was saved ends it. */
function useWaiting (list, onArrived) {
    const [waiting, setWaiting] = useState (null);
    const [error, setError] = useState ('');
    const ref = useRef (null);
    ref.current = waiting;
    useEffect (() => listen ('studioNotice', (text) => {
        if (!ref.current || !noticeEndsWaiting (text)) return;
        setWaiting (null);
        setError (String (text ?? ''));
    }), []);
    useEffect (() => {
        const r = arrivedRecipe (waiting, list);
        if (!r) return;
        setWaiting (null);
        onArrived (r);
    }, [waiting, list]);
    const start = (kind, id, name, action) => {
        setError ('');
        setWaiting (startWaiting (kind, id, name, list));
        send (action);
    };
    return { busy: !!waiting, error, setError, start };
}

/** The chain editor: name, effect order (dragged or moved), and effects to add. */
export function ChainEditor ({ recipe, index, eligible, daw, list, close, saved }) {
    const [name, setName] = useState (recipe ? String (recipe.name ?? '') : '');
    const [chain, setChain] = useState (() => (recipe ? resolveRecipe (recipe, index).items : []));
    const [query, setQuery] = useState ('');
    const [note, setNote] = useState ('');
    const [drag, setDrag] = useState (null);
    const wait = useWaiting (list, saved);
    const choices = useMemo (() => effectChoices (eligible, query), [eligible, query]);
    const copy = useMemo (() => insertEffects (daw, index), [daw, index]);
    const full = chain.length >= MAX_CHAIN;
    const save = saveAction (recipe?.id, name, chain);
    const target = destinationName (daw);
    const onDrop = (e, to) => {
        e.preventDefault ();
        const from = Number (e.dataTransfer.getData (ORDER_TYPE));
        setDrag (null);
        if (Number.isInteger (from)) setChain ((c) => moveInChain (c, from, to));
    };
    return (
        <div class="modal-backdrop" onPointerDown={(e) => { if (e.target === e.currentTarget && !wait.busy) close (); }}>
            <div class="modal chain-editor" role="dialog" aria-modal="true" aria-label={recipe ? 'Edit chain' : 'New plugin chain'}>
                <div class="modal-title"><h2>{recipe ? 'Edit chain' : 'New plugin chain'}</h2><button class="close" aria-label="Close" onClick={close}>×</button></div>
                <div class="chain-editor-body">
                    <div class="chain-column">
                        <input class="chain-name" type="text" maxLength={NAME_LIMIT} placeholder="My vocal chain" aria-label="Chain name" value={name}
                            onInput={(e) => setName (e.currentTarget.value)} disabled={wait.busy} />
                        <div class="chain-order-head">
                            <h3>{'Your effect order ' + chain.length + '/' + MAX_CHAIN}</h3>
                            {daw?.connected && <button class="ghost" disabled={!copy || wait.busy} onClick={() => {
                                setChain (copy.slice (0, MAX_CHAIN).reduce ((c, e) => addToChain (c, e), []));
                                setNote ('Copied the insert’s plugin order. Knob settings are not captured.');
                            }}>{'Use ' + target}</button>}
                        </div>
                        {note && <p class="chain-copied">{note}</p>}
                        <ol class="chain-order">
                            {chain.map ((item, i) => (
                                <li key={i + ':' + (item.entry?.id ?? item.plugin?.name)} draggable={!wait.busy}
                                    class={(item.entry ? '' : 'missing') + (drag === i ? ' dragging' : '')}
                                    onDragStart={(e) => { e.dataTransfer.setData (ORDER_TYPE, String (i)); e.dataTransfer.effectAllowed = 'move'; setDrag (i); }}
                                    onDragEnd={() => setDrag (null)}
                                    onDragOver={(e) => { if ([...e.dataTransfer.types].includes (ORDER_TYPE)) e.preventDefault (); }}
                                    onDrop={(e) => onDrop (e, i)}>
                                    <span class="grip" aria-hidden="true">⋮⋮</span>
                                    <span class="effect-number">{i + 1}</span>
                                    <PluginThumb entry={item.entry} />
                                    <span class="effect-text">
                                        <strong>{item.entry ? item.entry.name : String (item.plugin?.name ?? '')}</strong>
                                        <span>{item.entry ? (item.entry.manufacturer || 'Unknown maker') : 'Not installed'}</span>
                                    </span>
                                    {!item.entry && <span class="missing-badge">Missing</span>}
                                    <span class="order-buttons">
                                        <button aria-label="Move up" disabled={i === 0 || wait.busy} onClick={() => setChain ((c) => moveInChain (c, i, i - 1))}>↑</button>
                                        <button aria-label="Move down" disabled={i === chain.length - 1 || wait.busy} onClick={() => setChain ((c) => moveInChain (c, i, i + 1))}>↓</button>
                                        <button aria-label="Remove" disabled={wait.busy} onClick={() => setChain ((c) => c.filter ((_, j) => j !== i))}>×</button>
                                    </span>
                                </li>
                            ))}
                            {chain.length === 0 && <li class="chain-empty">Add effects from the list in the order they should run.</li>}
                        </ol>
                    </div>
                    <div class="chain-column add-column">
                        <h3>Add an effect</h3>
                        <input type="search" placeholder="Search plugins, makers, or compressor…" aria-label="Search effects" value={query}
                            onInput={(e) => setQuery (e.currentTarget.value)} />
                        <ul class="effect-choices">
                            {choices.map ((e) => (
                                <li key={e.id}>
                                    <PluginThumb entry={e} />
                                    <span class="effect-text"><strong>{e.name}</strong><span>{e.manufacturer || 'Unknown maker'}</span></span>
                                    <button class="add-effect" aria-label={'Add ' + e.name} disabled={full || wait.busy} onClick={() => setChain ((c) => addToChain (c, e))}>+</button>
                                </li>
                            ))}
                            {choices.length === 0 && <li class="chain-empty">{'No matching installed ' + formatLabel (daw?.host) + ' effects.'}</li>}
                        </ul>
                    </div>
                </div>
                <div class="chain-editor-foot">
                    <span class="note">{wait.error ? <span class="error">{wait.error}</span> : 'Saves plugin order. Knob settings use defaults.'}</span>
                    <button onClick={close}>Cancel</button>
                    <button class="primary" disabled={!save || wait.busy} onClick={() => wait.start ('save', recipe?.id, save.name, save)}>{wait.busy ? 'Saving…' : 'Save chain'}</button>
                </div>
            </div>
        </div>
    );
}

function RenameDialog ({ recipe, list, close, saved }) {
    const [name, setName] = useState (String (recipe.name ?? ''));
    const wait = useWaiting (list, saved);
    const ok = name.trim () !== '' && !wait.busy;
    const go = () => { if (ok) wait.start ('rename', recipe.id, name, { action: 'renameBrowserPreset', id: recipe.id, name: name.trim () }); };
    return (
        <Modal title="Rename preset" close={close}>
            <input class="rename-field" type="text" maxLength={NAME_LIMIT} aria-label="Preset name" value={name} disabled={wait.busy}
                ref={(el) => el && !el.dataset.focused && (el.dataset.focused = '1', el.select ())}
                onInput={(e) => setName (e.currentTarget.value)} onKeyDown={(e) => { if (e.key === 'Enter') go (); }} />
            {wait.error && <p class="error">{wait.error}</p>}
            <div class="dialog-actions">
                <button onClick={close}>Cancel</button>
                <button class="primary" disabled={!ok} onClick={go}>{wait.busy ? 'Saving…' : 'Save name'}</button>
            </div>
        </Modal>
    );
}

function DeleteDialog ({ recipe, close }) {
    return (
        <Modal title="Delete preset" close={close}>
            <p class="confirm-text">{'Delete “' + recipe.name + '” from Studio?'}</p>
            <div class="dialog-actions">
                <button onClick={close}>Keep it</button>
                <button class="primary danger" onClick={() => { send ({ action: 'deleteBrowserPreset', id: recipe.id }); close (); }}>Delete preset</button>
            </div>
        </Modal>
    );
}

/** The FL saved-sound import: choose the plug-in, then the file (the native side opens its dialog). */
function ImportDialog ({ eligible, close }) {
    const [query, setQuery] = useState ('');
    const [picked, setPicked] = useState (null);
    const choices = useMemo (() => effectChoices (eligible, query, 24), [eligible, query]);
    return (
        <Modal title="Import a saved sound" close={close}>
            <div class="eyebrow">FL STUDIO · .FST</div>
            <p class="import-step">1. Choose the plugin used by your saved sound.</p>
            <input type="search" placeholder="Find its plugin…" aria-label="Find its plugin" value={query} onInput={(e) => setQuery (e.currentTarget.value)} />
            <ul class="effect-choices import-choices" role="listbox">
                {choices.map ((e) => (
                    <li key={e.id} role="option" aria-selected={picked === e.id} class={picked === e.id ? 'on' : ''} onClick={() => setPicked (e.id)}>
                        <PluginThumb entry={e} />
                        <span class="effect-text"><strong>{e.name}</strong><span>{e.manufacturer || 'Unknown maker'}</span></span>
                        {picked === e.id && <span class="picked">✓</span>}
                    </li>
                ))}
                {choices.length === 0 && <li class="chain-empty">{'No matching installed ' + formatLabel (null) + ' effects.'}</li>}
            </ul>
            <p class="import-step">2. Choose its FL Studio .fst file. Studio copies the file into your preset library.</p>
            <div class="dialog-actions">
                <button onClick={close}>Cancel</button>
                <button class="primary" disabled={!picked} onClick={() => { send ({ action: 'importBrowserPreset', pluginId: picked }); close (); }}>Choose .fst file…</button>
            </div>
        </Modal>
    );
}

/** The preset browser. */
export function PresetBrowser ({ state, entries, favorites, setFavorites }) {
    const daw = state.daw ?? {};
    const host = daw.host ?? '';
    const list = useMemo (() => sortPresets (state.browserPresets), [state.browserPresets]);
    const index = useMemo (() => pluginIndex (entries, host), [entries, host]);
    const eligible = useMemo (() => eligiblePlugins (entries, host), [entries, host]);
    const [tab, setTab] = useState ('All');
    const [query, setQuery] = useState ('');
    const [selectedId, setSelectedId] = useState (null);
    const [dialog, setDialog] = useState (null);
    const [menu, setMenu] = useState (null);
    const rows = useMemo (() => filterPresets (list, tab, query, favorites), [list, tab, query, favorites]);
    const selected = rows.find ((r) => r.id === selectedId) ?? rows[0] ?? null;
    const resolved = useMemo (() => (selected ? resolveRecipe (selected, index) : null), [selected, index]);
    const saved = (r) => { setDialog (null); setTab ('All'); setQuery (''); setSelectedId (r.id); };
    const open = (type, recipe = null) => { setMenu (null); setDialog ({ type, recipe }); };
    const closeDialog = () => setDialog (null);
    const loadRow = (r) => {
        if (destinationPanel (r, resolveRecipe (r, index), daw).canDoubleClick) send ({ action: 'loadBrowserPreset', id: r.id });
    };
    const rowMenu = (r, x, y) => setMenu ({ x, y, items: [{ label: 'Delete preset', onClick: () => open ('delete', r) }] });

    return (
        <div class="preset-browser">
            <div class="preset-hero">
                <div>
                    <h1>Save a chain. Bring it back in one click.</h1>
                    <p>Use your own installed effects. Imported FL preset files keep their saved settings.</p>
                </div>
                <div class="hero-actions">
                    <button class="primary" onClick={() => open ('editor')}>New plugin chain</button>
                    <button onClick={() => open ('import')}>Import a saved sound</button>
                    <button class="ghost" onClick={() => send ({ action: 'openPresetFolder' })}>Open folder ↗</button>
                </div>
            </div>
            <div class="preset-toolbar">
                <div class="kind-switch preset-tabs" role="tablist">
                    {TABS.map ((t) => <button key={t} role="tab" aria-selected={tab === t} class={tab === t ? 'on' : ''} onClick={() => setTab (t)}>{t}</button>)}
                </div>
                <div class="browser-search preset-search">
                    <span class="search-icon">⌕</span>
                    <input type="search" placeholder="Search your presets…" value={query} spellcheck={false} onInput={(e) => setQuery (e.currentTarget.value)}
                        onKeyDown={(e) => { if (e.key === 'Escape' && query) { e.preventDefault (); e.stopPropagation (); setQuery (''); } }} />
                </div>
            </div>
            <div class="preset-body">
                {rows.length === 0 ? (
                    <div class="preset-empty">
                        {list.length === 0 ? <>
                            <div class="empty-mark"><PresetIcon /></div>
                            <h2>Your chain library starts here</h2>
                            <button class="primary" onClick={() => open ('editor')}>Create your first chain</button>
                        </> : <h2>No matching presets</h2>}
                    </div>
                ) : <>
                    <ul class="preset-list" role="listbox" aria-label="Presets">
                        {rows.map ((r) => {
                            const on = selected?.id === r.id;
                            return (
                                <li key={r.id} role="option" aria-selected={on} tabIndex={0} class={'preset-row' + (on ? ' on' : '')}
                                    onClick={() => setSelectedId (r.id)} onDblClick={() => loadRow (r)}
                                    onKeyDown={(e) => {
                                        if (e.key === 'Enter') loadRow (r);
                                        if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
                                            e.preventDefault ();
                                            const b = e.currentTarget.getBoundingClientRect ();
                                            rowMenu (r, b.left + 24, b.top + 12);
                                        }
                                    }}
                                    onContextMenu={(e) => { e.preventDefault (); setSelectedId (r.id); rowMenu (r, e.clientX, e.clientY); }}>
                                    <span class={'row-icon' + (r.type === SOUND_TYPE ? ' sound' : '')} aria-hidden="true"><PresetIcon sound={r.type === SOUND_TYPE} /></span>
                                    <span class="row-text">
                                        <strong>{r.name}</strong>
                                        <span>{rowDetail (r)}</span>
                                    </span>
                                    <Star on={favorites.includes (r.id)} name={r.name} toggle={() => setFavorites (toggleFavorite (favorites, r.id))} />
                                </li>
                            );
                        })}
                    </ul>
                    {selected && <Details recipe={selected} resolved={resolved} daw={daw}
                        edit={() => open ('editor', selected)} rename={() => open ('rename', selected)} remove={() => open ('delete', selected)} />}
                </>}
            </div>
            {menu && <Layer name="preset-menu" close={() => setMenu (null)}><ContextMenu menu={menu} close={() => setMenu (null)} /></Layer>}
            {dialog?.type === 'editor' && <Layer name="chain-editor" close={closeDialog}>
                <ChainEditor recipe={dialog.recipe?.type === CHAIN_TYPE ? dialog.recipe : null} index={index} eligible={eligible} daw={daw} list={list} close={closeDialog} saved={saved} />
            </Layer>}
            {dialog?.type === 'rename' && <Layer name="rename-preset" close={closeDialog}><RenameDialog recipe={dialog.recipe} list={list} close={closeDialog} saved={saved} /></Layer>}
            {dialog?.type === 'delete' && <Layer name="delete-preset" close={closeDialog}><DeleteDialog recipe={dialog.recipe} close={closeDialog} /></Layer>}
            {dialog?.type === 'import' && <Layer name="import-preset" close={closeDialog}><ImportDialog eligible={eligiblePlugins (entries, 'FL Studio')} close={closeDialog} /></Layer>}
        </div>
    );
}
