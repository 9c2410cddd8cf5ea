// The receipt preview draws symbols with npm's jsbarcode and qrcode in the page and with libzint
// natively: both must draw the symbol the printer prints (module for module where the symbology
// fixes every module).
//
// QM_ESCPOS_PROBE names the native probe (tests/printing/escpos_probe.cpp).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { symbolModules } from '../../client/printing/page/symbols.mjs';

const probe = process.env.QM_ESCPOS_PROBE;
const ascii = (text) => Array.from(text, (c) => c.charCodeAt(0));

function native(requests) {
  const output = execFileSync(probe, [], { input: JSON.stringify(requests), timeout: 30000 });
  return JSON.parse(output);
}

// CODE39, ITF and Codabar are drawn of narrow and wide elements, whose width ratio (2:1 to 3:1)
// each drawing chooses: for them the sequence of narrow and wide bars and spaces is compared.
const wideNarrowKinds = new Set([4, 5, 6]);
function elements(dark) {
  const runs = [];
  for (let i = 0; i < dark.length;) {
    let end = i;
    while (end < dark.length && dark[end] === dark[i]) end++;
    runs.push({ dark: dark[i], width: end - i });
    i = end;
  }
  // Light space before the first bar or after the last is quiet zone, not symbol.
  while (runs.length && !runs[runs.length - 1].dark) runs.pop();
  while (runs.length && !runs[0].dark) runs.shift();
  const narrow = Math.min(...runs.map((run) => run.width));
  return runs.map((run) => (run.dark ? 'B' : 'S') + (run.width > narrow ? 'w' : 'n')).join('');
}

const QR = -1;
const cases = [
  { name: 'CODE128 receipt number', kind: 8, bytes: ascii('RCPT-000123') },
  { name: 'CODE128 with punctuation', kind: 8, bytes: ascii('A-1042/b.7') },
  { name: 'EAN-13 with its check digit', kind: 2, bytes: ascii('5901234123457') },
  { name: 'EAN-8', kind: 3, bytes: ascii('96385074') },
  { name: 'UPC-A', kind: 0, bytes: ascii('036000291452') },
  { name: 'CODE39', kind: 4, bytes: ascii('SKU 42') },
  { name: 'CODE93', kind: 7, bytes: ascii('TEST93') },
  { name: 'ITF', kind: 5, bytes: ascii('12345678') },
  { name: 'Codabar', kind: 6, bytes: ascii('A40156B') },
  { name: 'QR at level L', kind: QR, level: 0, bytes: ascii('https://q.example/r/7') },
  { name: 'QR at level H', kind: QR, level: 3, bytes: ascii('https://q.example/r/7') },
  { name: 'QR of code page bytes', kind: QR, level: 3, bytes: [0x43, 0x61, 0x66, 0x82] },
  { name: 'QR of 300 bytes', kind: QR, level: 1, bytes: ascii('x'.repeat(300)) },
];

test('the page and the native preview draw the same symbols', () => {
  const answers = native(cases.map(({ kind, level, bytes }) => ({
    op: 'symbol', kind, level: level ?? 0, bytes,
  })));
  cases.forEach(({ name, kind, level, bytes }, i) => {
    const page = symbolModules(kind, level ?? 0, bytes);
    assert.ok(answers[i], `${name}: libzint drew nothing`);
    assert.ok(page, `${name}: the page drew nothing`);
    if (kind === QR) {
      // Each encoder picks its own mask among eight equally valid ones (so does the printer): the
      // version, and with it the size, is what the drawings share.
      assert.equal(page.columns, answers[i].columns, name);
      assert.equal(page.dark.length, answers[i].dark.length, name);
      return;
    }
    if (wideNarrowKinds.has(kind)) {
      assert.equal(elements(Array.from(page.dark)), elements(answers[i].dark), name);
      return;
    }
    assert.equal(page.columns, answers[i].columns, name);
    assert.deepEqual(Array.from(page.dark), answers[i].dark, name);
  });
});

test('data a symbology cannot hold is drawn by neither', () => {
  const refused = [
    { kind: 2, bytes: ascii('12AB') },
    { kind: 2, bytes: ascii('5901234123458') },
  ];
  const answers = native(refused.map(({ kind, bytes }) => ({ op: 'symbol', kind, bytes })));
  refused.forEach(({ kind, bytes }, i) => {
    assert.equal(answers[i], null, String.fromCharCode(...bytes));
    assert.equal(symbolModules(kind, 0, bytes), null, String.fromCharCode(...bytes));
  });
});
