// The kitchen's board, without the screen: orders keyed by id from the replay and the live
// messages, the lines this display cooks (its stations; every line on an expo display), bumps of
// single lines or whole tickets and recalls, what is still owed to the till, all-day counts and
// age steps.

import { FINISHED, MessageType } from '../shared/station-net.js';
import { lineStates, serviceOf } from '../shared/service.js';

const RECALL_KEEP = 10;
// Orders held, on the screen, done and for other stations together: far beyond any rush a
// kitchen can cook, so it only bounds a till that never hears of its orders being served.
export const TICKET_LIMIT = 200;
// Ids of served and cancelled orders, remembered so an old copy does not come back: well beyond
// the host's replay of recent orders.
export const GONE_LIMIT = 1000;

const byName = new Intl.Collator().compare;
const READY = 'ready';
const PREPARING = 'preparing';

export class KitchenBoard {
  constructor({ ticketLimit = TICKET_LIMIT, goneLimit = GONE_LIMIT, stations = null } = {}) {
    this.ticketLimit = ticketLimit;
    this.goneLimit = goneLimit;
    this.stations = stations?.length ? new Set(stations) : null; // null: expo, every line
    this.orders = new Map(); // order id -> {order, receivedAt}, in arrival order
    // order id -> its place as last settled: a message touches one order, so only that one is
    // worked out again, however many the board holds.
    this.placed = new Map();
    this.doneAt = new Map(); // order id -> when its ticket left this screen, as a count (recall order)
    this.doneCount = 0;
    this.gone = new Set(); // served or cancelled: never shown again; oldest first
    this.outbox = new Map(); // order id -> whole-order status the till has not confirmed yet
    this.lineOutbox = new Map(); // order id -> Map(line index -> status) not confirmed yet
    this.dropped = 0; // tickets let go over the limit, for the notice to staff
  }

  // The stations this display cooks for; none is the expo, which sees every line.
  setStations(ids) {
    this.stations = ids?.length ? new Set(ids) : null;
    this.settle();
  }

