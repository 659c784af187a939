// The page's only way to the native side: the backend object that the
// bridge script ("kxq-bridge.js") installs as window.__JUCE__.backend.

function backend () {
    return typeof window !== 'undefined' ? window.__JUCE__?.backend ?? null : null;
}

/** Whether the native bridge is present. */
export function hasBridge () {
    return backend () !== null;
}

/** Sends one action object as the "studioAction" event (its JSON text). */
export function send (action) {
    const b = backend ();
    if (!b) return false;
    try { b.emitEvent ('studioAction', JSON.stringify (action)); return true; } catch { return false; }
}

/** Listens to a native event; returns a function that removes the listener. */
export function listen (name, fn) {
    const b = backend ();
    if (!b) return () => {};
    const token = b.addEventListener (name, fn);
    return () => { try { b.removeEventListener (token); } catch { /* already gone */ } };
}
