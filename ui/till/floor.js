// The floor: the area tabs and the tables of the chosen area, each with its state, its total and
// how long its guests have waited.

import { t } from '../shared/i18n.js';
import { lineTotal } from '../shared/money.js';
import { linesOfOrder } from '../shared/orders.js';
import { el } from '../shared/widgets.js';
import { STATE_ICONS, floorPlan, owedMinor, stateWord, tableState } from './floor-state.js';
import { draftOf, keyOfTable, ordersOf } from './state.js';

export const minutesSince = (now, since) => Math.max(0, Math.round((now - since) / 60000));

// An order's amount still owed, from the store's money record of this till's orders.
export const orderOwed = (state, order) => owedMinor(order.remote ? null : state.money[order.id],
  linesOfOrder(order).reduce((s, l) => s + lineTotal(l), 0));

// `onSelect(key)` opens a table's ticket; `onArea()` redraws after another area is chosen.
export function renderFloor({ state, money, onSelect, onArea }) {
  const areas = floorPlan(state.tables);
  // A tablet takes its floor from the till: it says only that, as its banner does.
  if (!areas.length) return el('p.empty', {}, t(state.fromTill ? 'till.floor.fromTill' : 'till.floor.empty'));
  if (!areas.some((a) => a.name === state.area)) state.area = areas[0].name;
  const area = areas.find((a) => a.name === state.area);
  const now = Date.now();
  return el('div.floor', {},
    el('div.area-tabs', { role: 'tablist' }, ...areas.map((a) => el('button.tab', { type: 'button', role: 'tab',
      'aria-selected': String(a.name === state.area), onclick: () => { state.area = a.name; onArea(); } }, a.name))),
    el('div.plan', {}, ...area.tables.map((table) => {
      const key = keyOfTable(table.table_number);
      const orders = ordersOf(state, key);
      const st = tableState({ orders, draftLines: draftOf(state, key), awaitingPayment: state.paying.has(key) });
      const since = orders.length ? Math.min(...orders.map((o) => Date.parse(o.created_at) || now)) : null;
      // What the table owes: after voids, comps, discounts and payments, with the lines not sent.
      const total = orders.reduce((s, o) => s + orderOwed(state, o), 0)
        + draftOf(state, key).reduce((s, l) => s + lineTotal(l), 0);
      return el('button.table-tile', { type: 'button',
        dataset: { state: st, table: table.table_number, alert: String(state.alerts.has(key) && st === 'ready') },
        style: { gridColumn: String(table.column), gridRow: String(table.row) }, onclick: () => onSelect(key),
        'aria-label': t('till.floor.tileLabel', { number: String(table.table_number), state: stateWord(st) }) },
      el('span.table-number', {}, String(table.table_number)),
      el('span.guests', {}, t('till.floor.seats', { count: table.capacity })),
      el('span.state-chip', {}, `${STATE_ICONS[st]} ${stateWord(st)}`),
      total ? el('span.tile-total', {}, money(total)) : null,
      since ? el('span.since', {}, t('till.floor.minutes', { count: minutesSince(now, since) })) : null);
    })));
}
