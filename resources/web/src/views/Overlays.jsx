// Menus, dialogs, the first-run setup, the tour and the promotion card.

import { useEffect, useRef, useState } from 'preact/hooks';
import { send } from '../bridge.js';

/** A context menu at (x, y): items {label, onClick, disabled} or {header}. */
export function ContextMenu ({ menu, close }) {
    const ref = useRef (null);
    useEffect (() => {
        const first = ref.current?.querySelector ('button:not([disabled])');
        first?.focus ();
        const away = (e) => { if (!ref.current?.contains (e.target)) close (); };
        window.addEventListener ('pointerdown', away, true);
        return () => window.removeEventListener ('pointerdown', away, true);
    }, [menu]);
    const x = Math.min (menu.x, window.innerWidth - 260), y = Math.min (menu.y, window.innerHeight - 40 * menu.items.length - 20);
    return (
        <div class="context-menu" role="menu" ref={ref} style={{ left: x + 'px', top: y + 'px' }}>
            {menu.items.map ((it, i) => it.header
                ? <div class="menu-header" key={i}>{it.header}</div>
                : <button key={i} role="menuitem" disabled={it.disabled} onClick={() => { close (); it.onClick (); }}>{it.label}</button>)}
        </div>
    );
}

/** A modal dialog with a title; the backdrop closes it (Escape: its Layer). */
export function Modal ({ title, close, children, wide }) {
    return (
        <div class="modal-backdrop" onPointerDown={(e) => { if (e.target === e.currentTarget) close (); }}>
            <div class={'modal' + (wide ? ' wide' : '')} role="dialog" aria-modal="true" aria-label={title}>
                <div class="modal-title"><h2>{title}</h2><button class="close" aria-label="Close" onClick={close}>×</button></div>
                <div class="modal-body">{children}</div>
            </div>
        </div>
    );
}

/** The four picture lists. */
export function PictureList ({ title, rows, hiddenIds, facesBusy, toggleHide, showPlugin, close }) {
    const scans = title === 'Failed scans';
    return (
        <Modal title={title} close={close} wide>
            {rows.length === 0 && <p class="empty">{scans ? 'No failed scans in this list.' : 'No plugins in this list.'}</p>}
            <ul class="picture-list">
                {rows.map ((r) => {
                    const hidden = hiddenIds.has (scans ? r.id : r.id);
                    return (
                        <li key={r.id}>
                            <div class="row-text">
                                <strong>{r.name}</strong>
                                <span>{scans ? r.format : (r.manufacturer || 'Unknown maker') + ' · ' + r.format}</span>
                                {scans && <span class="reason">{r.reason}</span>}
                                {!scans && r.captureError && <span class="reason">{r.captureError}</span>}
                            </div>
                            {!scans && <button onClick={() => showPlugin (r)}>Show plugin</button>}
                            {!scans && <button disabled={facesBusy} onClick={() => send ({ action: 'recaptureFace', id: r.id })}>Redo picture</button>}
                            <button onClick={() => toggleHide (r)}>{hidden ? 'Unhide plugin' : 'Hide plugin'}</button>
                        </li>
                    );
                })}
            </ul>
        </Modal>
    );
}

export { CollectionsDialog } from './Collections.jsx';

const SETUP_TITLES = ['Your plugins, in one place', 'Connect FL Studio', 'Allow DAW control', 'Make yourself at home'];
const SETUP_TEXTS = [
    'KXQ Studio finds the plugins on this computer and keeps a picture of each one, so you can find them by sight.',
    'Open FL Studio and choose a mixer insert. Studio installs its connection for you and follows the DAW you last used.',
    'Studio places plugins for you in your DAW. Allow it to control your DAW when asked.',
    'Search by name or ask a question, star your favorites and load a plugin with one click.',
];

/** DAW control as the DAW state says it is: "Allowed ✓" once access is
 *  on, else the button that asks for it. The setup and the settings show
 *  the same. */
