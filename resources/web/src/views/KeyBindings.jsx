// The Key Bindings section of the settings: the show/hide shortcut, the
// queue modifier and the plug-in shortcuts, each with its recorder.

import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { send } from '../bridge.js';
import { layers } from './Layer.jsx';
import { heldKeys } from './heldKeys.js';
import { PluginThumb } from './KeyboardMapper.jsx';
import {
    bindingsOf, bindingOf, pluginBindings, queueModifierOf, recordKey, recorderPrompt, shortcutCandidates, QUEUE_CHOICES, TEXT,
    shownLabel, keyLabelsOf, shortcutStatusOf, storedNotInForce, recordRegisteredPress, STUDIO_ACTION_NAMES, isStudioAction,
} from '../logic/shortcuts.js';
import './shortcuts.css';

function SettingRow ({ title, detail, children, extra }) {
    return (
        <div class={'setting-row' + (extra ? ' ' + extra : '')}>
            <div class="setting-text"><div class="setting-title">{title}</div>{detail && <div class="setting-detail">{detail}</div>}</div>
            <div class="setting-control">{children}</div>
        </div>
    );
}

/** A recorder button: its binding's label, "Set shortcut", or "Press keys…" while recording. */
function Recorder ({ id, binding, recording, start, keyLabels }) {
    return (
        <button class={'recorder' + (recording ? ' recording' : '') + (binding ? '' : ' unset')} aria-pressed={recording}
            data-recorder={id} onClick={() => start (recording ? null : id)}>
            {recording ? 'Press keys…' : binding ? shownLabel (binding, keyLabels) : 'Set shortcut'}
        </button>
    );
}

/**
 * While `id` records: the next key press becomes its binding, a press that
 * cannot be one is refused with its sentence, Escape cancels. The native
 * side suspends the system-wide keys meanwhile.
 */
function useRecording (bindings, status) {
    const [rec, setRec] = useState (null);
    // Whether the native side was told that a recording runs.
    const told = useRef (false);
    const end = () => {
        if (told.current) { told.current = false; send ({ action: 'recordKeyBinding', enabled: false }); }
        setRec (null);
    };
    const start = (next) => {
        if (!next) { end (); return; }
        if (!told.current) { told.current = true; send ({ action: 'recordKeyBinding', enabled: true }); }
        setRec ({ id: next, message: recorderPrompt (next) });
    };
    const endRef = useRef (end);
    endRef.current = end;
    useEffect (() => () => endRef.current (), []);

    const id = rec?.id ?? null;
    // A key the desktop holds for a studio action never reaches the page:
    // the native side swallows it while a recording runs and tells of it in
    // the state. Only presses made after the recording started count.
    const presses = status.recordedPresses;
    const pressesAtStart = useRef (presses);
    useLayoutEffect (() => { pressesAtStart.current = presses; }, [id]);
    useEffect (() => {
        if (!id || presses <= pressesAtStart.current) return;
        pressesAtStart.current = presses;
        const r = recordRegisteredPress (id, status.recordedPress, bindings);
        if (r.refuse) { setRec ({ id, message: r.refuse }); return; }
        send ({ action: 'setKeyBinding', ...r.binding });
        endRef.current ();
    }, [presses]);
    // Listening starts with the render that shows "Press keys…", not a frame
    // later: a key pressed right after the click must not be lost.
    useLayoutEffect (() => {
        if (!id) return undefined;
        // Escape reaches the layer in front first: this one, so it cancels
        // the recording and leaves the dialog open.
        const layer = layers.push (() => endRef.current ());
        const key = (e) => {
            if (e.key === 'Escape' || e.isComposing || e.keyCode === 229) return;
            e.preventDefault ();
            e.stopPropagation ();
            const r = recordKey (id, e, heldKeys);
            if (r.ignore) return;
            if (r.refuse) { setRec ({ id, message: r.refuse }); return; }
            send ({ action: 'setKeyBinding', ...r.binding });
            endRef.current ();
        };
        window.addEventListener ('keydown', key, true);
        return () => {
            window.removeEventListener ('keydown', key, true);
            layers.remove (layer);
        };
    }, [id]);
    return [rec, start];
}

/** Scrolls the settings so that `block` shows whole, down to its end, but
 *  never past its start: the field stays in view above its results. */
function revealBlock (block) {
    const box = block?.closest ('.settings-scroll');
    if (!box) return;
    const b = block.getBoundingClientRect (), v = box.getBoundingClientRect ();
    const down = Math.min (b.bottom - v.bottom, b.top - v.top);
    if (down > 0) box.scrollTop += Math.ceil (down);
}

