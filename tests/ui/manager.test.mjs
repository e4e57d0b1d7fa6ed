// The manager console's own logic: the day report, the editors' checks, the queue states,
// the messages for missing facilities and the stations heard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dayReport, dayReportFromSummary, reportDocument, storedTime } from '../../ui/manager/day-report.js';
import { productFromForm, tableFromForm } from '../../ui/manager/catalogue.js';
import { failureText } from '../../ui/manager/cards.js';
import { HEARD_LIMIT, noteHeard } from '../../ui/manager/health.js';
import { itemState } from '../../ui/manager/queues.js';
import { DEFAULTS } from '../../ui/shared/settings.js';

const utc = (d) => ({ day: d.toISOString().slice(0, 10), hour: d.getUTCHours() });
const order = (created_at, total, status, items, extra = {}) => ({ created_at, total, status, items, ...extra });
const item = (product_name, quantity, unit_price) => ({ product_name, quantity, unit_price, line_total: quantity * unit_price });

const fixtureDay = [
  order('2026-12-15T09:15:00.000+00:00', 24, 'Served', [item('Burger', 2, 12)]),
  order('2026-12-15T09:40:00+00:00', 14.5, 'Pending', [item('Burger', 1, 12), item('Cola', 1, 2.5)]),
  order('2026-12-15 13:02:00', 5, 'Ready', [item('Cola', 2, 2.5)], { payment_status: 'paid' }),
  order('2026-12-15T20:00:00+00:00', 12, 'Cancelled', [item('Burger', 1, 12)]),
  order('2026-12-14T23:59:59+00:00', 99, 'Served', [item('Burger', 1, 99)]),
  order('2026-12-16T00:00:00+00:00', 99, 'Served', [item('Burger', 1, 99)]),
  order('not a time', 99, 'Served', []),
  order('2026-12-15T10:00:00+00:00', 13, 'Served', [item('Burger', 1, 13)]),
];

test('the day report counts the day only, splits paid, open and cancelled, by product and hour', () => {
  const r = dayReport(fixtureDay, '2026-12-15', { clock: utc });
  assert.equal(r.count, 4);
  assert.equal(r.totalMinor, 5650);
  assert.deepEqual(r.paid, { count: 3, totalMinor: 4200 });
  assert.deepEqual(r.open, { count: 1, totalMinor: 1450 });
  assert.deepEqual(r.cancelled, { count: 1, totalMinor: 1200 });
  assert.deepEqual(r.byProduct.map((p) => [p.name, p.unitMinor, p.quantity, p.totalMinor]),
    [['Burger', 1200, 3, 3600], ['Burger', 1300, 1, 1300], ['Cola', 250, 3, 750]]);
  assert.deepEqual(r.byHour.filter((h) => h.count).map((h) => [h.hour, h.count, h.totalMinor]),
    [[9, 2, 3850], [10, 1, 1300], [13, 1, 500]]);
  // The totals agree whichever way they are summed.
  assert.equal(r.byHour.reduce((s, h) => s + h.totalMinor, 0), r.totalMinor);
  assert.equal(r.paid.totalMinor + r.open.totalMinor, r.totalMinor);
  assert.equal(storedTime('2026-12-15 13:02:00').toISOString(), '2026-12-15T13:02:00.000Z');
});

test('the report from the host\'s sums equals the report from the orders', () => {
  // What get_day_report answers for the fixture day: 15-minute slices from midnight UTC.
  const summary = { fromMs: Date.UTC(2026, 11, 15), toMs: Date.UTC(2026, 11, 16), sliceMinutes: 15,
    slices: [{ slice: 37, state: 'paid', count: 1, totalMinor: 2400 }, { slice: 38, state: 'open', count: 1, totalMinor: 1450 },
      { slice: 40, state: 'paid', count: 1, totalMinor: 1300 }, { slice: 52, state: 'paid', count: 1, totalMinor: 500 },
      { slice: 80, state: 'cancelled', count: 1, totalMinor: 1200 }],
    products: [{ name: 'Cola', unitMinor: 250, quantity: 3, totalMinor: 750 }, { name: 'Burger', unitMinor: 1200, quantity: 3, totalMinor: 3600 },
      { name: 'Burger', unitMinor: 1300, quantity: 1, totalMinor: 1300 }] };
  assert.deepEqual(dayReportFromSummary(summary, '2026-12-15', { clock: utc }), dayReport(fixtureDay, '2026-12-15', { clock: utc }));
});

test('the printed day report is a receipt the printer accepts: items, total, counts', () => {
  const r = dayReport([order('2026-12-15T09:15:00+00:00', 24, 'Served', [item('Burger', 2, 12)])], '2026-12-15', { clock: utc });
  const doc = reportDocument(r, { ...DEFAULTS }, new Date(2026, 11, 15, 22, 30));
  for (const key of ['order_number', 'date', 'time', 'restaurant_name', 'address', 'phone', 'customer_name',
    'items', 'subtotal', 'tax', 'total', 'payment_method']) assert.ok(key in doc, key);
  assert.deepEqual(doc.items, [{ name: 'Burger', quantity: 2, price: 12, notes: '' }]);
  assert.equal(doc.total, 24);
  assert.equal(doc.payment_method, 'INFO');
  assert.match(doc.footer_text, /^Orders: 1\nPaid: 1 \/ 24\.00\nOpen: 0 \/ 0\.00/);
  assert.match(doc.footer_text, /09:00 {2}1 orders {2}24\.00/);
});

