// The card grid: only the rows in view (and one above and below) are in the
// DOM; it asks the native side to prepare previews of the pictures it shows.

import { useState, useEffect, useLayoutEffect, useRef, useMemo } from 'preact/hooks';
import { memo } from './memo.js';
import { destinationLine } from '../logic/page.js';
import { makerLogo, initials } from '../makers.js';

const GAP = 14;
const CAPTION = 64;

/** Columns and card width for a grid width, a column setting and a card size. */
export function gridGeometry (width, columns, cardSize) {
    const inner = Math.max (200, width);
    const cols = columns === 'auto' ? Math.max (1, Math.floor ((inner + GAP) / (cardSize + GAP))) : columns;
    const cardW = Math.max (60, (inner - GAP * (cols - 1)) / cols);
    const artH = Math.round (cardW * 0.62);
    return { cols, cardW, artH, rowH: artH + CAPTION + GAP };
}

function pictureOf (entry, preview) {
    const thumb = preview?.thumbnail ?? (entry.facePreviewReady ? entry.faceThumbnail : null);
    const display = preview?.url ?? (entry.facePreviewReady ? entry.facePreview : null);
    return { face: entry.face ?? null, thumb, display };
}

function Logo ({ maker }) {
    const logo = makerLogo (maker);
    // The logo that failed to load (the card may show another maker since).
    const [broken, setBroken] = useState (null);
    return (
        <div class="card-logo">
            {logo && broken !== logo ? <img src={logo} alt="" onError={() => setBroken (logo)} /> : <span class="logo-letters">{initials (maker)}</span>}
            <span class="logo-maker">{maker || 'Unknown maker'}</span>
        </div>
    );
}

// A card's picture. Cards are reused for other plug-ins, so what the picture
// went through (thumbnail shown, load failed) belongs to one picture only.
const Art = memo (function Art ({ entry, preview }) {
    const pic = pictureOf (entry, preview);
    const [seen, setSeen] = useState ({ face: pic.face, stage: 'thumb', failed: false });
    const { stage, failed } = seen.face === pic.face ? seen : { stage: 'thumb', failed: false };
    const setStage = (v) => setSeen ({ face: pic.face, stage: v, failed });
    const setFailed = (v) => setSeen ({ face: pic.face, stage, failed: v });
    // The preview follows once the thumbnail has shown a moment: while the
    // search is typed, cards change plug-ins faster than that.
    useEffect (() => {
        if (stage !== 'thumbShown') return undefined;
        const t = setTimeout (() => setStage ('display'), 150);
        return () => clearTimeout (t);
    }, [stage, pic.face]);
    if (entry.notInstalled) return <div class="plugin-art own"><img src={entry.ownPicture} alt="" data-quality="display" /></div>;
    if (!pic.face || failed) return <div class="plugin-art empty"><Logo maker={entry.manufacturer} /></div>;
    const src = stage === 'display' && pic.display ? pic.display : (pic.thumb ?? pic.display ?? pic.face);
    const quality = src === pic.display ? 'display' : src === pic.thumb ? 'thumbnail' : 'raw';
    return (
        <div class="plugin-art">
            <img src={src} alt="" data-quality={quality} decoding="async"
                onLoad={() => { if (stage === 'thumb' && pic.display && src !== pic.display) setStage ('thumbShown'); }}
                onError={() => setFailed (true)} />
        </div>
    );
});

const DRAG_TYPE = 'application/x-kxq-plugin-id';

// What a spare card (kept for later, hidden) shows.
const SPARE = { id: '', name: '', manufacturer: '' };

/** One plug-in card; with `onArrange` it can be dragged onto another card.
 *  Without an entry it is a spare: hidden, with the same elements. */
export const Card = memo (function Card ({ entry: given, preview, daw, favorite, x, y, w, h, artH, onLoad, onMenu, onStar, onArrange }) {
    const spare = !given;
    const entry = given ?? SPARE;
    const click = (e) => onLoad (entry, e.shiftKey);
    const menu = (e) => { e.preventDefault (); onMenu (entry, e.clientX, e.clientY); };
    const key = (e) => {
        if (e.key === 'Enter') { e.preventDefault (); onLoad (entry, e.shiftKey); }
        if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
            e.preventDefault ();
            const r = e.currentTarget.getBoundingClientRect ();
            onMenu (entry, r.left + 20, r.top + 20);
        }
    };
    const movable = !!onArrange && !entry.notInstalled && !spare;
    const drag = movable ? {
        draggable: true,
        onDragStart: (e) => { e.dataTransfer.setData (DRAG_TYPE, entry.id); e.dataTransfer.effectAllowed = 'move'; },
        onDragOver: (e) => { if (e.dataTransfer.types.includes (DRAG_TYPE)) { e.preventDefault (); e.currentTarget.classList.add ('drop-target'); } },
        onDragLeave: (e) => e.currentTarget.classList.remove ('drop-target'),
        onDrop: (e) => {
            e.currentTarget.classList.remove ('drop-target');
            const from = e.dataTransfer.getData (DRAG_TYPE);
            if (!from) return;
            e.preventDefault ();
            if (from !== entry.id) onArrange (from, entry.id);
        },
    } : null;
    const style = { left: x + 'px', top: y + 'px', width: w + 'px', height: h + 'px', '--art-h': artH + 'px' };
    return (
        <div class={spare ? 'plugin-card-spare' : 'plugin-card' + (entry.notInstalled ? ' not-installed' : '') + (movable ? ' movable' : '')}
            hidden={spare} style={style} tabIndex={spare ? -1 : 0}
            data-id={entry.id} onClick={click} onContextMenu={menu} onKeyDown={key} title={entry.name} {...drag}>
            <Art entry={entry} preview={preview} />
            {entry.notInstalled && <span class="buy-badge">BUY</span>}
            <div class="plugin-caption">
                <div class="caption-text">
                    <div class="plugin-name">{entry.name}</div>
                    <div class="plugin-maker">{entry.notInstalled ? 'Not installed · View on website' : (entry.manufacturer || 'Unknown maker')}</div>
                </div>
                {!entry.notInstalled && (
                    <button class={'star' + (favorite ? ' on' : '')} aria-label={favorite ? 'Remove from favorites' : 'Add to favorites'}
                        onClick={(e) => { e.stopPropagation (); onStar (entry); }}>{favorite ? '★' : '☆'}</button>
                )}
            </div>
            {!entry.notInstalled && <div class="plugin-destination">{destinationLine (entry, daw)}</div>}
        </div>
    );
});

