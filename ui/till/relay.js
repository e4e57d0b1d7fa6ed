// Orders that other stations (tablets, kiosks) stored in their own store and announced on the
// station network. The till that runs the server keeps them here (and in its storage, so a restart
// forgets none), so it can re-announce them for the replay of late displays and confirm the
// kitchen's bumps of them.
// Pure, so it is tested without a socket; storage is any object with the Storage interface.

import { FINISHED } from '../shared/station-net.js';

export const RELAY_LIMIT = 500;
const MAX_ID_LENGTH = 128;
const MAX_ORDER_CHARS = 64 * 1024; // far above any real ticket; the data comes from the LAN

// One storage entry per order and per finished id, so a message costs the write of one order
// rather than of the whole map. The value holds a sequence number: storage keeps no order, and
// the oldest entries are the ones dropped first.
export const ORDER_PREFIX = 'qrn.till.relay.order.';
export const FINISHED_PREFIX = 'qrn.till.relay.finished.';
// Where earlier versions kept the whole map under one key; taken over once.
export const OLD_KEY = 'qrn.till.relayed';

const list = (value) => (Array.isArray(value) ? value : []);

export class RelayedOrders {
  constructor(limit = RELAY_LIMIT) {
    this.limit = limit;
    this.orders = new Map(); // order id -> order as announced, oldest first
    this.finished = new Set(); // ids served or cancelled: never taken in again
    this.store = null; // a RelayStore told of every change, once the map is loaded
  }

  has(id) {
    return this.orders.has(id);
  }

  // An order announced by another station. Answers the copy to re-announce, or null when it is
  // not a sound order, already known (a repeat, or the echo of our own re-announce) or finished.
  take(order) {
    if (!order || typeof order !== 'object' || Array.isArray(order)) return null;
    const { id } = order;
    if (typeof id !== 'string' || !id || id.length > MAX_ID_LENGTH || !Array.isArray(order.items)) return null;
    if (this.orders.has(id) || this.finished.has(id)) return null;
    let size;
    try {
      size = JSON.stringify(order).length;
    } catch {
      return null;
    }
    if (size > MAX_ORDER_CHARS) return null;
    const status = typeof order.status === 'string' ? order.status.toLowerCase() : 'pending';
    if (FINISHED.has(status)) {
      this.finish(id);
      return null;
    }
    const kept = { ...order, status };
    this.orders.set(id, kept);
    this.store?.put(kept);
    if (this.orders.size > this.limit) {
      const oldest = this.orders.keys().next().value;
      this.orders.delete(oldest);
      this.store?.drop(oldest);
    }
    return kept;
  }

  // A new status for a relayed order: answers the order as it now stands (to re-announce), or
  // null when it is not one of ours. A finished order leaves the map.
  setStatus(id, rawStatus) {
    const order = this.orders.get(id);
    if (!order) return null;
    const status = String(rawStatus).toLowerCase();
    if (FINISHED.has(status)) {
      this.finish(id);
      return { ...order, status };
    }
    const next = { ...order, status };
    this.orders.set(id, next);
    this.store?.put(next);
    return next;
  }

  // A newer copy of a relayed order (the kitchen's progress on it, or its owner's changes):
  // answers it as kept, or null when it is not relayed here or not a sound order.
  update(order) {
    if (!order || !this.orders.has(order.id) || !Array.isArray(order.items)) return null;
    if (JSON.stringify(order).length > MAX_ORDER_CHARS) return null;
    const next = { ...order, status: String(order.status ?? 'pending').toLowerCase() };
    this.orders.set(order.id, next);
    this.store?.put(next);
    return next;
  }

  // The whole map in the form earlier versions stored it under OLD_KEY (what `from` reads).
  toJSON() {
    return { orders: [...this.orders.values()], finished: [...this.finished] };
  }

  // A map in the form toJSON gives. Storage is only as trustworthy as the LAN the orders came
  // from, so each order is checked again as it is taken in.
  static from(saved, limit = RELAY_LIMIT) {
    const relay = new RelayedOrders(limit);
    for (const id of list(saved?.finished)) if (typeof id === 'string' && id) relay.finish(id);
    for (const order of list(saved?.orders)) relay.take(order);
    return relay;
  }

