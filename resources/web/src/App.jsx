// The library browser: page state, native events and the three window modes.

import { useState, useEffect, useMemo, useRef, useCallback } from 'preact/hooks';
import { send, listen, hasBridge } from './bridge.js';
import { readAllPrefs, writePref } from './logic/prefs.js';
import { reduceCatalog, mergeFace, readPreview, shareTwinPictures, decorateAll } from './logic/catalog.js';
import { ALL_PLUGINS, categoryOfSubgroup } from './logic/categories.js';
import { parseQuery, installedNameSet, isAssistantQuery } from './logic/search.js';
import { narrowList, listKind, rankByName, visibleEntries, inKindAndFormat, categoryCounts, subgroupCounts, makerList, formatForHost, ownProductCards, miniList, pictureLists } from './logic/library.js';
import { favoriteScope, rearrange, arrangeByLayout, pruneLayouts } from './logic/favorites.js';
import { createCapturePass, startPass, stopPass, onCaptureState, onCaptureFace, onCaptureCatalog, passPercent, afterLaterNews } from './logic/capture.js';
import { evaluatePromo, readPromoRecord } from './logic/promo.js';
import { wheelSlots, extendShuffle } from './logic/wheel.js';
import { initialState, cardClick, noticeAfterState, noticeAfterFace, footerText, makerMenuHeader, emptyGridText, LOADING_LIBRARY } from './logic/page.js';
import { loadMakerLogos } from './makers.js';
import { Grid } from './views/Grid.jsx';
import { Header, Toolbar, CategoryRails, Sidebar, Footer } from './views/Library.jsx';
import { ContextMenu, PictureList, CollectionsDialog, Setup, Tour, PromoCard } from './views/Overlays.jsx';
import { Mini, Wheel } from './views/Modes.jsx';
import { Settings } from './views/Settings.jsx';
import { Layer } from './views/Layer.jsx';
import { frontDialog } from './views/dialogFocus.js';
import { useStable } from './views/memo.js';
import { Avatar } from './views/Avatar.jsx';
import { useShortcutKeys } from './views/shortcutKeys.js';
import { shortcutStatusNotice } from './logic/shortcuts.js';
import { PresetBrowser } from './views/Presets.jsx';
import { ChainPreview } from './views/ChainPreview.jsx';
import { ChatHistory } from './views/ChatHistory.jsx';
import { readPreview as readChainPreview } from './logic/chainPreview.js';
import { tellPaintedOnce } from './pageHandlers.js';

function storage () {
    try { return window.localStorage; } catch { return null; }
}

// The installed names a query is checked against, made on first use: the
// first search, or the first idle moment after the catalog arrived.
function lazyInstalledNames (entries) {
    let names = null;
    return { has: (name) => (names ??= installedNameSet (entries)).has (name) };
}

function whenIdle (fn) {
    if (typeof requestIdleCallback === 'function') {
        const id = requestIdleCallback (fn, { timeout: 1000 });
        return () => cancelIdleCallback (id);
    }
    const id = setTimeout (fn, 200);
    return () => clearTimeout (id);
}

function entriesById (entries) {
    return new Map (entries.map ((e) => [e.id, e]));
}

// Native events carry values; a bridge that hands over JSON text is read too.
function payload (p) {
    if (typeof p !== 'string') return p;
    try { return JSON.parse (p); } catch { return p; }
}

/** The value as it was a frame ago: a new value is given back once the
 *  browser has drawn the frame that shows the change itself. */
function useAfterPaint (value) {
    const [later, setLater] = useState (value);
    useEffect (() => {
        if (Object.is (later, value)) return undefined;
        let timer = 0;
        const frame = requestAnimationFrame (() => { timer = setTimeout (() => setLater (value), 0); });
        return () => { cancelAnimationFrame (frame); clearTimeout (timer); };
    }, [value, later]);
    return later;
}

