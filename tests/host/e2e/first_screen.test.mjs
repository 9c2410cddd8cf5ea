// The desktop program's first screen: the real program with the built client, started under the
// Xvfb display and private session bus that ctest starts (see tests/host/CMakeLists.txt), on an
// empty data folder, so nobody is signed in. The host reports each change of the page's screens
// ("screen {data-screen names} at {route}") when it traces.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { TracedHost } from './desktop.mjs';

const binary = process.env.QM_HOST_BINARY;

test('a signed-out start opens on the sign-in form at /login, and on nothing before it', async () => {
  assert.ok(binary, 'QM_HOST_BINARY names the desktop program with the built client');
  const data = mkdtempSync(join(tmpdir(), 'qm-host-first-screen-'));
  const host = new TracedHost(binary, { XDG_DATA_HOME: data });
  try {
    const signIn = await host.waitFor('screen ', 90000);
    assert.equal(signIn, 'screen login at /login', host.lines.join('\n'));
    // The window shows once the page has rendered that first screen.
    await host.waitFor('window shown', 30000);
    const screens = host.lines.filter((line) => line.startsWith('screen '));
    assert.deepEqual(screens, ['screen login at /login'], host.lines.join('\n'));
  } finally {
    await host.stop();
    rmSync(data, { recursive: true, force: true });
  }
});
