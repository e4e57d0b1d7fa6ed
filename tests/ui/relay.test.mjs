// The till's relay of tablet and kiosk orders: taken once whatever echoes come back, confirmed
// bumps settle the kitchen's outbox, finished orders leave, the map stays bounded, LAN data that
// is not an order is refused, and storage holds one entry per order (read back, taken over from
// the old single key, and a full storage costs nothing in memory).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { KitchenBoard } from '../../ui/kitchen/tickets.js';
import { FINISHED_PREFIX, OLD_KEY, ORDER_PREFIX, RelayedOrders } from '../../ui/till/relay.js';
import { MessageType } from '../../ui/shared/station-net.js';
import { mergeRelayed } from '../../ui/shared/service.js';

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

  // The tablet fires a course it held: its newer record is taken, the kitchen's progress kept.
  const fired = relay.update(mergeRelayed(relay.orders.get('a'), { ...sent, service: { rev: 2, held: [] } }));
  assert.deepEqual([fired.status, fired.service.rev, relay.orders.get('a')], ['ready', 2, fired]);
  assert.equal(relay.update({ ...sent, id: 'elsewhere' }), null, 'an order it does not relay');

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

// A Storage kept in memory, with a quota in characters (keys and values) like the web view's.
class FakeStorage {
  constructor(entries = {}, quota = Infinity) {
    this.items = new Map(Object.entries(entries));
    this.quota = quota;
    this.written = []; // keys set, in order
  }
  get length() { return this.items.size; }
  key(i) { return [...this.items.keys()][i] ?? null; }
  getItem(key) { return this.items.get(key) ?? null; }
  setItem(key, value) {
    const text = String(value);
    const others = [...this.items].reduce((n, [k, v]) => n + (k === key ? 0 : k.length + v.length), 0);
    if (others + key.length + text.length > this.quota) {
      throw Object.assign(new Error('The quota has been exceeded.'), { name: 'QuotaExceededError' });
    }
    this.items.set(key, text);
    this.written.push(key);
  }
  removeItem(key) { this.items.delete(key); }
  relayKeys() { return [...this.items.keys()].filter((k) => k.startsWith('qrn.till.relay')).sort(); }
}

test('each order is stored on its own entry, written when it changes, and read back in order after a restart', () => {
  const storage = new FakeStorage({ 'qrn.settings': '{}' });
  const relay = RelayedOrders.load(storage, { limit: 3 });
  for (const id of ['a', 'b', 'c']) relay.take(tabletOrder(id));
  storage.written.length = 0;
  relay.setStatus('a', 'ready');
  assert.deepEqual(storage.written, [`${ORDER_PREFIX}a`], 'a bump writes that order alone');
  assert.equal(JSON.parse(storage.getItem(`${ORDER_PREFIX}a`)).order.status, 'ready');
  relay.take(tabletOrder('d')); // over the limit: the oldest, a, goes from storage too
  relay.setStatus('c', 'preparing'); // a change does not make an order newer, after a restart either
  relay.setStatus('b', 'served');
  relay.take(tabletOrder('e', { status: 'cancelled' }));
  assert.deepEqual(storage.relayKeys(), [`${FINISHED_PREFIX}b`, `${FINISHED_PREFIX}e`, `${ORDER_PREFIX}c`, `${ORDER_PREFIX}d`]);
  assert.equal(storage.getItem('qrn.settings'), '{}');

  const restarted = RelayedOrders.load(storage, { limit: 3 });
  assert.deepEqual(restarted.toJSON(), relay.toJSON());
  assert.equal(restarted.take(tabletOrder('b')), null, 'finished stays finished');
  // Storage order survives the restart: the next new orders push out c, then d.
  restarted.take(tabletOrder('f'));
  restarted.take(tabletOrder('g'));
  assert.deepEqual([...RelayedOrders.load(storage, { limit: 3 }).orders.keys()], ['d', 'f', 'g']);
  for (const id of ['h', 'i']) restarted.setStatus(restarted.take(tabletOrder(id)).id, 'served');
  assert.deepEqual(storage.relayKeys().filter((k) => k.startsWith(FINISHED_PREFIX)),
    ['e', 'h', 'i'].map((id) => FINISHED_PREFIX + id), 'the finished ids in storage are bounded too, oldest out first');
});

