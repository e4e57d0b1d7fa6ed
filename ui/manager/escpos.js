// Reads an ESC/POS stream (the bytes a printer gets) into what the paper shows: lines of text
// with their alignment, size and weight, QR codes, drawer pulses and cuts. The print preview
// draws this, so what the page shows is what the printer was sent, byte for byte: text is read
// in the code page the stream selects (ESC t n), as the printer reads it.

import { CODE_TABLES, pageDecoder } from './code-pages.js';

const ESC = 0x1b;
const GS = 0x1d;
const LF = 0x0a;

// Columns of an 80 mm printer in its normal font (12-dot characters on 576 dots).
export const PAPER_COLUMNS = 48;

const ALIGN = ['left', 'center', 'right'];
const MAX_BLOCKS = 5000;

// Returns {blocks, columns, unknown}: blocks are
//   {kind: 'line', align, spans: [{text, width, height, bold, underline}]}
//   {kind: 'qr', data, align} · {kind: 'barcode', data, align} · {kind: 'cut', partial}
//   {kind: 'drawer'}
// and `unknown` counts bytes of commands the preview does not know (skipped, never guessed).
export function parseEscPos(input) {
  const bytes = input instanceof Uint8Array ? input : Uint8Array.from(input ?? [], (b) => Number(b) & 0xff);
  const utf8 = new TextDecoder('utf-8');
  let decode = pageDecoder('utf-8');
  let page = 'utf-8';
  const blocks = [];
  let style;
  let align;
  let qrData = null;
  let unknown = 0;
  let spans = [];
  let pending = [];
  let lineAlign = null;

  const reset = () => {
    style = { width: 1, height: 1, bold: false, underline: false };
    align = 'left';
  };
  reset();

  const push = (block) => {
    if (blocks.length < MAX_BLOCKS) blocks.push(block);
  };
  const flushText = () => {
    if (!pending.length) return;
    spans.push({ text: decode(pending), ...style });
    pending = [];
  };
  const endLine = () => {
    flushText();
    push({ kind: 'line', align: lineAlign ?? align, spans });
    spans = [];
    lineAlign = null;
  };
  // A style change inside a line closes the run of text before it.
  const restyle = (change) => {
    flushText();
    Object.assign(style, change);
  };

  let i = 0;
  const at = (k) => (i + k < bytes.length ? bytes[i + k] : -1);
  while (i < bytes.length) {
    const b = bytes[i];
    if (b === LF) {
      endLine();
      i += 1;
    } else if (b === ESC) {
      const c = at(1);
      if (c === 0x40) { // initialise
        if (pending.length || spans.length) endLine();
        reset();
        decode = pageDecoder((page = 'utf-8'));
        i += 2;
      } else if (c === 0x74 && at(2) >= 0) { // character code table
        flushText();
        page = CODE_TABLES[at(2)] ?? 'utf-8';
        decode = pageDecoder(page);
        i += 3;
      } else if (c === 0x61 && at(2) >= 0) { // alignment
        const n = at(2);
        align = ALIGN[n >= 0x30 ? n - 0x30 : n] ?? 'left';
        i += 3;
      } else if (c === 0x45 && at(2) >= 0) { // bold on/off
        restyle({ bold: (at(2) & 1) === 1 });
        i += 3;
      } else if (c === 0x2d && at(2) >= 0) { // underline
        restyle({ underline: (at(2) & 3) !== 0 && at(2) !== 0x30 });
        i += 3;
      } else if (c === 0x21 && at(2) >= 0) { // print mode: bold, double height and width
        const n = at(2);
        restyle({ bold: (n & 0x08) !== 0, height: n & 0x10 ? 2 : 1, width: n & 0x20 ? 2 : 1,
          underline: (n & 0x80) !== 0 });
        i += 3;
      } else if (c === 0x64 && at(2) >= 0) { // feed n lines
        if (pending.length || spans.length) endLine();
        for (let k = 0; k < at(2); k += 1) push({ kind: 'line', align, spans: [] });
        i += 3;
      } else if (c === 0x70 && at(4) >= 0) { // drawer pulse
        push({ kind: 'drawer' });
        i += 5;
      } else {
        unknown += 2;
        i += 2;
      }
    } else if (b === GS) {
      const c = at(1);
      if (c === 0x21 && at(2) >= 0) { // character size
        const n = at(2);
        restyle({ width: ((n >> 4) & 7) + 1, height: (n & 7) + 1 });
        i += 3;
      } else if (c === 0x56) { // cut: GS V m, or GS V m n for m = 65, 66
        if (pending.length || spans.length) endLine();
        const m = at(2);
        push({ kind: 'cut', partial: m === 1 || m === 0x31 || m === 66 });
        i += m === 65 || m === 66 ? 4 : 3;
      } else if (c === 0x28 && at(2) === 0x6b) { // 2D code functions
        const len = at(3) + (at(4) << 8);
        const body = bytes.subarray(i + 5, Math.min(bytes.length, i + 5 + len));
        if (body[0] === 0x31 && body[1] === 0x50) qrData = utf8.decode(body.subarray(3));
        else if (body[0] === 0x31 && body[1] === 0x51) {
          if (pending.length || spans.length) endLine();
          push({ kind: 'qr', data: qrData ?? '', align });
        }
        i += 5 + Math.max(0, len);
      } else if (c === 0x6b && at(2) >= 0) { // barcode: GS k m ... (NUL-ended or counted)
        const m = at(2);
        let data;
        if (m <= 6) {
          let end = i + 3;
          while (end < bytes.length && bytes[end] !== 0) end += 1;
          data = bytes.subarray(i + 3, end);
          i = end + 1;
        } else {
          const n = Math.max(0, at(3));
          data = bytes.subarray(i + 4, i + 4 + n);
          i += 4 + n;
        }
        if (pending.length || spans.length) endLine();
        push({ kind: 'barcode', data: utf8.decode(data), align });
      } else if ((c === 0x48 || c === 0x68 || c === 0x77 || c === 0x66 || c === 0x42) && at(2) >= 0) {
        i += 3; // barcode text position, height, width, font; reverse print: no effect on text
      } else {
        unknown += 2;
        i += 2;
      }
    } else if (b < 0x20 && b !== 0x09) {
      unknown += 1;
      i += 1;
    } else {
      if (!pending.length && !spans.length) lineAlign = align;
      pending.push(b);
      i += 1;
    }
  }
  if (pending.length || spans.length) endLine();
  return { blocks, columns: PAPER_COLUMNS, unknown, page };
}

