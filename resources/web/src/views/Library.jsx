// The full window's frame: header, toolbar, category rails, sidebar and footer.

import { useRef } from 'preact/hooks';
import { ModeMenu } from './ModeMenu.jsx';
import { ALL_PLUGINS, NEW, categoriesOf, subgroupsOf, categoryColour } from '../logic/categories.js';
import { dawButtonText, counted } from '../logic/page.js';
import { send } from '../bridge.js';
import { memo } from './memo.js';

const ICONS = {
    'All plugins': '▦', New: '✦', Dynamics: '◔', EQ: '≈', Delay: '◌', Reverb: '◎', Pitch: '♪', Modulation: '∿',
    Distortion: '⚡', Filter: '▽', Utility: '⚙', Unsorted: '•', Synth: '◇', Bass: '▼', Drums: '◉', Keys: '▤',
    Sampler: '▣', Orchestral: '♫', Guitar: '♯', Vocal: '☊',
};

export const DAW_PICTURES = { 'FL Studio': 'daws/fl-studio.png', 'Ableton Live': 'daws/ableton-live.png', 'Logic Pro': 'daws/logic-pro.png' };

export function categoryIcon (name) { return ICONS[name] ?? '•'; }

export { ModeMenu } from './ModeMenu.jsx';

export function SearchField ({ query, setQuery, onEnter, onKeyDown, inputRef, className = 'browser-search' }) {
    return (
        <div class={className}>
            <span class="search-icon">⌕</span>
            <input ref={inputRef} type="search" placeholder="Search plugins or ask a question…" value={query}
                spellcheck={false} autocomplete="off"
                onInput={(e) => setQuery (e.currentTarget.value)}
                onKeyDown={(e) => {
                    if (e.key === 'Escape' && query) { e.preventDefault (); e.stopPropagation (); setQuery (''); return; }
                    if (e.key === 'Enter') onEnter?.(e);
                    onKeyDown?.(e);
                }} />
        </div>
    );
}

/** The header: brand, search, DAW button, rescan, mode menu, settings and Hide. */
export function Header ({ state, query, setQuery, onEnter, inputRef, openSettings, mode, view, setView, chain }) {
    const daw = state.daw ?? {};
    const drag = useRef (null);
    const down = (e) => {
        if (e.button !== 0 || e.target.closest ('button, input, select, [role="listbox"]')) return;
        drag.current = { x: e.screenX, y: e.screenY };
        e.currentTarget.setPointerCapture?.(e.pointerId);
    };
    const move = (e) => {
        if (!drag.current) return;
        const dx = Math.round (e.screenX - drag.current.x), dy = Math.round (e.screenY - drag.current.y);
        if (dx === 0 && dy === 0) return;
        drag.current = { x: e.screenX, y: e.screenY };
        send ({ action: 'moveWindow', dx, dy });
    };
    const up = () => { drag.current = null; };
    const live = daw.host === 'Ableton Live';
    const liveBusy = !!daw.liveSetup?.busy;
    const dawClick = () => {
        if (live && !daw.connected) send ({ action: 'connectLive' });
        else openSettings ('Connections');
    };
    return (
        <header class="browser-header" onPointerDown={down} onPointerMove={move} onPointerUp={up} onPointerCancel={up}>
            <div class="brand"><span class="brand-mark">K</span><span>KXQ Studio</span></div>
            {setView && <ViewSwitch view={view} setView={setView} chain={chain} />}
            <SearchField query={query} setQuery={setQuery} onEnter={onEnter} inputRef={inputRef} />
            <button class={'daw-button' + (daw.connected ? ' connected' : '')} onClick={dawClick} disabled={live && !daw.connected && liveBusy}>
                {DAW_PICTURES[daw.host] && <img src={DAW_PICTURES[daw.host]} alt="" />}
                <span>{dawButtonText (daw)}</span>
            </button>
            <button class="icon-button" title="Check for new plugins" onClick={() => send ({ action: 'scan' })} disabled={!!state.scanning}>⟳<span class="sr">Check for new plugins</span></button>
            <ModeMenu mode={mode} />
            <button class="icon-button" title="Settings" onClick={() => openSettings ('General')}>⚙<span class="sr">Settings</span></button>
            <button class="hide-button" onClick={() => send ({ action: 'hide' })}>Hide</button>
        </header>
    );
}

