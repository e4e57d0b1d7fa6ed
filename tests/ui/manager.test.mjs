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
    [{ name: ' Soup ', category: 'Starters', price: '4.5' }, { name: 'Soup', category: 'Starters', price: 4.5 }],
    [{ name: 'Soup', category: 'S', price: '4,5' }, /price.*"\."/],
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
  // Prices are read in the station's locale.
  assert.equal(productFromForm({ name: 'Çorba', category: 'Başlangıç', price: '1.234,50' }, 'tr').product.price, 1234.5);
  assert.match(productFromForm({ name: 'Çorba', category: 'Başlangıç', price: '4.50' }, 'tr').error, /4,50/);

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

  // The plain sentence says what failed and what to do; the host's own words go under Details.
  const words = { facility: 'System metrics', doing: 'The metrics could not be read.', advice: 'Try Refresh.' };
  assert.deepEqual(failureText('command get_system_metrics not found', words),
    { missing: true, text: 'System metrics: not available on this machine.', details: 'command get_system_metrics not found' });
  assert.deepEqual(failureText('Failed to read: disk', words),
    { missing: false, text: 'The metrics could not be read. Try Refresh.', details: 'Failed to read: disk' });
  assert.equal(failureText(new Error('boom'), words).details, 'boom');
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

// Health: the host's answers (as this host gives them) read as cards with words, never keys.
const health = await import('../../ui/manager/health.js');
const { setLanguage } = await import('../../ui/shared/i18n.js');
const RAW = /\b[a-z]+_[a-z_]+\b|^—$|null|undefined/;
const noRawWords = (cards) => {
  for (const c of cards) {
    for (const text of [c.name, c.word, c.note, ...c.facts.flat(), ...c.actions.map((a) => a.label)])
      assert.doesNotMatch(String(text), RAW, `${c.id}: ${text}`);
  }
};
const absent = (name) => ({ connected: false, name, driver: null, connection: null, status: 'disconnected', paper_level: null,
  last_print: null, last_opened: null, supported_cards: null, scan_mode: null });
const at = new Date(2026, 11, 15, 14, 5);

test('devices read as cards: found, needing a driver, the drawer on the receipt printer, the missing ones together', () => {
  setLanguage('en');
  const hardware = {
    printer: { ...absent('TM-T20III'), connected: true, status: 'ready', connection: 'usb', driver: 'EPSON TM' },
    cash_drawer: { ...absent('Cash Drawer'), connected: true, status: 'ready', connection: 'printer-port', driver: 'RJ11' },
    card_reader: absent('Card Reader'),
    pos_terminal: { ...absent('Ingenico Move'), connected: true, status: 'needs_driver', connection: 'serial', supported_cards: ['Visa', 'Contactless'] },
    barcode_scanner: { ...absent('Barcode Scanner'), scan_mode: 'continuous' },
    scale: absent('Digital Scale'),
  };
  const cards = health.deviceCards(hardware, at);
  const by = Object.fromEntries(cards.map((c) => [c.id, c]));
  assert.deepEqual(cards.map((c) => [c.id, c.state, c.word]), [
    ['device-pos-terminal', 'attention', 'Needs a driver'], ['device-cash-drawer', 'ok', 'Ready'], ['device-printer', 'ok', 'Ready'],
    ['devices-missing', 'off', 'Not connected']]);
  assert.deepEqual(by['device-cash-drawer'].facts, [['Connection', 'through the receipt printer'],
    ['Driver', 'cable from the receipt printer (RJ11)']]);
  assert.deepEqual(by['device-cash-drawer'].actions.map((a) => a.key), ['openDrawer', 'scan']);
  assert.deepEqual(by['device-pos-terminal'].facts, [['Model', 'Ingenico Move'], ['Connection', 'serial (COM)'], ['Cards', 'Visa, Contactless']]);
  // Devices not there share one card that names them, and none of them is "seen".
  assert.equal(by['devices-missing'].note, 'Card reader · Barcode scanner · Scale');
  assert.deepEqual([by['devices-missing'].seen, by['device-printer'].seen], [null, at]);
  noRawWords(cards);
  assert.deepEqual(health.deviceCards(null, at), []);
});

test('printer states from Windows numbers and words and from CUPS', () => {
  const cases = [[0, 'ok'], ['Normal', 'ok'], ['idle', 'ok'], ['printing', 'ok'], [1, 'attention'], [5, 'down'],
    ['PaperOut', 'down'], [4, 'down'], [8, 'down'], ['Offline', 'down'], ['stopped', 'down'], ['rejecting', 'attention'],
    [18, 'attention'], [99, 'unknown'], [null, 'unknown'], ['', 'unknown']];
  for (const [status, state] of cases) assert.equal(health.printerState(status)[0], state, String(status));
});

