// Stands in for the native bridge script in page tests: records what the page
// sends and lets a test deliver native events.
(function () {
    var listeners = new Map (), next = 1;
    window.__sent = [];
    window.__JUCE__ = { backend: {
        emitEvent: function (name, payload) {
            var value = payload;
            try { value = typeof payload === 'string' ? JSON.parse (payload) : payload; } catch (e) { /* keep the text */ }
            window.__sent.push ({ name: name, payload: value });
        },
        addEventListener: function (name, fn) { var t = next++; listeners.set (t, [name, fn]); return t; },
        removeEventListener: function (t) { listeners.delete (t); },
    } };
    window.__mock = {
        emit: function (name, payload) { listeners.forEach (function (l) { if (l[0] === name) l[1] (payload); }); },
        actions: function (name) {
            return window.__sent.filter (function (s) { return s.name === 'studioAction' && (!name || s.payload.action === name); })
                .map (function (s) { return s.payload; });
        },
    };
}) ();
