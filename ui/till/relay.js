// Orders that other stations (tablets, kiosks) stored in their own store and announced on the
// station network. The till that runs the server keeps them here (and in its storage, so a restart
// forgets none), so it can re-announce them for the replay of late displays and confirm the
// kitchen's bumps of them.
// Pure, so it is tested without a socket.

import { FINISHED } from '../shared/station-net.js';

export const RELAY_LIMIT = 500;
const MAX_ID_LENGTH = 128;
const MAX_ORDER_CHARS = 64 * 1024; // far above any real ticket; the data comes from the LAN

export class RelayedOrders {
  constructor(limit = RELAY_LIMIT) {
    this.limit = limit;
    this.orders = new Map(); // order id -> order as announced, oldest first
    this.finished = new Set(); // ids served or cancelled: never taken in again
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
    if (this.orders.size > this.limit) this.orders.delete(this.orders.keys().next().value);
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
    return next;
  }

  // What is kept across a restart of the till (in the web view's storage).
  toJSON() {
    return { orders: [...this.orders.values()], finished: [...this.finished] };
  }

  // A map as toJSON left it. Storage is only as trustworthy as the LAN the orders came from, so
  // each order is checked again as it is taken in.
  static from(saved, limit = RELAY_LIMIT) {
    const relay = new RelayedOrders(limit);
    const list = (value) => (Array.isArray(value) ? value : []);
    for (const id of list(saved?.finished)) if (typeof id === 'string' && id) relay.finish(id);
    for (const order of list(saved?.orders)) relay.take(order);
    return relay;
  }

  finish(id) {
    this.orders.delete(id);
    this.finished.add(id);
    if (this.finished.size > this.limit) this.finished.delete(this.finished.values().next().value);
  }
}