/** "Add a plugin shortcut": search the installed VST3 plug-ins without one. */
function AddShortcut ({ entries, bindings, choose }) {
    const [q, setQ] = useState ('');
    const found = q.trim () ? shortcutCandidates (entries, bindings, q) : [];
    const ref = useRef (null);
    // The results open below the field, at the section's end: they are
    // brought into view, not left under the footnote below the section.
    const shownResults = q.trim () ? found.map ((e) => e.id).join ('\n') || 'none' : '';
    useLayoutEffect (() => { if (shownResults) revealBlock (ref.current); }, [shownResults]);
    return (
        <div class="add-shortcut" ref={ref}>
            <SettingRow title="Add a plugin shortcut">
                <input type="search" class="add-shortcut-search" placeholder="Find an installed plugin…" aria-label="Add a plugin shortcut"
                    value={q} onInput={(e) => setQ (e.currentTarget.value)} />
            </SettingRow>
            {q.trim () && (
                <ul class="shortcut-results">
                    {found.map ((e) => (
                        <li key={e.id}>
                            <button onClick={() => { choose (e.id); setQ (''); }}>
                                <PluginThumb entry={e} /><span class="result-name">{e.name}</span><span class="result-maker">{e.manufacturer}</span>
                            </button>
                        </li>
                    ))}
                    {found.length === 0 && <li class="empty">No matching installed plugins</li>}
                </ul>
            )}
        </div>
    );
}

/** The Key Bindings section. */
export function KeyBindings ({ state, entries, openMapper, showFootnote }) {
    const bindings = bindingsOf (state);
    const queueModifier = queueModifierOf (state);
    const keyLabels = keyLabelsOf (state);
    const status = shortcutStatusOf (state);
    const [rec, start] = useRecording (bindings, status);
    const notInForce = storedNotInForce (state);
    const [chosen, setChosen] = useState (null);
    const names = new Map (entries.map ((e) => [e.id, e]));
    const plugins = pluginBindings (bindings);
    // A chosen plug-in shows its recorder until its binding arrives.
    const pending = chosen && !bindingOf (bindings, chosen) ? chosen : null;
    // The footnote stands below the section, always in view: a recorder's
    // prompt or refusal takes its place there.
    const footnote = rec ? rec.message : TEXT.footnote;
    useLayoutEffect (() => showFootnote?.({ text: footnote, active: !!rec }), [footnote, !!rec]);
    useLayoutEffect (() => () => showFootnote?.(null), []);
    const pluginRow = (id, binding) => {
        const entry = names.get (id);
        return (
            <SettingRow key={id} extra="plugin-shortcut" title={<span class="shortcut-plugin"><PluginThumb entry={entry} />{entry?.name ?? 'Plugin no longer installed'}</span>}
                detail="Works only while Studio is focused. Load on the selected DAW insert.">
                <Recorder id={id} binding={binding} recording={rec?.id === id} start={start} keyLabels={keyLabels} />
                {binding && <button class="ghost danger" onClick={() => send ({ action: 'setKeyBinding', id, remove: true })}>Remove</button>}
            </SettingRow>
        );
    };
    return <>
        <h3>Studio</h3>
        <SettingRow title="Show or hide Studio" extra={status.toggleHeld ? '' : 'not-held'}
            detail={status.toggleHeld ? 'Works while you are in your DAW. Opening Studio focuses search.' : TEXT.toggleFree}>
            {!status.toggleHeld && <span class="badge warn">Not available</span>}
            <Recorder id="toggle" binding={bindingOf (bindings, 'toggle')} recording={rec?.id === 'toggle'} start={start} keyLabels={keyLabels} />
        </SettingRow>
        <h3>Queue plugins</h3>
        <SettingRow title="Queue modifier"
            detail="Hold this key, press plugin shortcuts in order, then release to load them in order. Escape cancels. Multi-effect queues currently use FL Studio.">
            <select aria-label="Queue modifier" value={String (queueModifier)}
                onChange={(e) => send ({ action: 'setShortcutQueueModifier', modifier: Number (e.currentTarget.value) })}>
                {QUEUE_CHOICES.map (([name, bit]) => <option key={bit} value={String (bit)}>{name}</option>)}
            </select>
        </SettingRow>
        <h3>Plugin shortcuts</h3>
        <SettingRow title="Visual keyboard mapper" detail="Drag plugins onto the keys of a keyboard, one modifier layer at a time.">
            <button class="primary" onClick={openMapper}>Open keyboard mapper</button>
        </SettingRow>
        {plugins.map ((b) => pluginRow (b.id, b))}
        {pending && pluginRow (pending, null)}
        <AddShortcut entries={entries} bindings={bindings} choose={setChosen} />
        {notInForce.length > 0 && <>
            <h3>Saved shortcuts not in force</h3>
            <p class="note stored-note">{TEXT.storedDetail}</p>
            {notInForce.map ((b) => (
                <SettingRow key={'stored-' + b.id} extra="stored-shortcut"
                    title={isStudioAction (b.id) ? STUDIO_ACTION_NAMES[b.id] : <span class="shortcut-plugin"><PluginThumb entry={names.get (b.id)} />{names.get (b.id)?.name ?? 'Plugin no longer installed'}</span>}>
                    <span class="stored-label">{shownLabel (b, keyLabels)}</span><span class="badge">Not in force</span>
                </SettingRow>
            ))}
        </>}
        {!showFootnote && <p class={'note shortcut-footnote' + (rec ? ' active' : '')} role="status">{footnote}</p>}
    </>;
}
