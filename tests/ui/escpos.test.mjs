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
