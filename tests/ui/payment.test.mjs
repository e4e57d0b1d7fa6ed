// Card payments at the till outlive a restart: an approval is kept before anything else and
// recorded once, whenever the till stops.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CARD_KEY, CardPayments } from '../../ui/till/payment.js';

class Storage {
  constructor() { this.items = new Map(); }
  getItem(k) { return this.items.get(k) ?? null; }
  setItem(k, v) { this.items.set(k, String(v)); }
}

const settings = () => ({ cardPayment: 'teya', teyaBaseUrl: 'https://127.0.0.1:1', teyaStoreId: 's', teyaTerminalId: 't',
  teyaClientId: 'c', teyaClientSecret: 'x', currency: 'GBP' });

// A host whose store keeps payments by id (as record_payment does) and whose card service
// approves once `approved` is set. `stopAt(command)` throws there once: the till dies.
function host({ stopAt = null } = {}) {
  const h = { stored: new Map(), approved: false, stopAt, calls: [] };
  h.invoke = async (command, args) => {
    h.calls.push(command);
    if (!args || !Object.keys(args).length) throw new Error('missing field');
    if (command === h.stopAt) {
      h.stopAt = null;
      throw new Error('the till stopped');
    }
    if (command === 'teya_create_payment') return { id: 'pr-1', status: 'NEW' };
    if (command === 'teya_get_payment') return { id: 'pr-1', status: h.approved ? 'SUCCESSFUL' : 'IN_PROGRESS' };
    if (command === 'record_payment') {
      if (!h.stored.has(args.payment.id)) h.stored.set(args.payment.id, args.payment);
      return { payment: args.payment };
    }
    throw new Error(`unexpected ${command}`);
  };
  return h;
}

const entry = { id: 'PX', method: 'card_cloud', amountMinor: 1250, tipMinor: 100,
  allocations: [{ orderId: 'o1', amountMinor: 1000 }, { orderId: 'o2', amountMinor: 250 }] };

test('an approval the till could not record before it stopped is recorded once after the restart', async () => {
  const storage = new Storage();
  const h = host({ stopAt: 'record_payment' });
  h.approved = true;
  const cards = new CardPayments({ invoke: h.invoke, storage, settings });
  await assert.rejects(cards.run(entry, { signal: null }));
  assert.equal(h.stored.size, 0);
  assert.equal(JSON.parse(storage.getItem(CARD_KEY))[0].approved, true, 'kept as approved before recording');

  // Restarted twice: the second resume finds nothing left to do.
  const again = new CardPayments({ invoke: h.invoke, storage, settings });
  assert.equal((await again.resume()).recorded.length, 1);
  assert.equal((await again.resume()).recorded.length, 0);
  assert.deepEqual([...h.stored.values()].map((p) => [p.orderId, p.amountMinor, p.tipMinor, p.cardReference]),
    [['o1', 1000, 100, 'pr-1'], ['o2', 250, 0, 'pr-1']]);
});

test('a cloud payment cut off while waiting is read again after the restart', async () => {
  const storage = new Storage();
  const h = host({ stopAt: 'teya_get_payment' });
  const cards = new CardPayments({ invoke: h.invoke, storage, settings });
  // Staff give up while the guest is still at the terminal: the request's reference is kept.
  const controller = new AbortController();
  const running = cards.run(entry, { signal: controller.signal });
  await new Promise((r) => setTimeout(r, 50));
  controller.abort();
  const given = await running;
  assert.equal(given.approved, false);
  assert.equal(JSON.parse(storage.getItem(CARD_KEY))[0].requestId, 'pr-1');

  assert.deepEqual((await cards.resume()).waiting.map((e) => e.id), ['PX'], 'not approved yet: staff are told');
  h.approved = true;
  assert.equal((await cards.resume()).recorded.length, 1);
  assert.equal(h.stored.size, 2);
  assert.equal(storage.getItem(CARD_KEY), '[]');
});