/** The virtualised grid of cards. */
export function Grid ({ entries, resetKey, previews, daw, favorites, columns, cardSize, onLoad, onMenu, onStar, onPrepare, onArrange, empty }) {
    const ref = useRef (null);
    const [box, setBox] = useState ({ w: 900, h: 600 });
    const [top, setTop] = useState (0);
    useLayoutEffect (() => {
        const el = ref.current;
        if (!el) return undefined;
        const measure = () => setBox ({ w: el.clientWidth - 28, h: el.clientHeight });
        measure ();
        const ro = new ResizeObserver (measure);
        ro.observe (el);
        return () => ro.disconnect ();
    }, []);
    useEffect (() => { if (ref.current) { ref.current.scrollTop = 0; setTop (0); } }, [resetKey]);
    const frame = useRef (0);
    const onScroll = () => {
        if (frame.current) return;
        frame.current = requestAnimationFrame (() => { frame.current = 0; setTop (ref.current?.scrollTop ?? 0); });
    };

    // A new list (a keystroke in the search) fills the rows in view at once
    // and the row above and below, out of view, a moment later.
    const [filledFor, setFilledFor] = useState (entries);
    const margin = filledFor === entries ? 1 : 0;
    useEffect (() => {
        if (filledFor === entries) return undefined;
        const t = setTimeout (() => setFilledFor (entries), 80);
        return () => clearTimeout (t);
    }, [entries, filledFor]);

    const g = gridGeometry (box.w, columns, cardSize);
    const rows = Math.ceil (entries.length / g.cols);
    const firstRow = Math.max (0, Math.floor (top / g.rowH) - margin);
    const lastRow = Math.min (rows - 1, Math.ceil ((top + box.h) / g.rowH) - 1 + 2 * margin);
    const slotCount = g.cols * (Math.ceil (box.h / g.rowH) + 4);
    const shown = [];
    for (let r = firstRow; r <= lastRow; ++r)
        for (let c = 0; c < g.cols; ++c) {
            const i = r * g.cols + c;
            if (i < entries.length) shown.push ([i, r, c]);
        }
    // A fixed set of cards, each in its slot (index modulo the slot count):
    // a new list or a scroll by a row fills them with other plug-ins, and
    // slots without one stay as hidden spares, so typing makes no elements.
    const slots = Array (slotCount).fill (null);
    for (const item of shown) slots[item[0] % slotCount] = item;

    const sources = useMemo (() => {
        const s = [];
        for (const [i] of shown) { const f = entries[i].face; if (f && !s.includes (f)) s.push (f); }
        return s;
    }, [entries, firstRow, lastRow, g.cols]);
    const sent = useRef ('');
    useEffect (() => {
        const t = setTimeout (() => {
            const key = JSON.stringify (sources);
            if (key !== sent.current) { sent.current = key; onPrepare (sources); }
        }, 120);
        return () => clearTimeout (t);
    }, [sources]);

    return (
        <div class="grid-scroll" ref={ref} onScroll={onScroll}>
            <div class="virtual-plugin-grid" data-total-cards={entries.length} style={{ height: rows * g.rowH + 'px' }}>
                {slots.map ((item, k) => {
                    if (!item) return <Card key={k} entry={null} x={0} y={0} w={g.cardW} h={g.rowH - GAP} artH={g.artH} onLoad={onLoad} onMenu={onMenu} onStar={onStar} />;
                    const [i, r, c] = item;
                    const e = entries[i];
                    return <Card key={k} entry={e} preview={e.face ? previews.get (e.face) : null} daw={daw}
                        favorite={favorites.has (e.id)} onLoad={onLoad} onMenu={onMenu} onStar={onStar} onArrange={onArrange}
                        x={c * (g.cardW + GAP)} y={r * g.rowH} w={g.cardW} h={g.rowH - GAP} artH={g.artH} />;
                })}
            </div>
            {entries.length === 0 && <div class="grid-empty">{empty}</div>}
        </div>
    );
}
