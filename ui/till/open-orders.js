// Open orders: every open order on the floor, this station's and other stations', oldest first,
// and the receipts and kitchen tickets still waiting to print.

import { t } from '../shared/i18n.js';
import { pendingJobs } from '../shared/printing.js';
import { busy, el } from '../shared/widgets.js';
import { minutesSince, orderOwed } from './floor.js';
import { keyOfTable, ownerWords, statusWords } from './state.js';

// `onSelect(key)` opens an order's ticket; `retry(jobId)` prints a waiting job again.
export function renderOrders({ state, money, onSelect, retry }) {
  const wrap = el('div.orders', {}, el('h2', {}, t('till.orders.title')));
  const now = Date.now();
  const sorted = [...state.orders, ...state.remote.orders.values()]
    .sort((a, b) => String(a.created_at).localeCompare(String(b.created_at)));
  wrap.append(sorted.length ? el('div.order-list', {}, ...sorted.map((o) => {
    const st = String(o.status).toLowerCase();
    const where = o.table_number ? t('till.ticket.table', { number: String(o.table_number) }) : t('till.orders.takeaway');
    return el('button.order-row', { type: 'button', dataset: { status: st, orderId: o.id },
      onclick: () => onSelect(o.table_number ? keyOfTable(o.table_number) : o.__ticket ?? `takeaway-${o.id}`) },
    el('span.order-number', {}, o.order_number),
    el('span', {}, o.remote ? `${where} · ${t('till.ticket.onOwner', { owner: ownerWords(o) })}` : where),
    el('span.status-chip', { dataset: { status: st } }, statusWords(st)),
    el('span', {}, t('till.floor.minutes', { count: minutesSince(now, Date.parse(o.created_at) || now) })),
    el('span.amount', {}, money(orderOwed(state, o))));
  })) : el('p.empty', {}, t('till.orders.none')));
  const jobs = el('div.jobs', {});
  wrap.append(el('h2', {}, t('till.orders.printsTitle')), jobs);
  pendingJobs().then((list) => {
    jobs.replaceChildren(list.length ? el('ul.plain', {}, ...list.map((j) => el('li.job', {},
      el('span', {}, t(j.template === 'KITCHEN' ? 'till.orders.kitchenTicket' : 'till.orders.receipt', { number: j.orderNumber ?? '' })),
      el('details.host-text.error-text', {}, el('summary', {}, t('till.orders.notPrinted')), el('pre', {}, j.lastError ?? j.status)),
      el('button', { type: 'button', onclick: (e) => busy(e.currentTarget, () => retry(j.id)) }, t('till.printAgain')))))
      : el('p.empty', {}, t('till.orders.noPrints')));
  });
  return wrap;
}
