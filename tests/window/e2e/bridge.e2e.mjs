// End to end: the real bridge of a test build (BridgeHost) serves the page
// to Debian's Chromium; the page says "ready" and the state and catalog
// arrive with their keys in order. Usage: node bridge.e2e.mjs <BridgeHost>
import assert from 'node:assert/strict';
import { startHost } from './harness.mjs';

const STATE_KEYS = [
  'pluginVersion', 'selected', 'presetName', 'scanning', 'removingDeleted', 'scanProgress', 'scanPercent', 'scanEta',
  'facesBusy', 'reviewingScreenshots', 'reviewPercent', 'inputDb', 'outputDb', 'inGain', 'outGain', 'voiceLevel',
  'assistantReady', 'assistantEndpoint', 'assistantModel', 'processingMode', 'replyVoice', 'replyLevel',
  'greetingEnabled', 'voiceMuted', 'hintsEnabled', 'latencyMs', 'voice', 'status', 'transcript', 'voiceSearch',
  'slots', 'params', 'userPresets',
  'editorLive', 'daw', 'rackPromo', 'browserPresets', 'chainPreview', 'voiceConfirmation', 'hideAfterPluginSelected',
  'autoVoiceSearch', 'showAllDesktops', 'windowMode', 'recentPluginIds', 'login', 'failedScans', 'keyBindings',
  'pluginShortcutModifier', 'audio', 'localAI', 'locations', 'shortcutStatus', 'keyLabels'];

const CATALOG_KEYS = ['id', 'name', 'manufacturer', 'format', 'role', 'instrument', 'category', 'version',
  'possibleActivation', 'captureError', 'scanFile', 'installedAt'];

const program = process.argv[2];
assert.ok(program, 'usage: node bridge.e2e.mjs <BridgeHost>');

const { host, waitFor, launchBrowser, finish } = startHost(program, 'kxq-e2e-');

try {
  const pageLine = await waitFor((l) => l.startsWith('PAGE ') || l === 'NO BRIDGE', 60000);
  assert.notEqual(pageLine, 'NO BRIDGE');
  const address = pageLine.slice(5);
  assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}\/\?build=\d+$/);

  const context = await launchBrowser();
  const page = context.pages()[0] ?? await context.newPage();
  const violations = [];
  page.on('console', (message) => {
    if (/Content Security Policy/i.test(message.text())) violations.push(message.text());
  });

  const response = await page.goto(address);
  assert.equal(response.status(), 200);
  const headers = response.headers();
  assert.match(headers['content-security-policy'], /script-src 'self';/);
  assert.equal(headers['x-content-type-options'], 'nosniff');
  assert.equal(headers['referrer-policy'], 'no-referrer');
  assert.equal(headers['access-control-allow-origin'], undefined);

  // The page itself says ready through the shim.
  await waitFor((l) => l === 'READY', 30000);

  // Listen, then say ready again: the start sequence pushes state and catalog anew.
  await page.evaluate(() => {
    window.__e2e = {};
    const backend = window.__JUCE__.backend;
    for (const name of ['studioState', 'studioCatalog']) {
      backend.addEventListener(name, (payload) => { window.__e2e[name] = payload; });
    }
    backend.emitEvent('studioAction', { action: 'ready' });
  });
  await page.waitForFunction(() => window.__e2e.studioState && window.__e2e.studioCatalog, null, { timeout: 30000 });

  const { state, catalog } = await page.evaluate(() => ({ state: window.__e2e.studioState, catalog: window.__e2e.studioCatalog }));
  assert.deepEqual(Object.keys(state), STATE_KEYS);
  assert.equal(state.slots.length, 14);
  assert.equal(state.windowMode, 'full');
  assert.equal(catalog.length, 3);
  assert.deepEqual(catalog.map((e) => e.name), ['Echo Box', 'Plate Verb', 'Soft Synth']);
  for (const entry of catalog) assert.deepEqual(Object.keys(entry), CATALOG_KEYS);
  assert.equal(catalog[2].instrument, true);

  // The page's policy runs no script text of its own making.
  const inlineRan = await page.evaluate(() => new Promise((resolve) => {
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.head.append(script);
    setTimeout(() => resolve(window.__inlineRan === true), 100);
  }));
  assert.equal(inlineRan, false);
  const pageViolations = violations.filter((v) => !v.includes('__inlineRan'));
  assert.deepEqual(pageViolations.filter((v) => !/inline script/i.test(v)), [], 'the page broke its policy');

  // Named calls run the shim's fixed handlers: the visibility flag and its DOM event ...
  await page.evaluate(() => {
    window.__e2eVisibility = [];
    window.addEventListener('studioVisibility', () => window.__e2eVisibility.push(window.__studioVisible));
    window.__JUCE__.backend.addEventListener('studioFocusSearch', (v) => { window.__e2eFocus = v; });
  });
  host.stdin.write('hidden\n');
  await page.waitForFunction(() => window.__e2eVisibility.length === 1, null, { timeout: 10000 });
  host.stdin.write('shown\n');
  await page.waitForFunction(() => window.__e2eVisibility.length === 2, null, { timeout: 10000 });
  assert.deepEqual(await page.evaluate(() => window.__e2eVisibility), [false, true]);

  // ... and the search focus, with its event.
  host.stdin.write('focus\n');
  await page.waitForFunction(() => window.__e2eFocus === true, null, { timeout: 10000 });

  console.log('The page in Chromium said ready and received studioState and studioCatalog with their keys.');
} finally {
  await finish(10000);
}