  // The map as a restart left it in `storage`, kept there from now on. `onError` hears the first
  // write that fails (storage full); the map in memory stays whole either way.
  static load(storage, { limit = RELAY_LIMIT, onError = () => {} } = {}) {
    const store = new RelayStore(storage, onError);
    const { saved, found } = store.read();
    const relay = RelayedOrders.from(saved, limit);
    store.adopt(relay, found);
    relay.store = store;
    return relay;
  }

  finish(id) {
    if (this.orders.delete(id)) this.store?.drop(id);
    if (this.finished.has(id)) return;
    this.finished.add(id);
    this.store?.finish(id);
    if (this.finished.size > this.limit) {
      const oldest = this.finished.values().next().value;
      this.finished.delete(oldest);
      this.store?.forget(oldest);
    }
  }
}

// The relay's entries in a Storage. Writes go one entry at a time; a failed write leaves the
// entry as it was and is reported once.
class RelayStore {
  constructor(storage, onError) {
    this.storage = storage;
    this.onError = onError;
    this.failed = false;
    this.seq = 0;
    this.seqOf = new Map(); // order id -> its entry's sequence number, kept when the order changes
  }

  // Everything stored, oldest first, in the form RelayedOrders.from takes (`saved`), and the
  // entries as found, for adopt(). Entries in no shape to be read are removed here; the orders
  // are checked as they are taken in.
  read() {
    const orders = [];
    const finished = [];
    const keys = [];
    for (let i = 0; i < this.storage.length; i += 1) keys.push(this.storage.key(i));
    for (const key of keys) {
      if (key?.startsWith(ORDER_PREFIX)) {
        const entry = this.parse(key);
        if (Number.isFinite(entry?.seq) && entry.order?.id === key.slice(ORDER_PREFIX.length)) orders.push(entry);
        else this.remove(key);
      } else if (key?.startsWith(FINISHED_PREFIX)) {
        const seq = this.parse(key);
        if (Number.isFinite(seq)) finished.push({ seq, id: key.slice(FINISHED_PREFIX.length) });
        else this.remove(key);
      }
    }
    const bySeq = (a, b) => a.seq - b.seq;
    orders.sort(bySeq);
    finished.sort(bySeq);
    for (const e of [...orders, ...finished]) this.seq = Math.max(this.seq, e.seq);
    for (const e of orders) this.seqOf.set(e.order.id, e.seq);
    const old = this.parse(OLD_KEY);
    // The old copy is older than any entry.
    const saved = {
      orders: [...list(old?.orders), ...orders.map((e) => e.order)],
      finished: [...list(old?.finished), ...finished.map((e) => e.id)],
    };
    return { saved, found: { orders, finished, old: this.storage.getItem(OLD_KEY) !== null } };
  }

  // Makes storage hold exactly what `relay` kept from read(): entries it refused or dropped go,
  // and what it has without an entry (finished on reading, or the old copy's) is written. After a
  // takeover every entry is written afresh, so the old copy's orders come first.
  adopt(relay, { orders, finished, old }) {
    if (old) {
      this.remove(OLD_KEY); // first: near the quota it is what leaves room for the entries
      this.seqOf.clear();
      this.seq = 0;
    }
    for (const e of orders) if (!relay.has(e.order.id)) this.drop(e.order.id);
    const stored = new Set(finished.map((e) => e.id));
    for (const id of stored) if (!relay.finished.has(id)) this.forget(id);
    for (const id of relay.finished) if (old || !stored.has(id)) this.finish(id);
    for (const order of relay.orders.values()) if (!this.seqOf.has(order.id)) this.put(order);
  }

  put(order) {
    let seq = this.seqOf.get(order.id);
    if (seq === undefined) {
      seq = ++this.seq;
      this.seqOf.set(order.id, seq);
    }
    this.write(ORDER_PREFIX + order.id, JSON.stringify({ seq, order }));
  }

  drop(id) {
    this.seqOf.delete(id);
    this.remove(ORDER_PREFIX + id);
  }

  finish(id) {
    this.write(FINISHED_PREFIX + id, String(++this.seq));
  }

  forget(id) {
    this.remove(FINISHED_PREFIX + id);
  }

  parse(key) {
    try {
      return JSON.parse(this.storage.getItem(key) ?? 'null');
    } catch {
      return null;
    }
  }

  write(key, value) {
    try {
      this.storage.setItem(key, value);
    } catch (e) {
      if (this.failed) return;
      this.failed = true;
      this.onError(e);
    }
  }

  remove(key) {
    try {
      this.storage.removeItem(key);
    } catch { /* nothing to lose: the entry is not wanted */ }
  }
}
