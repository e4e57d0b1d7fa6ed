// The print preview reads the very streams the printer tests pin down byte for byte.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { parseEscPos, paperText } from '../../ui/manager/escpos.js';

// The printer tests' fixture notation: hex bytes, "text", "text"*n, # comments.
function golden(name) {
  const text = readFileSync(new URL(`../printing/fixtures/${name}.golden`, import.meta.url), 'utf8');
  const out = [];
  const re = /#[^\n]*|"((?:\\.|[^"\\])*)"(?:\*(\d+))?|([0-9a-fA-F]+)|\s+/gy;
  let m;
  while ((m = re.exec(text)) && re.lastIndex <= text.length) {
    if (m[1] !== undefined) {
      const bytes = new TextEncoder().encode(m[1].replace(/\\(.)/g, '$1'));
      for (let k = 0; k < Number(m[2] ?? 1); k += 1) out.push(...bytes);
    } else if (m[3] !== undefined) {
      for (let k = 0; k < m[3].length; k += 2) out.push(parseInt(m[3].slice(k, k + 2), 16));
    }
    if (re.lastIndex === text.length) break;
  }
  return Uint8Array.from(out);
}

test('a customer receipt reads as its lines with sizes, alignment, QR and one cut', () => {
  const parsed = parseEscPos(golden('pos_full'));
  assert.equal(parsed.unknown, 0);
  const lines = parsed.blocks.filter((b) => b.kind === 'line');
  const find = (text) => lines.find((l) => l.spans.map((s) => s.text).join('') === text);

  const name = find('Quorvane Grill');
  assert.equal(name.align, 'center');
  assert.deepEqual([name.spans[0].width, name.spans[0].height], [2, 2]);
  const orderNo = find('Order No: 1042');
  assert.equal(orderNo.align, 'left');
  assert.equal(orderNo.spans[0].width, 1);
  assert.equal(find('TOTAL: 13.00').spans[0].height, 2);
  assert.ok(find('Customer: Ayşe'), 'UTF-8 text reads back as written');

  const qr = parsed.blocks.find((b) => b.kind === 'qr');
  assert.equal(qr.data, '0123456789');
  assert.deepEqual(parsed.blocks.filter((b) => b.kind === 'cut'), [{ kind: 'cut', partial: false }]);
  assert.equal(parsed.blocks.at(-1).kind, 'cut');
});

test('a kitchen ticket shows no prices and ends in PREPARE, the feed and the cut', () => {
  const text = paperText(parseEscPos(golden('kitchen_banner')));
  assert.ok(text.includes('Pie x3'));
  assert.ok(text.includes('    + Gravy x2 (+0.80)'));
  const prepare = text.indexOf('*** PREPARE ***');
  assert.ok(prepare > 0);
  assert.deepEqual(text.slice(prepare + 1), [' '.repeat(4) + '='.repeat(40), '', '', '', '[CUT]']);
});

test('test pages and hostile streams are drawn without guessing', () => {
  const page = paperText(parseEscPos(golden('network_test_page')));
  assert.deepEqual(page, ['*** Quorvane TEST ***', 'Kitchen / Ethernet printer OK', '', '', '[CUT]']);

  const cases = [
    // [bytes, expected text, unknown bytes]
    [[0x1b], [], 2],
    [[0x1d, 0x28, 0x6b, 0xff, 0xff, 0x31], [], 0],
    [[0x41, 0x1b, 0x7a, 0x42, 0x0a], ['AB'], 2],
    [[0x1b, 0x21, 0x38, 0x48, 0x49, 0x0a], ['HI'], 0],
    [[0x1b, 0x70, 0x00, 0x19, 0xfa], ['[DRAWER]'], 0],
    [[0xff, 0xfe, 0x0a], ['\ufffd\ufffd'], 0],
  ];
  for (const [bytes, expected, unknown] of cases) {
    const parsed = parseEscPos(bytes);
    assert.deepEqual(paperText(parsed), expected, JSON.stringify(bytes));
    assert.equal(parsed.unknown, unknown, JSON.stringify(bytes));
  }
  const bold = parseEscPos([0x1b, 0x21, 0x38, 0x48, 0x0a]).blocks[0].spans[0];
  assert.deepEqual([bold.bold, bold.width, bold.height], [true, 2, 2]);
  // A flood of line feeds is bounded, not a page that never ends.
  assert.ok(parseEscPos(new Uint8Array(200000).fill(0x0a)).blocks.length <= 5000);
});

// The same bytes the host's code-page tests pin for each character: the preview reads them back
// as the character, in the page the stream selects with ESC t n.
test('the preview reads the text in the code page the stream selects', () => {
  const pages = { pc857: 13, pc858: 19, 'windows-1254': 48 };
  const rows = [
    ['ç', 0x87, 0x87, 0xe7], ['Ç', 0x80, 0x80, 0xc7], ['ğ', 0xa7, null, 0xf0], ['Ğ', 0xa6, null, 0xd0],
    ['ı', 0x8d, null, 0xfd], ['İ', 0x98, null, 0xdd], ['ş', 0x9f, null, 0xfe], ['Ş', 0x9e, null, 0xde],
    ['ö', 0x94, 0x94, 0xf6], ['ü', 0x81, 0x81, 0xfc], ['Ü', 0x9a, 0x9a, 0xdc], ['£', 0x9c, 0x9c, 0xa3],
    ['€', null, 0xd5, 0x80], ['—', null, null, 0x97],
  ];
  for (const [character, ...bytes] of rows) {
    Object.entries(pages).forEach(([name, n], k) => {
      if (bytes[k] === null) return;
      const parsed = parseEscPos([0x1b, 0x40, 0x1b, 0x74, n, 0x41, bytes[k], 0x0a]);
      assert.equal(parsed.unknown, 0);
      assert.equal(parsed.page, name);
      assert.deepEqual(paperText(parsed), [`A${character}`], `${character} in ${name}`);
    });
  }
  // A byte the page leaves undefined shows as such, never as another letter; initialise goes
  // back to UTF-8.
  assert.deepEqual(paperText(parseEscPos([0x1b, 0x74, 13, 0xd5, 0x0a])), ['\ufffd']);
  assert.deepEqual(paperText(parseEscPos([0x1b, 0x74, 48, 0xfd, 0x0a, 0x1b, 0x40, 0xc4, 0xb1, 0x0a])), ['ı', 'ı']);
});
