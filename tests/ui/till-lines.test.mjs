// Lines added to a ticket: the same dish joins its unsent line, and the order the kitchen gets
// carries the quantity on one line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newLine, toStoreOrder } from '../../ui/shared/orders.js';
import { mergeLine } from '../../ui/till/state.js';

const burger = { id: 'p-burger', name: 'Burger', price: 12, category: 'Mains' };
const fries = { id: 'p-fries', name: 'Fries', price: 3.5, category: 'Sides' };
const medium = { group: 'cook', name: 'Medium', priceMinor: 0 };
const cheese = { group: 'extra', name: 'Extra cheese', priceMinor: 100 };
const line = (product, more = {}) => ({ ...newLine(product), ...more });

test('an unsent line of the same dish takes the quantity; anything that differs makes a new line', () => {
  const base = line(burger, { modifiers: [medium, cheese], notes: 'no onion', seat: 2, course: 'Mains' });
  const cases = [
    ['same product, options (in any order), note, seat and course', line(burger, { modifiers: [cheese, medium], notes: 'no onion', seat: 2, course: 'Mains' }), true],
    ['another note', line(burger, { modifiers: [medium, cheese], notes: 'well done', seat: 2, course: 'Mains' }), false],
    ['other options', line(burger, { modifiers: [medium], notes: 'no onion', seat: 2, course: 'Mains' }), false],
    ['same option name at another price', line(burger, { modifiers: [medium, { ...cheese, priceMinor: 150 }], notes: 'no onion', seat: 2, course: 'Mains' }), false],
    ['another product', line(fries, { modifiers: [medium, cheese], notes: 'no onion', seat: 2, course: 'Mains' }), false],
    ['another seat', line(burger, { modifiers: [medium, cheese], notes: 'no onion', seat: 3, course: 'Mains' }), false],
    ['an allergy', line(burger, { modifiers: [medium, cheese], notes: 'no onion', seat: 2, course: 'Mains', allergens: ['gluten'] }), false],
  ];
  for (const [what, added, merges] of cases) {
    const r = mergeLine([base], { ...added, quantity: 2 });
    assert.equal(r.lines.length, merges ? 1 : 2, what);
    assert.equal(r.lines[0].quantity, merges ? 3 : 1, what);
    assert.equal(r.key, merges ? base.key : added.key, what);
    assert.equal(base.quantity, 1, `${what}: the list given is not changed`);
  }
});

test('a sent or voided line is never added to; an earlier matching line is, past other dishes', () => {
  const sent = line(burger, { sent: true });
  const voided = line(burger, { voided: true });
  assert.equal(mergeLine([sent], line(burger)).lines.length, 2);
  assert.equal(mergeLine([voided], line(burger)).lines.length, 2);
  let lines = [];
  for (const p of [burger, fries, burger]) ({ lines } = mergeLine(lines, line(p)));
  assert.deepEqual(lines.map((l) => [l.name, l.quantity]), [['Burger', 2], ['Fries', 1]]);
  // The kitchen reads "2× Burger" from one item of the stored order.
  const order = toStoreOrder({ lines, tableNumber: 1, orderType: 'dine_in' });
  assert.deepEqual(order.items.map((i) => [i.product_name, i.quantity, i.line_total]), [['Burger', 2, 24], ['Fries', 1, 3.5]]);
});
