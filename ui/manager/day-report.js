// The day's sales from the orders in the local store: count and total, by product, by hour,
// open against paid, and cancelled apart. Money in minor units; no network involved.

import { toMajor, toMinor, formatPlain } from '../shared/money.js';
import { storedTime } from '../shared/times.js';

export { storedTime };

// The local calendar day and hour of a moment (a test passes a fixed zone).
export function localClock(date) {
  const pad = (n) => String(n).padStart(2, '0');
  return { day: `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`, hour: date.getHours() };
}

export function isPaid(order) {
  const status = String(order.status ?? '').toLowerCase();
  return String(order.payment_status ?? '').toLowerCase() === 'paid' || status === 'served';
}

const isCancelled = (order) => String(order.status ?? '').toLowerCase() === 'cancelled';

function emptyReport(day) {
  return {
    day,
    count: 0,
    totalMinor: 0,
    paid: { count: 0, totalMinor: 0 },
    open: { count: 0, totalMinor: 0 },
    cancelled: { count: 0, totalMinor: 0 },
    byProduct: [],
    byHour: Array.from({ length: 24 }, (_, hour) => ({ hour, count: 0, totalMinor: 0 })),
  };
}

// Orders of one state, added to the report: cancelled ones apart, the rest by hour.
function addOrders(report, { cancelled, paid, hour, count, totalMinor }) {
  if (cancelled) {
    report.cancelled.count += count;
    report.cancelled.totalMinor += totalMinor;
    return;
  }
  report.count += count;
  report.totalMinor += totalMinor;
  const side = paid ? report.paid : report.open;
  side.count += count;
  side.totalMinor += totalMinor;
  report.byHour[hour].count += count;
  report.byHour[hour].totalMinor += totalMinor;
}

const byTakings = (a, b) => b.totalMinor - a.totalMinor || a.name.localeCompare(b.name) || a.unitMinor - b.unitMinor;

// The report computed here from a list of orders (the host's get_orders).
export function dayReport(orders, day, { clock = localClock } = {}) {
  const report = emptyReport(day);
  const products = new Map();
  for (const order of orders ?? []) {
    const at = storedTime(order.created_at);
    if (!at) continue;
    const { day: d, hour } = clock(at);
    if (d !== day) continue;
    addOrders(report, { cancelled: isCancelled(order), paid: isPaid(order), hour, count: 1, totalMinor: toMinor(order.total) });
    if (isCancelled(order)) continue;
    for (const item of Array.isArray(order.items) ? order.items : []) {
      const name = String(item.product_name ?? item.product_id ?? '?');
      const quantity = Math.max(0, Math.round(Number(item.quantity) || 0));
      const unitMinor = toMinor(item.unit_price ?? 0);
      // Same product at another price (a price change during the day) gets a line of its own.
      const key = `${name}\u0000${unitMinor}`;
      const line = products.get(key) ?? { name, unitMinor, quantity: 0, totalMinor: 0 };
      line.quantity += quantity;
      line.totalMinor += item.line_total != null ? toMinor(item.line_total) : unitMinor * quantity;
      products.set(key, line);
    }
  }
  report.byProduct = [...products.values()].sort(byTakings);
  return report;
}

// A local calendar day as the host's time range: [its midnight, the next midnight) in Unix ms.
export function dayRange(day) {
  const [y, m, d] = String(day).split('-').map(Number);
  return { fromMs: new Date(y, m - 1, d).getTime(), toMs: new Date(y, m - 1, d + 1).getTime() };
}

// The same report from the sums the host's get_day_report makes over that range: its slices
// (15 minutes, so each lies within one local hour) and its product lines.
export function dayReportFromSummary(summary, day, { clock = localClock } = {}) {
  const report = emptyReport(day);
  const sliceMs = (Number(summary?.sliceMinutes) || 15) * 60000;
  for (const s of Array.isArray(summary?.slices) ? summary.slices : []) {
    const { hour } = clock(new Date(Number(summary.fromMs) + Number(s.slice) * sliceMs));
    addOrders(report, { cancelled: s.state === 'cancelled', paid: s.state === 'paid', hour,
      count: Number(s.count) || 0, totalMinor: Number(s.totalMinor) || 0 });
  }
  report.byProduct = (Array.isArray(summary?.products) ? summary.products : [])
    .map((p) => ({ name: String(p.name), unitMinor: Number(p.unitMinor) || 0, quantity: Number(p.quantity) || 0,
      totalMinor: Number(p.totalMinor) || 0 }))
    .sort(byTakings);
  return report;
}

// The report as a receipt document, for the receipt printer: products as the item lines, the
// totals, and the counts and hours in the footer.
export function reportDocument(report, settings, now = new Date()) {
  const pad = (n) => String(n).padStart(2, '0');
  const hours = report.byHour.filter((h) => h.count > 0)
    .map((h) => `${pad(h.hour)}:00  ${h.count} orders  ${formatPlain(h.totalMinor)}`);
  return {
    order_number: `Day ${report.day}`,
    date: report.day,
    time: `${pad(now.getHours())}:${pad(now.getMinutes())}`,
    restaurant_name: settings.restaurantName,
    address: settings.restaurantAddress ?? '',
    phone: settings.restaurantPhone ?? '',
    customer_name: '',
    items: report.byProduct.map((p) => ({ name: p.name, quantity: p.quantity, price: toMajor(p.unitMinor), notes: '' })),
    subtotal: toMajor(report.totalMinor),
    tax: 0,
    total: toMajor(report.totalMinor),
    show_vat: false,
    payment_method: 'INFO',
    template: 'REPORT',
    banner: 'DAY REPORT',
    footer_text: [
      `Orders: ${report.count}`,
      `Paid: ${report.paid.count} / ${formatPlain(report.paid.totalMinor)}`,
      `Open: ${report.open.count} / ${formatPlain(report.open.totalMinor)}`,
      `Cancelled: ${report.cancelled.count} / ${formatPlain(report.cancelled.totalMinor)}`,
      ...hours,
    ].join('\n'),
  };
}
