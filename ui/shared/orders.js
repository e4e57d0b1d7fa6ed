// Orders as the till builds them: the ticket's lines turned into the store's order record, the
// order the kitchen sees, and the receipt documents the printers render.

import { lineTotal, ticketTotals, toMajor, toMinor } from './money.js';

let lineSeq = 0;

// A ticket line from a product; `unitMinor` in minor units.
export function newLine(product) {
  return {
    key: `l${Date.now().toString(36)}${(lineSeq++).toString(36)}`,
    productId: product.id,
    name: product.name,
    unitMinor: toMinor(product.price),
    quantity: 1,
    notes: '',
    modifiers: [],
    seat: null,
    course: null,
  };
}

// Adds one of the product: to its last plain line when there is one, else as a new line.
export function addProduct(lines, product) {
  const last = lines[lines.length - 1];
  if (last && last.productId === product.id && !last.notes && !last.modifiers.length) {
    return lines.map((l) => (l === last ? { ...l, quantity: l.quantity + 1 } : l));
  }
  return [...lines, newLine(product)];
}

export function setQuantity(lines, key, quantity) {
  const q = Math.max(0, Math.min(999, Math.round(quantity)));
  return q === 0 ? lines.filter((l) => l.key !== key)
    : lines.map((l) => (l.key === key ? { ...l, quantity: q } : l));
}

// What the kitchen reads on a line: modifiers, seat, course and the free note.
export function lineNotes(line) {
  const parts = [...line.modifiers.map((m) => m.name)];
  if (line.seat) parts.push(`seat ${line.seat}`);
  if (line.course) parts.push(`course ${line.course}`);
  if (line.notes) parts.push(line.notes);
  return parts.join(', ');
}

// The order record for create_order_local_first.
export function toStoreOrder({ lines, tableNumber, orderType, staff }) {
  return {
    id: '',
    table_number: tableNumber ?? null,
    items: lines.map((l) => ({
      product_id: l.productId,
      quantity: l.quantity,
      notes: lineNotes(l) || null,
      modifications: l.modifiers.map((m) => m.name),
      product_name: l.name,
      unit_price: toMajor(l.unitMinor + l.modifiers.reduce((s, m) => s + (m.priceMinor ?? 0), 0)),
      line_total: toMajor(lineTotal(l)),
    })),
    total: toMajor(ticketTotals(lines).total),
    status: 'pending',
    source: 'pos',
    staff_member: staff || null,
    order_type: orderType,
    payment_status: 'unpaid',
  };
}

// Lines of a stored order (items with prices in major units) back in the page's form.
export function linesOfOrder(order) {
  return (order.items ?? []).map((item, i) => ({
    key: `${order.id}-${i}`,
    productId: item.product_id,
    name: item.product_name ?? item.product_id,
    unitMinor: toMinor(item.unit_price ?? 0),
    quantity: item.quantity,
    notes: item.notes ?? '',
    modifiers: [],
    seat: null,
    course: null,
  }));
}

function dateParts(now) {
  const pad = (n) => String(n).padStart(2, '0');
  return {
    date: `${pad(now.getDate())}/${pad(now.getMonth() + 1)}/${now.getFullYear()}`,
    time: `${pad(now.getHours())}:${pad(now.getMinutes())}`,
  };
}

// The receipt document (OrderReceipt) for print_receipt. `template` "KITCHEN" prints a kitchen
// ticket without prices; "POS" the customer receipt.
export function receiptDocument({ template, orderNumber, tableNumber, lines, settings, payment,
  staff, now = new Date() }) {
  const totals = ticketTotals(lines, { vatPercent: settings.vatPercent });
  const { date, time } = dateParts(now);
  const doc = {
    order_number: orderNumber,
    date,
    time,
    restaurant_name: settings.restaurantName,
    address: settings.restaurantAddress,
    phone: settings.restaurantPhone,
    customer_name: '',
    order_type: tableNumber ? 'dine_in' : 'takeaway',
    table_number: tableNumber ? String(tableNumber) : null,
    items: lines.map((l) => ({
      name: l.name,
      quantity: l.quantity,
      price: toMajor(l.unitMinor + l.modifiers.reduce((s, m) => s + (m.priceMinor ?? 0), 0)),
      notes: lineNotes(l),
    })),
    subtotal: toMajor(totals.subtotal),
    tax: toMajor(totals.vat),
    total: toMajor(totals.total),
    vat_rate: settings.vatPercent,
    vat_inclusive: true,
    payment_method: payment?.method ?? (template === 'KITCHEN' ? '' : 'Cash'),
    template,
    source: 'pos',
  };
  if (staff) doc.staff_member = { name: staff };
  return doc;
}
