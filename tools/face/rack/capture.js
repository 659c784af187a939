// Injected at document start into every frame of the rack editor's page, so
// a page that is not on screen renders fully and shows a neutral state.
(function () {
  window.__kxqCaptureInstalled = true;

  var pageSetInterval = window.setInterval.bind(window);
  var pageClearInterval = window.clearInterval.bind(window);
  var shortIntervals = new Map();
  var nextShortId = -1;

  window.setInterval = function (callback, delay) {
    if (typeof callback === 'function' && delay >= 10 && delay <= 100) {
      var id = nextShortId--;
      shortIntervals.set(id, callback);
      return id;
    }
    return pageSetInterval.apply(window, arguments);
  };

  window.clearInterval = function (id) {
    if (shortIntervals.has(id)) { shortIntervals.delete(id); return; }
    return pageClearInterval(id);
  };

  window.__kxqCaptureBitmaps = new WeakMap();

  var frames = new Map();
  var nextFrame = 1;
  window.requestAnimationFrame = function (callback) {
    var id = nextFrame++;
    frames.set(id, callback);
    return id;
  };
  window.cancelAnimationFrame = function (id) { frames.delete(id); };

  window.__kxqCaptureFrame = function () {
    for (var pass = 0; pass < 4; ++pass) {
      var copy = Array.from(shortIntervals.entries());
      for (var i = 0; i < copy.length; ++i) {
        if (!shortIntervals.has(copy[i][0])) continue;
        try { copy[i][1](); } catch (e) {}
      }
    }
    var queued = Array.from(frames.values());
    frames.clear();
    queued.forEach(function (callback) {
      try { callback(performance.now()); } catch (e) {}
    });
    if (queued.length > 0) {
      document.querySelectorAll('canvas').forEach(function (canvas) {
        if (!canvas.width || !canvas.height) return;
        var copyCanvas = document.createElement('canvas');
        copyCanvas.width = canvas.width;
        copyCanvas.height = canvas.height;
        try {
          copyCanvas.getContext('2d').drawImage(canvas, 0, 0);
          window.__kxqCaptureBitmaps.set(canvas, copyCanvas);
        } catch (e) {}
      });
    }
  };

  Object.defineProperty(document, 'hidden', { get: function () { return false; } });
  Object.defineProperty(document, 'visibilityState', { get: function () { return 'visible'; } });

  var backend = window.__JUCE__ && window.__JUCE__.backend;
  if (backend && typeof backend.emitByBackend === 'function') {
    var emit = backend.emitByBackend.bind(backend);
    backend.emitByBackend = function (eventId, payload) {
      if (eventId === 'fennowState') {
        try {
          var outer = JSON.parse(payload);
          var wrapped = typeof outer === 'string';
          var state = wrapped ? JSON.parse(outer) : outer;
          state.voice = 'idle';
          state.transcript = '';
          state.status = 'Ready';
          state.presetReply='Screenshot preview';
          var text = JSON.stringify(state);
          payload = wrapped ? JSON.stringify(text) : text;
        } catch (e) {}
      }
      return emit(eventId, payload);
    };
  }

  document.addEventListener('DOMContentLoaded', function () {
    var style = document.createElement('style');
    style.textContent = '*,*::before,*::after{animation:none!important;transition:none!important}'
      + '.kxq-first-scan-layer{display:none!important}';
    document.head.appendChild(style);
    document.dispatchEvent(new Event('visibilitychange'));
  });
})();
