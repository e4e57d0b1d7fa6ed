// The bill's arithmetic: cover, change, tips, split remainders, refunds up to what was paid.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  allocate, discountAmount, fitParts, paymentOutcome, refundable, splitByLines, splitBySeats, splitEqually,
} from '../../ui/till/bill.js';
import { countedCash, denominationsOf } from '../../ui/shared/cash.js';

test('a payment covers, changes or falls short', () => {
  const cases = [
    // due, amount, method, tendered, tip -> ok, change, charged, rest
    [2000, 2000, 'cash', 5000, 0, true, 3000, 5000, 0],
    [2000, 2000, 'cash', null, 0, true, 0, 2000, 0],
    [2000, 1000, 'cash', 2000, 0, true, 1000, 2000, 1000], // a part payment with change
    [2000, 2000, 'cash', 2100, 100, true, 0, 2100, 0], // the cash tip is kept, not changed
    [2000, 2000, 'cash', 1999, 0, false],
    [2000, 2001, 'cash', 5000, 0, false], // more than is due
    [2000, 0, 'cash', 100, 0, false],
    [2000, 1200, 'card_cloud', null, 250, true, 0, 1450, 800],
    [2000, 2000, 'card_external', null, -5, true, 0, 2000, 0], // a negative tip counts nothing
  ];
  for (const [dueMinor, amountMinor, method, tenderedMinor, tipMinor, ok, change, charged, rest] of cases) {
    const r = paymentOutcome({ dueMinor, amountMinor, method, tenderedMinor, tipMinor });
    const label = JSON.stringify({ dueMinor, amountMinor, method, tenderedMinor, tipMinor });
    assert.equal(r.ok, ok, label);
    if (ok) assert.deepEqual([r.change, r.charged, r.rest], [change, charged, rest], label);
    else assert.ok(r.error, label);
  }
});

test('splits sum to what is due, remainders on the first parts', () => {
  for (const [total, n, amounts] of [[1000, 3, [334, 333, 333]], [1001, 2, [501, 500]], [5, 4, [2, 1, 1, 1]], [900, 1, [900]], [900, 0, [900]]]) {
    assert.deepEqual(splitEqually(total, n).map((p) => p.amountMinor), amounts, `${total} / ${n}`);
  }
  const lines = [
    { key: 'a', seat: 1, quantity: 1, unitMinor: 1250, modifiers: [] },
    { key: 'b', seat: 2, quantity: 2, unitMinor: 300, modifiers: [{ priceMinor: 50 }] },
    { key: 'c', seat: null, quantity: 1, unitMinor: 400, modifiers: [] },
    { key: 'd', seat: 1, quantity: 1, unitMinor: 999, modifiers: [] },
  ];
  assert.deepEqual(splitBySeats(lines, new Set(['d'])).map((p) => [p.label, p.amountMinor]),
    [['Seat 1', 1250], ['Seat 2', 700], ['Shared', 400]], 'a voided line counts nothing');
  assert.deepEqual(splitByLines(lines, new Set(['a', 'c'])).map((p) => p.amountMinor), [1650, 1699]);
  // After a discount of 235 the parts shrink in proportion and still sum to what is due.
  const fitted = fitParts(splitBySeats(lines, new Set(['d'])), 2115);
  assert.equal(fitted.reduce((s, p) => s + p.amountMinor, 0), 2115);
  assert.deepEqual(fitted.map((p) => p.amountMinor), [1125, 630, 360]);
});

test('a part is spread over the table\'s orders oldest first, never beyond what is due', () => {
  const orders = [{ orderId: 'o1', remainingMinor: 700 }, { orderId: 'o2', remainingMinor: 0 }, { orderId: 'o3', remainingMinor: 500 }];
  assert.deepEqual(allocate(1000, orders), [{ orderId: 'o1', amountMinor: 700 }, { orderId: 'o3', amountMinor: 300 }]);
  assert.deepEqual(allocate(1200, orders).map((a) => a.amountMinor), [700, 500]);
  assert.throws(() => allocate(1201, orders));
});

test('refunds: at most what is left of the payment; refunds themselves are not refundable', () => {
  const payments = [
    { id: 'p1', amountMinor: 2000 },
    { id: 'r1', amountMinor: -1250, refundOf: 'p1' },
    { id: 'p2', amountMinor: 500 },
  ];
  assert.equal(refundable(payments[0], payments), 750);
  assert.equal(refundable(payments[1], payments), 0);
  assert.equal(refundable(payments[2], payments), 500);
  assert.equal(refundable(payments[0], [...payments, { id: 'r2', amountMinor: -750, refundOf: 'p1' }]), 0);
});

test('discounts and counted cash', () => {
  for (const [base, how, amount] of [[2000, { percent: 10 }, 200], [1995, { percent: 10 }, 200], [2000, { percent: 150 }, 2000],
    [2000, { amountMinor: 350 }, 350], [2000, { amountMinor: 9999 }, 2000], [2000, { amountMinor: -1 }, 0]]) {
    assert.equal(discountAmount(base, how), amount, JSON.stringify([base, how]));
  }
  assert.equal(countedCash([{ minor: 2000, count: 3 }, { minor: 50, count: 7 }, { minor: 100, count: -2 }, { minor: 1.5, count: 1 }]), 6350);
});

test('each currency counts its own notes and coins, largest first', () => {
  const values = (c) => denominationsOf(c).map((d) => d.minor);
  assert.deepEqual(values('TRY'), [20000, 10000, 5000, 2000, 1000, 500, 100, 50, 25, 10, 5]);
  assert.deepEqual(denominationsOf('TRY').filter((d) => d.kind === 'note').map((d) => d.minor), [20000, 10000, 5000, 2000, 1000, 500]);
  for (const c of ['TRY', 'EUR', 'GBP', 'USD']) {
    const v = values(c);
    assert.deepEqual(v, [...v].sort((a, b) => b - a), c);
    assert.equal(new Set(v).size, v.length, c);
  }
  assert.ok(values('GBP').includes(5000) && !values('GBP').includes(10000));
  assert.ok(values('USD').includes(25) && !values('USD').includes(20));
  assert.ok(values('EUR').includes(200) && values('EUR').includes(1));
  assert.deepEqual(values('XYZ'), []);
});
