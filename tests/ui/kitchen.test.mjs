// The kitchen board: one ticket per order id however often it arrives, replay after a restart,
// bumps owed to the till until it confirms them, all-day counts and age steps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { KitchenBoard, ageStep, formatAge } from '../../ui/kitchen/tickets.js';
import { MessageType, linkState, parseEnvelope } from '../../ui/shared/station-net.js';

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
