// The manager console's day report over a stored listing: the page's share of the work (parse
// the get_orders text, compute the report), timed here in Node with the page's own module.
//   node bench/peers/ui/day_report.mjs ORDERS.json DAY REPEATS
import { readFileSync } from 'node:fs';
import { dayReport } from '../../../ui/manager/day-report.js';

const [file, day, repeats = '7'] = process.argv.slice(2);
const text = readFileSync(file, 'utf8');
const utc = (d) => ({ day: d.toISOString().slice(0, 10), hour: d.getUTCHours() });
const times = [];
let report;
for (let i = 0; i < Number(repeats); i += 1) {
  const t0 = performance.now();
  report = dayReport(JSON.parse(text), day, { clock: utc });
  times.push(performance.now() - t0);
}
times.sort((a, b) => a - b);
console.log(JSON.stringify({ tool: 'page', median_ms: times[times.length >> 1], count: report.count,
  total_minor: report.totalMinor, products: report.byProduct.length }));
