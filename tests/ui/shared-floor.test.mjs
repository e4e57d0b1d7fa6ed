// One floor: two devices adding to one table at once both keep their lines, a change delivered
// twice is applied once (by the owner's store), and the asking till's pending changes clear on the owner's answer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newLine } from '../../ui/shared/orders.js';
import { newService } from '../../ui/shared/service.js';
import {
  ChangeKind, PendingChanges, RemoteOrders, applyChange, newChange,
} from '../../ui/till/shared-floor.js';

const burger = { id: 'p1', name: 'Burger', price: 12 };
const cola = { id: 'p2', name: 'Cola', price: 2.5 };
const fries = { id: 'p3', name: 'Fries', price: 4 };

function ownerOrder() {
  const lines = [newLine(burger)];
  return { id: 'o1', owner: 'tablet-1', table_number: 3, status: 'pending', total: 12,
    items: [{ product_id: 'p1', quantity: 1, product_name: 'Burger', unit_price: 12, line_total: 12 }],
    service: newService(lines) };
}

class MemoryStorage {
  constructor() { this.map = new Map(); }
  getItem(k) { return this.map.has(k) ? this.map.get(k) : null; }
  setItem(k, v) { this.map.set(k, String(v)); }
}

// The owner's side, as the till and its store run it: each change once, in the order delivered.
function ownerApplies(order, deliveries) {
  const applied = new Set();
  let now = order;
  for (const change of deliveries) {
    if (applied.has(change.change_id)) continue;
    const next = applyChange(now, change);
    if (next) now = next;
    applied.add(change.change_id);
  }
  return now;
}

test('two tills adding to one table at once both keep their lines, in the order the owner hears them', () => {
  const order = ownerOrder();
  const fromTill = newChange({ order, kind: ChangeKind.ADD_LINES, lines: [newLine(cola), newLine(cola)], by: 'till-a' });
  const fromTablet = newChange({ order, kind: ChangeKind.ADD_LINES, lines: [{ ...newLine(fries), quantity: 2 }], by: 'tablet-2' });
  // Delivered twice each (the hub keeps a change until the owner answers, and redelivers it).
  const result = ownerApplies(order, [fromTill, fromTablet, fromTill, fromTablet]);
  assert.deepEqual(result.items.map((i) => [i.product_name, i.quantity]),
    [['Burger', 1], ['Cola', 1], ['Cola', 1], ['Fries', 2]]);
  assert.equal(result.total, 12 + 2.5 + 2.5 + 8);
  assert.equal(result.service.lines.length, result.items.length, 'every line has its service record');
  assert.equal(order.items.length, 1, 'the order it started from is unchanged');
});

test('changes that do not check out change nothing', () => {
  const order = ownerOrder();
  const good = newChange({ order, kind: ChangeKind.ADD_LINES, lines: [newLine(cola)], by: 't' });
  const cases = [
    ['unknown kind', { ...good, kind: 'rewrite_ticket' }],
    ['no lines', { ...good, items: [] }],
    ['a line without a product', { ...good, items: [{ quantity: 1 }] }],
    ['a quantity of zero', { ...good, items: [{ product_id: 'p2', quantity: 0 }] }],
    ['a negative price', { ...good, items: [{ product_id: 'p2', quantity: 1, line_total: -5 }] }],
    ['too many lines', { ...good, items: Array.from({ length: 101 }, () => good.items[0]) }],
  ];
  for (const [what, change] of cases) assert.equal(applyChange(order, change), null, what);
  assert.equal(applyChange(order, good).items.length, 2);
});

test('other stations\' orders are kept while open, bounded, and never this station\'s own', () => {
  const remote = new RemoteOrders();
  assert.equal(remote.hear({ id: 'mine', owner: 'me', status: 'pending', table_number: 1 }, 'me'), false);
  assert.ok(remote.hear({ id: 'o1', owner: 'tab', status: 'pending', table_number: 3, total: 14.5 }, 'me'));
  assert.ok(remote.hear({ id: 'o1', owner: 'tab', status: 'ready', table_number: 3, total: 17 }, 'me'));
  assert.deepEqual(remote.ofTable(3).map((o) => [o.total, o.remote]), [[17, true]]);
  assert.ok(remote.hear({ id: 'o1', owner: 'tab', status: 'served', table_number: 3 }, 'me'));
  assert.deepEqual(remote.ofTable(3), []);
  for (let i = 0; i < 600; i += 1) remote.hear({ id: `x${i}`, owner: 'tab', status: 'pending' }, 'me');
  assert.equal(remote.orders.size, 500);
});

test('a pending change clears on the owner\'s answer, only its own, and outlives a restart', () => {
  const storage = new MemoryStorage();
  const pending = new PendingChanges(storage, 'pending');
  const order = ownerOrder();
  const a = newChange({ order, kind: ChangeKind.ADD_LINES, lines: [newLine(cola)], by: 't' });
  const b = newChange({ order, kind: ChangeKind.PAY, payment: { method: 'cash' }, by: 't' });
  pending.add(a);
  pending.add(b);
  assert.notEqual(a.change_id, b.change_id);
  assert.equal(pending.done('someone-else'), false);
  assert.equal(pending.done(a.change_id), true);
  assert.deepEqual(pending.ofOrder('o1').map((c) => c.kind), [ChangeKind.PAY]);
  assert.deepEqual(new PendingChanges(storage, 'pending').ofOrder('o1').map((c) => c.change_id), [b.change_id]);
});
