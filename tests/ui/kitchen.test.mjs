// The kitchen board: one ticket per order id however often it arrives, replay after a restart,
// each display's stations, bumps of lines and tickets owed to the till until it confirms them,
// the bounds on what it holds, all-day counts and age steps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { KitchenBoard, ageStep, formatAge } from '../../ui/kitchen/tickets.js';
import { MessageType, linkState, parseEnvelope } from '../../ui/shared/station-net.js';
import { newService } from '../../ui/shared/service.js';
import { setLanguage } from '../../ui/shared/i18n.js';
import { allergyBand, quantityText, whereText } from '../../ui/kitchen/words.js';

const order = (id, items, status = 'pending') => ({
  message_type: MessageType.NEW_ORDER, source: 'pos', timestamp: 't',
  data: { id, order_number: `ORD-${id}`, status, items: items.map(([name, quantity]) => ({ product_name: name, quantity })) },
});
const update = (id, status) => ({ message_type: MessageType.ORDER_STATUS_UPDATE, source: 'kitchen', timestamp: 't',
  data: { order_id: id, status } });

test('a repeated order is one ticket; the last news about it wins', () => {
  const board = new KitchenBoard();
  assert.equal(board.apply(order('a', [['Burger', 2]])), 'added');
  assert.equal(board.apply(order('a', [['Burger', 2]])), 'updated');
  assert.equal(board.apply(order('b', [['Fries', 1]])), 'added');
  assert.deepEqual(board.tickets().map((t) => t.order.id), ['a', 'b']);
  // The till re-announces a bumped order with its new status: off the screen, into recall.
  assert.equal(board.apply(order('a', [['Burger', 2]], 'ready')), 'removed');
  assert.deepEqual(board.tickets().map((t) => t.order.id), ['b']);
  assert.deepEqual(board.bumped.map((t) => t.order.id), ['a']);
  // Served or cancelled: gone for good, even if an old copy arrives again.
  board.apply(update('b', 'Served'));
  assert.equal(board.apply(order('b', [['Fries', 1]])), null);
  assert.equal(board.tickets().length, 0);
  // Messages that are not orders change nothing.
  assert.equal(board.apply({ message_type: 'something_new', data: null }), null);
  assert.equal(board.apply(order('', [])), null);
});

test('replay after a restart: history with a later status shows each order once, as it stands', () => {
  const history = [order('1', [['Burger', 1]]), order('2', [['Salad', 1]]), order('3', [['Fries', 3]]),
    order('1', [['Burger', 1]], 'ready')];
  const board = new KitchenBoard();
  for (const m of history) board.apply(m);
  for (const m of history) board.apply(m); // the same replay again after a reconnect
  assert.deepEqual(board.tickets().map((t) => t.order.id), ['2', '3']);
  assert.deepEqual(board.bumped.map((t) => t.order.id), ['1']);
});

test('a bump is owed to the till until it confirms, and survives a restart', () => {
  const board = new KitchenBoard();
  board.apply(order('a', [['Burger', 1]]));
  assert.ok(board.bump('a'));
  assert.deepEqual(board.owed(), [{ type: MessageType.ORDER_BUMP, data: { order_id: 'a', status: 'ready' } }]);
  // Older news from the till does not bring the ticket back while the bump is owed.
  board.apply(order('a', [['Burger', 1]]));
  assert.equal(board.tickets().length, 0);

  const restarted = new KitchenBoard();
  restarted.restoreOutbox(JSON.parse(JSON.stringify(board.outboxState())));
  restarted.apply(order('a', [['Burger', 1]]));
  assert.equal(restarted.tickets().length, 0, 'the owed bump still holds after a restart');
  restarted.apply(update('a', 'ready'));
  assert.deepEqual(restarted.owed(), []);

  // Recall: back on the screen, and owed to the till as "preparing".
  assert.ok(restarted.recall('a'));
  assert.deepEqual(restarted.tickets().map((t) => t.order.id), ['a']);
  assert.equal(restarted.owed()[0].type, MessageType.ORDER_RECALL);
  restarted.restoreOutbox([['x', 'served'], 'junk', [1, 'ready']]);
  assert.equal(restarted.owed().length, 1);
});

