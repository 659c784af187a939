// The two small window modes: Mini (search and a short list) and the
// Quick Wheel (eight slots around a hub).

import { useState, useEffect, useRef } from 'preact/hooks';
import { send } from '../bridge.js';
import { SearchField, ModeMenu } from './Library.jsx';
import { Layer } from './Layer.jsx';
import { slotPosition, isLongPress } from '../logic/wheel.js';
import { rankQuick } from '../logic/search.js';
import { initials } from '../makers.js';

function Thumb ({ entry }) {
    const [broken, setBroken] = useState (false);
    const src = entry.facePreviewReady ? entry.faceThumbnail : entry.face;
    if (!src || broken) return <span class="thumb letters">{initials (entry.manufacturer || entry.name)}</span>;
    return <img class="thumb" src={src} alt="" onError={() => setBroken (true)} />;
}

/** Mini: the search field and the first 12 results; `empty` says why there are none before the library arrived. */
export function Mini ({ list, empty, query, setQuery, onEnter, load, inputRef, footer }) {
    const rows = list.slice (0, 12);
    // The selection belongs to one query: a new query starts at the top.
    const [picked, setPicked] = useState ({ query, index: 0 });
    const sel = picked.query === query ? Math.min (picked.index, Math.max (0, rows.length - 1)) : 0;
    const setSel = (i) => setPicked ({ query, index: i });
    const key = (e) => {
        if (e.key === 'ArrowDown') { e.preventDefault (); setSel (Math.min (rows.length - 1, sel + 1)); }
        else if (e.key === 'ArrowUp') { e.preventDefault (); setSel (Math.max (0, sel - 1)); }
        else if (e.key === 'Enter' && rows[sel]) { e.preventDefault (); load (rows[sel], e.shiftKey); }
    };
    return (
        <div class="mini">
            <div class="mini-head">
                <SearchField query={query} setQuery={setQuery} onEnter={onEnter} onKeyDown={key} inputRef={inputRef} />
                <ModeMenu mode="mini" />
            </div>
            <ul class="mini-list" role="listbox">
                {rows.map ((e, i) => (
                    <li key={e.id} role="option" aria-selected={i === sel} class={i === sel ? 'on' : ''}
                        onMouseEnter={() => setSel (i)} onClick={(ev) => load (e, ev.shiftKey)}>
                        <Thumb entry={e} />
                        <span class="mini-name">{e.name}</span>
                        <span class="mini-maker">{e.manufacturer}</span>
                        <span class="mini-cat">{e.pageCategory}</span>
                    </li>
                ))}
                {rows.length === 0 && <li class="empty">{empty ?? 'No matching plugins'}</li>}
            </ul>
            <div class="mini-footer">{footer}</div>
        </div>
    );
}

function Picker ({ slot, entries, pin, unpin, close }) {
    const [q, setQ] = useState ('');
    const ref = useRef (null);
    useEffect (() => ref.current?.focus (), []);
    const best = rankQuick (entries, q, 24);
    return (
        <div class="wheel-picker" role="dialog" aria-modal="true" aria-label={'Slot ' + (slot + 1)}>
            <input ref={ref} placeholder="Search plugins or makers…" value={q} onInput={(e) => setQ (e.currentTarget.value)}
                onKeyDown={(e) => { if (e.key === 'Enter' && best[0]) pin (best[0].id); }} />
            <ul>
                {best.map ((e) => <li key={e.id}><button onClick={() => pin (e.id)}><Thumb entry={e} />{e.name}<span>{e.manufacturer}</span></button></li>)}
            </ul>
            <div class="picker-actions">
                <button onClick={unpin}>Use most recent here</button>
                <button onClick={close}>Cancel</button>
            </div>
        </div>
    );
}

// The wheel keeps its shape and shrinks to fit a window smaller than itself,
// with room for the footer line below it.
function useWheelScale (size) {
    const fit = () => Math.min (1, Math.max (0.5, Math.min (window.innerWidth - 8, window.innerHeight - 36) / size));
    const [scale, setScale] = useState (fit);
    useEffect (() => {
        const resize = () => setScale (fit ());
        window.addEventListener ('resize', resize);
        // The view may have taken the window's final size between the first
        // measure and now (a busy machine draws late): its resize is past.
        resize ();
        return () => window.removeEventListener ('resize', resize);
    }, []);
    return scale;
}

/** What of the wheel's page takes the mouse, in the view's pixels: the
 *  wheel's circle and every open overlay. */
