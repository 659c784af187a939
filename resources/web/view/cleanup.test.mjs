// The view tests' clean-up: a program that started writers of its own (as
// the view host starts WebKit's processes, which write the page's storage
// into the test's home) is ended with all of them before the home goes, so
// the home is removed whole and nothing is left writing.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { endProcess, removeHome, groupAlive } from './engines.mjs';

test ('a program and the writers it started end before its home is removed', async () => {
    const home = await mkdtemp (join (tmpdir (), 'kxq-cleanup-'));
    // The leader starts a writer that goes on writing folders and files into
    // the home, and waits; ended alone, it leaves the writer running.
    const writer = 'while :; do mkdir -p "$0/storage/$$-$RANDOM" && : > "$0/storage/file-$RANDOM"; done';
    const leader = spawn ('/bin/sh', ['-c', 'sh -c \'' + writer + '\' "$0" & wait', home], { detached: true, stdio: 'ignore' });
    try {
        for (const end = Date.now () + 30000; !existsSync (join (home, 'storage')); await new Promise ((ok) => setTimeout (ok, 25)))
            assert.ok (Date.now () < end, 'the writer never wrote');

        await endProcess (leader, true);
        assert.equal (groupAlive (leader.pid), false, 'a writer outlived the clean-up');
        await removeHome (home);
        await new Promise ((ok) => setTimeout (ok, 200));
        assert.equal (existsSync (home), false, 'the home is still there (written again, or not removed)');
    } finally {
        // Whatever failed above, no writer is left behind.
        try { process.kill (-leader.pid, 'SIGKILL'); } catch { /* all gone */ }
        await rm (home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 }).catch (() => {});
    }
});
