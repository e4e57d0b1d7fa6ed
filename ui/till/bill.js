// The bill's arithmetic, apart from the screens so it is tested without one: what a payment
// covers, the change, splits and their remainders, how a part is spread over a table's orders,
// what is left to refund. All amounts are integer minor units.

import { t } from '../shared/i18n.js';
import { lineTotal } from '../shared/money.js';

export { METHODS, methodName } from '../shared/cash.js';

// Reasons staff pick from (free text is added to them), by their catalogue keys.
export const REASONS = Object.freeze({
  void: ['wrongItem', 'changedMind', 'kitchenError', 'outOfStock'],
  comp: ['quality', 'longWait', 'managerGuest', 'birthday'],
  discount: ['staffMeal', 'regular', 'promotion', 'complaint'],
  cancel: ['guestLeft', 'inError', 'testOrder'],
  refund: ['quality', 'chargedTwice', 'wrongAmount', 'changedMind'],
});
export const reasonText = (reason) => t(`till.reasons.${reason}`);

// A payment of `amountMinor` towards `dueMinor`, with `tenderedMinor` handed over (cash) and a tip
// on top. Cash beyond the amount is change; a card is charged amount + tip. A payment below the
// due amount is a part payment and leaves the rest due.
//   {ok, amount, tip, change, charged, rest, error}
export function paymentOutcome({ dueMinor, amountMinor, method = 'cash', tenderedMinor = null, tipMinor = 0 }) {
  const amount = Math.round(Number(amountMinor));
  const tip = Math.max(0, Math.round(Number(tipMinor) || 0));
  const fail = (error) => ({ ok: false, amount: 0, tip: 0, change: 0, charged: 0, rest: dueMinor, error });
  if (!Number.isFinite(amount) || amount <= 0) return fail(t('till.pay.amountAboveZero'));
  if (amount > dueMinor) return fail(t('till.pay.moreThanDue'));
  if (method === 'cash') {
    const tendered = tenderedMinor == null ? amount + tip : Math.max(0, Math.round(tenderedMinor));
    if (tendered < amount + tip) return fail(t('till.pay.lessCash'));
    return { ok: true, amount, tip, change: tendered - amount - tip, charged: tendered, rest: dueMinor - amount, error: null };
  }
  return { ok: true, amount, tip, change: 0, charged: amount + tip, rest: dueMinor - amount, error: null };
}

// `total` in `n` parts that differ by at most one minor unit, the larger ones first; they always
// sum to the total.
export function splitEqually(totalMinor, n) {
  const parts = Math.max(1, Math.min(50, Math.floor(n) || 1));
  const base = Math.floor(totalMinor / parts);
  const extra = totalMinor - base * parts;
  return Array.from({ length: parts }, (_, i) => ({ label: t('till.split.partOf', { part: i + 1, parts }), numbered: true,
    amountMinor: base + (i < extra ? 1 : 0) }));
}

// One part per seat, and one for the lines on no seat ("Shared"). Lines taken off the bill
// (`off`: keys of voided or comped lines) count nothing.
export function splitBySeats(lines, off = new Set()) {
  const bySeat = new Map();
  for (const l of lines) {
    if (off.has(l.key)) continue;
    const seat = l.seat ?? null;
    const part = bySeat.get(seat) ?? { label: seat ? t('till.split.seat', { seat }) : t('till.split.shared'), amountMinor: 0, lineKeys: [] };
    part.amountMinor += lineTotal(l);
    part.lineKeys.push(l.key);
    bySeat.set(seat, part);
  }
  return [...bySeat.entries()].sort(([a], [b]) => (a ?? Infinity) - (b ?? Infinity)).map(([, p]) => p);
}

// The chosen lines as one part and the rest as another.
export function splitByLines(lines, chosen, off = new Set()) {
  const counted = lines.filter((l) => !off.has(l.key));
  const sum = (ls) => ls.reduce((s, l) => s + lineTotal(l), 0);
  const mine = counted.filter((l) => chosen.has(l.key));
  const rest = counted.filter((l) => !chosen.has(l.key));
  return [{ label: t('till.split.chosen'), amountMinor: sum(mine), lineKeys: mine.map((l) => l.key) },
    { label: t('till.split.rest'), amountMinor: sum(rest), lineKeys: rest.map((l) => l.key) }].filter((p) => p.amountMinor > 0);
}

// Split parts worked out on the full lines, fitted to what is really due (after discounts and
// payments already made): each part is cut down in proportion, the last one takes the rounding.
export function fitParts(parts, dueMinor) {
  const listed = parts.reduce((s, p) => s + p.amountMinor, 0);
  if (!listed || listed === dueMinor) return parts;
  let left = dueMinor;
  return parts.map((p, i) => {
    const amount = i === parts.length - 1 ? left : Math.min(left, Math.round((p.amountMinor * dueMinor) / listed));
    left -= amount;
    return { ...p, amountMinor: amount };
  });
}

// A payment spread over a table's orders, the oldest first: [{orderId, amountMinor}].
export function allocate(amountMinor, orders) {
  let left = amountMinor;
  const out = [];
  for (const o of orders) {
    if (left <= 0) break;
    const take = Math.min(left, o.remainingMinor);
    if (take > 0) out.push({ orderId: o.orderId, amountMinor: take });
    left -= take;
  }
  if (left > 0) throw new Error('more than is due on these orders');
  return out;
}

// What is left to refund of a payment, given the payments of its order.
export function refundable(payment, payments) {
  if (!payment || payment.amountMinor <= 0 || payment.refundOf) return 0;
  const back = payments.filter((p) => p.refundOf === payment.id).reduce((s, p) => s - p.amountMinor, 0);
  return Math.max(0, payment.amountMinor - back);
}

// A discount of `value` percent (of `baseMinor`, rounded half up) or of an amount, never more than
// the base.
export function discountAmount(baseMinor, { percent = null, amountMinor = null }) {
  const raw = percent != null ? Math.round((baseMinor * Math.max(0, Math.min(100, Number(percent)))) / 100)
    : Math.max(0, Math.round(Number(amountMinor) || 0));
  return Math.min(baseMinor, raw);
}