export function inputShape (doc = document, view = window) {
    const box = (el, round) => {
        const r = el.getBoundingClientRect ();
        const x = Math.floor (r.left), y = Math.floor (r.top);
        return { x, y, width: Math.ceil (r.right) - x, height: Math.ceil (r.bottom) - y, round };
    };
    const shapes = [];
    const wheel = doc.querySelector ('.wheel');
    if (wheel) shapes.push (box (wheel, true));
    for (const el of doc.querySelectorAll ('.layer > *')) {
        const b = box (el, false);
        if (b.width > 0 && b.height > 0) shapes.push (b);
    }
    return { width: view.innerWidth, height: view.innerHeight, shapes };
}

// Around the wheel the window is clear and lets clicks through to the
// windows below it: the window is told which parts take the mouse whenever
// they change (a new size, an overlay opened or closed).
function useInputShape () {
    useEffect (() => {
        let last = '', frame = 0;
        const measure = () => {
            frame = 0;
            const shape = inputShape ();
            const text = JSON.stringify (shape);
            if (text === last) return;
            last = text;
            send ({ action: 'setInputShape', ...shape });
        };
        const later = () => { if (!frame) frame = requestAnimationFrame (measure); };
        const watch = new MutationObserver (later);
        watch.observe (document.body, { childList: true, subtree: true });
        window.addEventListener ('resize', later);
        document.addEventListener ('transitionend', later, true);
        document.addEventListener ('animationend', later, true);
        later ();
        return () => {
            watch.disconnect ();
            window.removeEventListener ('resize', later);
            document.removeEventListener ('transitionend', later, true);
            document.removeEventListener ('animationend', later, true);
            if (frame) cancelAnimationFrame (frame);
        };
    }, []);
}

/** The Quick Wheel. */
export function Wheel ({ slots, byId, entries, load, setPin, openSettings, footer }) {
    const [picker, setPicker] = useState (null);
    const press = useRef (null);
    const size = 560, radius = 200, c = size / 2;
    const scale = useWheelScale (size);
    useInputShape ();
    const down = (i, e) => {
        const timer = setTimeout (() => {
            const p = press.current;
            if (p && p.slot === i && isLongPress (Date.now () - p.t, p.dx, p.dy)) { p.long = true; setPicker (i); }
        }, 550);
        press.current = { slot: i, x: e.clientX, y: e.clientY, dx: 0, dy: 0, t: Date.now (), timer, long: false };
    };
    const move = (e) => {
        const p = press.current;
        if (p) { p.dx = e.clientX - p.x; p.dy = e.clientY - p.y; }
    };
    const up = (i, e) => {
        const p = press.current;
        press.current = null;
        if (!p || p.slot !== i) return;
        clearTimeout (p.timer);
        if (p.long) return;
        const slot = slots[i];
        const entry = slot && byId.get (slot.id);
        if (entry) load (entry, e.shiftKey);
        else setPicker (i);
    };
    return (
        <div class="wheel-mode" onPointerMove={move}>
            <div class="wheel-box" style={{ width: size * scale + 'px', height: size * scale + 'px' }}>
            <div class="wheel" style={{ width: size + 'px', height: size + 'px', transform: scale < 1 ? 'scale(' + scale + ')' : undefined }}>
                {slots.map ((s, i) => {
                    const pos = slotPosition (i, radius, c, c);
                    const entry = s && byId.get (s.id);
                    return (
                        <button key={i} class={'wheel-slot' + (entry ? '' : ' empty') + (s?.pinned ? ' pinned' : '')}
                            style={{ left: pos.x + 'px', top: pos.y + 'px' }} data-slot={i}
                            onPointerDown={(e) => down (i, e)} onPointerUp={(e) => up (i, e)}
                            onPointerLeave={() => { if (press.current?.slot === i) { clearTimeout (press.current.timer); press.current = null; } }}
                            onContextMenu={(e) => { e.preventDefault (); setPicker (i); }}>
                            {entry ? <><Thumb entry={entry} /><span class="slot-name">{entry.name}</span></> : <span class="slot-plus">+</span>}
                            {s?.pinned && <span class="slot-pin">⚲</span>}
                        </button>
                    );
                })}
                <div class="wheel-hub" style={{ left: c + 'px', top: c + 'px' }}>
                    <button class="wheel-center-search" onClick={() => send ({ action: 'setWindowMode', mode: 'mini', temporary: true, focusSearch: true })}>⌕ Search</button>
                    <button onClick={() => openSettings ('General')}>⚙ Settings</button>
                    <button onClick={() => send ({ action: 'setWindowMode', mode: 'full', focusSearch: true })}>Open full plugin library</button>
                </div>
            </div>
            </div>
            {picker !== null && <Layer name="picker" close={() => setPicker (null)}>
                <Picker slot={picker} entries={entries}
                    pin={(id) => { setPin (picker, id); setPicker (null); }}
                    unpin={() => { setPin (picker, null); setPicker (null); }}
                    close={() => setPicker (null)} />
            </Layer>}
            <div class="wheel-footer">{footer}</div>
        </div>
    );
}