export function DawControl ({ allowed, primary }) {
    return allowed
        ? <span class="badge ok" role="status">Allowed ✓</span>
        : <button class={primary ? 'primary' : undefined} onClick={() => send ({ action: 'requestAccessibility' })}>Allow DAW control</button>;
}

/** The four-step first-run setup. `allowed`: DAW control is on. */
export function Setup ({ step, setStep, finish, startTour, allowed }) {
    const ref = useRef (null);
    // The button that asked for DAW control goes once access is on: the
    // focus it had moves on to Next, never out of the setup.
    useEffect (() => {
        const card = ref.current, now = document.activeElement;
        if (card && (!now || now === document.body || !card.contains (now))) card.querySelector ('.setup-actions .primary')?.focus ();
    }, [allowed]);
    return (
        <div class="modal-backdrop setup">
            <div class="modal setup-card" role="dialog" aria-modal="true" aria-label="Setup" ref={ref}>
                <div class="eyebrow">{'KXQ STUDIO · SETUP ' + step + ' / 4'}</div>
                <h2>{SETUP_TITLES[step - 1]}</h2>
                <p>{SETUP_TEXTS[step - 1]}</p>
                {step === 3 && <div class="setup-daw-control"><DawControl allowed={allowed} primary /></div>}
                <div class="setup-actions">
                    <button class="ghost" onClick={finish}>Set up later</button>
                    {step > 1 && <button onClick={() => setStep (step - 1)}>Back</button>}
                    {step < 4 ? <button class="primary" onClick={() => setStep (step + 1)}>Next</button>
                        : <>
                            <button onClick={finish}>Done</button>
                            <button class="primary" onClick={() => { finish (); startTour (); }}>Show me around</button>
                        </>}
                </div>
            </div>
        </div>
    );
}

const TOUR = [
    ['Search by plugin or maker', 'Type a name, a maker, or a question such as “what reverb do I have”.', '.browser-search'],
    ['Choose a category', 'Categories and their kinds narrow the wall to what you need.', '.category-rail'],
    ['Grab screenshots when you’re ready', 'Studio opens each plugin in the background and takes a picture of it.', '.capture-button'],
];

/** The three-step tour, pointing at the part it explains. A modal dialog:
 *  it holds the keyboard (starting on Next), Tab goes round its buttons and
 *  Escape ends it (its Layer). */
export function Tour ({ step, setStep }) {
    const [title, text, selector] = TOUR[step - 1];
    const target = document.querySelector (selector)?.getBoundingClientRect ();
    const style = target ? { left: Math.min (window.innerWidth - 340, Math.max (12, target.left)) + 'px', top: Math.min (window.innerHeight - 180, target.bottom + 10) + 'px' } : {};
    return (
        <div class="tour" role="dialog" aria-modal="true" aria-label="Quick tour" style={style}>
            <div class="eyebrow">{'QUICK TOUR · ' + step + ' / 3'}</div>
            <h3>{title}</h3>
            <p>{text}</p>
            <div class="setup-actions">
                <button class="ghost" onClick={() => setStep (0)}>Skip</button>
                {step < 3 ? <button class="primary" data-autofocus onClick={() => setStep (step + 1)}>Next</button>
                    : <button class="primary" data-autofocus onClick={() => setStep (0)}>Done</button>}
            </div>
        </div>
    );
}

/** The rack promotion card. */
export function PromoCard ({ close }) {
    return (
        <div class="promo-card" role="dialog" aria-label="KXQ Rack">
            <button class="close" aria-label="Close" onClick={close}>×</button>
            <img src="own/kxq-rack.png" alt="" />
            <h3>Have you tried KXQ Rack yet?</h3>
            <button class="primary" onClick={() => { close (); send ({ action: 'openRackPage' }); send ({ action: 'hide' }); }}>Learn more</button>
        </div>
    );
}
