// End to end: the page's shortcut settings through the real bridge to the
// real shortcut manager (ShortcutHost). In Debian's Chromium the page records
// a plug-in key in Key Bindings, changes the queue modifier and moves the key
// to another plug-in in the keyboard mapper; each change comes back in the
// state, lands in key-bindings.json or shortcut-settings.json, and the
// manager's keys rest while the page records. Then the key, pressed in the
// page, asks to load its plug-in. Usage: node shortcut.e2e.mjs <ShortcutHost>
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost } from './harness.mjs';

const program = process.argv[2];
assert.ok(program, 'usage: node shortcut.e2e.mjs <ShortcutHost>');

const { home, lines, waitFor, launchBrowser, finish } = startHost(program, 'kxq-e2e-keys-');
const support = join(home, '.config', 'KXQ Studio');
const readJson = (name) => JSON.parse(readFileSync(join(support, name), 'utf8'));
const count = (text) => lines.filter((l) => l === text).length;
const recordingSwitches = (on, off) => waitFor(() => count('RECORDING on') >= on && count('RECORDING off') >= off, 20000)
  .catch((e) => { throw new Error(e.message + ' (wanted ' + on + ' on, ' + off + ' off)'); });

try {
  const pageLine = await waitFor((l) => l.startsWith('PAGE ') || l === 'NO BRIDGE', 60000);
  assert.notEqual(pageLine, 'NO BRIDGE');

  const context = await launchBrowser();
  await context.addInitScript(() => localStorage.setItem('kxq.browser.setup', 'true'));
  const page = context.pages()[0] ?? await context.newPage();
  await page.setViewportSize({ width: 1306, height: 806 });
  // Every action the page sends, and every notice and state it gets.
  await context.addInitScript(() => {
    window.__e2e = { sent: [], notices: [], state: null };
    const hook = () => {
      const backend = window.__JUCE__?.backend;
      if (!backend || backend.__e2e) return !!backend;
      backend.__e2e = true;
      const emit = backend.emitEvent.bind(backend);
      backend.emitEvent = (name, payload) => {
        if (name === 'studioAction') window.__e2e.sent.push(typeof payload === 'string' ? JSON.parse(payload) : payload);
        return emit(name, payload);
      };
      backend.addEventListener('studioNotice', (t) => window.__e2e.notices.push(t));
      backend.addEventListener('studioState', (s) => { window.__e2e.state = s; });
      return true;
    };
    if (!hook()) document.addEventListener('DOMContentLoaded', hook);
  });
  const response = await page.goto(pageLine.slice(5));
  assert.equal(response.status(), 200);
  await waitFor((l) => l === 'READY', 30000);
  await page.locator('.plugin-card', { hasText: 'Echo Box' }).waitFor({ timeout: 30000 });

  const noticeAfter = async (n) => {
    await page.waitForFunction((k) => window.__e2e.notices.length > k, n, { timeout: 20000 });
    return page.evaluate((k) => window.__e2e.notices[k], n);
  };
  const bindings = () => page.evaluate(() => window.__e2e.state?.keyBindings ?? []);

  // Key Bindings shows the manager's show/hide key.
  await page.locator('.icon-button[title="Settings"]').click();
  const dialog = page.locator('.settings');
  await dialog.locator('.section strong', { hasText: /^Key Bindings$/ }).click();
  await dialog.locator('[data-recorder="toggle"]', { hasText: '⌃⌥S' }).waitFor();

  // A plug-in shortcut on the digit 1, recorded in the page.
  await dialog.getByRole('searchbox', { name: 'Add a plugin shortcut' }).fill('echo');
  await dialog.locator('.shortcut-results button', { hasText: 'Echo Box' }).click();
  const echoRecorder = dialog.locator('.setting-row', { hasText: 'Echo Box' }).locator('.recorder');
  let notices = await page.evaluate(() => window.__e2e.notices.length);
  await echoRecorder.click();
  await recordingSwitches(1, 0);
  await page.keyboard.press('Digit1');
  assert.equal(await noticeAfter(notices), 'Shortcut saved.');
  await recordingSwitches(1, 1);
  await dialog.locator('.setting-row', { hasText: 'Echo Box' }).locator('.recorder', { hasText: /^1$/ }).waitFor();
  const echo = (await bindings()).find((b) => b.code === 'Digit1');
  assert.ok(echo && echo.id !== 'toggle', JSON.stringify(await bindings()));
  assert.deepEqual(readJson('key-bindings.json').map((b) => [b.id, b.code, b.modifiers, b.label]),
    [['toggle', 'KeyS', 6144, 'Ctrl+Option+S'], [echo.id, 'Digit1', 0, '1']]);
  await dialog.locator('.status-line', { hasText: 'Shortcut saved.' }).waitFor();

  // The queue modifier.
  notices = await page.evaluate(() => window.__e2e.notices.length);
  await dialog.getByRole('combobox', { name: 'Queue modifier' }).selectOption({ label: 'Option' });
  assert.equal(await noticeAfter(notices), 'Queue modifier saved.');
  assert.deepEqual(readJson('shortcut-settings.json'), { queueModifier: 2048 });
  await page.waitForFunction(() => window.__e2e.state?.pluginShortcutModifier === 2048, null, { timeout: 20000 });

  // The mapper: Plate Verb dropped on the key 1 takes it from Echo Box.
  await dialog.getByRole('button', { name: 'Open keyboard mapper' }).click();
  const mapper = page.locator('.mapper');
  await mapper.waitFor();
  await recordingSwitches(2, 1);
  const key1 = mapper.locator('.mk-key[data-code="Digit1"]');
  assert.match(await key1.textContent(), /Echo Box/);
  const plate = await mapper.locator('.mk-plugin', { hasText: 'Plate Verb' }).getAttribute('data-id');
  notices = await page.evaluate(() => window.__e2e.notices.length);
  await mapper.locator('.mk-plugin', { hasText: 'Plate Verb' }).dragTo(key1);
  assert.equal(await noticeAfter(notices), 'Shortcut saved.');
  await key1.filter({ hasText: 'Plate Verb' }).waitFor();
  assert.deepEqual(readJson('key-bindings.json').map((b) => [b.id, b.code, b.modifiers]),
    [['toggle', 'KeyS', 6144], [plate, 'Digit1', 0]]);
  await page.keyboard.press('Escape');
  await mapper.waitFor({ state: 'detached' });
  await recordingSwitches(2, 2);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });

  // With no dialog open, the key asks to load Plate Verb; the native side answers.
  notices = await page.evaluate(() => window.__e2e.notices.length);
  await page.locator('.browser-footer').click();
  await page.keyboard.press('Digit1');
  const loads = await page.evaluate(() => window.__e2e.sent.filter((a) => a.action === 'loadInDaw'));
  assert.deepEqual(loads, [{ action: 'loadInDaw', id: plate }]);
  assert.ok((await noticeAfter(notices)).length > 0);

  console.log('The page recorded, saved and remapped a plug-in key through the real bridge and shortcut manager.');
} finally {
  await finish(10000);
}
