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
