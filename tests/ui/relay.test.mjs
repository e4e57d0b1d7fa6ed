// The till's relay of tablet and kiosk orders: taken once whatever echoes come back, confirmed
// bumps settle the kitchen's outbox, finished orders leave, the map stays bounded, and LAN data
// that is not an order is refused.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { KitchenBoard } from '../../ui/kitchen/tickets.js';
import { RelayedOrders } from '../../ui/till/relay.js';
import { MessageType } from '../../ui/shared/station-net.js';

const tabletOrder = (id, extra = {}) => ({ id, order_number: `T-${id}`, items: [{ product_name: 'Soup', quantity: 1 }],
  source: 'tablet', ...extra });
const envelope = (type, data, source) => ({ message_type: type, data, source, timestamp: 't' });

test('a tablet order is relayed once, and the kitchen bump of it is confirmed until it is served', () => {
  const relay = new RelayedOrders();
  const kitchen = new KitchenBoard();
  const sent = tabletOrder('a', { status: 'Pending' });
  // The host passes the tablet's message to everyone; the till announces it again for replay.
  kitchen.apply(envelope(MessageType.NEW_ORDER, sent, 'tablet'));
  const again = relay.take(sent);
  assert.deepEqual(again, { ...sent, status: 'pending' });
  kitchen.apply(envelope(MessageType.NEW_ORDER, again, 'pos'));
  assert.deepEqual(kitchen.tickets().map((t) => t.order.id), ['a'], 'one card for both announcements');
  // The echo of the till's own announcement, and a repeat from the tablet, are not taken again.
  assert.equal(relay.take(again), null);
  assert.equal(relay.take(sent), null);

  // The kitchen bumps; the till confirms and announces the order as it stands.
  kitchen.bump('a');
  const [bump] = kitchen.owed();
  assert.equal(bump.type, MessageType.ORDER_BUMP);
  const ready = relay.setStatus(bump.data.order_id, bump.data.status);
  assert.equal(ready.status, 'ready');
  assert.equal(ready.order_number, 'T-a');
  kitchen.apply(envelope(MessageType.ORDER_STATUS_UPDATE, { order_id: 'a', status: 'ready' }, 'kitchen'));
  assert.deepEqual(kitchen.owed(), [], 'the bump is no longer owed');
  // A display that connects later replays the order off its screen, in the recall list.
  const late = new KitchenBoard();
  late.apply(envelope(MessageType.NEW_ORDER, again, 'pos'));
  late.apply(envelope(MessageType.NEW_ORDER, ready, 'pos'));
  assert.deepEqual([late.tickets().length, late.bumped.map((t) => t.order.id)], [0, ['a']]);

  // Served on the tablet: out of the map, and an old copy (a replay) does not bring it back.
  assert.equal(relay.setStatus('a', 'Served').status, 'served');
  assert.equal(relay.has('a'), false);
  assert.equal(relay.take(sent), null);
  assert.equal(relay.setStatus('a', 'ready'), null, 'a bump of an order it does not hold');
});

test('the map keeps the newest orders only', () => {
  const relay = new RelayedOrders(3);
  for (const id of ['1', '2', '3']) relay.take(tabletOrder(id));
  relay.setStatus('1', 'preparing'); // a change does not make an order newer
  relay.take(tabletOrder('4'));
  assert.deepEqual([...relay.orders.keys()], ['2', '3', '4']);
  assert.equal(relay.setStatus('1', 'ready'), null);
  for (const id of ['5', '6', '7', '8']) relay.setStatus(relay.take(tabletOrder(id)).id, 'cancelled');
  assert.equal(relay.finished.size, 3, 'the ids of finished orders are bounded too');
});

test('data from the LAN that is not an order is refused and not kept', () => {
  const cyclic = tabletOrder('c');
  cyclic.items.push(cyclic);
  const cases = [
    null, 'a', [], { id: 'a' }, { id: 'a', items: 'Soup' }, { id: 5, items: [] }, { id: '', items: [] },
    { id: 'x'.repeat(129), items: [] },
    tabletOrder('big', { note: 'x'.repeat(70 * 1024) }),
    cyclic,
    tabletOrder('done', { status: 'Cancelled' }),
  ];
  const relay = new RelayedOrders();
  for (const [i, order] of cases.entries()) assert.equal(relay.take(order), null, `case ${i}`);
  assert.equal(relay.orders.size, 0);
  assert.equal(relay.take(tabletOrder('ok', { status: 42 })).status, 'pending');
});

test('the map survives a restart through storage, and stored data is checked like LAN data', () => {
  const relay = new RelayedOrders();
  relay.take(tabletOrder('a'));
  relay.take(tabletOrder('b'));
  relay.setStatus('b', 'ready');
  relay.take(tabletOrder('c'));
  relay.setStatus('c', 'served');
  const restored = RelayedOrders.from(JSON.parse(JSON.stringify(relay)));
  assert.deepEqual(restored.toJSON(), relay.toJSON());
  assert.equal(restored.setStatus('b', 'preparing').status, 'preparing', 'a bump after the restart is answered');
  assert.equal(restored.take(tabletOrder('c')), null, 'a finished order stays finished');

  const bounded = RelayedOrders.from({ orders: ['x', 'y', 'z'].map((id) => tabletOrder(id)) }, 2);
  assert.deepEqual(bounded.toJSON().orders.map((o) => o.id), ['y', 'z']);
  for (const saved of [null, 'text', [], { orders: 'x' }, { orders: [{ id: 5, items: [] }, null] }, { finished: [1, null] }]) {
    assert.deepEqual(RelayedOrders.from(saved).toJSON(), { orders: [], finished: [] }, JSON.stringify(saved));
  }
});
