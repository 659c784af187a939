// Served after the mocked bridge when the page runs in our WebKitGTK host:
// the test's scripts arrive over an event stream, their results go back by
// POST, and every key and pointer event the page receives is counted so the
// test knows when a real key press has arrived.
(function () {
    var params = new URLSearchParams (location.search);
    if (params.get ('setup') === 'done' && !localStorage.getItem ('kxq.browser.setup')) localStorage.setItem ('kxq.browser.setup', 'true');
    // A first start: the setup was never finished on this page's storage.
    if (params.get ('setup') === 'fresh') localStorage.removeItem ('kxq.browser.setup');
    window.__seen = { keydown: 0, keyup: 0, pointerup: 0 };
    Object.keys (window.__seen).forEach (function (type) {
        window.addEventListener (type, function () { window.__seen[type]++; }, true);
    });
    function post (body) {
        fetch ('/__driver/result', { method: 'POST', body: JSON.stringify (body) });
    }
    var stream = new EventSource ('/__driver/events?page=' + encodeURIComponent (params.get ('page') || ''));
    stream.onmessage = function (m) {
        var order = JSON.parse (m.data);
        Promise.resolve ().then (function () { return (0, eval) (order.code); }).then (
            function (value) { post ({ id: order.id, value: value === undefined ? null : value }); },
            function (error) { post ({ id: order.id, error: String ((error && error.stack) || error) }); });
    };
}) ();
