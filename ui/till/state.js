// The till's state in one place: what is on the floor, the tickets being taken, and the few
// functions that change them. Screens read it and call these; nothing else writes to it.

import { t } from '../shared/i18n.js';
import { EMPTY_SETUP, readSetup } from '../shared/service.js';
import { PendingChanges, RemoteOrders } from './shared-floor.js';

const DRAFTS_KEY = 'qrn.till.drafts';
const PAYING_KEY = 'qrn.till.paying';
const PENDING_KEY = 'qrn.till.pending-changes';
const TAKEAWAY_SEQ_KEY = 'qrn.till.takeawaySeq';

export function readJson(storage, key, fallback) {
  try {
    return JSON.parse(storage.getItem(key) ?? 'null') ?? fallback;
  } catch {
    return fallback;
  }
}

export function createState(storage = globalThis.localStorage) {
  return {
    storage,
    products: [],
    tables: [],
    orders: [], // this station's open orders, from its store
    drafts: readJson(storage, DRAFTS_KEY, {}), // ticket key -> lines not sent yet
    paying: new Set(readJson(storage, PAYING_KEY, [])), // ticket keys waiting on payment
    current: null, // ticket key: "t12" or "takeaway-<n>"
    view: 'floor',
    area: null,
    category: null,
    search: '',
    selectedLine: null,
    lastSent: null,
    server: { state: 'off', address: null },
    hub: null, // {id, name} of the till that serves the network, once heard
    myId: null, // this station's id on the network
    setup: readSetup(EMPTY_SETUP), // the kitchen setup: stations, courses, modifier groups
    seat: null, // the seat and course new lines get (null course: the category's)
    course: null,
    openStrip: null, // on a short screen, the seat or course strip opened from its row
    holds: {}, // ticket key -> {course: held?} as the waiter set it before sending
    names: {}, // takeaway ticket key -> the guest's name
    alerts: new Set(), // ticket keys with food waiting at the pass
    remote: new RemoteOrders(), // open orders of other tills, tablets and kiosks, as announced
    pending: new PendingChanges(storage, PENDING_KEY), // changes this till asked of other stations' orders
    money: {}, // order id -> payments and corrections, from the store
    takeawaySeq: Number(storage.getItem(TAKEAWAY_SEQ_KEY) ?? 0),
  };
}

export const keyOfTable = (n) => `t${n}`;
export const tableOfKey = (key) => (key && key.startsWith('t') ? Number(key.slice(1)) : null);

// A ticket's orders kept by this station.
export const ownOrdersOf = (state, key) => state.orders.filter((o) => (tableOfKey(key)
  ? o.table_number === tableOfKey(key) : (o.order_type === 'takeaway' || o.table_number == null) && o.__ticket === key));
// A ticket's orders on the whole floor: this station's, then those other stations own.
export const ordersOf = (state, key) => [...ownOrdersOf(state, key),
  ...(tableOfKey(key) ? state.remote.ofTable(tableOfKey(key)) : [])];
export const draftOf = (state, key) => state.drafts[key] ?? [];

export function saveTickets(state) {
  state.storage.setItem(DRAFTS_KEY, JSON.stringify(state.drafts));
  state.storage.setItem(PAYING_KEY, JSON.stringify([...state.paying]));
}

export function setDraftLines(state, key, lines) {
  if (lines.length) state.drafts[key] = lines;
  else delete state.drafts[key];
  saveTickets(state);
}

// A fresh takeaway ticket's key; the number survives a restart so keys never repeat.
export function nextTakeawayKey(state) {
  state.takeawaySeq += 1;
  state.storage.setItem(TAKEAWAY_SEQ_KEY, String(state.takeawaySeq));
  return `takeaway-${state.takeawaySeq}`;
}

export function openTicket(state, key, view = 'menu') {
  Object.assign(state, { current: key, selectedLine: null, seat: null, course: null, view });
}

export function closeTicket(state) {
  Object.assign(state, { current: null, view: 'floor' });
}

// The guests move: the unsent lines, held courses and a payment under way follow them.
export function moveTicket(state, from, to) {
  for (const bag of [state.drafts, state.holds]) {
    if (bag[from]) bag[to] = bag[from];
    delete bag[from];
  }
  if (state.paying.delete(from)) state.paying.add(to);
  saveTickets(state);
  state.current = to;
}

const optionsKey = (line) => (line.modifiers ?? []).map((m) => `${m.group ?? ''}\u0000${m.name}\u0000${m.priceMinor ?? 0}`).sort().join('\u0001');
const allergyKey = (line) => [...(line.allergens ?? [])].sort().join(',') + '\u0000' + (line.allergyNote ?? '');

// Two lines the kitchen would cook alike: the same product with the same options, note, allergy,
// seat and course. A line already sent or voided is never added to.
export function sameLine(a, b) {
  return !a.sent && !a.voided && a.productId === b.productId && (a.notes ?? '') === (b.notes ?? '')
    && optionsKey(a) === optionsKey(b) && allergyKey(a) === allergyKey(b)
    && (a.seat ?? null) === (b.seat ?? null) && (a.course ?? null) === (b.course ?? null);
}

// `line` added to the unsent lines: its quantity joins a line it matches, else it is appended.
// Answers {lines, key}: the new list and the key of the line that took it.
export function mergeLine(lines, line) {
  const match = lines.find((l) => sameLine(l, line));
  if (!match) return { lines: [...lines, line], key: line.key };
  const quantity = Math.min(999, match.quantity + line.quantity);
  return { lines: lines.map((l) => (l === match ? { ...l, quantity } : l)), key: match.key };
}

export function ticketTitle(state, key) {
  const n = tableOfKey(key);
  if (n) return t('till.ticket.table', { number: n });
  const calls = ordersOf(state, key).map((o) => o.call_number).filter(Boolean);
  return calls.length ? t('till.ticket.takeawayCall', { calls: calls.join(', ') })
    : t('till.ticket.takeaway', { number: key.split('-')[1] ?? '' });
}

export const ticketTitleOf = (state, order) => (order.__ticket ? ticketTitle(state, order.__ticket)
  : t('till.ticket.callNumber', { number: order.call_number ?? order.order_number }));

// Who owns another station's order, as staff say it.
export const ownerWords = (order) => t(order.source === 'tablet' ? 'till.owner.tablet'
  : order.source === 'kiosk' ? 'till.owner.kiosk' : 'till.owner.till');

// An order's status as the ticket and the order list show it.
export function statusWords(status) {
  const st = String(status).toLowerCase();
  return t(st === 'ready' ? 'till.status.ready' : st === 'preparing' ? 'till.status.preparing' : 'till.status.sent');
}
