// The animated robot in a frame, following the mouse through the native
// "fennowMouse" feed; clicks go to the assistant, which the native side ignores.

import { useEffect, useRef, useState } from 'preact/hooks';
import { listen, send } from '../bridge.js';

export function Avatar ({ openHistory }) {
    const frame = useRef (null);
    const [ready, setReady] = useState (false);
    useEffect (() => {
        const onMessage = (e) => {
            if (e.source !== frame.current?.contentWindow || e.data?.type !== 'kxq-avatar-ready') return;
            window.__kxqAvatarDiagnostic = { ready: true, at: Date.now (), renderer: e.data.renderer ?? '' };
            setReady (true);
        };
        window.addEventListener ('message', onMessage);
        // The robot rests while the window is hidden.
        const onVisibility = () => frame.current?.contentWindow?.postMessage ({ type: 'visibility', visible: window.__studioVisible !== false }, '*');
        window.addEventListener ('studioVisibility', onVisibility);
        const off = listen ('fennowMouse', (p) => {
            const u = Number (p?.u), v = Number (p?.v);
            if (!Number.isFinite (u) || !Number.isFinite (v)) return;
            frame.current?.contentWindow?.postMessage ({ type: 'fennowMouse', u, v }, '*');
        });
        return () => { window.removeEventListener ('message', onMessage); window.removeEventListener ('studioVisibility', onVisibility); off (); };
    }, []);
    return (
        <div class="avatar-panel">
            <div class={'fx-orb' + (ready ? ' ready' : '')} onClick={() => send ({ action: 'microphone' })} title="Click my face to speak.">
                <iframe class="fx-avatar-frame" ref={frame} src="avatar/avatar.html" title="KXQ" tabIndex={-1} />
            </div>
            <div class="transcript">
                <span>Click my face to speak.</span>
                <button onClick={() => send ({ action: 'beginTyping' })}>Type instead</button>
                <button onClick={() => { send ({ action: 'chatHistory' }); openHistory?.(); }}>History</button>
            </div>
        </div>
    );
}
