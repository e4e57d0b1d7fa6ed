// The kitchen's board, without the screen: tickets keyed by order id from the replay and the live
// messages, bumps and recalls, the bumps still owed to the till, all-day counts and age steps.

import { FINISHED, MessageType } from '../shared/station-net.js';

const RECALL_KEEP = 10;
// Tickets held, on the screen and in recall together: far beyond any rush a kitchen can cook, so
// it only bounds a till that never hears of its orders being served.
export const TICKET_LIMIT = 200;
// Ids of served and cancelled orders, remembered so an old copy does not come back: well beyond
// the host's replay of recent orders.
export const GONE_LIMIT = 1000;

export class KitchenBoard {
  constructor({ ticketLimit = TICKET_LIMIT, goneLimit = GONE_LIMIT } = {}) {
    this.ticketLimit = ticketLimit;
    this.goneLimit = goneLimit;
    this.active = new Map(); // order id -> ticket, in arrival order
    this.bumped = []; // most recent first, at most RECALL_KEEP
    this.gone = new Set(); // served or cancelled: never shown again; oldest first
    this.outbox = new Map(); // order id -> status the till has not confirmed yet
    this.dropped = 0; // tickets let go over the limit, for the notice to staff
  }

  // Applies one envelope; answers what changed: 'added', 'updated', 'removed' or null.
  apply(message) {
    if (!message || typeof message !== 'object') return null;
    if (message.message_type === MessageType.NEW_ORDER) return this.applyOrder(message.data);
    if (message.message_type === MessageType.ORDER_STATUS_UPDATE) {
      const d = message.data ?? {};
      return this.applyStatus(String(d.order_id ?? ''), String(d.status ?? ''));
    }
    return null;
  }

  applyOrder(order, now = Date.now()) {
    if (!order || typeof order !== 'object' || typeof order.id !== 'string' || !order.id) return null;
    const status = String(order.status ?? 'pending').toLowerCase();
    const known = this.active.get(order.id);
    if (known) {
      known.order = { ...known.order, ...order };
      return this.applyStatus(order.id, status) ?? 'updated';
    }
    if (this.gone.has(order.id)) return null;
    const inBumped = this.bumped.find((t) => t.order.id === order.id);
    if (inBumped) {
      inBumped.order = { ...inBumped.order, ...order };
      return this.applyStatus(order.id, status);
    }
    if (FINISHED.has(status)) {
      this.markGone(order.id);
      this.outbox.delete(order.id);
      return null;
    }
    // A change the kitchen still owes the till (kept across a restart) decides where it goes.
    const wanted = this.outbox.get(order.id) ?? status;
    const ticket = { order, receivedAt: now, status: wanted };
    if (wanted === 'ready') this.pushBumped(ticket);
    else this.active.set(order.id, ticket);
    this.trim();
    return wanted === 'ready' ? null : 'added';
  }

  applyStatus(id, rawStatus) {
    const status = rawStatus.toLowerCase();
    if (!id) return null;
    if (this.outbox.get(id) === status) this.outbox.delete(id);
    const active = this.active.get(id);
    const bumpedAt = this.bumped.findIndex((t) => t.order.id === id);
    if (FINISHED.has(status)) {
      this.markGone(id);
      this.outbox.delete(id);
      if (active) this.active.delete(id);
      if (bumpedAt >= 0) this.bumped.splice(bumpedAt, 1);
      return active || bumpedAt >= 0 ? 'removed' : null;
    }
    // A change the kitchen itself still owes the till wins over older news from the till.
    const owed = this.outbox.get(id);
    const wanted = owed ?? status;
    if (wanted === 'ready' && active) {
      this.active.delete(id);
      active.status = 'ready';
      this.pushBumped(active);
      return 'removed';
    }
    if (wanted !== 'ready' && bumpedAt >= 0) {
      const [ticket] = this.bumped.splice(bumpedAt, 1);
      ticket.status = wanted;
      this.active.set(id, ticket);
      this.sortActive();
      return 'added';
    }
    if (active && active.status !== wanted) {
      active.status = wanted;
      return 'updated';
    }
    return null;
  }

