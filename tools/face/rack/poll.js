// One poll of the rack page: "reload" when the capture script is missing,
// 'pending:' + details while the page is not ready, false while its typing
// text still changes, true once it can be captured.
(function () {
  if (!window.__kxqCaptureInstalled) return 'reload';

  var windows = [];
  (function collect(w) {
    windows.push(w);
    var frames = w.document.querySelectorAll('iframe');
    for (var i = 0; i < frames.length; ++i) {
      try { if (frames[i].contentWindow && frames[i].contentWindow.document) collect(frames[i].contentWindow); } catch (e) {}
    }
  })(window);

  windows.forEach(function (w) {
    w.document.querySelectorAll('.kxq-first-scan-layer').forEach(function (e) { e.remove(); });
  });
  windows.forEach(function (w) {
    if (typeof w.__kxqCaptureFrame === 'function') w.__kxqCaptureFrame();
  });

  var avatar = document.querySelector('.fx-avatar');
  var robotFrame = document.querySelector('iframe');
  var robot = null;
  try { robot = robotFrame ? robotFrame.contentWindow : null; } catch (e) {}
  var bubble = !!document.querySelector('.fx-transcript');
  var model = !!(robot && robot.__zuv && typeof robot.__zuv === 'object' && robot.__zuv.main);
  var legacy = !!(robot && robot.__zuvStudioReady);
  var ready = !!document.querySelector('.fx-avatar.is-ready') && (model || (legacy && bubble));
  if (!ready) {
    return 'pending:' + JSON.stringify({
      avatar: avatar ? avatar.className : null, frames: windows.length, legacy: legacy,
      model: model, bubble: bubble, errors: robot ? robot.__avErrors : null });
  }

  var message = document.querySelector('.ss-message');
  if (message) {
    var text = message.textContent;
    if (text !== window.__kxqCaptureMessage) {
      window.__kxqCaptureMessage = text;
      window.__kxqCaptureMessageAt = Date.now();
      return false;
    }
    if (Date.now() - window.__kxqCaptureMessageAt < 400) return false;
  }

  windows.forEach(function (w) {
    w.document.querySelectorAll('canvas').forEach(function (canvas) {
      if (!canvas.width || !canvas.height) return;
      var copy = w.document.createElement('canvas');
      for (var i = 0; i < canvas.attributes.length; ++i)
        copy.setAttribute(canvas.attributes[i].name, canvas.attributes[i].value);
      copy.width = canvas.width;
      copy.height = canvas.height;
      var context = copy.getContext('2d');
      if (!context) return;
      var source = (w.__kxqCaptureBitmaps && w.__kxqCaptureBitmaps.get(canvas)) || canvas;
      try { context.drawImage(source, 0, 0); } catch (e) { return; }
      canvas.parentNode.replaceChild(copy, canvas);
    });
  });
  return true;
})();