test('recall keeps the last ten bumped tickets', () => {
  const board = new KitchenBoard();
  for (let i = 0; i < 12; i += 1) {
    board.apply(order(String(i), [['Tea', 1]]));
    board.bump(String(i));
  }
  assert.equal(board.bumped.length, 10);
  assert.equal(board.bumped[0].order.id, '11');
});

test('all-day counts add up the open tickets only', () => {
  const board = new KitchenBoard();
  board.apply(order('a', [['Burger', 2], ['Fries', 1]]));
  board.apply(order('b', [['Burger', 4], ['Salad', 2]]));
  board.apply(order('c', [['Fries', 3]]));
  board.bump('c');
  assert.deepEqual(board.allDay(), [['Burger', 6], ['Salad', 2], ['Fries', 1]]);
});

test('age steps, age text and the link light', () => {
  assert.deepEqual([0, 299999, 300000, 479999, 480000].map((ms) => ageStep(ms, 5, 8)),
    ['fresh', 'fresh', 'warn', 'warn', 'late']);
  assert.equal(formatAge(271000), '4:31');
  assert.equal(formatAge(3725000), '1:02:05');
  const base = { silentAfterMs: 15000, downAfterMs: 5000, nowMs: 100000 };
  assert.equal(linkState({ ...base, open: true, lastHeardMs: 99000 }), 'live');
  assert.equal(linkState({ ...base, open: false, lostSinceMs: 97000 }), 'connecting');
  assert.equal(linkState({ ...base, open: false, lostSinceMs: 90000 }), 'down');
  // Open but silent: the link is not trusted.
  assert.equal(linkState({ ...base, open: true, lastHeardMs: 70000 }), 'down');
  assert.equal(parseEnvelope('{"message_type":"new_order","data":{}}').message_type, 'new_order');
  for (const bad of ['not json', '[]', '{"data":1}', 'x'.repeat(2 << 20)]) assert.equal(parseEnvelope(bad), null);
});

test('over the ticket limit the oldest bumped go first, then the oldest on screen, and owed changes stay owed', () => {
  const cases = [
    // [bumped by the kitchen, oldest first; recalled after a bump; still on screen] -> after one more order
    { bumped: [], recalled: [], screen: ['a', 'b', 'c'], want: { screen: ['b', 'c', 'n'], recall: [] } },
    { bumped: ['x'], recalled: [], screen: ['a', 'b'], want: { screen: ['a', 'b', 'n'], recall: [] } },
    { bumped: ['x', 'y'], recalled: [], screen: ['a'], want: { screen: ['a', 'n'], recall: ['y'] } },
    { bumped: [], recalled: ['r'], screen: ['a', 'b'], want: { screen: ['a', 'b', 'n'], recall: [] } },
    { bumped: ['x'], recalled: ['r'], screen: ['a'], want: { screen: ['r', 'a', 'n'], recall: [] } },
  ];
  // Taken one minute apart, so a recalled ticket goes back to its place by age.
  const taken = (id, minute) => {
    const m = order(id, [['Tea', 1]]);
    m.data.created_at = new Date(Date.UTC(2026, 0, 1, 12, minute)).toISOString();
    return m;
  };
  for (const c of cases) {
    const board = new KitchenBoard({ ticketLimit: 3 });
    for (const [i, id] of [...c.recalled, ...c.bumped, ...c.screen].entries()) board.apply(taken(id, i));
    for (const id of [...c.recalled, ...c.bumped]) board.bump(id);
    for (const id of c.recalled) board.recall(id);
    const owed = board.owed();
    assert.equal(board.apply(taken('n', 10)), 'added');
    const label = JSON.stringify(c);
    assert.deepEqual({ screen: board.tickets().map((t) => t.order.id), recall: board.bumped.map((t) => t.order.id) }, c.want, label);
    assert.equal(board.dropped, 1, label);
    assert.deepEqual(board.owed(), owed, `${label}: what is owed to the till is still sent`);
    for (const m of owed) board.apply(update(m.data.order_id, m.data.status));
    assert.deepEqual(board.owed(), [], `${label}: and settled when the till confirms it`);
  }

  // A ticket that arrives already bumped counts too.
  const board = new KitchenBoard({ ticketLimit: 2 });
  for (const id of ['a', 'b']) board.apply(order(id, [['Tea', 1]]));
  board.apply(order('c', [['Tea', 1]], 'ready'));
  assert.deepEqual([board.tickets().length + board.bumped.length, board.dropped], [2, 1]);
});

