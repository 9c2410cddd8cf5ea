// The session storage of the real web client inside the real desktop host, under the Xvfb
// display and private session bus that ctest starts (see tests/foundation/CMakeLists.txt). The
// program embeds the built client with its development route "/dev/session-check" opened at
// start: it reads one key through the session storage adapter and writes it when it is absent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const binary = process.env.QM_HOST_BINARY;
const identifier = process.env.QM_HOST_IDENTIFIER || 'com.quillmart.desktop';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A legacy tray for the icon: without one the host falls back to AppIndicator.
async function startTray() {
  const tray = spawn('trayer', ['--edge', 'top', '--align', 'left', '--widthtype', 'request',
    '--height', '32', '--SetDockType', 'false'], { stdio: 'ignore' });
  for (let waited = 0; waited <= 20000; waited += 100) {
    try {
      if (execFileSync('xdotool', ['search', '--class', 'trayer'],
        { encoding: 'utf8', timeout: 10000, stdio: ['ignore', 'pipe', 'ignore'] }).trim()) return tray;
    } catch {
      // Not there yet.
    }
    await sleep(100);
  }
  tray.kill('SIGTERM');
  throw new Error('the tray did not start');
}

// One run of the program on `data` (its XDG data folder), with its trace lines collected.
function startHost(data) {
  const lines = [];
  const child = spawn(binary, [], {
    env: { ...process.env, QM_HOST_TRACE: '1', XDG_DATA_HOME: data },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const exit = new Promise((resolve) => child.on('exit', resolve));
  let pending = '';
  child.stderr.on('data', (chunk) => {
    pending += chunk;
    const parts = pending.split('\n');
    pending = parts.pop();
    for (const line of parts) if (line.startsWith('trace: ')) lines.push(line.slice(7));
  });
  return {
    lines,
    async waitFor(prefix, ms = 90000) {
      for (let waited = 0; waited <= ms; waited += 100) {
        const found = lines.find((line) => line.startsWith(prefix));
        if (found) return found;
        await sleep(100);
      }
      throw new Error(`timed out waiting for "${prefix}" in:\n${lines.join('\n')}`);
    },
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.kill('SIGTERM');
      await Promise.race([exit, sleep(10000)]);
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    },
  };
}

test('the session adapter writes qm-session.json in the stores folder and reads it after a restart',
  async () => {
    assert.ok(binary, 'QM_HOST_BINARY names the host program with the session check page');
    const data = mkdtempSync(join(tmpdir(), 'qm-host-session-'));
    const tray = await startTray();
    try {
      const first = startHost(data);
      try {
        await first.waitFor('call store.get -> ok null');
        await first.waitFor('call store.set -> ok');
      } finally {
        await first.stop();
      }
      const file = join(data, identifier, 'stores', 'qm-session.json');
      assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')),
        { 'qm-dev-session-check': 'kept across restarts' });

      const second = startHost(data);
      try {
        await second.waitFor('call store.get -> ok "kept across restarts"');
        // The page opened the same file and had nothing to write.
        await second.waitFor('call window.setFocus -> ok');
        assert.equal(second.lines.filter((line) => line.startsWith('call store.set')).length, 0,
          second.lines.join('\n'));
      } finally {
        await second.stop();
      }
    } finally {
      tray.kill('SIGTERM');
      rmSync(data, { recursive: true, force: true });
    }
  });
