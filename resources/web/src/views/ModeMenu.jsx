// The window mode menu, drawn by the page: a native list would be drawn by
// the desktop's toolkit in its own (light) colours over the dark page.

import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { send } from '../bridge.js';
import { isTabKey } from './dialogFocus.js';

export const MODES = [['full', 'Full window'], ['mini', 'Mini'], ['wheel', 'Quick Wheel']];

/** The mode menu: choosing a mode asks the native side to switch. */
export function ModeMenu ({ mode }) {
    const [open, setOpen] = useState (false);
    const [active, setActive] = useState (0);
    const button = useRef (null), list = useRef (null);
    const current = Math.max (0, MODES.findIndex (([m]) => m === mode));
    const close = () => { setOpen (false); button.current?.focus (); };
    const choose = (m) => {
        close ();
        if (m === mode) return;
        send ({ action: 'setWindowMode', mode: m, focusSearch: true });
        if (mode === 'full') send ({ action: 'beginTyping' });
    };
    const show = () => { setActive (current); setOpen (true); };

    // The list takes the keys in the same render that shows it.
    useLayoutEffect (() => { if (open) list.current?.focus (); }, [open]);
    useEffect (() => {
        if (!open) return undefined;
        const away = (e) => { if (!list.current?.contains (e.target) && !button.current?.contains (e.target)) setOpen (false); };
        window.addEventListener ('pointerdown', away, true);
        return () => window.removeEventListener ('pointerdown', away, true);
    }, [open]);

    const buttonKey = (e) => {
        if (!['ArrowDown', 'ArrowUp', 'Enter', ' '].includes (e.key)) return;
        e.preventDefault ();
        show ();
    };
    const listKey = (e) => {
        const moves = { ArrowDown: active + 1, ArrowUp: active - 1, Home: 0, End: MODES.length - 1 };
        // Tab and Shift+Tab go round the choices: the open list keeps the keys.
        if (isTabKey (e)) setActive ((active + (e.shiftKey ? MODES.length - 1 : 1)) % MODES.length);
        else if (e.key in moves) setActive (Math.min (MODES.length - 1, Math.max (0, moves[e.key])));
        else if (e.key === 'Enter' || e.key === ' ') choose (MODES[active][0]);
        else if (e.key === 'Escape') close ();
        else return;
        e.preventDefault ();
        e.stopPropagation ();
    };
    return (
        <div class="mode-menu">
            <button ref={button} class="mode-button" aria-haspopup="listbox" aria-expanded={open} aria-label="Window mode"
                onClick={() => (open ? close () : show ())} onKeyDown={buttonKey}>
                <span class="mode-current">{MODES[current][1]}</span><span class="mode-caret" aria-hidden="true">▾</span>
            </button>
            {open && (
                <ul ref={list} class="mode-list" role="listbox" tabindex="-1" aria-label="Window mode"
                    aria-activedescendant={'mode-' + MODES[active][0]} onKeyDown={listKey}>
                    {MODES.map (([m, label], i) => (
                        <li key={m} id={'mode-' + m} role="option" aria-selected={m === mode} class={i === active ? 'active' : ''}
                            onPointerDown={(e) => e.preventDefault ()} onPointerEnter={() => setActive (i)} onClick={() => choose (m)}>{label}</li>
                    ))}
                </ul>
            )}
        </div>
    );
}
