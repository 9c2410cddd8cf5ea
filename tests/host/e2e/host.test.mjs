// The desktop host end to end, under the Xvfb display and private session bus that ctest starts
// (see tests/host/CMakeLists.txt): the real program around a test page, driven with real clicks
// and keys through xdotool, with openbox as window manager and trayer as the tray.
//
// The host's trace (QM_HOST_TRACE=1) reports page loads, visibility changes, the watchdog and
// every bridge call; the test page takes its mode from the key-value store file the test writes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import {
  copyFileSync, mkdtempSync, mkdirSync, readFileSync, writeFileSync, rmSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  TracedHost, sleep, tool, visibleMainWindow, waitUntil, xdotool,
} from './desktop.mjs';

const binary = process.env.QM_HOST_BINARY;
const identifier = process.env.QM_HOST_IDENTIFIER || 'com.quillmart.desktop';
const dunstctl = (...args) => tool('dunstctl', args);

const helpers = [];
function startHelper(command, args) {
  const child = spawn(command, args, { stdio: 'ignore' });
  helpers.push(child);
  return child;
}

before(async () => {
  assert.ok(binary, 'QM_HOST_BINARY names the host program under test');
  startHelper('openbox', ['--sm-disable']);
  startHelper('trayer', ['--edge', 'top', '--align', 'left', '--widthtype', 'request',
    '--height', '32', '--SetDockType', 'false']);
  await waitUntil('the tray', () => xdotool('search', '--class', 'trayer'));
});

after(() => {
  for (const child of helpers) child.kill('SIGTERM');
});

// The focused window's name and width.
function activeWindow() {
  const id = xdotool('getactivewindow');
  if (!id) return null;
  const geometry = xdotool('getwindowgeometry', id).match(/Geometry: (\d+)x(\d+)/);
  return { id, name: xdotool('getwindowname', id), width: geometry ? Number(geometry[1]) : 0 };
}

// Types `path` into the GTK file dialog titled `title` (after `focusKey` puts the caret in its
// name field) and confirms. The dialog fills in its folder view while it opens, which can swallow
// early keys: a dialog still open after a while is answered again, three times at most.
async function answerFileDialog(title, focusKey, path, answered) {
  for (let attempt = 0; attempt < 3; attempt++) {
    await waitUntil(`the dialog "${title}"`, () => activeWindow()?.name === title);
    await sleep(500);
    xdotool('key', focusKey);
    xdotool('type', '--delay', '20', path);
    xdotool('key', 'Return');
    try {
      await waitUntil(`the answer of "${title}"`, answered, 5000);
      return;
    } catch {
      // Asked again below while the dialog is still there.
    }
  }
}

// One host process with its own data folder; `settings` (the mode and what else the test page
// reads) go to the test page through the store.
class Host extends TracedHost {
  constructor(mode, settings = {}) {
    const data = mkdtempSync(join(tmpdir(), 'qm-host-e2e-'));
    mkdirSync(join(data, identifier, 'stores'), { recursive: true });
    const storeFile = join(data, identifier, 'stores', 'e2e.json');
    writeFileSync(storeFile, JSON.stringify({ mode, ...settings }));
    super(binary, { XDG_DATA_HOME: data });
    this.data = data;
    this.storeFile = storeFile;
  }

  // What the test page recorded so far (see fixtures/page/test-page.js).
  seen() {
    try {
      return JSON.parse(readFileSync(this.storeFile, 'utf8')).seen || [];
    } catch {
      return [];
    }
  }

  waitSeen(key, ms) {
    return waitUntil(`"${key}" from the page`, () => this.seen().find((entry) => key in entry), ms);
  }

  async stop() {
    await super.stop();
    rmSync(this.data, { recursive: true, force: true });
  }
}

// The tray icon sits at the left end of trayer's strip.
function clickTray(button) {
  xdotool('mousemove', '16', '16');
  xdotool('click', String(button));
}

async function chooseTrayItem(downPresses) {
  clickTray(3);
  await sleep(500);
  const keys = [...Array(downPresses).fill('Down'), 'Return'];
  xdotool('key', ...keys);
}

