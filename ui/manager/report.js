// The day report: the day's sales from this station's store, on screen and on the receipt printer.

import { printerArgs } from '../shared/printing.js';
import { invoke } from '../shared/bridge.js';
import { cashUpScreen } from '../shared/cash-up.js';
import { formatMoney } from '../shared/money.js';
import { formatNumber, t } from '../shared/i18n.js';
import { el } from '../shared/widgets.js';
import { card, run, table } from './cards.js';
import { dayRange, dayReportFromSummary, localClock, reportDocument } from './day-report.js';

export function reportSection(ctx) {
  const day = el('input', { type: 'date', id: 'report-day', value: localClock(new Date()).day });
  const c = card(t('console.report.title'), { id: 'report-card', actions: [
    day,
    el('button.primary', { type: 'button', id: 'show-report', onclick: (e) => show(e.currentTarget) }, t('console.report.show')),
    el('button', { type: 'button', id: 'print-report', onclick: (e) => print(e.currentTarget) }, t('console.report.print')),
    // The cash day of this host's store, opened and closed as on a till.
    el('button', { type: 'button', id: 'console-cash-up', onclick: () => cashUpScreen({ money, settings: ctx.settings,
      staff: 'console', station: 'console', print: (doc) => invoke('print_receipt', { orderData: doc,
        ...printerArgs('POS', ctx.settings) })
        .then(() => ({ ok: true }), (err) => ({ ok: false, error: String(err) })) }) }, t('console.cashUp.title'))] });
  const money = (minor) => formatMoney(minor, ctx.settings.currency);
  let current = null;

  async function show(button) {
    const started = performance.now();
    const summary = await run(c, () => invoke('get_day_report', dayRange(day.value)),
      { facility: t('console.report.title'), doing: t('console.report.failed'), advice: '' }, button);
    if (!summary) return;
    current = dayReportFromSummary(summary, day.value);
    const ms = Math.round(performance.now() - started);
    globalThis.qrnManager.report = { report: current, ms };
    const r = current;
    const peak = Math.max(1, ...r.byHour.map((h) => h.totalMinor));
    c.status('', t('console.report.computed', { ms }));
    c.fill(
      el('div.figures', {},
        figure(t('console.report.orders'), formatNumber(r.count), 'report-count'),
        figure(t('console.report.sales'), money(r.totalMinor), 'report-total'),
        figure(t('console.report.paid'), `${formatNumber(r.paid.count)} · ${money(r.paid.totalMinor)}`, 'report-paid'),
        figure(t('console.report.open'), `${formatNumber(r.open.count)} · ${money(r.open.totalMinor)}`, 'report-open'),
        figure(t('console.report.cancelled'), `${formatNumber(r.cancelled.count)} · ${money(r.cancelled.totalMinor)}`, 'report-cancelled')),
      el('h3', {}, t('console.report.byProduct')),
      table([t('console.report.product'), t('console.report.sold'), t('console.report.sales')], r.byProduct.map((p) => [p.name, formatNumber(p.quantity), money(p.totalMinor)]),
        { empty: t('console.report.nothing') }),
      el('h3', {}, t('console.report.byHour')),
      el('div.hours', { id: 'report-hours' }, ...r.byHour.filter((h) => h.count).map((h) => el('div.hour', {},
        el('span', {}, `${String(h.hour).padStart(2, '0')}:00`),
        el('span.bar', { style: { width: `${Math.round((h.totalMinor / peak) * 100)}%` } }),
        el('span', {}, `${formatNumber(h.count)} · ${money(h.totalMinor)}`)))));
  }

  function figure(label, value, id) {
    return el('div.figure', {}, el('span.hint', {}, label), el('strong', { id }, value));
  }

  async function print(button) {
    if (!current || current.day !== day.value) await show();
    if (!current) return;
    const ok = await run(c, () => invoke('print_receipt', { orderData: reportDocument(current, ctx.settings),
      ...printerArgs('POS', ctx.settings) }),
    { facility: t('console.printers.printing'), doing: t('errors.printer'), advice: '' }, button);
    if (ok !== undefined) c.status('ok', t('console.report.printed'));
  }

  ctx.loading?.(show());
  return [c.node];
}