test('printer cards: installed printers with their jobs, chosen ports, and the print service', () => {
  setLanguage('en');
  const settings = { receiptPrinterPort: 'USB001', kitchenPrinterPort: '192.168.1.50:9100' };
  // One printer comes as an object, not a list.
  const printers = { printers: { Name: 'Bar', PortName: 'USB001', DriverName: 'Generic', PrinterStatus: 0 }, mutation: false };
  const queue = { printers: [{ name: 'Bar', jobCount: 3 }] };
  const spooler = { spooler: { name: 'Spooler', status: 'Running', startType: 'Automatic' } };
  const cards = health.printerCards({ printers, queue, spooler }, settings, at);
  assert.deepEqual(cards.map((c) => [c.id, c.state, c.word, c.note]), [
    ['printer-0', 'attention', 'Jobs waiting', 'Prints receipts'],
    ['printer-kitchen', 'unknown', 'Not known', 'Print a test page to check it.'],
    ['spooler-card', 'ok', 'Running', '']]);
  assert.deepEqual(cards[0].facts, [['Port', 'USB001'], ['Driver', 'Generic'], ['Waiting', '3 jobs']]);
  assert.deepEqual(cards[1].actions.map((a) => [a.key, a.port]), [['testPage', '192.168.1.50:9100']]);
  assert.deepEqual(cards[2].actions.map((a) => a.key), ['restartSpooler', 'clearQueue']);
  noRawWords(cards);

  // No print service (no CUPS here, a stopped Windows spooler): chosen printers stay, with one
  // card that says so and keeps the host's words under Details.
  const down = health.printerCards({ printers: { printers: { error: 'cannot reach the CUPS scheduler', printers: [] } },
    queue: { error: 'x' }, spooler: { spooler: { error: 'no CUPS scheduler answers', status: 'unknown' } } }, { receiptPrinterPort: '' }, at);
  assert.deepEqual(down.map((c) => [c.id, c.state]), [['printer-receipts', 'unknown'], ['spooler-card', 'unknown']]);
  assert.equal(down[1].details, 'no CUPS scheduler answers');
  assert.equal(down[0].facts[0][1], 'USB001');
  const stopped = health.printerCards({ printers: [], queue: null, spooler: { spooler: { status: 'Stopped' } } }, settings, at);
  assert.deepEqual(stopped.at(-1).state, 'down');
});

test('network, cloud and machine cards say the state and the action that helps', () => {
  setLanguage('en');
  const link = (state, extra = {}) => ({ state, reason: '', since: null, ...extra });
  const identity = { paired: true, keyHolder: false, open: false, name: 'Office', role: 'console' };
  const card = (l, id = identity, refused = false) => health.networkCard({ link: l, identity: id, net: { running: true,
    counters: { refusedProofs: 2 } }, ip: '10.0.0.5', heard: [{ name: 'Grill', at: 1000, old: '' }], where: '10.0.0.2:8765', now: 13000, refused });
  const live = card(link('live'));
  assert.deepEqual([live.state, live.word, live.actions], ['ok', 'Connected', []]);
  assert.deepEqual(live.facts, [['This machine', '10.0.0.5'], ['Till', '10.0.0.2:8765'], ['This station', 'paired as Office'],
    ['Stations heard', 'Grill (12 seconds ago)'], ['Refused here', '2 connections without a valid pairing']]);
  assert.deepEqual(card(link('down', { since: 5000 })).actions.map((a) => a.key), ['reconnect']);
  assert.deepEqual(card(link('down'), { ...identity, paired: false }).actions.map((a) => a.key), ['pair']);
  assert.deepEqual(card(link('connecting'), identity, true).actions.map((a) => a.key), ['pair']);

  const sync = (s) => health.syncCard(s, 'answers (3 ms)', at);
  assert.deepEqual([sync({ total: 0, pending: 0, failed: 0 })].map((c) => [c.state, c.word, c.actions.length]), [['ok', 'All sent', 0]]);
  const failing = sync({ total: 4, pending: 1, failed: 2 });
  assert.deepEqual([failing.state, failing.word, failing.actions.map((a) => a.key)], ['down', 'Failing', ['sendNow']]);
  assert.equal(sync({ total: 1, pending: 1, failed: 0 }).note, '1 item waits to go to the cloud.');
  assert.equal(health.syncCard(null).state, 'unknown');
  assert.deepEqual([[3.4, null], [null, { dnsResolves: false, hasDefaultRoute: true }], [null, { error: 'x' }]]
    .map(([ping, net]) => health.internetWords(net, ping)), ['answers (3 ms)', 'connected, but names do not resolve', null]);

  const metrics = { cpu: { cores: 2, usage: 37.2 }, memory: { total: 15.6, used: 4.25, usage: 27 },
    disk: { total: 251.9, free: 24.2, usage: 90.4 }, os: { name: 'Windows 11 Pro', version: '23H2' },
    drivers: { missing: [] }, timestamp: '2026-12-15T13:05:00+00:00' };
  const machine = health.machineCard(metrics);
  assert.deepEqual([machine.state, machine.note], ['attention', 'The disk is almost full (24.2 GB free): remove old files.']);
  assert.deepEqual(machine.facts.map(([k]) => k), ['Processor', 'Memory', 'Disk', 'System']);
  noRawWords([live, failing, machine]);

  // The same cards in Turkish: words and numbers of the station's language.
  setLanguage('tr');
  const tr = health.machineCard(metrics);
  assert.equal(tr.note, 'Disk dolmak üzere (24,2 GB boş): eski dosyaları silin.');
  assert.deepEqual([tr.facts[0][0], tr.facts[0][1].endsWith('dolu, 2 çekirdek')], ['İşlemci', true]);
  assert.equal(health.syncCard({ total: 4, pending: 1, failed: 2 }, null, at).word, 'Gönderilemiyor');
  assert.equal(health.standingCounts({ closedIdle: 1 }), 'kapatılan 1 sessiz bağlantı');
  setLanguage('en');
});