test('the window is created hidden and shown by the page; refused calls change nothing', async () => {
  const host = new Host('boot');
  try {
    await host.waitFor('call window.setFocus -> ok');
    const shownAt = host.lines.findIndex((l) => l === 'window shown');
    const pageShowAt = host.lines.findIndex((l) => l.startsWith('call window.show -> ok'));
    assert.ok(shownAt > host.lines.findIndex((l) => l.startsWith('load-started')));
    // The first time the window appears is the page's own show call.
    assert.equal(pageShowAt, shownAt + 1, host.lines.join('\n'));
    const window = await waitUntil('the visible window', visibleMainWindow);
    assert.deepEqual([window.width, window.height], [1440, 900]);
    assert.ok(host.lines.includes(
      'call window.setSize -> error "Permission denied: the host does not allow \\"window.setSize\\"."'),
      host.lines.join('\n'));
  } finally {
    await host.stop();
  }
});

test('closing hides; the tray brings the same page back, restored; Quit exits 0 while hidden',
  async () => {
    const host = new Host('boot');
    try {
      const window = await waitUntil('the visible window', visibleMainWindow);
      await host.waitFor('call window.setFocus -> ok');

      xdotool('windowactivate', '--sync', window.id);
      xdotool('key', 'alt+F4');
      await host.waitFor('window hidden');
      await waitUntil('the window to disappear', () => !visibleMainWindow());
      assert.equal(host.child.exitCode, null, 'closing does not end the program');

      // A right-click opens the menu and never shows the window.
      clickTray(3);
      await host.waitFor('tray popup');
      await sleep(500);
      assert.equal(visibleMainWindow(), null);
      xdotool('key', 'Escape');

      // Left-click release shows it again, without opening the menu.
      clickTray(1);
      await waitUntil('the window after a left-click', visibleMainWindow);
      assert.equal(host.count('tray menu'), 0);

      // A minimized window comes back restored through "Open Quillmart".
      xdotool('windowminimize', '--sync', window.id);
      await waitUntil('the window to be minimized', () => !visibleMainWindow());
      await chooseTrayItem(1);
      await host.waitFor('tray menu open');
      await waitUntil('the restored window', visibleMainWindow);

      // The page was never reloaded: one load, whose script emitted its three events once.
      assert.equal(host.count('load-started'), 1);
      assert.equal(host.count('call event.emit'), 3);

      xdotool('windowactivate', '--sync', window.id);
      xdotool('key', 'alt+F4');
      await waitUntil('the window to disappear', () => !visibleMainWindow());
      await chooseTrayItem(2);
      const { code, signal } = await Promise.race([host.exit, sleep(20000).then(() => ({}))]);
      assert.equal(signal, null);
      assert.equal(code, 0);
    } finally {
      await host.stop();
    }
  });

test('a frame of another origin inside the page cannot call the host', async () => {
  const host = new Host('frames');
  try {
    const seen = await host.waitSeen('frame');
    assert.deepEqual(seen.frame, { framePosted: true, reachedParent: false });
    await host.waitFor('bridge message dropped');
    assert.deepEqual((await host.waitSeen('stillVisible')).stillVisible, true);
    assert.equal(host.count('call window.hide'), 0, host.lines.join('\n'));
    assert.ok(visibleMainWindow());
  } finally {
    await host.stop();
  }
});

