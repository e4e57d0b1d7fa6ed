// The cash day, on a till or the console: open it with a float; close it with the cash counted
// (by denomination or as one total) against what the store expects, the card totals by method,
// the corrections and refunds by reason and staff; the report printed as the day-end report.

import { errorText, invoke } from './bridge.js';
import { formatPlain, toMajor, toMinor } from './money.js';
import { dialog, el } from './widgets.js';
import { DENOMINATIONS, METHODS, countedCash } from '../till/bill.js';

// The day-end report as a receipt document for print_receipt.
export function dayEndDocument(report, settings, now = new Date()) {
  const row = (name, minor, quantity = 1) => ({ name, quantity, price: toMajor(minor), notes: '', customized_inventory_items: null });
  const pad = (n) => String(n).padStart(2, '0');
  const items = [
    row('Float', report.floatMinor),
    row('Cash taken', report.cash.takenMinor),
    row('Change given', report.cash.changeMinor),
    row('Cash refunds', report.cash.refundsMinor),
    row('Cash expected', report.cash.expectedMinor),
    row('Cash counted', report.countedMinor ?? 0),
    row(`Difference${report.differenceMinor < 0 ? ' (short)' : ''}`, Math.abs(report.differenceMinor ?? 0)),
    ...report.methods.map((m) => row(`${METHODS[m.method] ?? m.method} (${m.count}), tips ${formatPlain(m.tipMinor)}`, m.amountMinor)),
    ...report.adjustments.map((a) => row(`${a.kind}: ${a.reason}${a.staff ? ` · ${a.staff}` : ''}`, a.amountMinor, a.count)),
    ...report.refunds.map((r) => row(`refund ${METHODS[r.method] ?? r.method}: ${r.reason}${r.staff ? ` · ${r.staff}` : ''}`, r.amountMinor, r.count)),
  ];
  // A multi-count row prints its price times the count: the sums are kept whole per row.
  for (const it of items) if (it.quantity > 1) it.price = toMajor(Math.round(toMinor(it.price) / it.quantity));
  return {
    order_number: `DAY ${String(report.openedAt).slice(0, 10)}`,
    date: `${pad(now.getDate())}/${pad(now.getMonth() + 1)}/${now.getFullYear()}`,
    time: `${pad(now.getHours())}:${pad(now.getMinutes())}`,
    restaurant_name: settings.restaurantName,
    address: settings.restaurantAddress,
    phone: settings.restaurantPhone,
    customer_name: '',
    order_type: 'dine_in',
    table_number: null,
    items,
    subtotal: toMajor(report.salesMinor),
    tax: 0,
    total: toMajor(report.salesMinor),
    vat_rate: 0,
    vat_inclusive: true,
    show_vat: false,
    payment_method: 'INFO',
    template: 'POS',
    source: 'pos',
    banner: 'DAY-END REPORT',
    footer_text: `Net takings. Opened ${report.openedAt}; closed ${report.closedAt ?? 'not yet'}${report.closedBy ? ` by ${report.closedBy}` : ''}. This till's store only.`,
  };
}

