// The till's tickets turned into the store's order and the printers' receipt documents, and the
// table states on the floor plan.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { addProduct, receiptDocument, setQuantity, toStoreOrder } from '../../ui/shared/orders.js';
import { DEFAULTS } from '../../ui/shared/settings.js';
import { floorPlan, tableState } from '../../ui/till/floor-state.js';

const burger = { id: 'p-burger', name: 'Burger', price: 12, category: 'Mains' };
const cola = { id: 'p-cola', name: 'Cola', price: 2.5, category: 'Drinks' };

test('taps add to the last plain line; a line with a note starts a new one', () => {
  let lines = addProduct([], burger);
  lines = addProduct(lines, burger);
  assert.equal(lines.length, 1);
  assert.equal(lines[0].quantity, 2);
  lines = [{ ...lines[0], notes: 'no onion' }];
  lines = addProduct(lines, burger);
  assert.equal(lines.length, 2);
  lines = setQuantity(lines, lines[1].key, 0);
  assert.equal(lines.length, 1);
});

test('the store order carries names, prices and what the kitchen must read', () => {
  let lines = addProduct(addProduct([], burger), cola);
  lines = lines.map((l, i) => (i === 0 ? { ...l, quantity: 2, notes: 'no salt', seat: 2, allergens: ['gluten'],
    modifiers: [{ name: 'Medium', priceMinor: 0 }, { name: 'Extra cheese', priceMinor: 100 }] } : l));
  const order = toStoreOrder({ lines, tableNumber: 12, orderType: 'dine_in', staff: 'Till 1' });
  assert.equal(order.total, 28.5);
  assert.equal(order.table_number, 12);
  // Priced options print as added items with their price; the allergy comes first in the notes.
  assert.deepEqual(order.items[0], {
    product_id: 'p-burger', quantity: 2, notes: 'ALLERGY: Gluten, Medium, seat 2, no salt',
    modifications: ['Medium', 'Extra cheese'], product_name: 'Burger', unit_price: 13, line_total: 26,
    customized_inventory_items: [{ inventory_item_name: 'Extra cheese', quantity: 1, customization_price: 1 }],
  });
  assert.equal(order.items[1].notes, null);
  assert.equal(order.items[1].customized_inventory_items, null);
});

test('receipt documents: kitchen ticket and customer receipt with the required fields', () => {
  const lines = addProduct(addProduct([], burger), cola);
  const settings = { ...DEFAULTS, restaurantName: 'Rose', vatPercent: 20 };
  const now = new Date(2025, 0, 15, 9, 5);
  const kitchen = receiptDocument({ template: 'KITCHEN', orderNumber: 'ORD-1', tableNumber: 4, lines, settings, now });
  for (const key of ['order_number', 'date', 'time', 'restaurant_name', 'address', 'phone', 'customer_name', 'items', 'subtotal', 'tax', 'total', 'payment_method'])
    assert.ok(key in kitchen, key);
  assert.equal(kitchen.date, '15/01/2025');
  assert.equal(kitchen.time, '09:05');
  assert.equal(kitchen.table_number, '4');
  assert.equal(kitchen.order_type, 'dine_in');
  assert.equal(kitchen.total, 14.5);
  assert.equal(kitchen.tax, 2.42);
  assert.equal(kitchen.banner, undefined, 'a table order has no call number to print');
  const receipt = receiptDocument({ template: 'POS', orderNumber: 'ORD-1', tableNumber: null, lines, settings,
    payment: { method: 'Cash' }, now, callNumber: 42, customerName: 'Sam' });
  assert.equal(receipt.table_number, null);
  assert.equal(receipt.order_type, 'takeaway');
  assert.equal(receipt.payment_method, 'Cash');
  assert.deepEqual([receipt.banner, receipt.customer_name], ['No. 42', 'Sam']);
  const allergic = [{ ...lines[0], allergyNote: 'sesame oil' }];
  assert.equal(receiptDocument({ template: 'KITCHEN', orderNumber: 'ORD-2', tableNumber: null, lines: allergic, settings,
    now, callNumber: 7 }).banner, 'No. 7  !! ALLERGY !!');
});