test('without a display the host stops with its message and exit status 101', async () => {
  const child = spawn(binary, [], {
    env: { ...process.env, DISPLAY: '', WAYLAND_DISPLAY: '' }, stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exit = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const ended = await Promise.race([exit, sleep(20000).then(() => null)]);
  if (!ended) child.kill('SIGKILL');
  assert.deepEqual(ended, { code: 101, signal: null });
  assert.match(stderr, /^error while running Quillmart: no display to open a window on$/m);
});

test('the watchdog shows a window whose page never ends its boot', async () => {
  const host = new Host('noboot');
  try {
    await host.waitFor('call store.get -> ok "noboot"');
    assert.equal(visibleMainWindow(), null);
    await host.waitFor('watchdog visible=0', 30000);
    await waitUntil('the window the watchdog showed', visibleMainWindow);
    assert.equal(host.count('call window.show'), 0);
  } finally {
    await host.stop();
  }
});

test('the watchdog leaves an already visible window alone', async () => {
  const host = new Host('boot');
  try {
    await host.waitFor('call window.setFocus -> ok');
    await host.waitFor('watchdog visible=1', 30000);
    await sleep(300);
    assert.equal(host.count('window shown'), 1);
  } finally {
    await host.stop();
  }
});

test('dialogs: open and save answer what the person chose; alert is a native message box',
  async () => {
    const folder = mkdtempSync(join(tmpdir(), 'qm-host-dialogs-'));
    const logo = join(folder, 'logo.png');
    copyFileSync(new URL('../fixtures/icon.png', import.meta.url), logo);
    const host = new Host('dialogs', { logo });
    try {
      await host.waitFor('call window.setFocus -> ok');
      // Without a notification server there is nothing to grant.
      assert.deepEqual((await host.waitSeen('permission')).permission, 'denied');
      assert.deepEqual((await host.waitSeen('unpicked')).unpicked,
        { error: 'The host reads only image files chosen in an open dialog.' });

      await answerFileDialog('Choose a logo', 'ctrl+l', logo,
        () => host.seen().find((entry) => 'picked' in entry));
      assert.equal((await host.waitSeen('picked')).picked, logo);
      assert.deepEqual((await host.waitSeen('size')).size, { width: 64, height: 64 });

      const report = join(folder, 'report.csv');
      await answerFileDialog('Save the report', 'ctrl+a', report,
        () => host.seen().find((entry) => 'saved' in entry));
      assert.equal((await host.waitSeen('saved')).saved, report);

      await waitUntil('the message box', () => {
        const active = activeWindow();
        return active?.name === 'Quillmart' && active.width < 1024;
      });
      assert.equal(host.count('call dialog.message'), 0, 'the alert waits for the person');
      xdotool('key', 'Return');
      await host.waitFor('call dialog.message -> ok true');
    } finally {
      await host.stop();
      rmSync(folder, { recursive: true, force: true });
    }
  });

test('notifications reach the notification server; a click comes back to the page', async () => {
  const dunst = spawn('dunst', [], { stdio: 'ignore' });
  const host = new Host('notify');
  try {
    await waitUntil('the notification server', () => dunstctl('count', 'displayed') !== '');
    assert.equal((await host.waitSeen('permission')).permission, 'granted');
    const notified = (await host.waitSeen('notified')).notified;
    assert.equal(typeof notified, 'number');
    assert.deepEqual((await host.waitSeen('unknownChannel')).unknownChannel,
      { error: 'There is no notification channel "nope".' });
    const pending = await host.waitSeen('pending');
    assert.deepEqual(pending.pending.map((n) => [n.id, n.title]), [[77, 'Close the register']]);
    assert.deepEqual((await host.waitSeen('pendingAfterCancel')).pendingAfterCancel, []);
    const active = (await host.waitSeen('active')).active;
    assert.deepEqual(active.map((n) => [n.id, n.title, n.body, n.extra]),
      [[notified, 'Sale recorded', 'Ticket 1042 was paid in cash.', { saleId: 'S-1042' }]]);

    await waitUntil('the notification on screen',
      () => Number(dunstctl('count', 'displayed')) >= 1);
    dunstctl('action', '0');
    const { action } = await host.waitSeen('action');
    assert.equal(action.actionId, 'default');
    assert.equal(action.notification.id, notified);
  } finally {
    await host.stop();
    dunst.kill('SIGTERM');
  }
});

test('the page puts its picture and menu on the tray, pops a menu up and gives the tray back',
  async () => {
    const host = new Host('menus');
    try {
      await host.waitFor('call tray.setMenu -> ok');
      const duplicate = (await host.waitSeen('duplicate')).duplicate;
      assert.deepEqual(duplicate, { error: 'Duplicate menu item id "sign-out" for menu.append.' });

      // The page's menu replaces "Open Quillmart" / "Quit".
      await chooseTrayItem(1);
      assert.deepEqual((await host.waitSeen('chosen')).chosen, { menu: 2, id: 'open-register' });

      // Its popup: the first entry, the separator is skipped, then "Sign out".
      await host.waitFor('call menu.popup -> ok');
      await sleep(500);
      xdotool('key', 'Down', 'Down', 'Return');
      await host.waitFor('menu item sign-out');
      assert.equal(host.count('tray menu'), 0);

      // The program's own menu is back: its second item quits.
      await chooseTrayItem(2);
      const { code } = await Promise.race([host.exit, sleep(20000).then(() => ({}))]);
      assert.equal(code, 0);
    } finally {
      await host.stop();
    }
  });