test('the served and cancelled ids are bounded, the oldest forgotten first', () => {
  const board = new KitchenBoard({ goneLimit: 3 });
  for (const id of ['1', '2', '3', '4']) board.apply(update(id, 'served'));
  board.apply(update('2', 'cancelled')); // heard of again: now the newest
  board.apply(update('5', 'served'));
  assert.deepEqual([...board.gone], ['4', '2', '5']);
  assert.equal(board.apply(order('2', [['Tea', 1]])), null, 'still gone');
  assert.equal(board.apply(order('3', [['Tea', 1]])), 'added', 'forgotten: an old copy comes back');
});

// A table order for two stations: a beer at the bar, a burger (mains) at the grill, a salad
// sent to no station in particular, so every display shows it.
const routed = (id, { held = [], ready = [], status = 'pending', stations = [['bar'], ['grill'], []] } = {}) => {
  const lines = stations.map((st, i) => ({ stations: st, course: i === 1 ? 'Mains' : null }));
  const service = newService(lines, { held });
  return { message_type: MessageType.NEW_ORDER, source: 'pos', timestamp: 't', data: {
    id, order_number: `ORD-${id}`, status, service: { ...service, ready },
    items: ['Beer', 'Burger', 'Salad'].slice(0, lines.length).map((product_name) => ({ product_name, quantity: 1 })) } };
};

test('each display shows the lines of its stations; the expo shows every line', () => {
  const cases = [
    // [display stations, order state, on screen, lines of this display, done]
    [['bar'], {}, true, [0, 2], false],
    [['grill'], {}, true, [1, 2], false],
    [['cold'], {}, true, [2], false],
    [[], {}, true, [0, 1, 2], false],
    [['bar'], { ready: [0, 2] }, false, [0, 2], true],
    [['grill'], { ready: [0, 2] }, true, [1, 2], false],
    [['grill'], { held: ['Mains'], ready: [2] }, true, [1, 2], false],
    [['grill', 'bar'], { status: 'ready' }, false, [0, 1, 2], true],
  ];
  for (const [stations, state, onScreen, mine, done] of cases) {
    const board = new KitchenBoard({ stations });
    board.apply(routed('a', state));
    const label = JSON.stringify([stations, state]);
    assert.equal(board.tickets().length === 1, onScreen, label);
    assert.deepEqual(board.lines(board.orders.get('a')).filter((s) => s.mine).map((s) => s.index), mine, label);
    assert.equal(board.bumped.length === 1, done, label);
  }
  // A display for a station with nothing on the order never shows it, not even in recall.
  const none = new KitchenBoard({ stations: ['pastry'] });
  none.apply(routed('b', { stations: [['bar'], ['grill']] }));
  assert.deepEqual([none.tickets().length, none.bumped.length, none.place('b')], [0, 0, 'other']);
  // Chosen again later: every ticket is placed anew, not only the next one a message brings.
  none.setStations(['grill']);
  assert.deepEqual(none.tickets().map((t) => t.order.id), ['b']);
  none.setStations(['bar']);
  none.apply(routed('c', { stations: [['grill'], ['grill']] }));
  assert.deepEqual(none.tickets().map((t) => t.order.id), ['b']);
});

