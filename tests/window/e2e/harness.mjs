// What both end-to-end scenarios share: a test host program of ours in a
// scratch home, whose standard output is read line by line, and Debian's
// Chromium with a new empty profile.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

/** Starts the host program in a scratch home (`home`); waitFor(test, ms) resolves with its first line that passes the test. */
export function startHost(program, prefix) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  mkdirSync(join(home, '.config'));
  const profile = mkdtempSync(join(tmpdir(), prefix + 'profile-'));
  const host = spawn(program, [], {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config') },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = [];
  const waiters = [];
  let buffer = '';
  host.stdout.on('data', (chunk) => {
    buffer += chunk;
    let end;
    while ((end = buffer.indexOf('\n')) >= 0) {
      lines.push(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
      waiters.forEach((w) => w());
    }
  });
  const waitFor = (test, ms) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('host said nothing matching in time: ' + lines.join(' | '))), ms);
    const check = () => {
      const found = lines.find(test);
      if (found !== undefined) { clearTimeout(timer); resolve(found); return true; }
      return false;
    };
    if (!check()) waiters.push(check);
  });

  let browser;

  /** Debian's Chromium, headless, on the scratch profile. */
  const launchBrowser = async () => {
    browser = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--no-first-run'],
    });
    return browser;
  };

  /** Closes the browser, lets the host end (or kills it) and removes the scratch folders. */
  const finish = async (hostGraceMs) => {
    if (browser) await browser.close();
    host.stdin.end();
    await new Promise((resolve) => { host.on('exit', resolve); setTimeout(() => { host.kill(); resolve(); }, hostGraceMs); });
    rmSync(home, { recursive: true, force: true });
    rmSync(profile, { recursive: true, force: true });
  };

  return { host, home, lines, waitFor, launchBrowser, finish };
}
