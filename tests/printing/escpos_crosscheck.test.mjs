// Our printer bytes against an independent ESC/POS encoder from npm, for every command both
// produce. Where the receipt layout deliberately sends another (equally standard) form, the row
// says so and checks both forms mean the same.
//
// QM_ESCPOS_PROBE names the native probe (tests/printing/escpos_probe.cpp) that prints our bytes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import ReceiptPrinterEncoder from '@point-of-sale/receipt-printer-encoder';
import CodepageEncoder from '@point-of-sale/codepage-encoder';

const probe = process.env.QM_ESCPOS_PROBE;

function ours(requests) {
  const output = execFileSync(probe, [], { input: JSON.stringify(requests), timeout: 30000 });
  return JSON.parse(output);
}

// Lines end in LF alone on our receipts; the encoder's default adds CR.
function theirs(build) {
  const encoder = new ReceiptPrinterEncoder({
    language: 'esc-pos', columns: 42, newline: '\n', feedBeforeCut: 0,
  });
  return Array.from(build(encoder).encode());
}

const hex = (bytes) => bytes.map((b) => b.toString(16).padStart(2, '0')).join(' ');
const ascii = (text) => Array.from(text, (c) => c.charCodeAt(0));

// The encoder selects its code page (ESC t 0) before every run of text; the receipt layout never
// switches code pages, so that command is left out of the comparison.
function withoutCodePage(bytes) {
  const out = [];
  for (let i = 0; i < bytes.length; i++) {
    if (bytes[i] === 0x1b && bytes[i + 1] === 0x74) i += 2;
    else out.push(bytes[i]);
  }
  return out;
}

const receiptNumber = 'RCPT-2026-000123-ABCDEFGHIJKLM'; // 30 characters

// ours: a probe request; theirs: the encoder's bytes; compare: how they must relate.
const same = (a, b) => assert.equal(hex(a), hex(b));
const cases = [
  {
    name: 'init: ESC @ (the encoder adds FS . and ESC M 0: the printer defaults after ESC @)',
    ours: { op: 'init' },
    theirs: (e) => e.initialize(),
    compare: (a, b) => same(a, b.slice(0, 2)),
  },
  {
    name: 'bold on, text, bold off, line feed',
    ours: { op: 'bold', text: 'Total' },
    theirs: (e) => e.bold(true).text('Total').bold(false).newline(),
    compare: (a, b) => same(a, withoutCodePage(b)),
  },
  ...['left', 'center', 'right'].map((value, n) => ({
    // The encoder writes n as 0-2, the layout as the digits "0"-"2": the same command.
    name: `alignment ${value}: ESC a ${n} as the digit character`,
    ours: { op: 'align', value },
    theirs: (e) => e.align(value).qrcode('x'),
    compare: (a, b) => {
      assert.deepEqual(a, [0x1b, 0x61, 0x30 + n]);
      if (value !== 'left') same(b.slice(0, 3), [0x1b, 0x61, n]);
    },
  })),
  ...[['normal', 1, 1], ['doubleHeight', 1, 2], ['doubleWidth', 2, 1], ['double', 2, 2]].map(
    ([value, width, height]) => ({
      // The layout selects size with ESC ! (bits 4 and 5), the encoder with GS ! (magnification).
      name: `size ${value}: ESC ! against the encoder's GS ! of the same magnification`,
      ours: { op: 'mode', value },
      theirs: (e) => e.size(width, height).text('a'),
      compare: (a, b) => {
        // The encoder leaves out GS ! at the normal size, the printer's default.
        const gs = withoutCodePage(b);
        const magnification = gs[0] === 0x1d && gs[1] === 0x21 ? gs[2] : 0x00;
        same(a.slice(0, 2), [0x1b, 0x21]);
        const ourWidth = a[2] & 0x20 ? 2 : 1;
        const ourHeight = a[2] & 0x10 ? 2 : 1;
        assert.deepEqual([ourWidth, ourHeight], [(magnification >> 4) + 1, (magnification & 0x0f) + 1]);
        assert.deepEqual([ourWidth, ourHeight], [width, height]);
      },
    })),
  {
    name: 'blank lines: line feeds',
    ours: { op: 'blank', count: 5 },
    theirs: (e) => e.newline(5),
    compare: same,
  },
  {
    // Feed and cut is ESC d 5 then ESC i; the encoder cuts with GS V 1 after a line feed.
    name: 'feed and cut: ESC d 5 + ESC i against the encoder\'s partial cut GS V 1',
    ours: { op: 'feedAndCut' },
    theirs: (e) => e.cut('partial'),
    compare: (a, b) => {
      same(a, [0x1b, 0x64, 0x05, 0x1b, 0x69]);
      same(b, [0x1d, 0x56, 0x01, 0x0a]);
    },
  },
  {
    name: 'drawer pulse on pin 5: ESC p 1, 25, 250',
    ours: { op: 'drawer', pin: 5 },
    theirs: (e) => e.pulse(1, 50, 500),
    compare: same,
  },
  {
    // Pin 2 uses the real-time pulse DLE DC4, which works while the printer is busy.
    name: 'drawer pulse on pin 2: DLE DC4 1 0 5 against the encoder\'s ESC p 0',
    ours: { op: 'drawer', pin: 2 },
    theirs: (e) => e.pulse(0, 100, 500),
    compare: (a, b) => {
      same(a, [0x10, 0x14, 0x01, 0x00, 0x05]);
      same(b, [0x1b, 0x70, 0x00, 0x32, 0xfa]);
    },
  },
  ...[
    ['ABC123', 80, 3],
    ['SALE-000042', 80, 2],
    [receiptNumber, 80, 2],
    [receiptNumber, 58, 2],
  ].map(([data, paper, moduleWidth]) => {
    const kept = data.slice(-(paper >= 80 ? 23 : 14));
    return {
      name: `CODE128 barcode of "${data}" on ${paper} mm: the encoder's bytes for "${kept}"`,
      ours: { op: 'barcode', data, paper },
      // The encoder's width option is one less than the dots it sends.
      theirs: (e) => e.barcode(kept, 'code128', { height: 80, width: moduleWidth - 1, text: 'below' }),
      compare: same,
    };
  }),
  {
    // The layout sends every symbology with GS k m = 65 + type and a length byte; the encoder
    // uses the NUL-terminated form for the first seven.
    name: 'EAN-13 barcode: GS k 67 n against the encoder\'s GS k 2 ... NUL',
    ours: { op: 'barcode', data: '4006381333931', type: 2 },
    theirs: (e) => e.barcode('4006381333931', 'ean13', { height: 80, width: 1, text: 'below' }),
    compare: (a, b) => {
      same(a.slice(0, 9), b.slice(0, 9));
      same(a.slice(9, 13), [0x1d, 0x6b, 0x43, 13]);
      same(b.slice(9, 12), [0x1d, 0x6b, 0x02]);
      same(a.slice(13, 26), b.slice(12, 25));
    },
  },
  ...[5, 159, 160, 162, 180, 300].map((length) => ({
    name: `QR code of ${length} characters (model 2, size 6, level H), length bytes as sent`,
    ours: { op: 'qr', data: 'q'.repeat(length) },
    theirs: (e) => e.qrcode('q'.repeat(length), { model: 2, size: 6, errorlevel: 'h' }),
    compare: same,
  })),
  {
    name: 'QR code of a receipt address',
    ours: { op: 'qr', data: 'https://receipts.example.com/transaction-lookup/8d6f' },
    theirs: (e) => e.qrcode('https://receipts.example.com/transaction-lookup/8d6f',
      { model: 2, size: 6, errorlevel: 'h' }),
    compare: same,
  },
  {
    name: 'text: Latin-1 letters at their code page 437 positions (é is 0x82)',
    ours: { op: 'text', text: 'café\n' },
    theirs: (e) => e.text('café').newline(),
    compare: (a, b) => same(a, withoutCodePage(b)),
  },
];