  // Applies one envelope; answers what changed on this screen: 'added', 'updated', 'removed' or
  // null.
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
    if (FINISHED.has(status)) return this.finish(order.id);
    if (this.gone.has(order.id)) return null;
    const before = this.place(order.id);
    if (this.outbox.get(order.id) === status) this.outbox.delete(order.id);
    const known = this.orders.get(order.id);
    if (known) known.order = { ...known.order, ...order, status };
    else this.orders.set(order.id, { order: { ...order, status }, receivedAt: now });
    this.confirm(order.id);
    const change = this.change(order.id, before, Boolean(known));
    this.trim();
    return change;
  }

  applyStatus(id, rawStatus) {
    const status = rawStatus.toLowerCase();
    if (!id) return null;
    if (FINISHED.has(status)) return this.finish(id);
    const ticket = this.orders.get(id);
    if (this.outbox.get(id) === status) this.outbox.delete(id);
    if (!ticket) return null;
    const before = this.place(id);
    ticket.order = { ...ticket.order, status };
    this.confirm(id);
    return this.change(id, before, true);
  }

  finish(id) {
    const before = this.place(id);
    this.markGone(id);
    this.orders.delete(id);
    this.placed.delete(id);
    this.doneAt.delete(id);
    this.outbox.delete(id);
    this.lineOutbox.delete(id);
    return before === 'screen' || before === 'done' ? 'removed' : null;
  }

  // Settles what the till now confirms: a whole-order status it holds, lines as it has them.
  confirm(id) {
    const ticket = this.orders.get(id);
    const owed = this.lineOutbox.get(id);
    if (!ticket || !owed) return;
    const states = lineStates(ticket.order);
    for (const [index, status] of owed) {
      if (!states[index] || states[index].ready === (status === READY)) owed.delete(index);
    }
    if (!owed.size) this.lineOutbox.delete(id);
  }

  change(id, before, known) {
    const after = this.settle(id);
    if (after === 'screen' && before !== 'screen') return 'added';
    if (before === 'screen' && after !== 'screen') return 'removed';
    return after === 'screen' && known ? 'updated' : null;
  }

  // Each line of a ticket as this display has it: the till's news, with what the kitchen itself
  // still owes the till taking precedence, and whether this display cooks it.
  lines(ticket) {
    const owedWhole = this.outbox.get(ticket.order.id);
    const service = serviceOf(ticket.order);
    if (owedWhole === PREPARING) service.ready = [];
    const order = owedWhole ? { ...ticket.order, status: owedWhole } : ticket.order;
    const owed = this.lineOutbox.get(ticket.order.id);
    return lineStates(order, service).map((s) => {
      const mine = !this.stations || !s.line.stations.length || s.line.stations.some((id) => this.stations.has(id));
      const wanted = owed?.get(s.index);
      const ready = wanted ? wanted === READY && !s.held : s.ready;
      return { ...s, ready, collected: ready && s.collected, mine };
    });
  }

  // 'screen' (lines of this display still to cook), 'done' (all of them ready), 'other' (none
  // of its lines is this display's) or 'none'.
  place(id) {
    const ticket = this.orders.get(id);
    if (!ticket) return 'none';
    const mine = this.lines(ticket).filter((s) => s.mine);
    if (!mine.length) return 'other';
    return mine.every((s) => s.ready) ? 'done' : 'screen';
  }

  // Keeps the place of one order (every order without an id), and the order in which tickets
  // left this screen, for the recall list. Answers the place of the order named.
  settle(id) {
    let place = 'none';
    for (const key of id === undefined ? this.orders.keys() : [id]) {
      place = this.place(key);
      this.placed.set(key, place);
      if (place === 'done') {
        if (!this.doneAt.has(key)) this.doneAt.set(key, ++this.doneCount);
      } else this.doneAt.delete(key);
    }
    return place;
  }

  markGone(id) {
    this.gone.delete(id); // news of it again makes it the newest
    this.gone.add(id);
    if (this.gone.size > this.goneLimit) this.gone.delete(this.gone.values().next().value);
  }

  // Over the limit, tickets for other stations go first, then the oldest done, then the oldest
  // on the screen. Whatever the kitchen owes the till about them stays owed until confirmed.
  trim() {
    while (this.orders.size > this.ticketLimit) {
      const ids = [...this.orders.keys()];
      const done = [...this.doneAt.entries()].sort((a, b) => a[1] - b[1]).map(([id]) => id);
      const victim = ids.find((id) => this.placed.get(id) === 'other') ?? done[0] ?? ids[0];
      this.orders.delete(victim);
      this.placed.delete(victim);
      this.doneAt.delete(victim);
      this.dropped += 1;
    }
  }

  // The whole ticket as this display has it: every line of its own not yet ready. When that
  // leaves nothing of the order to cook, it is the order's bump (which a till that knows no lines
  // understands too); otherwise the bump of those lines.
  bump(id) {
    const ticket = this.orders.get(id);
    if (!ticket || this.place(id) !== 'screen') return false;
    const states = this.lines(ticket);
    const targets = states.filter((s) => s.mine && !s.ready && !s.held).map((s) => s.index);
    if (!targets.length) return false;
    if (states.every((s) => s.ready || targets.includes(s.index))) {
      this.outbox.set(id, READY);
      this.lineOutbox.delete(id);
    } else this.owe(id, targets, READY);
    this.settle(id);
    return true;
  }

  // One line: ready, or back to the cooks when it was.
  bumpLine(id, index) {
    const ticket = this.orders.get(id);
    const state = ticket && this.lines(ticket)[index];
    if (!state || !state.mine || state.held) return false;
    this.owe(id, [index], state.ready ? PREPARING : READY);
    this.settle(id);
    return true;
  }

  // A done ticket back on the screen: the whole order where this display sees it all and the
  // till had it ready, else the lines of this display.
  recall(id) {
    const ticket = this.orders.get(id);
    if (!ticket || this.place(id) !== 'done') return false;
    const states = this.lines(ticket);
    const wholeReady = (this.outbox.get(id) ?? ticket.order.status) === READY;
    if (wholeReady && states.every((s) => s.mine)) {
      this.outbox.set(id, PREPARING);
      this.lineOutbox.delete(id);
    } else {
      if (this.outbox.get(id) === READY) this.outbox.delete(id);
      this.owe(id, states.filter((s) => s.mine && s.ready).map((s) => s.index), PREPARING);
    }
    this.settle(id);
    return true;
  }

  owe(id, indexes, status) {
    const owed = this.lineOutbox.get(id) ?? new Map();
    for (const i of indexes) owed.set(i, status);
    this.lineOutbox.set(id, owed);
  }

  // Messages owed to the till, to send now (and again until it confirms).
  owed() {
    const out = [...this.outbox.entries()].map(([id, status]) => ({
      type: status === READY ? MessageType.ORDER_BUMP : MessageType.ORDER_RECALL,
      data: { order_id: id, status },
    }));
    for (const [id, lines] of this.lineOutbox) {
      for (const status of [READY, PREPARING]) {
        const indexes = [...lines].filter(([, s]) => s === status).map(([i]) => i).sort((a, b) => a - b);
        if (indexes.length) out.push({ type: MessageType.ITEM_BUMP, data: { order_id: id, lines: indexes, status } });
      }
    }
    return out;
  }

  get owedCount() {
    return this.outbox.size + this.lineOutbox.size;
  }

  // The tickets on this screen, oldest first.
  tickets() {
    return [...this.orders.values()].filter((t) => this.placed.get(t.order.id) === 'screen')
      .sort((a, b) => ageStart(a) - ageStart(b));
  }

  // The last tickets this display finished, most recent first.
  get bumped() {
    return [...this.doneAt.entries()].sort((a, b) => b[1] - a[1]).slice(0, RECALL_KEEP)
      .map(([id]) => this.orders.get(id));
  }

  // Quantity of each item still to cook on this screen, held courses included, largest first.
  allDay() {
    const counts = new Map();
    for (const t of this.tickets()) {
      for (const s of this.lines(t)) {
        if (!s.mine || s.ready) continue;
        const name = String(s.item.product_name ?? s.item.product_id ?? '?');
        counts.set(name, (counts.get(name) ?? 0) + (Number(s.item.quantity) || 0));
      }
    }
    return [...counts.entries()].sort((a, b) => b[1] - a[1] || byName(a[0], b[0]));
  }

  // Saved between restarts of the display: only what the till has not confirmed yet.
  outboxState() {
    return { orders: [...this.outbox.entries()], lines: [...this.lineOutbox].map(([id, m]) => [id, [...m]]) };
  }

  // The saved state; an earlier version saved the whole-order list alone.
  restoreOutbox(saved) {
    const status = (s) => s === READY || s === PREPARING;
    const orders = Array.isArray(saved) ? saved : saved?.orders;
    for (const e of Array.isArray(orders) ? orders : []) {
      if (Array.isArray(e) && typeof e[0] === 'string' && status(e[1])) this.outbox.set(e[0], e[1]);
    }
    for (const e of Array.isArray(saved?.lines) ? saved.lines : []) {
      if (!Array.isArray(e) || typeof e[0] !== 'string' || !Array.isArray(e[1])) continue;
      const lines = e[1].filter((l) => Array.isArray(l) && Number.isInteger(l[0]) && l[0] >= 0 && status(l[1]));
      if (lines.length) this.lineOutbox.set(e[0], new Map(lines));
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
