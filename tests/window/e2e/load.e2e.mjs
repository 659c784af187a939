// End to end: a load from the page to the DAW and back. The real bridge of a
// test build (LoadHost) serves the page to Debian's Chromium while the fake
// FL Studio of the DAW tests runs the installed FL adapter; the page asks to
// load a catalog plug-in twice at once, gets the notice "Loading ..." and
// the refusal of the second, then a state whose DAW result confirms the load
// and the notice of that outcome in place of the refusal.
// Usage: node load.e2e.mjs <LoadHost>
import assert from 'node:assert/strict';
import { startHost } from './harness.mjs';

const program = process.argv[2];
assert.ok(program, 'usage: node load.e2e.mjs <LoadHost>');

const { lines, waitFor, launchBrowser, finish } = startHost(program, 'kxq-e2e-load-');

try {
  const pageLine = await waitFor((l) => l.startsWith('PAGE ') || l.startsWith('NO '), 60000);
  assert.ok(pageLine.startsWith('PAGE '), pageLine);

  const browser = await launchBrowser();
  const page = browser.pages()[0] ?? await browser.newPage();
  const response = await page.goto(pageLine.slice(5));
  assert.equal(response.status(), 200);
  await waitFor((l) => l === 'READY', 30000);

  // Listen, say ready again, and wait for the catalog and for FL Studio to be connected.
  await page.evaluate(() => {
    window.__e2e = { notices: [], states: [] };
    const backend = window.__JUCE__.backend;
    backend.addEventListener('studioNotice', (text) => window.__e2e.notices.push(text));
    backend.addEventListener('studioState', (state) => window.__e2e.states.push(state));
    backend.addEventListener('studioCatalog', (list) => { window.__e2e.catalog = list; });
    backend.emitEvent('studioAction', { action: 'ready' });
  });
  await page.waitForFunction(() => window.__e2e.catalog
      && window.__e2e.states.some((s) => s.daw.host === 'FL Studio' && s.daw.connected && s.daw.canLoad),
    null, { timeout: 30000 }).catch((e) => { throw new Error(e.message + ' / host: ' + lines.join(' | ')); });

  const id = await page.evaluate(() => window.__e2e.catalog.find((e) => e.name === 'ZamComp').id);
  assert.ok(id);

  // The page's card click: load it and keep the window open, so the state
  // keeps coming; a second click at once is refused while the first runs.
  await page.evaluate((pluginId) => {
    window.__e2e.states = [];
    const click = JSON.stringify({ action: 'loadInDaw', id: pluginId, keepOpen: true });
    window.__JUCE__.backend.emitEvent('studioAction', click);
    window.__JUCE__.backend.emitEvent('studioAction', click);
  }, id);

  await page.waitForFunction(() => window.__e2e.notices.length > 1, null, { timeout: 30000 });
  assert.deepEqual(await page.evaluate(() => window.__e2e.notices),
    ['Loading ZamComp on Insert 1 - Vocals...', 'The previous plugin load is still being confirmed.']);

  // The confirmed load is the one that made it a recent plug-in (only this
  // window's DAW connection records those).
  const confirmed = (s) => s.daw.error.startsWith('Loaded ') && s.recentPluginIds.length === 1;
  await page.waitForFunction(() => window.__e2e.states.some((s) => s.daw.error.startsWith('Loaded ')
      && s.recentPluginIds.length === 1),
    null, { timeout: 40000 }).catch((e) => { throw new Error(e.message + ' / host: ' + lines.join(' | ')); });
  const state = (await page.evaluate(() => window.__e2e.states)).find(confirmed);
  assert.equal(state.daw.error, 'Loaded ZamComp on Insert 1 - Vocals.');
  assert.equal(state.daw.busy, false);
  assert.equal(state.daw.slots[0], 'ZamComp');

  // The outcome is told when the load ends: the page's notice is no longer
  // the refusal.
  await page.waitForFunction(() => window.__e2e.notices.length > 2, null, { timeout: 30000 });
  assert.deepEqual(await page.evaluate(() => window.__e2e.notices.slice(2)), ['Loaded ZamComp on Insert 1 - Vocals.']);

  console.log('The page in Chromium loaded ZamComp into the fake FL Studio and saw it confirmed.');
} finally {
  await finish(15000);
}
