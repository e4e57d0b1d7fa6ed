// Orders as the till builds them: the ticket's lines turned into the store's order record, the
// order the kitchen sees, and the receipt documents the printers render.

import { LOCALES, t } from './i18n.js';
import { lineTotal, ticketTotals, toMajor, toMinor } from './money.js';
import { allergenName, hasAllergy, serviceOf } from './service.js';

let lineSeq = 0;

// A ticket line from a product; `unitMinor` in minor units. `route` (from the kitchen setup)
// says where it is cooked and its course; `seat` and `course` are the waiter's choice.
export function newLine(product, { route = null, seat = null, course = null } = {}) {
  return {
    key: `l${Date.now().toString(36)}${(lineSeq++).toString(36)}`,
    productId: product.id,
    name: product.name,
    unitMinor: toMinor(product.price),
    quantity: 1,
    notes: '',
    modifiers: [],
    seat,
    course: course ?? route?.course ?? null,
    category: product.category ?? null,
    stations: [...(route?.stations ?? [])],
    allergens: [],
    allergyNote: '',
  };
}

// A line that another tap of its product may add to: nothing chosen or noted on it.
const plain = (l) => !l.notes && !l.modifiers.length && !l.allergens?.length && !l.allergyNote;

// Adds one of the product: to the last line when it is a plain one of the same product, seat and
// course, else as a new line.
export function addProduct(lines, product, placing = {}) {
  const fresh = newLine(product, placing);
  const last = lines[lines.length - 1];
  if (last && last.productId === product.id && plain(last) && last.seat === fresh.seat && last.course === fresh.course) {
    return lines.map((l) => (l === last ? { ...l, quantity: l.quantity + 1 } : l));
  }
  return [...lines, fresh];
}

export function setQuantity(lines, key, quantity) {
  const q = Math.max(0, Math.min(999, Math.round(quantity)));
  return q === 0 ? lines.filter((l) => l.key !== key)
    : lines.map((l) => (l.key === key ? { ...l, quantity: q } : l));
}

// The guest's allergy on a line, as the kitchen must read it (in the station's language).
export function allergyText(line, lang) {
  const named = [...(line.allergens ?? []).map((a) => allergenName(a, lang)), line.allergyNote].filter(Boolean);
  return named.length ? `${t('receipt.allergy', {}, lang)}: ${named.join(', ')}` : '';
}

// What the kitchen reads on a line: the allergy first, the free options (priced ones are listed
// as added items), seat, course and the free note. The guest's documents leave out the routing
// (`guest`: no seat, no course).
export function lineNotes(line, { guest = false, lang } = {}) {
  const parts = [allergyText(line, lang), ...line.modifiers.filter((m) => !m.priceMinor).map((m) => m.name)];
  if (!guest && line.seat) parts.push(t('receipt.seat', { seat: line.seat }, lang));
  if (!guest && line.course) parts.push(t('receipt.course', { course: line.course }, lang));
  if (line.notes) parts.push(line.notes);
  return parts.filter(Boolean).join(', ');
}

// Priced options, as the receipt prints added items: "+ Extra cheese (+1.00)".
function addedItems(line) {
  const priced = line.modifiers.filter((m) => m.priceMinor > 0);
  return priced.length ? priced.map((m) => ({ inventory_item_name: m.name, quantity: 1, customization_price: toMajor(m.priceMinor) }))
    : null;
}

const unitWithOptions = (l) => l.unitMinor + l.modifiers.reduce((s, m) => s + (m.priceMinor ?? 0), 0);

// The order record for create_order_local_first.
export function toStoreOrder({ lines, tableNumber, orderType, staff, customerName = null }) {
  return {
    id: '',
    table_number: tableNumber ?? null,
    customer_name: customerName || null,
    items: lines.map((l) => ({
      product_id: l.productId,
      quantity: l.quantity,
      notes: lineNotes(l) || null,
      modifications: l.modifiers.map((m) => m.name),
      product_name: l.name,
      unit_price: toMajor(unitWithOptions(l)),
      line_total: toMajor(lineTotal(l)),
      customized_inventory_items: addedItems(l),
    })),
    total: toMajor(ticketTotals(lines).total),
    status: 'pending',
    source: 'pos',
    staff_member: staff || null,
    order_type: orderType,
    payment_status: 'unpaid',
  };
}

// Lines of a stored order (items with prices in major units) back in the page's form, with the
// options, seat, course and allergy its service record keeps.
export function linesOfOrder(order) {
  const service = serviceOf(order);
  return (order.items ?? []).map((item, i) => {
    const line = service.lines[i];
    const modifiers = line.options.map((o) => ({ name: o.name, priceMinor: o.priceMinor ?? 0 }));
    return {
      key: `${order.id}-${i}`,
      index: i,
      productId: item.product_id,
      name: item.product_name ?? item.product_id,
      unitMinor: toMinor(item.unit_price ?? 0) - modifiers.reduce((s, m) => s + m.priceMinor, 0),
      quantity: item.quantity,
      notes: order.service ? line.note : item.notes ?? '',
      modifiers,
      seat: line.seat,
      course: line.course,
      category: line.category,
      stations: line.stations,
      allergens: line.allergens,
      allergyNote: line.allergyNote,
    };
  });
}

function dateParts(now) {
  const pad = (n) => String(n).padStart(2, '0');
  return {
    date: `${pad(now.getDate())}/${pad(now.getMonth() + 1)}/${now.getFullYear()}`,
    time: `${pad(now.getHours())}:${pad(now.getMinutes())}`,
  };
}

