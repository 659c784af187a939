// End to end: a chain built in the page, through the real bridge of a test
// build (BridgeHost) and its recipe store. The page in Debian's Chromium
// saves a chain of two catalog effects; the recipe file appears in the
// support folder's BrowserPresets and the chain comes back in the page's
// list; it is then renamed and deleted the same way.
// Usage: node presets.e2e.mjs <BridgeHost>
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost } from './harness.mjs';

const program = process.argv[2];
assert.ok(program, 'usage: node presets.e2e.mjs <BridgeHost>');

const { home, lines, waitFor, launchBrowser, finish } = startHost(program, 'kxq-e2e-presets-');
const folder = join(home, '.config', 'KXQ Studio', 'BrowserPresets');
const recipes = () => readdirSync(folder).filter((f) => f.endsWith('.json'))
  .map((f) => ({ file: f, recipe: JSON.parse(readFileSync(join(folder, f), 'utf8')) }));
const timeout = { timeout: 30000 };

try {
  const pageLine = await waitFor((l) => l.startsWith('PAGE ') || l === 'NO BRIDGE', 60000);
  assert.ok(pageLine.startsWith('PAGE '), pageLine);

  const context = await launchBrowser();
  // The first-run setup is done: the page opens on the library.
  await context.addInitScript(() => localStorage.setItem('kxq.browser.setup', 'true'));
  const page = context.pages()[0] ?? await context.newPage();
  await page.goto(pageLine.slice(5));
  await waitFor((l) => l === 'READY', 30000);
  await page.locator('.plugin-card', { hasText: 'Echo Box' }).waitFor(timeout)
    .catch((e) => { throw new Error(e.message + ' / host: ' + lines.join(' | ')); });

  // The notices the native side sends.
  await page.evaluate(() => {
    window.__notices = [];
    window.__JUCE__.backend.addEventListener('studioNotice', (text) => window.__notices.push(text));
  });
  const notices = async () => (await page.evaluate(() => window.__notices)).filter((n) => /chain|preset/i.test(n));

  // Build and save the chain.
  await page.getByRole('tab', { name: 'Presets' }).click();
  await page.getByRole('button', { name: 'Create your first chain' }).click(timeout);
  const editor = page.locator('.chain-editor');
  await editor.getByPlaceholder('My vocal chain').fill('Night drive');
  for (const name of ['Plate Verb', 'Echo Box']) {
    await editor.getByPlaceholder('Search plugins, makers, or compressor…').fill(name);
    await editor.getByRole('button', { name: 'Add ' + name, exact: true }).click();
  }
  await editor.getByRole('button', { name: 'Save chain' }).click();
  // The editor closes once the recipe is back in the page state, selected.
  await editor.waitFor({ state: 'detached', ...timeout });
  const title = page.locator('.preset-details .preset-title');
  assert.equal(await title.textContent(), 'Night drive');
  assert.deepEqual(await page.locator('.preset-details .preset-effects strong').allTextContents(), ['Plate Verb', 'Echo Box']);
  assert.deepEqual(await notices(), ['Plugin chain saved on this computer.']);

  let files = recipes();
  assert.equal(files.length, 1);
  const { file, recipe } = files[0];
  assert.equal(file, recipe.id + '.json');
  assert.match(recipe.id, /^[0-9a-f]{32}$/);
  assert.deepEqual(Object.keys(recipe), ['schema', 'id', 'name', 'type', 'daw', 'plugins', 'updated']);
  assert.equal(recipe.name, 'Night drive');
  assert.equal(recipe.type, 'Chain recipe');
  assert.deepEqual(recipe.plugins.map((p) => [p.name, p.format]), [['Plate Verb', 'VST3'], ['Echo Box', 'VST3']]);

  // Rename it: the same recipe file with the new name and a new time.
  await page.locator('.preset-details').getByRole('button', { name: 'Rename' }).click();
  const field = page.getByRole('textbox', { name: 'Preset name' });
  await field.fill('Night drive (slow)');
  await field.press('Enter');
  await page.locator('.modal').waitFor({ state: 'detached', ...timeout });
  assert.equal(await title.textContent(), 'Night drive (slow)');
  assert.deepEqual(await page.locator('.preset-row strong').allTextContents(), ['Night drive (slow)']);
  files = recipes();
  assert.equal(files.length, 1);
  assert.equal(files[0].file, file);
  assert.equal(files[0].recipe.name, 'Night drive (slow)');
  assert.notEqual(files[0].recipe.updated, recipe.updated);

  // Delete it after the confirmation.
  await page.locator('.preset-details').getByRole('button', { name: 'Delete', exact: true }).click();
  await page.locator('.modal').getByRole('button', { name: 'Delete preset' }).click();
  await page.getByText('Your chain library starts here').waitFor(timeout);
  assert.deepEqual(recipes(), []);
  assert.deepEqual(await notices(), ['Plugin chain saved on this computer.', 'Preset name saved.', 'Preset deleted.']);

  console.log('The page in Chromium saved, renamed and deleted a chain through the real bridge.');
} finally {
  await finish(10000);
}
