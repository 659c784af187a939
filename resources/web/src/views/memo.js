// A component that renders again only when one of its props changed
// (compared one by one, by identity).

import { Component, h } from 'preact';
import { useCallback, useRef } from 'preact/hooks';

function sameProps (a, b) {
    for (const k in a) if (!(k in b)) return false;
    for (const k in b) if (!Object.is (a[k], b[k])) return false;
    return true;
}

export function memo (Render) {
    class Memo extends Component {
        shouldComponentUpdate (next) { return !sameProps (this.props, next); }
        render (props) { return h (Render, props); }
    }
    Memo.displayName = 'Memo(' + (Render.displayName || Render.name) + ')';
    return Memo;
}

/** A function that keeps its identity from render to render and calls the
 *  latest `fn` given (for props of memoised components). */
export function useStable (fn) {
    const ref = useRef (fn);
    ref.current = fn;
    return useCallback ((...args) => ref.current (...args), []);
}