// The paper as plain text (a test or a screen reader reads this): one entry per printed line,
// padded to the alignment at the line's text width; QR codes, barcodes and cuts as markers.
export function paperText({ blocks, columns }) {
  const out = [];
  for (const block of blocks) {
    if (block.kind === 'line') {
      const text = block.spans.map((s) => s.text).join('');
      const width = block.spans.reduce((w, s) => w + [...s.text].length * s.width, 0);
      const room = Math.max(0, columns - width);
      const left = block.align === 'center' ? Math.floor(room / 2) : block.align === 'right' ? room : 0;
      out.push(`${' '.repeat(left)}${text}`.trimEnd());
    } else if (block.kind === 'qr') out.push(`[QR ${block.data}]`);
    else if (block.kind === 'barcode') out.push(`[BARCODE ${block.data}]`);
    else if (block.kind === 'cut') out.push(block.partial ? '[PARTIAL CUT]' : '[CUT]');
    else if (block.kind === 'drawer') out.push('[DRAWER]');
  }
  return out;
}

// The paper as DOM nodes: a strip 48 columns wide, sizes in multiples of one column.
export function renderPaper(parsed, doc = globalThis.document) {
  const paper = doc.createElement('div');
  paper.className = 'paper';
  paper.setAttribute('role', 'img');
  paper.setAttribute('aria-label', paperText(parsed).join('\n'));
  for (const block of parsed.blocks) {
    const row = doc.createElement('div');
    row.className = `paper-${block.kind}`;
    if (block.align) row.style.textAlign = block.align;
    if (block.kind === 'line') {
      if (!block.spans.length) row.append('\u00a0');
      for (const s of block.spans) {
        const span = doc.createElement('span');
        span.textContent = s.text;
        // Monospace: a character of size n takes n columns; a wide-only size is stretched.
        span.style.fontSize = `${s.height}em`;
        if (s.width !== s.height) {
          span.style.display = 'inline-block';
          span.style.transform = `scaleX(${s.width / s.height})`;
          span.style.transformOrigin = 'left';
        }
        if (s.bold) span.style.fontWeight = '700';
        if (s.underline) span.style.textDecoration = 'underline';
        row.append(span);
      }
    } else if (block.kind === 'qr') {
      const box = doc.createElement('span');
      box.className = 'qr-box';
      box.textContent = 'QR';
      row.append(box, doc.createElement('br'), block.data);
    } else if (block.kind === 'barcode') {
      row.textContent = `▌▌▌▌ ${block.data} ▌▌▌▌`;
    } else if (block.kind === 'cut') {
      row.textContent = block.partial ? '✂ partial cut' : '✂ cut';
    } else if (block.kind === 'drawer') {
      row.textContent = '⟲ cash drawer pulse';
    }
    paper.append(row);
  }
  return paper;
}
