// One floor for every till and tablet. Each order keeps one owner (the station that took it and
// stores it); the others see it as it is announced on the network and ask the owner for changes
// (lines added, a move to another table, payment) by message. The owner applies each change once (its store keeps the ids
// of the changes applied), in the order asked, appending lines (never rewriting the ticket), and
// answers that it is done; until then the
// asking till shows the change as pending. Pure, so the merge and the queue are tested without
// a screen or a network.

import { toStoreOrder } from '../shared/orders.js';
import { newService, serviceOf } from '../shared/service.js';
import { isOpen } from './floor-state.js';

// What another station announces is kept only while open, at most this many orders.
export const MAX_REMOTE_ORDERS = 500;
const MAX_LINES_PER_CHANGE = 100;

export const ChangeKind = Object.freeze({ ADD_LINES: 'add_lines', PAY: 'pay', MOVE: 'move' });

const round2 = (x) => Math.round(x * 100) / 100;

// Orders of other stations, as last announced: open ones only, by id.
export class RemoteOrders {
  constructor() {
    this.orders = new Map();
  }

  // An announced order that is not this station's: kept while open (a newer announcement
  // replaces the older), dropped once finished. Answers whether anything changed.
  hear(order, ownerOfMine) {
    if (!order || typeof order.id !== 'string' || !order.id || order.owner === ownerOfMine) return false;
    if (!isOpen(order)) return this.orders.delete(order.id);
    if (!this.orders.has(order.id) && this.orders.size >= MAX_REMOTE_ORDERS) {
      this.orders.delete(this.orders.keys().next().value);
    }
    this.orders.set(order.id, { ...order, remote: true });
    return true;
  }

  drop(id) {
    return this.orders.delete(id);
  }

  ofTable(tableNumber) {
    return [...this.orders.values()].filter((o) => o.table_number === tableNumber);
  }
}

// A change of another station's order, as sent: its own id, so the owner applies it once
// however often it is delivered.
export function newChange({ order, kind, lines = [], payment = null, table = null, by }) {
  return {
    change_id: `${by}-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`,
    order_id: order.id,
    owner: order.owner ?? null,
    kind,
    // Lines travel in the store's shape with their service details, as an order does.
    items: kind === ChangeKind.ADD_LINES ? toStoreOrder({ lines, tableNumber: order.table_number }).items : [],
    service_lines: kind === ChangeKind.ADD_LINES ? newService(lines).lines : [],
    payment,
    table: kind === ChangeKind.MOVE ? table : null,
    by,
  };
}

// The owner's order after a change: lines appended after whatever is there (another till's
// lines that came first stay), the total grown by the lines' own totals. Null for a change that
// does not apply to this order (unknown kind, malformed or too many lines).
export function applyChange(order, change) {
  if (change?.kind !== ChangeKind.ADD_LINES) return null;
  const items = Array.isArray(change.items) ? change.items : [];
  if (!items.length || items.length > MAX_LINES_PER_CHANGE) return null;
  if (!items.every((i) => typeof i?.product_id === 'string' && Number.isInteger(i.quantity) && i.quantity > 0
    && Number.isFinite(Number(i.line_total ?? 0)) && Number(i.line_total ?? 0) >= 0)) return null;
  const service = serviceOf(order);
  const extra = Array.isArray(change.service_lines) && change.service_lines.length === items.length
    ? change.service_lines : newService(items.map(() => ({ modifiers: [] }))).lines;
  return {
    ...order,
    items: [...(order.items ?? []), ...items],
    total: round2(Number(order.total ?? 0) + items.reduce((s, i) => s + Number(i.line_total ?? 0), 0)),
    service: { ...service, rev: (service.rev ?? 1) + 1, lines: [...service.lines, ...extra] },
  };
}

// Changes this till has asked of other stations and not yet seen applied, in the order asked.
// Kept across restarts and sent again at every connection until the owner answers (the owner
// applies each once, so sending again is safe).
export class PendingChanges {
  constructor(storage = null, key = '') {
    Object.assign(this, { storage, key });
    let list = [];
    try {
      list = JSON.parse(storage?.getItem(key) ?? '[]');
    } catch {
      list = [];
    }
    this.list = Array.isArray(list) ? list.filter((c) => typeof c?.change_id === 'string').slice(-MAX_REMOTE_ORDERS) : [];
  }

  add(change) {
    this.list.push({ ...change, askedAt: Date.now() });
    this.save();
  }

  // The owner's answer: answers whether it was one of ours.
  done(changeId) {
    const before = this.list.length;
    this.list = this.list.filter((c) => c.change_id !== changeId);
    if (this.list.length === before) return false;
    this.save();
    return true;
  }

  ofOrder(orderId) {
    return this.list.filter((c) => c.order_id === orderId);
  }

  save() {
    try {
      this.storage?.setItem(this.key, JSON.stringify(this.list));
    } catch {
      // A full storage: the changes still go out while this page runs.
    }
  }
}