// The fixed words of receipts and kitchen tickets in a language, as the host's `labels`.
export const LABEL_KEYS = Object.freeze(['pos_order', 'kiosk_order', 'kitchen_order', 'tel', 'order_no', 'call_no',
  'date', 'time', 'customer', 'table', 'order_type', 'dine_in', 'takeaway', 'delivery', 'kiosk', 'source', 'cashier',
  'staff', 'note', 'added', 'removed', 'prepare', 'subtotal', 'discount', 'vat', 'total', 'split_bill',
  'split_between', 'people', 'per_person', 'payment', 'card', 'part', 'cash_given', 'change', 'thank_you']);
export const receiptLabels = (lang) => Object.fromEntries(LABEL_KEYS.map((k) => [k, t(`receipt.words.${k}`, {}, lang)]));

// How printed money looks: the currency's sign where the station's locale puts it (after the
// amount for the lira, as Turkish receipts print "12,50 TL"), and the locale's decimal mark.
export function moneyStyle(currency, lang) {
  const loc = LOCALES[lang] ?? 'en-GB';
  let parts = [];
  try {
    parts = new Intl.NumberFormat(loc, { style: 'currency', currency, currencyDisplay: 'narrowSymbol' }).formatToParts(1.5);
  } catch {
    parts = [];
  }
  const sign = parts.find((p) => p.type === 'currency')?.value ?? currency;
  const signAt = parts.findIndex((p) => p.type === 'currency');
  const after = currency === 'TRY' || (signAt > parts.findIndex((p) => p.type === 'integer'));
  const decimal = new Intl.NumberFormat(loc).formatToParts(1.5).find((p) => p.type === 'decimal')?.value ?? '.';
  return { currency_sign: sign, currency_sign_after: after, decimal_mark: decimal };
}

// The receipt document (OrderReceipt) for print_receipt. `template` "KITCHEN" prints a kitchen
// ticket without prices; "POS" the customer receipt, "KIOSK" the kiosk guest's. An order guests
// collect has its call number as the big title; a kitchen ticket with an allergy says so there.
// Printed in the station's language and currency, wrapped to the paper's columns; the guest's
// documents carry no routing words. `payment`: {method (printed name), amountMinor?,
// tenderedMinor?, changeMinor?, part?: {number, count}}.
export function receiptDocument({ template, orderNumber, tableNumber, lines, settings, payment,
  staff, callNumber = null, customerName = '', orderType = null, now = new Date() }) {
  const lang = settings.language;
  const kitchen = template === 'KITCHEN';
  const totals = ticketTotals(lines, { vatPercent: settings.vatPercent });
  const { date, time } = dateParts(now);
  const title = [!tableNumber && callNumber ? t('receipt.callNumber', { number: String(callNumber) }, lang) : '',
    kitchen && lines.some(hasAllergy) ? t('receipt.allergyBanner', {}, lang) : ''].filter(Boolean).join('  ');
  const doc = {
    order_number: orderNumber,
    date,
    time,
    restaurant_name: settings.restaurantName,
    address: settings.restaurantAddress,
    phone: settings.restaurantPhone,
    customer_name: customerName || '',
    order_type: orderType ?? (tableNumber ? 'dine_in' : 'takeaway'),
    table_number: tableNumber ? String(tableNumber) : null,
    items: lines.map((l) => ({
      name: l.name,
      quantity: l.quantity,
      price: toMajor(unitWithOptions(l)),
      notes: lineNotes(l, { guest: !kitchen, lang }),
      customized_inventory_items: addedItems(l),
    })),
    subtotal: toMajor(totals.subtotal),
    tax: toMajor(totals.vat),
    total: toMajor(totals.total),
    vat_rate: settings.vatPercent,
    vat_inclusive: true,
    payment_method: payment?.method ?? (kitchen ? '' : t('till.methods.cash', {}, lang)),
    template,
    source: 'pos',
    labels: receiptLabels(lang),
    ...moneyStyle(settings.currency, lang),
    paper_columns: settings.paperColumns,
  };
  if (callNumber) doc.call_number = String(callNumber);
  if (payment?.part && payment.part.count > 1 && payment.amountMinor != null) {
    doc.part_number = payment.part.number;
    doc.part_count = payment.part.count;
    doc.part_amount = toMajor(payment.amountMinor);
  }
  if (payment?.tenderedMinor != null && payment.tenderedMinor > 0) {
    doc.cash_given = toMajor(payment.tenderedMinor);
    doc.change = toMajor(payment.changeMinor ?? 0);
  }
  if (title) {
    doc.banner = title;
    doc.title_font_scale = 2;
  }
  if (staff) doc.staff_member = { name: staff };
  return doc;
}

// The parts a ticket was paid in, from the store's payments of its orders: a part's payment is
// spread over the orders (ids "<part>-0", "<part>-1", …), so rows are joined back by the part's
// id. Refunds are left out. [{method, amountMinor, tipMinor, changeMinor}] in the order taken.
export function paidParts(payments) {
  const parts = new Map();
  const sorted = [...(payments ?? [])].filter((p) => p && p.amountMinor > 0 && !p.refundOf)
    .sort((a, b) => String(a.createdAt ?? '').localeCompare(String(b.createdAt ?? '')));
  for (const p of sorted) {
    const id = String(p.id ?? '').replace(/-\d+$/, '') || `part${parts.size}`;
    const part = parts.get(id) ?? { method: p.method, amountMinor: 0, tipMinor: 0, changeMinor: 0 };
    part.amountMinor += p.amountMinor;
    part.tipMinor += p.tipMinor ?? 0;
    part.changeMinor += p.changeMinor ?? 0;
    parts.set(id, part);
  }
  return [...parts.values()];
}