test('table states from orders and unsent lines', () => {
  const o = (status) => ({ id: status, status });
  const cases = [
    [{}, 'free'],
    [{ draftLines: [{}] }, 'open'],
    [{ orders: [o('Pending')] }, 'sent'],
    [{ orders: [o('Ready'), o('Preparing')] }, 'ready'],
    [{ orders: [o('Ready')] }, 'ready'],
    [{ orders: [o('Ready')], draftLines: [{}] }, 'ready'],
    [{ orders: [o('Served'), o('Cancelled')] }, 'free'],
    [{ orders: [o('Ready')], awaitingPayment: true }, 'paying'],
    [{ orders: [], awaitingPayment: true }, 'free'],
  ];
  // Line by line: the drinks came and were taken out, the mains are held or cooking.
  const items = [{ product_name: 'Beer' }, { product_name: 'Burger' }];
  const lined = (status, service) => ({ id: 'x', status, items, service: { lines: [{}, { course: 'Mains' }], ...service } });
  cases.push(
    [{ orders: [lined('Preparing', { held: ['Mains'], ready: [0] })] }, 'ready'],
    [{ orders: [lined('Preparing', { held: ['Mains'], ready: [0], collected: [0] })] }, 'eating'],
    [{ orders: [lined('Preparing', { ready: [0], collected: [0] })] }, 'sent'],
    [{ orders: [lined('Ready', { collected: [0, 1] })] }, 'eating'],
    [{ orders: [lined('Ready', { collected: [0] })] }, 'ready'],
  );
  for (const [input, state] of cases) assert.equal(tableState(input), state, JSON.stringify(input));
});

test('floor plan groups tables by area and places them on the grid', () => {
  const plan = floorPlan([
    { table_number: 1, area: 'Hall', position_x: 0, position_y: 0 },
    { table_number: 7, area: 'Terrace', position_x: 2, position_y: 1 },
    { table_number: 2, area: '', position_x: 1 },
  ]);
  assert.deepEqual(plan.map((a) => a.name), ['Hall', 'Terrace', 'Floor']);
  assert.deepEqual([plan[1].tables[0].column, plan[1].tables[0].row], [3, 2]);
});

test('no two tables of an area share a tile: saved places kept, the rest on free cells', () => {
  const plan = floorPlan([
    { table_number: 3, area: 'Hall', position_x: 0, position_y: 0 },
    { table_number: 4, area: 'Hall', position_x: 0, position_y: 0 },
    { table_number: 5, area: 'Hall' },
    { table_number: 6, area: 'Hall', position_x: null, position_y: null },
    { table_number: 1, area: 'Hall', position_x: 1, position_y: 0 },
    { table_number: 9, area: 'Bar' },
  ]);
  const cells = (a) => Object.fromEntries(a.tables.map((t) => [t.table_number, [t.column, t.row]]));
  assert.deepEqual(cells(plan[0]), { 3: [1, 1], 4: [3, 1], 5: [4, 1], 6: [5, 1], 1: [2, 1] });
  assert.deepEqual(cells(plan[1]), { 9: [1, 1] });
});

test('a Turkish till prints Turkish words, lira after the amount with a comma, and no routing on the guest\'s receipt', async () => {
  const { paidParts } = await import('../../ui/shared/orders.js');
  const settings = { ...DEFAULTS, language: 'tr', currency: 'TRY', restaurantName: 'Boğaziçi', vatPercent: 10 };
  const lines = addProduct([], burger).map((l) => ({ ...l, seat: 2, course: 'Ana yemekler', notes: 'az pişmiş',
    modifiers: [{ name: 'Acılı', priceMinor: 0 }], allergens: ['milk'] }));
  const receipt = receiptDocument({ template: 'POS', orderNumber: 'ORD-7', tableNumber: 4, lines, settings, callNumber: 42,
    payment: { method: 'Nakit', tenderedMinor: 20000, changeMinor: 800 } });
  assert.equal(receipt.labels.pos_order, 'ADİSYON');
  assert.equal(receipt.labels.thank_you, 'Teşekkür ederiz!');
  assert.deepEqual([receipt.currency_sign, receipt.currency_sign_after, receipt.decimal_mark, receipt.paper_columns],
    ['₺', true, ',', 40]);
  assert.deepEqual([receipt.call_number, receipt.cash_given, receipt.change], ['42', 200, 8]);
  assert.equal(receipt.banner, undefined, 'a table order has its call number as a line, not the title');
  assert.match(receipt.items[0].notes, /^ALERJİ: .+, Acılı, az pişmiş$/);
  const kitchen = receiptDocument({ template: 'KITCHEN', orderNumber: 'ORD-7', tableNumber: 4, lines, settings });
  assert.match(kitchen.items[0].notes, /koltuk 2, servis: Ana yemekler/);
  assert.equal(kitchen.labels.prepare, 'HAZIRLA');
  assert.equal(kitchen.cash_given, undefined);

  // English: the sign in front, a decimal point; a part of a split names itself.
  const english = receiptDocument({ template: 'POS', orderNumber: 'ORD-8', tableNumber: null, lines: addProduct([], burger),
    settings: { ...DEFAULTS, language: 'en', currency: 'GBP' }, payment: { method: 'Card', amountMinor: 600, part: { number: 1, count: 2 } } });
  assert.deepEqual([english.currency_sign, english.currency_sign_after, english.decimal_mark], ['£', false, '.']);
  assert.deepEqual([english.part_number, english.part_count, english.part_amount, english.payment_method], [1, 2, 6, 'Card']);
  assert.equal(english.labels.note, 'Note');

  // The parts a table was paid in: a part spread over two orders is one part; refunds are not parts.
  const parts = paidParts([
    { id: 'pA-0', method: 'card_cloud', amountMinor: 500, tipMinor: 100, changeMinor: 0, createdAt: '2026-12-18T12:00:00Z' },
    { id: 'pB-0', method: 'cash', amountMinor: 700, tipMinor: 0, changeMinor: 300, createdAt: '2026-12-18T12:01:00Z' },
    { id: 'pA-1', method: 'card_cloud', amountMinor: 250, tipMinor: 0, changeMinor: 0, createdAt: '2026-12-18T12:00:00Z' },
    { id: 'r1', method: 'cash', amountMinor: -200, refundOf: 'pB-0', createdAt: '2026-12-18T13:00:00Z' },
  ]);
  assert.deepEqual(parts, [
    { method: 'card_cloud', amountMinor: 750, tipMinor: 100, changeMinor: 0 },
    { method: 'cash', amountMinor: 700, tipMinor: 0, changeMinor: 300 },
  ]);
});