// `print(doc)` prints the report on the receipt printer (resolves {ok, error}).
export function cashUpScreen({ money, settings, staff, station, print }) {
  return dialog('Cash-up', (close) => {
    const body = el('div.cash-up', { id: 'cash-up' }, el('p', {}, 'Reading the day…'));
    const show = (error) => body.prepend(el('p.error-text', { role: 'alert' }, error));
    const load = async () => {
      let report;
      try {
        report = await invoke('get_cash_up');
      } catch (e) {
        body.replaceChildren(el('p.error-text', {}, `The cash-up could not be read: ${errorText(e)}`));
        return;
      }
      if (!report.open) body.replaceChildren(...openForm(report.last));
      else body.replaceChildren(...closeForm(report));
    };
    const openForm = (last) => {
      const float = el('input', { id: 'cash-float', type: 'text', inputMode: 'decimal', value: '100.00' });
      return [
        last ? el('p.hint', {}, `Last day closed ${last.closedAt}: expected ${money(last.cash.expectedMinor)}, counted ${money(last.countedMinor)}.`) : null,
        el('label.field', { htmlFor: 'cash-float' }, el('span', {}, 'Float in the drawer'), float),
        el('button.primary.big', { type: 'button', id: 'open-day', onclick: async () => {
          try {
            await invoke('open_cash_day', { floatMinor: toMinor(float.value), staff, station });
            await load();
          } catch (e) {
            show(errorText(e));
          }
        } }, 'Open the day'),
      ].filter(Boolean);
    };
    const closeForm = (r) => {
      const counts = new Map();
      const total = el('input', { id: 'cash-counted', type: 'text', inputMode: 'decimal', placeholder: 'or the total counted' });
      const diff = el('output.difference', { id: 'cash-difference' }, '');
      const counted = () => (total.value.trim() ? toMinor(total.value)
        : countedCash([...counts].map(([minor, count]) => ({ minor, count }))));
      const redraw = () => {
        const d = counted() - r.cash.expectedMinor;
        diff.textContent = `Counted ${money(counted())} · difference ${d > 0 ? '+' : ''}${money(d)}`;
        diff.dataset.state = d === 0 ? 'ok' : 'short';
      };
      const rows = (list, cells) => el('table.report', {}, ...list.map((x) => el('tr', {}, ...cells(x).map((c) => el('td', {}, c)))));
      total.addEventListener('input', redraw);
      redraw();
      return [
        el('dl.totals.cash-figures', {},
          el('dt', {}, 'Float'), el('dd', {}, money(r.floatMinor)),
          el('dt', {}, 'Cash taken'), el('dd', {}, money(r.cash.takenMinor)),
          el('dt', {}, 'Change given'), el('dd', {}, `− ${money(r.cash.changeMinor)}`),
          el('dt', {}, 'Cash refunds'), el('dd', {}, `− ${money(r.cash.refundsMinor)}`),
          el('dt.total', {}, 'Cash expected'), el('dd.total', { id: 'cash-expected' }, money(r.cash.expectedMinor))),
        el('h3', {}, 'By method'),
        rows(r.methods, (m) => [METHODS[m.method] ?? m.method, `${m.count}×`, money(m.amountMinor), `tips ${money(m.tipMinor)}`,
          m.refundsMinor ? `refunds ${money(m.refundsMinor)}` : '']),
        r.adjustments.length ? el('h3', {}, 'Voids, comps, discounts') : null,
        rows(r.adjustments, (a) => [a.kind, a.reason, a.staff, `${a.count}×`, money(a.amountMinor)]),
        r.refunds.length ? el('h3', {}, 'Refunds') : null,
        rows(r.refunds, (x) => [METHODS[x.method] ?? x.method, x.reason, x.staff, `${x.count}×`, money(x.amountMinor)]),
        el('h3', {}, 'Count the drawer'),
        el('div.denominations', {}, ...DENOMINATIONS.map((minor) => el('label.denomination', {},
          el('span', {}, money(minor)), el('input', { type: 'number', min: '0', inputMode: 'numeric', dataset: { minor: String(minor) },
            oninput: (e) => { counts.set(minor, Math.max(0, Math.floor(Number(e.target.value) || 0))); redraw(); } })))),
        total, diff,
        el('div.actions', {}, el('button.primary.big', { type: 'button', id: 'close-day', onclick: async (e) => {
          e.currentTarget.disabled = true;
          let closed;
          try {
            closed = await invoke('close_cash_day', { countedMinor: counted(), staff,
              denominations: [...counts].filter(([, n]) => n > 0).map(([minor, count]) => ({ minor, count })) });
          } catch (err) {
            e.currentTarget.disabled = false;
            show(errorText(err));
            return;
          }
          const printed = await print(dayEndDocument(closed, settings));
          close({ report: closed, printed });
        } }, 'Close the day and print')),
      ].filter(Boolean);
    };
    load();
    return body;
  }, { wide: true });
}
