// The cash day, on a till or the console: open it with a float; close it with the cash counted
// (by denomination or as one total) against what the store expects, the card totals by method,
// the corrections and refunds by reason and staff; the report printed as the day-end report.

import { invoke } from './bridge.js';
import { formatPlain, toMajor, toMinor } from './money.js';
import { formatDateTime, t } from './i18n.js';
import { dialog, el, hostText } from './widgets.js';
import { METHODS, countedCash, denominationsOf, methodName } from './cash.js';
import { moneyInput, readCount } from './money-input.js';
import { storedTime } from './times.js';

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

// A correction's kind in the station's language (the printed report keeps the host's words).
const KIND_KEYS = ['void', 'comp', 'discount', 'cancel'];
const kindWords = (k) => (KIND_KEYS.includes(k) ? t(`console.cashUp.kind.${k}`) : String(k));
// What went wrong, in words; the host's own under Details.
const failure = (text, error) => el('p.error-text', { role: 'alert' }, text,
  el('details.host-text', {}, el('summary', {}, t('common.details')), el('pre', {}, hostText(error))));

// `print(doc)` prints the report on the receipt printer (resolves {ok, error}).
export function cashUpScreen({ money, settings, staff, station, print }) {
  return dialog(t('console.cashUp.title'), (close) => {
    const body = el('div.cash-up', { id: 'cash-up' }, el('p', {}, t('console.cashUp.reading')));
    const show = (text, error) => body.prepend(failure(text, error));
    const load = async () => {
      let report;
      try {
        report = await invoke('get_cash_up');
      } catch (e) {
        body.replaceChildren(failure(t('console.cashUp.readFailed'), e));
        return;
      }
      // The box is the day's opening until a day is open, its cash-up after.
      const heading = body.closest('.dialog')?.querySelector('header h2');
      if (heading) heading.textContent = t(report.open ? 'console.cashUp.title' : 'console.cashUp.openTitle');
      if (!report.open) body.replaceChildren(...openForm(report.last));
      else body.replaceChildren(...closeForm(report));
    };
    const openForm = (last) => {
      const float = moneyInput({ id: 'cash-float', currency: settings.currency, value: 10000 });
      const refused = el('p.error-text', { role: 'alert', id: 'cash-float-refused', hidden: true });
      return [
        last ? el('p.hint', {}, t('console.cashUp.lastDay', { at: formatDateTime(storedTime(last.closedAt) ?? last.closedAt), expected: money(last.cash.expectedMinor), counted: money(last.countedMinor) })) : null,
        el('label.field', { htmlFor: 'cash-float' }, el('span', {}, t('console.cashUp.floatIn')), float.node),
        refused,
        el('button.primary.big', { type: 'button', id: 'open-day', onclick: async () => {
          const r = float.read();
          refused.hidden = r.ok;
          if (!r.ok) {
            refused.textContent = r.message;
            float.input.focus();
            return;
          }
          try {
            await invoke('open_cash_day', { floatMinor: r.minor, staff, station });
            await load();
          } catch (e) {
            show(t('console.cashUp.openFailed'), e);
          }
        } }, t('console.cashUp.openDay')),
      ].filter(Boolean);
    };
    const closeForm = (r) => {
      const counts = new Map();
      const badCounts = new Set();
      const diff = el('output.difference', { id: 'cash-difference' }, '');
      const total = moneyInput({ id: 'cash-counted', currency: settings.currency, optional: true, placeholder: t('console.cashUp.orTotal'),
        label: t('console.cashUp.orTotal'), onChange: () => redraw() });
      // The total when one is typed, else the notes and coins counted; null while a text is refused.
      const counted = () => {
        const typed = total.read();
        if (!typed.ok || badCounts.size) return null;
        return typed.empty ? countedCash([...counts].map(([minor, count]) => ({ minor, count }))) : typed.minor;
      };
      function redraw() {
        const c = counted();
        if (c === null) {
          diff.textContent = total.read().message ?? t('common.money.count');
          diff.dataset.state = 'refused';
          return;
        }
        const d = c - r.cash.expectedMinor;
        diff.textContent = t('console.cashUp.countedDiff', { counted: money(c), difference: `${d > 0 ? '+' : ''}${money(d)}` });
        diff.dataset.state = d === 0 ? 'ok' : 'short';
      }
      const rows = (list, cells) => el('table.report', {}, ...list.map((x) => el('tr', {}, ...cells(x).map((c) => el('td', {}, c)))));
      redraw();
      return [
        el('dl.totals.cash-figures', {},
          el('dt', {}, t('console.cashUp.float')), el('dd', {}, money(r.floatMinor)),
          el('dt', {}, t('console.cashUp.taken')), el('dd', {}, money(r.cash.takenMinor)),
          el('dt', {}, t('console.cashUp.change')), el('dd', {}, `− ${money(r.cash.changeMinor)}`),
          el('dt', {}, t('console.cashUp.refundsCash')), el('dd', {}, `− ${money(r.cash.refundsMinor)}`),
          el('dt.total', {}, t('console.cashUp.expected')), el('dd.total', { id: 'cash-expected' }, money(r.cash.expectedMinor))),
        el('h3', {}, t('console.cashUp.byMethod')),
        rows(r.methods, (m) => [methodName(m.method), `${m.count}×`, money(m.amountMinor), t('console.cashUp.tips', { amount: money(m.tipMinor) }),
          m.refundsMinor ? t('console.cashUp.refunds', { amount: money(m.refundsMinor) }) : '']),
        r.adjustments.length ? el('h3', {}, t('console.cashUp.adjustments')) : null,
        rows(r.adjustments, (a) => [kindWords(a.kind), a.reason, a.staff, `${a.count}×`, money(a.amountMinor)]),
        r.refunds.length ? el('h3', {}, t('console.cashUp.refundsTitle')) : null,
        rows(r.refunds, (x) => [methodName(x.method), x.reason, x.staff, `${x.count}×`, money(x.amountMinor)]),
        el('h3', {}, t('console.cashUp.count')),
        el('div.denominations', {}, ...denominationsOf(settings.currency).map(({ minor, kind }) => el('label.denomination', { dataset: { kind } },
          el('span', {}, money(minor)), el('input', { type: 'text', inputMode: 'numeric', autocomplete: 'off', dataset: { minor: String(minor) },
            oninput: (e) => {
              const c = readCount(e.target.value);
              e.target.setAttribute('aria-invalid', String(!c.ok));
              if (c.ok) { counts.set(minor, c.count); badCounts.delete(minor); } else badCounts.add(minor);
              redraw();
            } })))),
        el('label.field', { htmlFor: 'cash-counted' }, el('span', {}, t('console.cashUp.orTotal')), total.node), diff,
        el('div.actions', {}, el('button.primary.big', { type: 'button', id: 'close-day', onclick: async (e) => {
          const countedMinor = counted();
          if (countedMinor === null) {
            redraw();
            return;
          }
          e.currentTarget.disabled = true;
          let closed;
          try {
            closed = await invoke('close_cash_day', { countedMinor, staff,
              denominations: [...counts].filter(([, n]) => n > 0).map(([minor, count]) => ({ minor, count })) });
          } catch (err) {
            e.currentTarget.disabled = false;
            show(t('console.cashUp.closeFailed'), err);
            return;
          }
          const printed = await print(dayEndDocument(closed, settings));
          close({ report: closed, printed });
        } }, t('console.cashUp.close'))),
      ].filter(Boolean);
    };
    load();
    return body;
  }, { wide: true });
}