test('our ESC/POS bytes agree with an independent encoder', { skip: !probe && 'QM_ESCPOS_PROBE is not set' }, () => {
  const answers = ours(cases.map((c) => c.ours));
  for (const [i, c] of cases.entries()) {
    const encoded = theirs(c.theirs);
    try {
      c.compare(answers[i], encoded);
    } catch (error) {
      error.message = `${c.name}\n  ours:   ${hex(answers[i])}\n  theirs: ${hex(encoded)}\n${error.message}`;
      throw error;
    }
  }
});

// Every character of the three code pages a printer profile can choose lands where an independent
// code page table puts it, and no other character lands in the page's upper half.
test('text goes to the positions an independent code page table gives',
  { skip: !probe && 'QM_ESCPOS_PROBE is not set' }, () => {
    const characters = [];
    for (let code = 0xa0; code < 0x2600; code++) characters.push(String.fromCharCode(code));
    // The table puts ¶ and § of code page 858 at 0x14 and 0x15, where a printer reads commands;
    // the layout sends them at their upper-half positions 0xF4 and 0xF5 instead.
    const upperHalfOnly = { cp858: { '¶': 0xf4, '§': 0xf5 } };
    for (const [page, name] of [[437, 'cp437'], [858, 'cp858'], [1252, 'windows1252']]) {
      const answers = ours(characters.map((text) => ({ op: 'text', text, codePage: page })));
      const differences = [];
      characters.forEach((character, i) => {
        const encoded = Array.from(CodepageEncoder.encode(character, name));
        const expected = upperHalfOnly[name]?.[character] ??
          (encoded.length === 1 && encoded[0] >= 0x80 ? encoded[0] : null);
        const sent = answers[i].length === 1 && answers[i][0] >= 0x80 ? answers[i][0] : null;
        if (sent !== expected) differences.push(`${character} ours ${hex(answers[i])} theirs ${hex(encoded)}`);
      });
      assert.deepEqual(differences, [], name);
    }
  });
