// What the floor plan shows for each table, from the orders the store holds and the lines not
// yet sent. Pure, so it is tested without a screen.

import { t as tt } from '../shared/i18n.js';
import { placeTables } from '../shared/floor-places.js';
import { lineStates } from '../shared/service.js';

export const TableState = Object.freeze({
  FREE: 'free', OPEN: 'open', SENT: 'sent', READY: 'ready', EATING: 'eating', PAYING: 'paying',
});

// A table's state in the station's language.
export const stateWord = (st) => tt(`till.tableState.${st}`);

export const STATE_ICONS = { free: '○', open: '✎', sent: '➜', ready: '✓', eating: '◡', paying: '¤' };

const OPEN_STATUSES = new Set(['pending', 'preparing', 'ready']);

export function isOpen(order) {
  return OPEN_STATUSES.has(String(order.status ?? '').toLowerCase());
}

// What the kitchen and the waiters have done with an order's lines: something waiting at the
// pass, something still cooking, something taken to the table. An order without lines counts by
// its status.
export function progress(order) {
  const states = lineStates(order);
  if (!states.length) {
    const ready = String(order.status ?? '').toLowerCase() === 'ready';
    return { waiting: ready, cooking: !ready, collected: false };
  }
  return {
    waiting: states.some((s) => s.waiting),
    cooking: states.some((s) => !s.ready && !s.held),
    collected: states.some((s) => s.collected),
  };
}

// Ready (food at the pass) outranks everything but payment; a table whose food has all been
// taken out is eating, even while a course is held.
export function tableState({ orders = [], draftLines = [], awaitingPayment = false }) {
  const open = orders.filter(isOpen);
  if (open.length && awaitingPayment) return TableState.PAYING;
  if (open.length) {
    const p = open.map(progress);
    if (p.some((x) => x.waiting)) return TableState.READY;
    if (p.some((x) => x.cooking) || draftLines.length || !p.some((x) => x.collected)) return TableState.SENT;
    return TableState.EATING;
  }
  return draftLines.length ? TableState.OPEN : TableState.FREE;
}

// What a ticket's order still owes, in minor units: the sum of its lines less what the store
// says was taken off or paid (voids, comps, discounts, payments), so lines added after the store
// was read still count.
export function owedMinor(record, lineTotalMinor) {
  if (!record || !Number.isFinite(record.remainingMinor) || !Number.isFinite(record.totalMinor)) return lineTotalMinor;
  return Math.max(0, lineTotalMinor - (record.totalMinor - record.remainingMinor));
}

// Areas in plan order, each with its tables placed on a grid (column, row from 1); tables saved
// without a place, or on a taken cell, get free cells of their own.
export function floorPlan(tables) {
  const areas = new Map();
  for (const t of tables) {
    const area = t.area || tt('till.floor.defaultArea');
    if (!areas.has(area)) areas.set(area, []);
    areas.get(area).push(t);
  }
  return [...areas.entries()].map(([name, list]) => ({ name,
    tables: placeTables(list).map(({ x, y, ...t }) => ({ ...t, column: x + 1, row: y + 1 })) }));
}
