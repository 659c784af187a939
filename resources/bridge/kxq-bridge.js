// The page's end of the KXQ Studio bridge. Load it as the first script of
// index.html: <script src="kxq-bridge.js"></script>
//
// It gives the page window.__JUCE__.backend with emitEvent, addEventListener
// and removeEventListener, carried over one WebSocket to the native side.
// Messages sent before the socket is open are queued. The native side can
// run only the fixed handlers below, by name; it never sends code.
(function () {
  'use strict';

  if (window.__JUCE__ && window.__JUCE__.backend) return;

  var REPLACED = 4000;
  var token = window.location.pathname.split('/')[1] || '';
  // In the studio window the page has an address of its own, the same
  // whatever port the bridge got (its local storage stays with it), and is
  // told the bridge's port; elsewhere it is served by the bridge itself.
  var bridgePort = new URLSearchParams(window.location.search).get('bridge') || '';
  var bridgeHost = window.location.protocol === 'kxq-studio:' && /^[0-9]{1,5}$/.test(bridgePort)
    ? '127.0.0.1:' + bridgePort
    : window.location.host;
  var socketUrl = 'ws://' + bridgeHost + '/' + token + '/socket';

  var listeners = new Map();
  var nextListenerId = 1;
  var queue = [];
  var socket = null;
  var retryMs = 250;

  // Events that came before the page listened for them (the socket opens
  // with this script, the page's listeners come once it has drawn): kept,
  // the last few of each, for the first listener of their name.
  var UNHEARD_KEPT = 32;
  var unheard = new Map();

  function deliver(eventId, payload) {
    var byId = listeners.get(eventId);
    if (!byId || byId.size === 0) {
      var kept = unheard.get(eventId) || [];
      kept.push(payload);
      if (kept.length > UNHEARD_KEPT) kept.shift();
      unheard.set(eventId, kept);
      return;
    }
    Array.from(byId.values()).forEach(function (fn) {
      try {
        fn(payload);
      } catch (error) {
        setTimeout(function () { throw error; });
      }
    });
  }

  function post(message) {
    var text = JSON.stringify(message);
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(text);
    else queue.push(text);
  }

  function emitEvent(eventId, object) {
    post({ type: 'event', event: String(eventId), payload: object === undefined ? null : object });
  }

  // Frame timing: counts animation frames for 4000 ms and reports the gaps.
  function measureFrames(stage) {
    var durationMs = 4000;
    var frames = 0, maxGap = 0, longFrames = 0, veryLongFrames = 0;
    var start = performance.now();
    var last = start;
    function tick(now) {
      var gap = now - last;
      if (frames > 0) {
        if (gap > maxGap) maxGap = gap;
        if (gap > 40) longFrames++;
        if (gap > 100) veryLongFrames++;
      }
      last = now;
      frames++;
      if (now - start < durationMs) { requestAnimationFrame(tick); return; }
      var grid = document.querySelector('.virtual-plugin-grid');
      var images = Array.from(document.querySelectorAll('.plugin-art img'));
      var resources = performance.getEntriesByType ? performance.getEntriesByType('resource') : [];
      var maxResource = 0;
      resources.forEach(function (r) { if (r.duration > maxResource) maxResource = r.duration; });
      emitEvent('studioAction', {
        action: 'performanceSnapshot',
        data: {
          stage: stage,
          durationMs: durationMs,
          frames: frames,
          maxGapMs: maxGap,
          longFrames: longFrames,
          veryLongFrames: veryLongFrames,
          catalogCards: grid ? (Number(grid.dataset.totalCards) || 0) : 0,
          mountedCards: document.querySelectorAll('.plugin-card').length,
          galleryImages: images.length,
          displayImages: images.filter(function (i) { return i.dataset.quality === 'display'; }).length,
          rawScreenshotImages: images.filter(function (i) { return String(i.currentSrc || i.src).indexOf('/faces/') >= 0; }).length,
          resourceCount: resources.length,
          maxResourceMs: Math.max(0, maxResource),
          visible: document.visibilityState
        }
      });
    }
    requestAnimationFrame(tick);
  }

  var handlers = {
    focusSearch: function () {
      var field = document.querySelector('.wheel-center-search') || document.querySelector('.browser-search input');
      if (field) field.focus();
      return null;
    },
    setVisible: function (args) {
      window.__studioVisible = !!(args && args.visible);
      window.dispatchEvent(new Event('studioVisibility'));
      return null;
    },
    frameProbe: function () {
      measureFrames('startup');
      setTimeout(function () { measureFrames('settled'); }, 6500);
      return null;
    },
    searchProbe: function () {
      var field = document.querySelector('.browser-search input');
      return field ? field.value : null;
    },
    viewProbe: function () {
      var wheel = document.querySelector('.wheel');
      var search = document.querySelector('.browser-search input');
      var app = document.querySelector('.app');
      var mode = !app ? '' : app.classList.contains('mode-wheel') ? 'wheel'
        : app.classList.contains('mode-mini') ? 'mini' : app.classList.contains('mode-full') ? 'full' : '';
      return JSON.stringify({
        mode: mode,
        clear: document.documentElement.classList.contains('wheel-window'),
        ratio: window.devicePixelRatio,
        width: window.innerWidth,
        height: window.innerHeight,
        wheel: wheel ? wheel.getBoundingClientRect().width : 0,
        search: search ? { width: search.clientWidth, scrollWidth: search.scrollWidth, font: getComputedStyle(search).fontSize } : null
      });
    },
    avatarProbe: function () {
      try {
        var frame = document.querySelector('.fx-avatar-frame');
        var frameDocument = null, frameWindow = null;
        try {
          frameDocument = frame ? frame.contentDocument : null;
          frameWindow = frame ? frame.contentWindow : null;
        } catch (e) { /* another origin */ }
        var canvas = frameDocument ? frameDocument.querySelector('canvas') : null;
        var orb = document.querySelector('.fx-orb');
        return JSON.stringify({
          scripts: Array.from(document.scripts).map(function (s) { return s.src; }),
          url: window.location.href,
          diagnostic: window.__kxqAvatarDiagnostic === undefined ? null : window.__kxqAvatarDiagnostic,
          orb: orb ? orb.className : null,
          iframe: frame ? frame.src : null,
          html: frameDocument && frameDocument.documentElement ? frameDocument.documentElement.className : null,
          errors: frameWindow && frameWindow.__avErrors !== undefined ? frameWindow.__avErrors : null,
          canvas: canvas ? { w: canvas.width, h: canvas.height, box: canvas.getBoundingClientRect() } : null
        });
      } catch (error) {
        return String(error);
      }
    }
  };

  // The page may install its own version of a handler as window.kxqPage[name]
  // (setVisible takes the flag itself); otherwise the shim's runs.
  function pageHandler(name) {
    var page = window.kxqPage;
    if (!page || !Object.prototype.hasOwnProperty.call(handlers, name) || typeof page[name] !== 'function') return null;
    if (name === 'setVisible') return function (args) { return page.setVisible(!!(args && args.visible)); };
    return function () { return page[name](); };
  }

  function runCall(message) {
    var handler = pageHandler(message.name)
      || (Object.prototype.hasOwnProperty.call(handlers, message.name) ? handlers[message.name] : null);
    if (!handler) {
      post({ type: 'result', id: message.id, ok: false, error: 'Unknown call: ' + message.name });
      return;
    }
    try {
      var value = handler(message.args);
      post({ type: 'result', id: message.id, ok: true, value: value === undefined ? null : value });
    } catch (error) {
      post({ type: 'result', id: message.id, ok: false, error: String(error) });
    }
  }

  function connect() {
    socket = new WebSocket(socketUrl);
    socket.onopen = function () {
      retryMs = 250;
      var pending = queue;
      queue = [];
      pending.forEach(function (text) { socket.send(text); });
    };
    socket.onmessage = function (event) {
      var message;
      try { message = JSON.parse(event.data); } catch (e) { return; }
      if (!message || typeof message !== 'object') return;
      if (message.type === 'event') deliver(message.event, message.payload);
      else if (message.type === 'call') runCall(message);
    };
    socket.onclose = function (event) {
      socket = null;
      // A newer page took the bridge over: this one stays quiet. Any other
      // close, a refusal while another page holds the bridge included, is
      // retried, so the page comes back as soon as the bridge is free.
      if (event.code === REPLACED) return;
      setTimeout(connect, retryMs);
      retryMs = Math.min(retryMs * 2, 4000);
    };
  }

  window.__JUCE__ = {
    initialisationData: {},
    backend: {
      emitEvent: emitEvent,
      addEventListener: function (eventId, fn) {
        var key = String(eventId);
        if (!listeners.has(key)) listeners.set(key, new Map());
        var id = nextListenerId++;
        listeners.get(key).set(id, fn);
        var kept = unheard.get(key);
        if (kept) {
          unheard.delete(key);
          setTimeout(function () { kept.forEach(function (payload) { deliver(key, payload); }); }, 0);
        }
        return [key, id];
      },
      removeEventListener: function (token) {
        if (!Array.isArray(token)) return;
        var byId = listeners.get(token[0]);
        if (byId) byId.delete(token[1]);
      }
    }
  };

  connect();
})();
