// The test receipt end to end: the real desktop host around the real web client, under the Xvfb
// display and private session bus ctest starts, prints through a private CUPS server to a raw
// queue whose device is a byte sink (tests/printing/cups_fixture.cpp). A person's steps are real
// clicks and keys sent with xdotool: open the printer screen from the start screen, print the
// test receipt.
//
// What the sink received must be, byte for byte, the client's test receipt for the date and time
// the page showed: the layout is rebuilt with the client's own code (escpos_probe) for each
// minute the print could have happened in, formatted the way the page formats it.
//
// QM_HOST_BINARY: the host embedding the built client; QM_CUPS_FIXTURE, QM_ESCPOS_PROBE: the
// two helper programs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import {
  TracedHost, sleep, visibleMainWindow, waitUntil, within, xdotool,
} from '../host/e2e/desktop.mjs';

const binary = process.env.QM_HOST_BINARY;
const fixture = process.env.QM_CUPS_FIXTURE;
const probe = process.env.QM_ESCPOS_PROBE;

// The page formats in the process's locale and time zone; the test fixes both.
const locale = 'en-US';
const timeZone = 'UTC';

// The private print server: started before the host, asked for the jobs it received.
class PrintServer {
  constructor() {
    this.child = spawn(fixture, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.lines = createInterface({ input: this.child.stdout })[Symbol.asyncIterator]();
    this.exit = new Promise((resolve) => this.child.on('exit', resolve));
  }

  async next() {
    const { value, done } = await within(this.lines.next(), 90000, { done: true });
    if (done) throw new Error('the print server fixture stopped answering');
    return JSON.parse(value);
  }

  async jobs(count) {
    this.child.stdin.write(`jobs ${count}\n`);
    return this.next();
  }

  async stop() {
    this.child.stdin.end();
    await within(this.exit, 20000);
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGKILL');
  }
}

// The date line as the page writes it for a moment, before the layout makes its spaces plain.
function pageDateTime(ms) {
  return new Date(ms).toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'short', timeZone });
}

function testReceiptBytes(dates) {
  const requests = dates.map((date) => ({ op: 'testReceipt', date }));
  const output = execFileSync(probe, [], { input: JSON.stringify(requests), timeout: 30000 });
  return JSON.parse(output);
}

const helpers = [];
before(async () => {
  assert.ok(binary && fixture && probe, 'QM_HOST_BINARY, QM_CUPS_FIXTURE and QM_ESCPOS_PROBE');
  // A window manager, and a tray for the host's icon to embed in.
  helpers.push(spawn('openbox', ['--sm-disable'], { stdio: 'ignore' }));
  helpers.push(spawn('trayer', ['--edge', 'top', '--align', 'left', '--widthtype', 'request',
    '--height', '32', '--SetDockType', 'false'], { stdio: 'ignore' }));
  await waitUntil('the tray', () => xdotool('search', '--class', 'trayer'));
});

after(() => {
  for (const child of helpers) child.kill('SIGTERM');
});

test('the test receipt chosen on the printer screen reaches the printer byte for byte, in CP437',
  async () => {
    const printServer = new PrintServer();
    const data = mkdtempSync(join(tmpdir(), 'qm-print-e2e-'));
    let host = null;
    try {
      const { server, printer } = await printServer.next();
      host = new TracedHost(binary, {
        CUPS_SERVER: server, XDG_DATA_HOME: data, TZ: timeZone,
        LANG: 'en_US.UTF-8', LC_ALL: 'en_US.UTF-8', LANGUAGE: 'en_US',
      });
      await host.waitFor('call window.setFocus -> ok', 30000);
      const { id: window, width, height } = await waitUntil('the visible window', visibleMainWindow);
      xdotool('windowactivate', '--sync', window);

      // The program opens on the printer screen, which lists the printers.
      const listed = await host.waitFor('call list_printers -> ok');
      assert.ok(listed.includes(`"id":"${printer}"`) && listed.includes('"isSystemDefault":true'),
        listed);

      // The system default is chosen; "Print test receipt" stands at the right of the action row,
      // below the printer field that spans the window.
      await sleep(500);
      const startedAt = Date.now();
      xdotool('mousemove', '--window', window, String(width - 221), '172');
      xdotool('click', '1');
      await host.waitFor('call print_escpos -> ok null', 30000);
      const endedAt = Date.now();

      const jobs = await printServer.jobs(1);
      assert.equal(jobs.length, 1, 'one job reached the printer');
      const received = jobs[0];

      // Every minute the page may have read its clock in.
      const minutes = new Set();
      for (let t = startedAt - 60000; t <= endedAt + 60000; t += 30000) minutes.add(pageDateTime(t));
      const candidates = [...minutes];
      const built = testReceiptBytes(candidates);
      const match = built.findIndex((bytes) => bytes.length === received.length &&
        bytes.every((byte, i) => byte === received[i]));
      const text = Buffer.from(received).toString('latin1');
      assert.notEqual(match, -1,
        `the received job is not the client's test receipt for any of ${JSON.stringify(candidates)}:\n` +
        JSON.stringify(text));
      // The locale's own text holds a narrow no-break space before "AM"/"PM"; the paper gets a plain one.
      assert.ok(/\d \wM\n/.test(text), JSON.stringify(text));
      // The default profile selects code page 437 right after initialising, and the accented line
      // arrives in it: "é" at 0x82, so a printer in its default code page prints "Café".
      assert.ok(text.startsWith('\x1b@\x1bt\x00'), JSON.stringify(text.slice(0, 8)));
      assert.ok(text.includes('Caf\x82 cr\x8ame, jalape\xa4o, M\x81sli\n'), JSON.stringify(text));
    } finally {
      await host?.stop();
      await printServer.stop();
      rmSync(data, { recursive: true, force: true });
    }
  });