test('the editors refuse what the store would refuse, in words to act on', () => {
  const products = [
    [{ name: ' Soup ', category: 'Starters', price: '4,5' }, { name: 'Soup', category: 'Starters', price: 4.5 }],
    [{ name: '', category: 'Starters', price: '4' }, /name/],
    [{ name: 'Soup', category: ' ', price: '4' }, /category/],
    [{ name: 'Soup', category: 'S', price: '-1' }, /price/],
    [{ name: 'Soup', category: 'S', price: '' }, /price/],
    [{ name: 'Soup', category: 'S', price: 'abc' }, /price/],
  ];
  for (const [input, want] of products) {
    const r = productFromForm(input);
    if (want instanceof RegExp) assert.match(r.error, want);
    else assert.deepEqual({ name: r.product.name, category: r.product.category, price: r.product.price }, want);
  }
  assert.equal(productFromForm({ id: 'p9', name: 'A', category: 'B', price: '1', available: false }).product.is_available, false);

  const tables = [
    [{ number: '12', capacity: '4', area: '', x: '2', y: '3' }, { table_number: 12, capacity: 4, area: 'Main', position_x: 2, position_y: 3 }],
    [{ number: '0', capacity: '4', x: '0', y: '0' }, /table number/],
    [{ number: '1.5', capacity: '4', x: '0', y: '0' }, /table number/],
    [{ number: '3', capacity: '', x: '0', y: '0' }, /Seats/],
    [{ number: '3', capacity: '2', x: '-1', y: '0' }, /place/],
  ];
  for (const [input, want] of tables) {
    const r = tableFromForm(input);
    if (want instanceof RegExp) assert.match(r.error, want);
    else assert.deepEqual(r.table, want);
  }
});

test('queue states and failure messages', () => {
  assert.equal(itemState({ retries: 3, maxRetries: 3, lastError: 'x' }), 'failed');
  assert.equal(itemState({ retries: 1, maxRetries: 3, lastError: 'HTTP 503' }), 'retrying');
  assert.equal(itemState({ retries: 0, maxRetries: 3, lastError: null }), 'waiting');

  const words = { facility: 'System metrics', doing: 'Reading system metrics', advice: 'Try Refresh.' };
  const missing = failureText('command get_system_metrics not found', words);
  assert.equal(missing.missing, true);
  assert.equal(missing.text, 'System metrics is not available on this machine (this host has no get_system_metrics).');
  const failed = failureText('Failed to read: disk', words);
  assert.deepEqual(failed, { missing: false, text: 'Reading system metrics failed: Failed to read: disk. Try Refresh.' });
  assert.equal(failureText(new Error('boom'), words).text, 'Reading system metrics failed: boom. Try Refresh.');
});

test('stations heard are bounded, the one heard longest ago dropped first', () => {
  const heard = new Map();
  const hear = (source, at) => noteHeard(heard, source, at, 3);
  hear('till', 1);
  hear('kitchen', 2);
  hear('kiosk', 3);
  hear('till', 4); // heard again: no longer the oldest
  hear('tablet', 5);
  assert.deepEqual([...heard], [['kiosk', 3], ['till', 4], ['tablet', 5]]);
  // A link that makes up a new name with every message, at the console's own limit.
  for (let i = 0; i < 100; i += 1) noteHeard(heard, `made-up-${i}`, 10 + i);
  assert.equal(heard.size, HEARD_LIMIT);
  assert.equal([...heard.keys()].at(-1), 'made-up-99');
});

test('removing a station, group or course from the kitchen setup leaves nothing naming it', async () => {
  const { withoutCourse, withoutGroup, withoutStation } = await import('../../ui/manager/kitchen-setup.js');
  const setup = {
    version: 3, stations: [{ id: 'grill', name: 'Grill' }, { id: 'bar', name: 'Bar' }], courses: ['Starters', 'Mains'],
    modifierGroups: [{ id: 'cooked', name: 'How cooked?', options: [{ name: 'Rare', price: 0 }] }],
    categories: [{ category: 'Mains', stations: ['grill', 'bar'], course: 'Mains', modifierGroups: ['cooked'] }],
    products: [{ productId: 'p', stations: ['grill'], modifierGroups: null, allergens: [] }],
  };
  const s = withoutCourse(withoutGroup(withoutStation(setup, 'grill'), 'cooked'), 'Mains');
  assert.deepEqual(s.stations, [{ id: 'bar', name: 'Bar' }]);
  assert.deepEqual(s.courses, ['Starters']);
  assert.deepEqual(s.categories, [{ category: 'Mains', stations: ['bar'], course: null, modifierGroups: [] }]);
  assert.deepEqual(s.products, [{ productId: 'p', stations: [], modifierGroups: null, allergens: [] }]);
  assert.equal(s.version, 3, 'saved against the version it was read at');
});