test('lines bump one by one or a station\'s whole half; the last half bumps the order; all owed until confirmed', () => {
  const bar = new KitchenBoard({ stations: ['bar'] });
  const grill = new KitchenBoard({ stations: ['grill'] });
  for (const b of [bar, grill]) b.apply(routed('a', { held: ['Mains'] }));

  // The grill cannot bump a held course; the bar bumps its half: its lines, not the order.
  assert.equal(grill.bumpLine('a', 1), false);
  assert.equal(grill.bump('a'), true, 'the salad is on every display');
  assert.deepEqual(grill.owed(), [{ type: MessageType.ITEM_BUMP, data: { order_id: 'a', lines: [2], status: 'ready' } }]);
  assert.ok(bar.bump('a'));
  assert.deepEqual(bar.owed(), [{ type: MessageType.ITEM_BUMP, data: { order_id: 'a', lines: [0, 2], status: 'ready' } }]);
  assert.deepEqual([bar.tickets().length, bar.bumped.length], [0, 1]);
  // Older news from the till does not bring it back while the bump is owed; the till's record
  // with those lines ready settles it.
  bar.apply(routed('a', { held: ['Mains'] }));
  assert.equal(bar.tickets().length, 0);
  bar.apply(routed('a', { held: ['Mains'], ready: [0, 2] }));
  assert.deepEqual(bar.owed(), []);

  // Mains fired: the grill's bump of the burger finishes the order, so it is the order's bump.
  grill.apply(routed('a', { ready: [0, 2] }));
  assert.deepEqual(grill.owed(), []);
  assert.ok(grill.bump('a'));
  assert.deepEqual(grill.owed(), [{ type: MessageType.ORDER_BUMP, data: { order_id: 'a', status: 'ready' } }]);
  grill.apply(update('a', 'ready'));
  assert.deepEqual(grill.owed(), []);

  // Recall on a station display brings its own lines back; one line can be taken back alone.
  assert.ok(grill.recall('a'));
  assert.deepEqual(grill.owed(), [{ type: MessageType.ITEM_BUMP, data: { order_id: 'a', lines: [1, 2], status: 'preparing' } }]);
  const expo = new KitchenBoard();
  expo.apply(routed('b', { ready: [0] }));
  assert.ok(expo.bumpLine('b', 0));
  assert.deepEqual(expo.owed()[0].data, { order_id: 'b', lines: [0], status: 'preparing' });
  // Kept across a restart.
  const restarted = new KitchenBoard();
  restarted.restoreOutbox(JSON.parse(JSON.stringify(expo.outboxState())));
  assert.deepEqual(restarted.owed(), expo.owed());
});

test('the kitchen\'s words in each language', () => {
  const table = { table_number: 12 };
  const takeaway = { order_type: 'takeaway', customer_name: 'Ayşe' };
  const cases = [
    // [language, where of a table, of a named takeaway, of eating in, a quantity, a guest's note,
    //  the allergy band]
    ['en', 'Table 12', 'Takeaway · Ayşe', 'Eat in', '2×', 'no sesame oil', '⚠ ALLERGY: TREE NUTS, MILK, NO SESAME OIL'],
    // Turkish capitals: i is İ, ı is I.
    ['tr', 'Masa 12', 'Paket · Ayşe', 'Restoranda', '2×', 'susam yağı yok', '⚠ ALERJİ: SERT KABUKLU YEMİŞLER, SÜT, SUSAM YAĞI YOK'],
  ];
  try {
    for (const [lang, where, named, eatIn, quantity, note, band] of cases) {
      setLanguage(lang);
      assert.deepEqual([whereText(table), whereText(takeaway), whereText({ order_type: 'dine_in' }), quantityText('2'),
        allergyBand(['nuts', 'milk', 'nuts'], [note])], [where, named, eatIn, quantity, band], lang);
    }
    // A code the catalogue does not know is shown as it came.
    assert.equal(allergyBand(['kiwi']), '⚠ ALERJİ: KİWİ');
  } finally {
    setLanguage('en');
  }
});