test('stored entries are checked like LAN data; what is refused leaves storage', () => {
  const entry = (seq, order) => JSON.stringify({ seq, order });
  const storage = new FakeStorage({
    [`${ORDER_PREFIX}ok`]: entry(2, tabletOrder('ok')),
    [`${ORDER_PREFIX}older`]: entry(1, tabletOrder('older', { status: 'Ready' })),
    [`${ORDER_PREFIX}text`]: 'not json',
    [`${ORDER_PREFIX}noseq`]: JSON.stringify({ order: tabletOrder('noseq') }),
    [`${ORDER_PREFIX}other`]: entry(3, tabletOrder('someone-else')),
    [`${ORDER_PREFIX}items`]: entry(4, { id: 'items', items: 'Soup' }),
    [`${ORDER_PREFIX}paid`]: entry(5, tabletOrder('paid', { status: 'served' })),
    [`${ORDER_PREFIX}both`]: entry(6, tabletOrder('both')),
    [`${FINISHED_PREFIX}both`]: '7',
    [`${FINISHED_PREFIX}junk`]: 'x',
    'qrn.till.drafts': '{}',
  });
  const relay = RelayedOrders.load(storage);
  assert.deepEqual([...relay.orders.values()].map((o) => [o.id, o.status]), [['older', 'ready'], ['ok', 'pending']]);
  assert.deepEqual([...relay.finished], ['both', 'paid']);
  assert.deepEqual(storage.relayKeys(), [`${FINISHED_PREFIX}both`, `${FINISHED_PREFIX}paid`, `${ORDER_PREFIX}ok`, `${ORDER_PREFIX}older`]);
  assert.equal(storage.getItem('qrn.till.drafts'), '{}');
});

test('the old single-key copy is taken over once, even when storage is nearly full', () => {
  const old = new RelayedOrders();
  for (const id of ['x', 'y', 'z']) old.take(tabletOrder(id, { note: 'n'.repeat(300) }));
  old.setStatus('y', 'ready');
  old.setStatus('z', 'served');
  const oldText = JSON.stringify(old);
  const cases = [
    // [what else is stored, quota, orders after, finished after]
    [{}, Infinity, ['x pending', 'y ready'], ['z']],
    // Both copies would not fit side by side: the old key has to go first.
    [{}, oldText.length * 1.3, ['x pending', 'y ready'], ['z']],
    // An entry written by this version next to an old copy (a downgrade and back): the old copy is older.
    [{ [`${ORDER_PREFIX}w`]: JSON.stringify({ seq: 1, order: tabletOrder('w') }) }, Infinity, ['x pending', 'y ready', 'w pending'], ['z']],
    [{ [OLD_KEY]: 'not json' }, Infinity, [], []],
  ];
  for (const [others, quota, orders, finished] of cases) {
    const storage = new FakeStorage({ [OLD_KEY]: oldText, ...others }, quota);
    const errors = [];
    const relay = RelayedOrders.load(storage, { onError: (e) => errors.push(e) });
    const label = JSON.stringify({ others: Object.keys(others), quota });
    const held = [...relay.orders.values()].map((o) => `${o.id} ${o.status}`);
    assert.deepEqual([held, [...relay.finished], errors], [orders, finished, []], label);
    assert.equal(storage.getItem(OLD_KEY), null, label);
    assert.deepEqual(RelayedOrders.load(storage).toJSON(), relay.toJSON(), `${label}: read back from the entries`);
  }
});

test('a full storage keeps every order in memory and tells staff once', () => {
  const storage = new FakeStorage({}, 3000);
  const errors = [];
  const relay = RelayedOrders.load(storage, { onError: (e) => errors.push(e) });
  const big = (id) => tabletOrder(id, { note: 'n'.repeat(600) });
  const ids = Array.from({ length: 10 }, (_, i) => `o${i}`);
  for (const id of ids) assert.equal(relay.take(big(id)).id, id);
  assert.equal(relay.setStatus('o9', 'ready').status, 'ready');
  assert.deepEqual([...relay.orders.keys()], ids, 'nothing lost in memory');
  assert.deepEqual(errors.map((e) => e.name), ['QuotaExceededError']);
  const stored = RelayedOrders.load(storage).orders;
  assert.ok(stored.size > 0 && stored.size < ids.length, `${stored.size} stored`);

  // Orders that finish make room, and later writes land again.
  for (const id of ids.slice(0, 6)) relay.setStatus(id, 'served');
  relay.setStatus('o9', 'preparing');
  assert.equal(RelayedOrders.load(storage).orders.get('o9')?.status, 'preparing');
  assert.equal(errors.length, 1);
});