/** The full window's views: the plug-in library, the presets and, while the
 *  native side suggests one, the chain. */
function ViewSwitch ({ view, setView, chain }) {
    const views = [['library', 'Plugins'], ['presets', 'Presets'], ...(chain ? [['chain', 'Chain']] : [])];
    return (
        <div class="view-switch" role="tablist" aria-label="View">
            {views.map (([v, label]) => <button key={v} role="tab" aria-selected={view === v} class={view === v ? 'on' : ''} onClick={() => setView (v)}>{label}</button>)}
        </div>
    );
}

const FORMATS = [['All', 'All'], ['AudioUnit', 'AU'], ['VST3', 'VST3']];

/** The toolbar: kind switch, formats, favourites, filter chips, capture button and grid controls. */
export const Toolbar = memo (function Toolbar (p) {
    const wheel = (e) => { e.preventDefault (); p.setKind (e.deltaY > 0 ? 'instrument' : 'effect'); };
    return (
        <div class="toolbar">
            <div class="kind-switch" onWheel={wheel} role="tablist">
                <button class={p.kind === 'effect' ? 'on' : ''} onClick={() => p.setKind ('effect')}>Effects</button>
                <button class={p.kind === 'instrument' ? 'on' : ''} onClick={() => p.setKind ('instrument')}>Instruments</button>
            </div>
            <div class="pills">
                {FORMATS.map (([value, label]) => (
                    <button key={value} class={'pill' + (p.format === value ? ' on' : '')} onClick={() => p.setFormat (value)}>{label}</button>
                ))}
                <button class={'pill fav' + (p.favoritesOnly ? ' on' : '')} onClick={() => p.setFavoritesOnly (!p.favoritesOnly)}>☆ Favorites</button>
            </div>
            <div class="chips">
                {p.chips.map ((c) => (
                    <span class="chip" key={c.key}>{c.label}<button aria-label={'Clear ' + c.label} onClick={c.clear}>×</button></span>
                ))}
            </div>
            <button class={'capture-button' + (p.capture.running ? ' running' : '')} disabled={!p.capture.running && (p.scanning || !p.bridge)}
                onClick={p.onCapture}>
                {p.capture.running ? 'Pause after this batch' : 'Make it look nicer, grab screenshots'}
            </button>
            <div class="grid-controls">
                <select aria-label="Columns" value={String (p.columns)} onChange={(e) => p.setColumns (e.currentTarget.value === 'auto' ? 'auto' : Number (e.currentTarget.value))}>
                    <option value="auto">Auto</option>
                    {[4, 6, 8, 10, 12].map ((n) => <option key={n} value={String (n)}>{n}</option>)}
                </select>
                <label>Size
                    <input type="range" min="170" max="400" step="10" aria-label="Card size" value={p.cardSize}
                        onInput={(e) => p.setCardSize (Number (e.currentTarget.value))} />
                </label>
            </div>
        </div>
    );
});

/** The category rail with counts, and the subgroup rail of the chosen category. */
export const CategoryRails = memo (function CategoryRails ({ kind, category, subgroup, counts, subCounts, choose, chooseSub }) {
    const cats = [ALL_PLUGINS, NEW, ...categoriesOf (kind)];
    const subs = subgroupsOf (category).filter ((s) => subCounts[s]);
    return (
        <div class="rails">
            <div class="category-rail">
                {cats.map ((c) => (
                    <button key={c} class={'category' + (c === category ? ' on' : '')} style={{ '--cat': categoryColour (c) }} onClick={() => choose (c)}>
                        <span class="cat-icon">{categoryIcon (c)}</span>{c}<span class="count">{counts[c] ?? 0}</span>
                    </button>
                ))}
            </div>
            {subs.length > 0 && (
                <div class="subgroup-rail">
                    <button class={'subgroup' + (!subgroup ? ' on' : '')} onClick={() => chooseSub (null)}>All {category}</button>
                    {subs.map ((s) => (
                        <button key={s} class={'subgroup' + (s === subgroup ? ' on' : '')} onClick={() => chooseSub (s)}>{s}<span class="count">{subCounts[s]}</span></button>
                    ))}
                    {subCounts.Other ? <button class={'subgroup' + (subgroup === 'Other' ? ' on' : '')} onClick={() => chooseSub ('Other')}>Other<span class="count">{subCounts.Other}</span></button> : null}
                </div>
            )}
        </div>
    );
});

