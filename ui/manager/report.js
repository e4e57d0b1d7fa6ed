// The day report: the day's sales from this station's store, on screen and on the receipt printer.

import { invoke } from '../shared/bridge.js';
import { cashUpScreen } from '../shared/cash-up.js';
import { formatMoney } from '../shared/money.js';
import { el } from '../shared/widgets.js';
import { card, run, table } from './cards.js';
import { dayRange, dayReportFromSummary, localClock, reportDocument } from './day-report.js';

export function reportSection(ctx) {
  const day = el('input', { type: 'date', id: 'report-day', value: localClock(new Date()).day });
  const c = card('Day report', { id: 'report-card', actions: [
    day,
    el('button.primary', { type: 'button', id: 'show-report', onclick: (e) => show(e.currentTarget) }, 'Show'),
    el('button', { type: 'button', id: 'print-report', onclick: (e) => print(e.currentTarget) }, 'Print'),
    // The cash day of this host's store, opened and closed as on a till.
    el('button', { type: 'button', id: 'console-cash-up', onclick: () => cashUpScreen({ money, settings: ctx.settings,
      staff: 'console', station: 'console', print: (doc) => invoke('print_receipt', { orderData: doc,
        ...(ctx.settings.receiptPrinterPort ? { printerPort: ctx.settings.receiptPrinterPort } : {}) })
        .then(() => ({ ok: true }), (err) => ({ ok: false, error: String(err) })) }) }, 'Cash-up')] });
  const money = (minor) => formatMoney(minor, ctx.settings.currency);
  let current = null;

  async function show(button) {
    const started = performance.now();
    const summary = await run(c, () => invoke('get_day_report', dayRange(day.value)),
      { facility: 'The order store', doing: 'Summing the day\'s orders', advice: 'Try again; if it stays, restart the station.' }, button);
    if (!summary) return;
    current = dayReportFromSummary(summary, day.value);
    const ms = Math.round(performance.now() - started);
    globalThis.qrnManager.report = { report: current, ms };
    const r = current;
    const peak = Math.max(1, ...r.byHour.map((h) => h.totalMinor));
    c.status('', `Computed from this station's store in ${ms} ms.`);
    c.fill(
      el('div.figures', {},
        figure('Orders', String(r.count), 'report-count'),
        figure('Sales', money(r.totalMinor), 'report-total'),
        figure('Paid', `${r.paid.count} · ${money(r.paid.totalMinor)}`, 'report-paid'),
        figure('Open', `${r.open.count} · ${money(r.open.totalMinor)}`, 'report-open'),
        figure('Cancelled', `${r.cancelled.count} · ${money(r.cancelled.totalMinor)}`, 'report-cancelled')),
      el('h3', {}, 'By product'),
      table(['Product', 'Sold', 'Sales'], r.byProduct.map((p) => [p.name, String(p.quantity), money(p.totalMinor)]),
        { empty: 'Nothing sold on this day.' }),
      el('h3', {}, 'By hour'),
      el('div.hours', { id: 'report-hours' }, ...r.byHour.filter((h) => h.count).map((h) => el('div.hour', {},
        el('span', {}, `${String(h.hour).padStart(2, '0')}:00`),
        el('span.bar', { style: { width: `${Math.round((h.totalMinor / peak) * 100)}%` } }),
        el('span', {}, `${h.count} · ${money(h.totalMinor)}`)))));
  }

  function figure(label, value, id) {
    return el('div.figure', {}, el('span.hint', {}, label), el('strong', { id }, value));
  }

  async function print(button) {
    if (!current || current.day !== day.value) await show();
    if (!current) return;
    const port = ctx.settings.receiptPrinterPort;
    const ok = await run(c, () => invoke('print_receipt', { orderData: reportDocument(current, ctx.settings),
      ...(port ? { printerPort: port } : {}) }),
    { facility: 'Printing', doing: 'Printing the day report', advice: 'Check the receipt printer with a test page (Printers).' }, button);
    if (ok !== undefined) c.status('ok', 'The day report was sent to the receipt printer.');
  }

  show();
  return [c.node];
}
