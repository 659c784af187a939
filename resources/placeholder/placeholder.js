// Stand-in page until the library browser lands: it says "ready" and lists
// what the native side sends.
(function () {
  'use strict';
  var backend = window.__JUCE__.backend;
  var list = document.getElementById('events');
  var status = document.getElementById('status');
  var names = ['studioState', 'studioCatalog', 'studioNotice', 'studioPreview', 'studioFace',
    'studioChatHistory', 'studioFocusSearch', 'studioTrayAction', 'studioRecommendations',
    'studioBrowseCategory', 'studioLibrarySelection'];

  function describe(name, payload) {
    if (Array.isArray(payload)) return name + ': ' + payload.length + ' entries';
    if (payload && typeof payload === 'object') return name + ': ' + Object.keys(payload).length + ' keys';
    return name + ': ' + JSON.stringify(payload);
  }

  names.forEach(function (name) {
    backend.addEventListener(name, function (payload) {
      window.__kxqLastEvents = window.__kxqLastEvents || {};
      window.__kxqLastEvents[name] = payload;
      var item = document.createElement('li');
      item.textContent = describe(name, payload);
      list.insertBefore(item, list.firstChild);
      while (list.children.length > 50) list.removeChild(list.lastChild);
      status.textContent = 'Connected.';
    });
  });

  backend.emitEvent('studioAction', { action: 'ready' });
})();