/** The sidebar: pins, favourite categories, categories and makers. */
export const Sidebar = memo (function Sidebar (p) {
    const pinned = (type, name) => p.pins.some ((x) => x.type === type && x.name === name);
    const pin = (item) => p.togglePin (item);
    return (
        <aside class="sidebar">
            <div class="side-lists">
            {p.pins.length > 0 && <>
                <h4>PINNED</h4>
                {p.pins.map ((x) => (
                    <button key={x.type + x.name} class="side-item" onClick={() => (x.type === 'maker' ? p.chooseMaker (x.name) : p.chooseCategory (x.name, x.kind))}>
                        {x.type === 'maker' ? '◆ ' : categoryIcon (x.name) + ' '}{x.name}
                    </button>
                ))}
            </>}
            <h4>FAVORITES</h4>
            <button class={'side-item' + (p.favoritesOnly && !p.collectionId ? ' on' : '')} onClick={() => p.chooseCollection (null)}>All favorites</button>
            {p.collections.map ((c) => (
                <button key={c.id} class={'side-item' + (p.collectionId === c.id ? ' on' : '')} onClick={() => p.chooseCollection (c.id)}>{c.name}<span class="count">{c.ids.length}</span></button>
            ))}
            <button class="side-item add" onClick={p.newCollection}>+ New category</button>
            <h4>CATEGORY</h4>
            {categoriesOf (p.kind).map ((c) => (
                <div class="side-row" key={c}>
                    <button class={'side-item' + (p.category === c ? ' on' : '')} onClick={() => p.chooseCategory (c, p.kind)}>
                        <span class="dot" style={{ background: categoryColour (c) }} />{c}<span class="count">{p.counts[c] ?? 0}</span>
                    </button>
                    <button class={'pin' + (pinned ('category', c) ? ' on' : '')} aria-label={'Pin ' + c} onClick={() => pin ({ type: 'category', name: c, kind: p.kind })}>⚲</button>
                </div>
            ))}
            <h4>MAKER</h4>
            {p.makers.map (([m, n]) => (
                <div class="side-row" key={'m' + m}>
                    <button class={'side-item maker' + (p.maker === m ? ' on' : '')} onClick={() => p.chooseMaker (p.maker === m ? null : m)}
                        onContextMenu={(e) => { e.preventDefault (); p.makerMenu (m, e.clientX, e.clientY); }}
                        onKeyDown={(e) => { if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) { e.preventDefault (); const r = e.currentTarget.getBoundingClientRect (); p.makerMenu (m, r.left + 20, r.top + 10); } }}>
                        {m || 'Unknown maker'}<span class="count">{n}</span>
                    </button>
                    <button class={'pin' + (pinned ('maker', m) ? ' on' : '')} aria-label={'Pin ' + (m || 'Unknown maker')} onClick={() => pin ({ type: 'maker', name: m })}>⚲</button>
                </div>
            ))}
            </div>
            {p.children}
        </aside>
    );
});

/** The footer: the message, the capture progress and the picture list links. */
export const Footer = memo (function Footer ({ text, capture, percent, counts, openList }) {
    return (
        <footer class="browser-footer">
            <span class="footer-text">{text}</span>
            {(capture.running || capture.finished) && (
                <span class="progress" title={percent + '% processed'}>
                    <span class="bar"><span style={{ width: percent + '%' }} /></span>{percent + '% processed'}
                </span>
            )}
            <span class="links">
                {counts.failedScans > 0 && <button class="link" onClick={() => openList ('Failed scans')}>{counted (counts.failedScans, 'failed scan', 'failed scans')}</button>}
                {counts.failed > 0 && <button class="link" onClick={() => openList ('Failed screenshots')}>{counts.failed + ' failed'}</button>}
                {counts.missing > 0 && <button class="link" onClick={() => openList ('Missing screenshots')}>{counts.missing + ' still missing'}</button>}
            </span>
        </footer>
    );
});