test('printer arguments, kitchen tickets only on a kitchen printer, the test page in the station\'s language', async () => {
  const { printerArgs, printsKitchenTickets, testPageLines } = await import('../../ui/shared/printing.js');
  const { normalise } = await import('../../ui/shared/settings.js');
  const s = normalise({ ...DEFAULTS, receiptPrinterPort: 'USB001', receiptPrinterCharset: 'PC857', kitchenPrinterCharset: 'latin1' });
  assert.deepEqual(printerArgs('POS', s), { printerPort: 'USB001', codePage: 'pc857' });
  assert.deepEqual(printerArgs('KITCHEN', s), {}, 'no kitchen port, and an unknown set is UTF-8');
  const cases = [[{}, false], [{ kitchenPrinterPort: '127.0.0.60' }, true],
    [{ kitchenPrinterPort: '127.0.0.60', printKitchenTickets: false }, false]];
  for (const [change, prints] of cases) assert.equal(printsKitchenTickets(normalise({ ...DEFAULTS, ...change })), prints, JSON.stringify(change));
  assert.equal(normalise({ ...DEFAULTS, paperColumns: '48' }).paperColumns, 48);
  assert.equal(normalise({ ...DEFAULTS, paperColumns: 500 }).paperColumns, 40);

  const { setLanguage } = await import('../../ui/shared/i18n.js');
  setLanguage('tr');
  try {
    const lines = testPageLines({ which: 'kitchen', port: '127.0.0.60', charset: 'pc857', settings: { restaurantName: 'Köşe' } });
    assert.deepEqual(lines.slice(0, 5), ['Test sayfası', 'Mutfak yazıcısı', 'Restoran: Köşe', 'Yazıcı: 127.0.0.60',
      'Karakter seti: PC857 Türkçe']);
    assert.ok(lines.every((l) => new TextEncoder().encode(l).length <= 200));
  } finally {
    setLanguage('en');
  }
});

test('the first start lists installed printers and the USB printers the kernel drives, once each', async () => {
  const { foundPrinters } = await import('../../ui/till/first-start.js');
  const answers = {
    list_windows_printers: [{ name: 'TM-T20', port: 'usb://EPSON/TM-T20' }, { name: 'Again', port: 'usb://EPSON/TM-T20' }],
    scan_printer_ports: ['/dev/usb/lp0', '/dev/ttyUSB0', 'COM1', 'TM-T20', 'USB001'],
  };
  assert.deepEqual(await foundPrinters(async (command) => answers[command]), [
    { port: 'usb://EPSON/TM-T20', name: 'TM-T20' },
    { port: '/dev/usb/lp0', name: 'USB printer lp0' },
  ]);
  // A host that answers neither still lets staff type an address.
  assert.deepEqual(await foundPrinters(async () => { throw new Error('Not allowed'); }), []);
});
