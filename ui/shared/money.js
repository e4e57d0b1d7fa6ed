// Money inside the page is an integer count of the currency's minor unit (cents, pence);
// it is turned into the host's decimal numbers and into display text only here.

import { formatCurrency } from './i18n.js';

export function toMinor(amount) {
  const n = Number(amount);
  if (!Number.isFinite(n)) return 0;
  return Math.round(n * 100);
}

export function toMajor(minor) {
  return Math.round(minor) / 100;
}

// Display text in the station's language ("₺12,50", "£12.50"); `lang` for another language.
export function formatMoney(minor, currency = 'GBP', lang = undefined) {
  return formatCurrency(toMajor(minor), currency, lang);
}

// Plain "12.50", for keypads and receipts.
export function formatPlain(minor) {
  const sign = minor < 0 ? '-' : '';
  const abs = Math.abs(Math.round(minor));
  return `${sign}${Math.floor(abs / 100)}.${String(abs % 100).padStart(2, '0')}`;
}

// A line: quantity x unit price, plus the priced modifiers per unit.
export function lineTotal(line) {
  const extras = (line.modifiers ?? []).reduce((sum, m) => sum + (m.priceMinor ?? 0), 0);
  return line.quantity * (line.unitMinor + extras);
}

// Totals of a ticket: subtotal of its lines, a discount (never more than the subtotal), and the
// VAT contained in the total at `vatPercent` (prices include VAT).
export function ticketTotals(lines, { discountMinor = 0, vatPercent = 20 } = {}) {
  const subtotal = lines.reduce((sum, l) => sum + lineTotal(l), 0);
  const discount = Math.min(Math.max(0, Math.round(discountMinor)), subtotal);
  const total = subtotal - discount;
  const vat = vatPercent > 0 ? Math.round((total * vatPercent) / (100 + vatPercent)) : 0;
  return { subtotal, discount, total, vat };
}

// Cash payment: the change due, or what is still missing.
export function cashOutcome(totalMinor, tenderedMinor) {
  const tendered = Math.max(0, Math.round(tenderedMinor));
  if (tendered >= totalMinor) return { paid: true, change: tendered - totalMinor, missing: 0 };
  return { paid: false, change: 0, missing: totalMinor - tendered };
}

// Quick cash amounts for a total: exact, then the next round notes above it.
export function quickTenders(totalMinor, notes = [500, 1000, 2000, 5000]) {
  const out = [totalMinor];
  const roundTo = [100, 500, 1000];
  for (const step of roundTo) {
    const up = Math.ceil(totalMinor / step) * step;
    if (up > totalMinor && !out.includes(up)) out.push(up);
  }
  for (const note of notes) if (note > totalMinor && !out.includes(note)) out.push(note);
  return out.sort((a, b) => a - b).slice(0, 5);
}

// Digits typed on a keypad, read as minor units ("1250" is 12.50).
export function keypadAmount(digits) {
  const clean = String(digits).replace(/\D/g, '').slice(0, 9);
  return clean ? Number(clean) : 0;
}
