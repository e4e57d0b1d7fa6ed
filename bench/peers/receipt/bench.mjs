// The receipt benchmark's Node.js peer: the same typical receipt, laid out like the host's own
// rendering, encoded to ESC/POS by @point-of-sale/receipt-printer-encoder. Prints the median
// receipts per second over several timed batches as one JSON line.
import { readFileSync } from 'node:fs';
import ReceiptPrinterEncoder from '@point-of-sale/receipt-printer-encoder';

const doc = JSON.parse(readFileSync(new URL('./typical_receipt.json', import.meta.url)));
const money = (v) => v.toFixed(2);
const rule = (c) => c.repeat(40);

function render(o) {
  const e = new ReceiptPrinterEncoder({ language: 'esc-pos', columns: 48 });
  const t = o.title_font_scale || 1;
  const b = o.body_font_scale || 1;
  e.initialize().align('center').size(t, t);
  e.line(rule('=')).line('POS ORDER').line(rule('='));
  e.line(o.restaurant_name).size(b, b);
  e.line(o.address).line(o.postcode).line('Tel: ' + o.phone).line(rule('='));
  e.align('left');
  e.line('Order No: ' + o.order_number).line('Date: ' + o.date).line('Time: ' + o.time);
  e.line('Customer: ' + o.customer_name).line('Table: ' + o.table_number);
  e.line('Order Type: Dine-In').line('Source: POS').line('Cashier: ' + o.staff_member.name);
  e.line(rule('-'));
  for (const item of o.items) {
    e.line(item.name + ' x' + item.quantity);
    if (item.notes) e.line('  Not: ' + item.notes);
    if (item.customized_inventory_items?.length) {
      e.line('  Added:');
      for (const a of item.customized_inventory_items) {
        const price = a.quantity >= 2 ? a.customization_price * a.quantity : a.customization_price;
        e.line('    + ' + a.inventory_item_name + (a.quantity >= 2 ? ' x' + a.quantity : '') +
               (a.customization_price > 0 ? ' (+' + money(price) + ')' : ''));
      }
    }
    if (item.removed_inventory_items?.length) {
      e.line('  Removed:');
      for (const r of item.removed_inventory_items) e.line('    - ' + r.inventory_item_name);
    }
    e.line('  ' + money(item.price * item.quantity));
  }
  e.line(rule('-'));
  const base = o.total > 0 ? o.total : Math.max(o.subtotal - o.campaign_discount, 0);
  const rate = o.vat_rate ?? 20;
  const vat = Math.round(base / (1 + rate / 100) * rate / 100 * 100) / 100;
  e.line('Subtotal: ' + money(o.subtotal));
  for (const d of o.discount_lines) if (d.amount > 0.005) e.line(d.label + ': -' + money(d.amount));
  e.line('VAT (' + Math.trunc(rate) + '%): ' + money(vat)).line(rule('='));
  e.size(t, t).line('TOTAL: ' + money(base)).size(b, b);
  e.line('Payment: ' + o.payment_method).line('Card: ****' + o.card_info.card_number.slice(-4));
  e.line(rule('=')).align('center');
  for (const l of o.footer_text.trim().split(/\r?\n/)) e.line(l.trim().replace(/[\u2014\u2013]/g, '-'));
  e.newline().line(o.qr_caption);
  e.qrcode(o.qr_payload.trim(), 2, 6, 'm');
  e.newline().line(rule('=')).newline().newline().cut();
  return e.encode();
}

const batch = Number(process.env.BATCH || 2000);
const runs = Number(process.env.RUNS || 15);
let bytes = 0;
for (let i = 0; i < batch; ++i) bytes = render(doc).length;  // warm-up
const rates = [];
for (let r = 0; r < runs; ++r) {
  const start = process.hrtime.bigint();
  for (let i = 0; i < batch; ++i) render(doc);
  const ns = Number(process.hrtime.bigint() - start);
  rates.push(batch / (ns / 1e9));
}
rates.sort((a, b) => a - b);
console.log(JSON.stringify({ peer: '@point-of-sale/receipt-printer-encoder 4.0.1', node: process.version,
                             bytes_per_receipt: bytes, receipts_per_second_median: rates[Math.floor(runs / 2)] }));