export function App () {
    const [prefs, setPrefs] = useState (() => readAllPrefs (storage ()));
    const setPref = useCallback ((name, value) => {
        writePref (storage (), name, value);
        setPrefs ((p) => ({ ...p, [name]: value }));
    }, []);

    const [state, setState] = useState (initialState);
    const [raw, setRaw] = useState ([]);
    // Whether the stored library has arrived: until then the page says it
    // is loading it, not that there are no plug-ins.
    const [catalogArrived, setCatalogArrived] = useState (false);
    // Whether a catalog came after the last state that said a scan runs: a
    // scan's end may be told before the catalog it made arrives, and until
    // that one is here the library the page holds is the one before the scan.
    const [catalogSinceScan, setCatalogSinceScan] = useState (false);
    const [previews, setPreviews] = useState (() => new Map ());
    const [notice, setNoticeText] = useState ('');
    // The state before the last one arrived: a notice ends with the window mode it was given in.
    const lastState = useRef (null);
    const [kind, setKind] = useState ('effect');
    const [format, setFormat] = useState ('VST3');
    const [category, setCategory] = useState (ALL_PLUGINS);
    const [subgroup, setSubgroup] = useState (null);
    const [maker, setMaker] = useState (null);
    const [favoritesOnly, setFavoritesOnly] = useState (false);
    const [collectionId, setCollectionId] = useState (null);
    const [missingOnly, setMissingOnly] = useState (false);
    const [showHidden, setShowHidden] = useState (false);
    const [query, setQuery] = useState ('');
    const [selection, setSelection] = useState ([]);
    const [settings, setSettings] = useState (null);
    const [modal, setModal] = useState (null);
    const [menu, setMenu] = useState (null);
    const [capture, setCaptureState] = useState (createCapturePass);
    const captureRef = useRef (capture);
    const setCapture = (pass) => { captureRef.current = pass; setCaptureState (pass); };
    // A notice is news: told after a screenshot pass ended, it takes the
    // footer from the pass's last words.
    const setNotice = useCallback ((text) => {
        setNoticeText (text);
        if (text) setCapture (afterLaterNews (captureRef.current));
    }, []);
    const [promo, setPromo] = useState ({ record: null, open: false });
    const [setupStep, setSetupStep] = useState (prefs.setup ? 0 : 1);
    const [tourStep, setTourStep] = useState (0);
    const [chatHistory, setChatHistory] = useState ([]);
    const [chatOpen, setChatOpen] = useState (false);
    // What the full window shows: the library, the presets or a suggested chain.
    const [view, setView] = useState ('library');
    const chainPreview = useMemo (() => readChainPreview (state.chainPreview), [state.chainPreview]);
    const host = state.daw?.host ?? '';
    const mode = state.windowMode === 'mini' || state.windowMode === 'wheel' ? state.windowMode : 'full';
    // Around the wheel the window is clear: the page paints no background there.
    useEffect (() => { document.documentElement.classList.toggle ('wheel-window', mode === 'wheel'); }, [mode]);
    const searchRef = useRef (null);
    const bridge = hasBridge ();

    // Catalog as shown: twins share pictures, derived fields cached per entry.
    // Entries whose fields did not change keep their decorated object, and a
    // catalog with the names of the previous one keeps their order.
    const decorations = useRef ({});
    const nameOrder = useRef ({});
    const entries = useMemo (() => rankByName (decorateAll (shareTwinPictures (raw), decorations.current), nameOrder.current), [raw]);
    const installedNames = useMemo (() => lazyInstalledNames (entries), [entries]);
    useEffect (() => whenIdle (() => installedNames.has ('')), [installedNames]);
    // The field shows each letter at once; the full window's grid follows a
    // frame later, so a keystroke is on screen before thousands of cards are
    // narrowed to it. Mini's short list follows at once (Enter loads its
    // first row).
    const listText = useAfterPaint (query);
    const parsed = useMemo (() => parseQuery (query, installedNames), [query, installedNames]);
    const gridParsed = useMemo (() => (listText === query ? parsed : parseQuery (listText, installedNames)), [listText, query, parsed, installedNames]);
    // While Mini has the search field, the grid's list does not follow it.
    const listQuery = mode === 'full' ? gridParsed : null;
    const oneFacet = listQuery?.question && listQuery.facets.length === 1 ? listQuery.facets[0] : null;
    const effKind = listQuery?.question && listQuery.kind ? listQuery.kind : kind;
    const effCategory = oneFacet ? oneFacet.category : category;
    const effSubgroup = oneFacet ? oneFacet.subgroup : subgroup;
    const listPrefs = useMemo (() => ({ hidden: prefs.hidden, hiddenScans: prefs.hiddenScans, favorites: prefs.favorites, showHidden, showMono: prefs.showMono }),
        [prefs.hidden, prefs.hiddenScans, prefs.favorites, showHidden, prefs.showMono]);
    const collection = collectionId ? prefs.favoriteCollections.find ((c) => c.id === collectionId) : null;
    const scope = favoriteScope (collection ? collection.id : null);
    const layout = favoritesOnly ? prefs.favoriteLayouts[scope] ?? null : null;

    const visible = useMemo (() => visibleEntries (entries, listPrefs), [entries, listPrefs]);
    const kindForList = listKind ({ kind, query: listQuery });
    const listBase = useMemo (() => inKindAndFormat (visible, kindForList, format), [visible, kindForList, format]);
    // Mini lists the first results of the search alone, whatever the full window's filters.
    const miniRows = useMemo (() => (mode === 'mini' ? miniList (visible, parsed, host) : []), [mode, visible, parsed, host]);
    const searchMemory = useRef ({});
    const list = useMemo (() => {
        const view = {
            kind: effKind, format, category: effCategory, subgroup: effSubgroup, maker, favoritesOnly,
            collection: collection?.ids ?? null, layout, missingOnly, query: listQuery, selection, searchMemory: searchMemory.current,
        };
        const shown = narrowList (listBase, listPrefs, view);
        const own = ownProductCards (entries, listPrefs, view);
        return own.length > 0 ? [...shown, ...own] : shown;
    }, [listBase, listPrefs, effKind, format, effCategory, effSubgroup, maker, favoritesOnly, collection, layout, missingOnly, listQuery, selection, entries]);

    const base = useMemo (() => inKindAndFormat (visible, effKind, format), [visible, effKind, format]);
    const counts = useMemo (() => categoryCounts (base), [base]);
    const subCounts = useMemo (() => subgroupCounts (base, effCategory), [base, effCategory]);
    const makers = useMemo (() => makerList (base), [base]);
    const favorites = useMemo (() => new Set (prefs.favorites), [prefs.favorites]);

    // Latest values for the native event handlers registered once.
    const live = useRef ({});
    live.current = { list, entries, state, capture, setPref, prefs, favoriteOrder: null };

    const load = useCallback ((entry, shift) => {
        const r = cardClick (entry, live.current.state.daw, shift);
        if (r.notice) setNotice (r.notice);
        if (r.send) send (r.send);
    }, []);

    const startCapture = () => {
        const r = startPass (live.current.list);
        setCapture (r.pass);
        if (r.send) send ({ action: 'captureFaces', ids: r.send });
    };
    const captureClick = () => {
        if (captureRef.current.running) setCapture (stopPass (captureRef.current));
        else startCapture ();
    };
    const startCaptureRef = useRef (startCapture);
    startCaptureRef.current = startCapture;

    useEffect (() => {
        loadMakerLogos ();
        const toldShortcuts = new Set ();
        const offs = [
            listen ('studioState', (value) => {
                const s = payload (value);
                if (!s || typeof s !== 'object') return;
                const previous = lastState.current;
                lastState.current = s;
                setState (s);
                if (s.scanning) setCatalogSinceScan (false);
                setNoticeText ((n) => noticeAfterState (n, s, previous));
                // A DAW error that comes up after a screenshot pass ended is news too.
                const error = s.daw?.error;
                if (error && error !== previous?.daw?.error) setCapture (afterLaterNews (captureRef.current));
                // What of the shortcuts is not in force is told once.
                const keys = shortcutStatusNotice (s);
                if (keys && !toldShortcuts.has (keys)) { toldShortcuts.add (keys); setNotice (keys); }
                setPromo ((p) => (p.record ? p : { ...p, record: readPromoRecord (s.rackPromo) }));
                const r = onCaptureState (captureRef.current, !!s.facesBusy, live.current.list, captureRef.current.running ? entriesById (live.current.entries) : null);
                if (r.pass !== captureRef.current) setCapture (r.pass);
                if (r.send) send ({ action: 'captureFaces', ids: r.send });
            }),
            listen ('studioCatalog', (list) => {
                setCapture (onCaptureCatalog (captureRef.current));
                setRaw (reduceCatalog (payload (list)));
                setCatalogArrived (true);
                setCatalogSinceScan (true);
                // The first catalog is what the window waits for to show.
                tellPaintedOnce ();
            }),
            listen ('studioFace', (value) => {
                const f = payload (value);
                if (!f || typeof f !== 'object') return;
                setRaw ((r) => mergeFace (r, f));
                setNoticeText ((n) => noticeAfterFace (n));
                setCapture (onCaptureFace (captureRef.current, f.id));
            }),
            listen ('studioPreview', (p) => {
                const pr = readPreview (payload (p));
                if (pr) setPreviews ((m) => new Map (m).set (pr.source, pr));
            }),
            listen ('studioTrayAction', (action) => {
                const a = String (action ?? '');
                setMenu (null);
                setModal (null);
                if (a === 'screenshots') {
                    setSettings (null);
                    setView ('library');
                    setQuery ('');
                    if (!captureRef.current.running && hasBridge () && !live.current.state.scanning) startCaptureRef.current ();
                } else {
                    setSettings (a);
                }
            }),
            listen ('studioFocusSearch', () => {
                // An open dialog keeps the keyboard, and the search behind it its text.
                if (frontDialog ()) { window.kxqPage?.focusSearch (); return; }
                setQuery ('');
                setTimeout (() => window.kxqPage?.focusSearch (), 0);
            }),
            listen ('studioNotice', (t) => setNotice (String (t ?? ''))),
            listen ('studioChatHistory', (h) => setChatHistory (Array.isArray (h) ? h : [])),
            listen ('studioLibrarySelection', (v) => setSelection (Array.isArray (v) ? v.map (String) : Array.isArray (v?.ids) ? v.ids.map (String) : [])),
            listen ('studioRecommendations', (ids) => setSelection (Array.isArray (ids) ? ids.map (String) : [])),
            listen ('studioBrowseCategory', (c) => { setCategory (String (c ?? ALL_PLUGINS)); setSubgroup (null); }),
        ];
        send ({ action: 'ready' });
        return () => offs.forEach ((off) => off ());
    }, []);

    // A batch taken between two state updates ends on the pictures and the
    // catalog the page sees.
    useEffect (() => {
        const pass = captureRef.current;
        if (!pass.running || pass.phase !== 'waitBusy' || live.current.state.facesBusy) return;
        const r = onCaptureState (pass, false, live.current.list, entriesById (entries));
        if (r.pass !== pass) setCapture (r.pass);
        if (r.send) send ({ action: 'captureFaces', ids: r.send });
    }, [entries, capture.capturedIds, capture.catalogSince]);

    // A new chain suggestion opens the chain view; without one it closes.
    const chainKey = chainPreview?.key ?? null;
    const lastChainKey = useRef (null);
    useEffect (() => {
        if (chainKey && chainKey !== lastChainKey.current) setView ('chain');
        if (!chainKey) setView ((v) => (v === 'chain' ? 'library' : v));
        lastChainKey.current = chainKey;
    }, [chainKey]);

    // The format follows the DAW.
    const lastHost = useRef (host);
    useEffect (() => {
        if (host !== lastHost.current) { lastHost.current = host; setFormat (formatForHost (host)); }
    }, [host]);

    // Rack promotion, evaluated once per second.
    const promoLive = useRef ({});
    promoLive.current = { promo, state, notice, dialog: !!settings || !!modal || chatOpen || setupStep > 0 || tourStep > 0 };
    useEffect (() => {
        const id = setInterval (() => {
            const { promo: p, state: s, notice: n, dialog } = promoLive.current;
            if (!p.record) return;
            const v = String (s.voice ?? '');
            const blocked = dialog || !!s.daw?.busy || n.startsWith ('Loading ') || /listen|record|speak|play/i.test (v);
            const r = evaluatePromo (p.record, Date.now (), Math.random, blocked);
            if (r.changed) send ({ action: 'saveRackPromo', record: r.record });
            if (r.changed || r.open) setPromo ({ record: r.record, open: p.open || r.open });
        }, 1000);
        return () => clearInterval (id);
    }, []);
    useEffect (() => { if (settings || modal) setPromo ((p) => (p.open ? { ...p, open: false } : p)); }, [settings, modal]);

    const busy = !!state.scanning || !!state.facesBusy;

    const onEnter = (e) => {
        if (isAssistantQuery (query)) { e.preventDefault (); send ({ action: 'textCommand', text: query }); }
    };

    // Favourites and favourite categories; grid positions go with what leaves them.
    const saveFavorites = useCallback ((favorites, collections) => {
        const p = live.current.prefs;
        if (favorites !== p.favorites) live.current.setPref ('favorites', favorites);
        if (collections !== p.favoriteCollections) live.current.setPref ('favoriteCollections', collections);
        const layouts = pruneLayouts (p.favoriteLayouts, favorites, collections);
        if (layouts !== p.favoriteLayouts) live.current.setPref ('favoriteLayouts', layouts);
    }, []);
    const toggleStar = useCallback ((entry) => {
        const { favorites: favs, favoriteCollections } = live.current.prefs;
        saveFavorites (favs.includes (entry.id) ? favs.filter ((i) => i !== entry.id) : [...favs, entry.id], favoriteCollections);
    }, []);
    const saveCollections = (c) => saveFavorites (prefs.favorites, c);

    // Dragging a favourite onto another puts it in that one's place, in the
    // order of the whole favourites scope (the view may show part of it).
    const arrange = useCallback ((fromId, toId) => {
        const { prefs: p, favoriteOrder } = live.current;
        if (!favoriteOrder) return;
        const layouts = rearrange (p.favoriteLayouts, favoriteOrder.scope, favoriteOrder.ids (), fromId, toId);
        live.current.setPref ('favoriteLayouts', layouts);
    }, []);

    const cardMenu = useCallback ((entry, x, y) => {
        const b = !!live.current.state.scanning || !!live.current.state.facesBusy;
        setMenu ({ x, y, items: [
            { label: 'Redo screenshot', disabled: b || entry.notInstalled, onClick: () => { send ({ action: 'recaptureFace', id: entry.id }); setNotice ('Screenshot queued for ' + entry.name + '.'); } },
            { label: 'Add to favorite category…', disabled: b || entry.notInstalled, onClick: () => setModal ({ type: 'collections', entry }) },
        ] });
    }, []);

    const makerMenu = (m, x, y) => {
        const mine = base.filter ((e) => String (e.manufacturer ?? '') === m);
        setMenu ({ x, y, items: [
            { header: makerMenuHeader (mine.length, effKind, format, prefs.showMono) },
            { label: 'Redo all screenshots', disabled: busy || mine.length === 0, onClick: () => {
                send ({ action: 'recaptureFaces', ids: mine.map ((e) => e.id) });
                setNotice ('Redoing ' + mine.length + ' screenshots for ' + (m || 'Unknown maker') + '.');
            } },
        ] });
    };

    const prepare = useCallback ((sources) => send ({ action: 'preparePictures', sources }), []);

    const chooseCategory = (c, k) => {
        if (k && k !== kind) setKind (k);
        setCategory (c); setSubgroup (null); setQuery ('');
    };
    const setKindAndReset = (k) => { if (k !== kind) { setKind (k); setCategory (ALL_PLUGINS); setSubgroup (null); } };

    const chipLabel = oneFacet ? listQuery.label : null;
    const chips = useMemo (() => {
        const out = [];
        if (chipLabel) out.push ({ key: 'q', label: chipLabel, clear: () => setQuery ('') });
        if (maker !== null) out.push ({ key: 'm', label: maker || 'Unknown maker', clear: () => setMaker (null) });
        if (collection) out.push ({ key: 'c', label: collection.name, clear: () => setCollectionId (null) });
        if (missingOnly) out.push ({ key: 'x', label: 'Only show missing pictures', clear: () => setMissingOnly (false) });
        return out;
    }, [chipLabel, maker, collection?.name, missingOnly]);

    const failedScans = Array.isArray (state.failedScans) ? state.failedScans : [];
    // What the footer counts and the picture lists hold: the grid's plug-ins;
    // in Mini and the wheel, every plug-in they search.
    const smallPool = useMemo (() => (mode !== 'full' ? inKindAndFormat (visible, null, formatForHost (host)) : null), [mode, visible, host]);
    const inView = useMemo (() => pictureLists (smallPool ?? list), [smallPool, list]);
    const vst3InView = inView.installed;
    const footCounts = useMemo (() => ({ failedScans: failedScans.length, failed: inView.failed.length, missing: inView.missing.length }),
        [failedScans.length, inView.failed.length, inView.missing.length]);
    // Plug-in shortcut keys act only while no dialog, setup, tour or menu is open.
    const queueText = useShortcutKeys ({ enabled: !settings && !modal && !menu && setupStep === 0 && tourStep === 0, state, entries, onNotice: setNotice });
    const libraryLoading = !catalogArrived || (!state.scanning && !catalogSinceScan);
    const footer = footerText ({ queueText, state, capture, notice, shown: vst3InView, pictures: inView.withPicture, loading: libraryLoading });

    const listRows = (title) => {
        if (title === 'Failed scans') return failedScans;
        if (title === 'Failed screenshots') return inView.failed;
        if (title === 'Possible activation screens') return inView.activation;
        return inView.missing;
    };
    const toggleHide = (title, r) => {
        const name = title === 'Failed scans' ? 'hiddenScans' : 'hidden';
        const cur = prefs[name];
        setPref (name, cur.includes (r.id) ? cur.filter ((i) => i !== r.id) : [...cur, r.id]);
    };

    const togglePin = (item) => {
        const has = prefs.pins.some ((x) => x.type === item.type && x.name === item.name);
        setPref ('pins', has ? prefs.pins.filter ((x) => !(x.type === item.type && x.name === item.name)) : [...prefs.pins, item]);
    };

    const finishSetup = () => { setPref ('setup', true); setSetupStep (0); };
    const closePromo = () => setPromo ((p) => ({ ...p, open: false }));

    // Wheel slots: pins, then recent loads, then an order shuffled once per page load.
    // Slots and the lookup by id only serve the wheel. The order is drawn the
    // first time it is needed; plug-ins that arrive later join at its end.
    const wheel = mode === 'wheel';
    const shuffleRef = useRef (null);
    const shuffleOrder = useMemo (() => (wheel ? (shuffleRef.current = extendShuffle (shuffleRef.current, entries.map ((e) => e.id), Math.random)) : shuffleRef.current),
        [wheel, entries]);
    const slots = useMemo (() => (wheel ? wheelSlots (prefs.wheelPins, state.recentPluginIds, shuffleOrder, new Set (entries.map ((e) => e.id))) : null),
        [wheel, prefs.wheelPins, state.recentPluginIds, shuffleOrder, entries]);
    const byId = useMemo (() => (wheel ? new Map (entries.map ((e) => [e.id, e])) : null), [wheel, entries]);
    const setPin = (i, id) => { const pins = prefs.wheelPins.slice (); pins[i] = id; setPref ('wheelPins', pins); };

    const withPicture = inView.withPicture;
    // Each overlay opens in a Layer of its own, in front of those opened before it.
    const overlays = <>
        {menu && <Layer name="menu" close={() => setMenu (null)}><ContextMenu menu={menu} close={() => setMenu (null)} /></Layer>}
        {settings && <Layer name="settings" close={() => setSettings (null)}>
            <Settings section={settings} setSection={setSettings} close={() => setSettings (null)} state={state} notice={notice} entries={entries} loading={libraryLoading}
                counts={{ installed: entries.length, failedScans: failedScans.length, total: vst3InView.length, withPicture, activation: entries.filter ((e) => e.possibleActivation).length }}
                openList={(title) => setModal ({ type: 'list', title })}
                showHidden={showHidden} setShowHidden={setShowHidden} showMono={prefs.showMono} setShowMono={(v) => setPref ('showMono', v)}
                missingOnly={missingOnly} setMissingOnly={setMissingOnly} cardSize={prefs.cardSize}
                setCardSize={(v) => { setPref ('cardSize', v); setPref ('columns', 'auto'); }}
                openSetup={() => { setSettings (null); setSetupStep (1); }} startTour={() => { setSettings (null); setTourStep (1); }} />
        </Layer>}
        {modal?.type === 'list' && <Layer name="list" close={() => setModal (null)}>
            <PictureList title={modal.title} rows={listRows (modal.title)}
                hiddenIds={new Set (modal.title === 'Failed scans' ? prefs.hiddenScans : prefs.hidden)} facesBusy={!!state.facesBusy}
                toggleHide={(r) => toggleHide (modal.title, r)}
                showPlugin={(r) => { setModal (null); setSettings (null); setQuery (r.name); setCategory (ALL_PLUGINS); setMaker (null); }}
                close={() => setModal (null)} />
        </Layer>}
        {modal?.type === 'collections' && <Layer name="collections" close={() => setModal (null)}>
            <CollectionsDialog collections={prefs.favoriteCollections} entry={modal.entry}
                save={saveCollections} close={() => setModal (null)} />
        </Layer>}
        {/* Escape puts the setup away as "Set up later" does. */}
        {setupStep > 0 && <Layer name="setup" close={finishSetup}><Setup step={setupStep} setStep={setSetupStep} finish={finishSetup} startTour={() => setTourStep (1)} allowed={!!state.daw?.accessibility} /></Layer>}
        {tourStep > 0 && setupStep === 0 && <Layer name="tour" close={() => setTourStep (0)}><Tour step={tourStep} setStep={setTourStep} /></Layer>}
        {chatOpen && <Layer name="chat-history" close={() => setChatOpen (false)}><ChatHistory entries={chatHistory} close={() => setChatOpen (false)} /></Layer>}
        {promo.open && !settings && !modal && tourStep === 0 && <Layer name="promo" close={closePromo}><PromoCard close={closePromo} /></Layer>}
    </>;

    // Handlers of the window's frame keep their identity, so that typing
    // renders the frame's parts again only where their data changed.
    const on = {
        enter: useStable (onEnter),
        setKind: useStable (setKindAndReset),
        setFavoritesOnly: useStable ((v) => { setFavoritesOnly (v); if (!v) setCollectionId (null); }),
        capture: useStable (captureClick),
        setColumns: useStable ((v) => setPref ('columns', v)),
        setCardSize: useStable ((v) => { setPref ('cardSize', v); setPref ('columns', 'auto'); }),
        togglePin: useStable (togglePin),
        chooseCategory: useStable ((c, k) => chooseCategory (c, k)),
        makerMenu: useStable (makerMenu),
        chooseCollection: useStable ((id) => { setFavoritesOnly (true); setCollectionId (id); }),
        newCollection: useStable (() => setModal ({ type: 'collections', entry: null })),
        chooseSub: useStable ((sub) => { setSubgroup (sub); if (sub && oneFacet) { setCategory (categoryOfSubgroup (sub) ?? effCategory); setQuery (''); } }),
        openList: useStable ((title) => setModal ({ type: 'list', title })),
        // Typing a search from another view goes back to the library.
        searchFromHeader: useStable ((q) => { setQuery (q); if (view !== 'library') setView ('library'); }),
    };
    const openHistory = useStable (() => setChatOpen (true));
    const avatar = useMemo (() => <Avatar openHistory={openHistory} />, []);

    // The order of the whole favourites scope as the grid would show it
    // without other filters, for a drag to rearrange.
    live.current.favoriteOrder = favoritesOnly ? {
        scope,
        ids: () => {
            const ids = collection ? collection.ids : prefs.favorites;
            const known = entriesById (entries);
            const shownOrder = arrangeByLayout (ids.filter ((id) => known.has (id)).map ((id) => known.get (id))
                .sort ((a, b) => (a.nameRank ?? 0) - (b.nameRank ?? 0)), prefs.favoriteLayouts[scope]).map ((e) => e.id);
            return [...shownOrder, ...ids.filter ((id) => !known.has (id))];
        },
    } : null;

    if (mode === 'mini') {
        return <div class="app mode-mini">
            <Mini list={miniRows} empty={libraryLoading ? LOADING_LIBRARY : null} query={query} setQuery={setQuery} onEnter={onEnter} load={load} inputRef={searchRef} footer={footer} />
            {overlays}
        </div>;
    }
    if (mode === 'wheel') {
        return <div class="app mode-wheel">
            <Wheel slots={slots} byId={byId} entries={entries} load={load} setPin={setPin} openSettings={setSettings} footer={footer} />
            {overlays}
        </div>;
    }
    return (
        <div class="app mode-full">
            <Header state={state} query={query} setQuery={on.searchFromHeader} onEnter={on.enter} inputRef={searchRef} openSettings={setSettings} mode={mode}
                view={view} setView={setView} chain={!!chainPreview} />
            {view === 'presets' && <PresetBrowser state={state} entries={entries} favorites={prefs.presetFavorites} setFavorites={(v) => setPref ('presetFavorites', v)} />}
            {view === 'chain' && chainPreview && <ChainPreview preview={chainPreview} daw={state.daw} entries={entries} setNotice={setNotice} close={() => setView ('library')} />}
            {view === 'library' && <>
            <Toolbar kind={effKind} setKind={on.setKind} format={format} setFormat={setFormat} favoritesOnly={favoritesOnly}
                setFavoritesOnly={on.setFavoritesOnly} chips={chips} capture={capture}
                scanning={!!state.scanning} bridge={bridge} onCapture={on.capture}
                columns={prefs.columns} setColumns={on.setColumns}
                cardSize={prefs.cardSize} setCardSize={on.setCardSize} />
            <div class="body">
                <Sidebar kind={effKind} pins={prefs.pins} togglePin={on.togglePin} category={effCategory} counts={counts} makers={makers} maker={maker}
                    chooseMaker={setMaker} chooseCategory={on.chooseCategory} makerMenu={on.makerMenu}
                    favoritesOnly={favoritesOnly} collectionId={collectionId} collections={prefs.favoriteCollections}
                    chooseCollection={on.chooseCollection} newCollection={on.newCollection}>
                    {avatar}
                </Sidebar>
                <main class="library">
                    <CategoryRails kind={effKind} category={effCategory} subgroup={effSubgroup} counts={counts} subCounts={subCounts}
                        choose={on.chooseCategory} chooseSub={on.chooseSub} />
                    <Grid entries={list} resetKey={[effKind, format, effCategory, effSubgroup, maker, favoritesOnly, collectionId, missingOnly, listText].join ('\u0001')}
                        previews={previews} daw={state.daw} favorites={favorites}
                        columns={prefs.columns} cardSize={prefs.cardSize} onLoad={load} onMenu={cardMenu} onStar={toggleStar} onPrepare={prepare}
                        onArrange={favoritesOnly ? arrange : null}
                        empty={emptyGridText ({ catalogArrived: !libraryLoading, total: entries.length, scanning: !!state.scanning })} />
                </main>
            </div>
            </>}
            <Footer text={footer} capture={capture} percent={passPercent (capture)} counts={footCounts} openList={on.openList} />
            {overlays}
        </div>
    );
}

