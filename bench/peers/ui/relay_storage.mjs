// The till's cost per relayed message with its relay full (RELAY_LIMIT orders): the map written
// whole under one key after every message (as the till did before) side by side with one entry
// per order (RelayedOrders.load). The page's own module, timed in Node against an in-memory
// Storage that copies each value as UTF-16, as a web view hands it to its storage.
//   node bench/peers/ui/relay_storage.mjs [MESSAGES] [ROUNDS]
import { OLD_KEY, RELAY_LIMIT, RelayedOrders } from '../../../ui/till/relay.js';

const [messages = 300, rounds = 5] = process.argv.slice(2).map(Number);

class CopyingStorage {
  constructor() { this.items = new Map(); }
  get length() { return this.items.size; }
  key(i) { return [...this.items.keys()][i] ?? null; }
  getItem(key) { return this.items.get(key)?.toString('utf16le') ?? null; }
  setItem(key, value) { this.items.set(key, Buffer.from(String(value), 'utf16le')); }
  removeItem(key) { this.items.delete(key); }
  chars() { return [...this.items.values()].reduce((n, b) => n + b.length / 2, 0); }
}

// A tablet's order of four lines with modifiers and a note: about 1 kB of JSON.
let next = 0;
const tabletOrder = () => {
  next += 1;
  return {
    id: `tablet-3f9c2a71-${String(next).padStart(8, '0')}`, order_number: `T-${next}`, table_number: next % 40,
    source: 'tablet', status: 'pending', created_at: new Date(1765800000000 + next * 1000).toISOString(), total: 41.5,
    items: ['Burger', 'Fries', 'Cola', 'Cheesecake'].map((name, i) => ({
      product_id: `p-${i}`, product_name: name, quantity: 1 + (i % 2), unit_price: 7.5 + i, line_total: 7.5 + i,
      modifiers: [{ name: 'No onion', price: 0 }, { name: 'Extra cheese', price: 1 }], notes: 'Allergy: nuts, please check' })),
  };
};

// One message as the till handles it: a new order (pushing out the oldest), or a bump or a
// recall of one of the 400 newest.
const taken = [];
function message(relay, i) {
  if (i % 3 === 0) return taken.push(relay.take(tabletOrder()).id);
  const id = taken[taken.length - 1 - ((i * 7919) % 400)];
  return relay.setStatus(id, i % 3 === 1 ? 'ready' : 'preparing');
}

const ways = {
  whole_key(storage) {
    const relay = new RelayedOrders();
    return (i) => {
      message(relay, i);
      storage.setItem(OLD_KEY, JSON.stringify(relay));
    };
  },
  per_order(storage) {
    const relay = RelayedOrders.load(storage);
    return (i) => message(relay, i);
  },
};

const times = Object.fromEntries(Object.keys(ways).map((k) => [k, []]));
const stored = {};
for (let round = 0; round < rounds; round += 1) {
  // Alternating which goes first, so neither always runs on a warmer heap.
  const order = round % 2 ? Object.keys(ways).reverse() : Object.keys(ways);
  for (const name of order) {
    const storage = new CopyingStorage();
    const step = ways[name](storage);
    for (let i = 0; i < RELAY_LIMIT; i += 1) step(0); // fill to the limit, untimed
    for (let i = 1; i <= messages; i += 1) {
      const t0 = performance.now();
      step(i);
      times[name].push(performance.now() - t0);
    }
    stored[name] = storage.chars();
  }
}

const quantile = (list, q) => [...list].sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor(list.length * q))];
console.log(JSON.stringify({
  orders_held: RELAY_LIMIT,
  messages: messages * rounds,
  ...Object.fromEntries(Object.entries(times).flatMap(([name, list]) => [
    [`${name}_median_ms`, Number(quantile(list, 0.5).toFixed(4))],
    [`${name}_p99_ms`, Number(quantile(list, 0.99).toFixed(4))],
    [`${name}_stored_chars`, stored[name]],
  ])),
}, null, 1));
