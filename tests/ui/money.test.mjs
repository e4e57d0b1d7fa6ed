// Money in minor units: totals, VAT, change and the cash keypad.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cashOutcome, formatPlain, keypadAmount, lineTotal, quickTenders, ticketTotals, toMinor } from '../../ui/shared/money.js';

test('prices become minor units without float drift', () => {
  for (const [price, minor] of [[12.5, 1250], [0.1 + 0.2, 30], [2.675, 268], [19.99, 1999], [0, 0], ['3.5', 350], [NaN, 0]]) {
    assert.equal(toMinor(price), minor, `price ${price}`);
  }
  // Summing many small prices stays exact in minor units.
  const lines = Array.from({ length: 100 }, () => ({ quantity: 1, unitMinor: toMinor(0.1), modifiers: [] }));
  assert.equal(ticketTotals(lines).total, 1000);
});

test('ticket totals: lines with modifiers, discount capped at the subtotal, VAT contained', () => {
  const lines = [
    { quantity: 2, unitMinor: 1200, modifiers: [{ name: 'Extra cheese', priceMinor: 100 }] },
    { quantity: 1, unitMinor: 250, modifiers: [] },
  ];
  assert.equal(lineTotal(lines[0]), 2600);
  assert.deepEqual(ticketTotals(lines, { vatPercent: 20 }), { subtotal: 2850, discount: 0, total: 2850, vat: 475 });
  assert.deepEqual(ticketTotals(lines, { discountMinor: 850, vatPercent: 0 }), { subtotal: 2850, discount: 850, total: 2000, vat: 0 });
  assert.equal(ticketTotals(lines, { discountMinor: 99999 }).total, 0);
  assert.equal(ticketTotals(lines, { discountMinor: -5 }).total, 2850);
  assert.deepEqual(ticketTotals([]), { subtotal: 0, discount: 0, total: 0, vat: 0 });
});

test('cash: change due, or what is still missing', () => {
  const cases = [
    [1800, 2000, { paid: true, change: 200, missing: 0 }],
    [1800, 1800, { paid: true, change: 0, missing: 0 }],
    [1800, 1000, { paid: false, change: 0, missing: 800 }],
    [1800, -50, { paid: false, change: 0, missing: 1800 }],
  ];
  for (const [total, tendered, outcome] of cases) assert.deepEqual(cashOutcome(total, tendered), outcome);
});

test('keypad digits and quick amounts', () => {
  assert.equal(keypadAmount('1250'), 1250);
  assert.equal(keypadAmount('00'), 0);
  assert.equal(keypadAmount('12a5'), 125);
  assert.equal(keypadAmount('99999999999999'), 999999999);
  assert.deepEqual(quickTenders(1840), [1840, 1900, 2000, 5000]);
  assert.deepEqual(quickTenders(2000), [2000, 5000]);
  assert.equal(formatPlain(-1205), '-12.05');
});