  pushBumped(ticket) {
    this.bumped = [ticket, ...this.bumped.filter((t) => t.order.id !== ticket.order.id)]
      .slice(0, RECALL_KEEP);
  }

  markGone(id) {
    this.gone.delete(id); // news of it again makes it the newest
    this.gone.add(id);
    if (this.gone.size > this.goneLimit) this.gone.delete(this.gone.values().next().value);
  }

  // Over the limit the oldest bumped tickets go first, then the oldest on the screen. Whatever
  // the kitchen owes the till about them stays in the outbox until the till confirms it.
  trim() {
    while (this.active.size + this.bumped.length > this.ticketLimit) {
      if (this.bumped.length) this.bumped.pop();
      else this.active.delete(this.active.keys().next().value);
      this.dropped += 1;
    }
  }

  sortActive() {
    const sorted = [...this.active.entries()].sort(([, a], [, b]) => ageStart(a) - ageStart(b));
    this.active = new Map(sorted);
  }

  // The kitchen's own action; the status stays owed to the till until it confirms it.
  bump(id) {
    const ticket = this.active.get(id);
    if (!ticket) return false;
    this.outbox.set(id, 'ready');
    this.active.delete(id);
    ticket.status = 'ready';
    this.pushBumped(ticket);
    return true;
  }

  recall(id) {
    const at = this.bumped.findIndex((t) => t.order.id === id);
    if (at < 0) return false;
    const [ticket] = this.bumped.splice(at, 1);
    ticket.status = 'preparing';
    this.outbox.set(id, 'preparing');
    this.active.set(id, ticket);
    this.sortActive();
    return true;
  }

  // Messages owed to the till, to send now (and again until it confirms).
  owed() {
    return [...this.outbox.entries()].map(([id, status]) => ({
      type: status === 'ready' ? MessageType.ORDER_BUMP : MessageType.ORDER_RECALL,
      data: { order_id: id, status },
    }));
  }

  tickets() {
    return [...this.active.values()];
  }

  // Quantity of each item over the tickets still to cook, largest first.
  allDay() {
    const counts = new Map();
    for (const t of this.active.values()) {
      for (const item of t.order.items ?? []) {
        const name = String(item.product_name ?? item.product_id ?? '?');
        counts.set(name, (counts.get(name) ?? 0) + (Number(item.quantity) || 0));
      }
    }
    return [...counts.entries()].sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0]));
  }

  // Saved between restarts of the display: only what the till has not confirmed yet.
  outboxState() {
    return [...this.outbox.entries()];
  }

  restoreOutbox(entries) {
    for (const e of Array.isArray(entries) ? entries : []) {
      if (Array.isArray(e) && typeof e[0] === 'string' && (e[1] === 'ready' || e[1] === 'preparing'))
        this.outbox.set(e[0], e[1]);
    }
  }
}

// When a ticket's clock starts: the till's time of the order, never in the future.
export function ageStart(ticket, now = Date.now()) {
  const t = Date.parse(ticket.order?.created_at ?? '');
  return Number.isFinite(t) ? Math.min(t, now, ticket.receivedAt ?? now) : ticket.receivedAt ?? now;
}

export function ageStep(ageMs, warnMinutes, lateMinutes) {
  if (ageMs >= lateMinutes * 60000) return 'late';
  if (ageMs >= warnMinutes * 60000) return 'warn';
  return 'fresh';
}

export function formatAge(ageMs) {
  const s = Math.max(0, Math.floor(ageMs / 1000));
  const m = Math.floor(s / 60);
  return m >= 60 ? `${Math.floor(m / 60)}:${String(m % 60).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`
    : `${m}:${String(s % 60).padStart(2, '0')}`;
}
