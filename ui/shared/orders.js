// Orders as the till builds them: the ticket's lines turned into the store's order record, the
// order the kitchen sees, and the receipt documents the printers render.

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

// The guest's allergy on a line, as the kitchen must read it.
export function allergyText(line) {
  const named = [...(line.allergens ?? []).map(allergenName), line.allergyNote].filter(Boolean);
  return named.length ? `ALLERGY: ${named.join(', ')}` : '';
}

// What the kitchen reads on a line: the allergy first, the free options (priced ones are listed
// as added items), seat, course and the free note.
export function lineNotes(line) {
  const parts = [allergyText(line), ...line.modifiers.filter((m) => !m.priceMinor).map((m) => m.name)];
  if (line.seat) parts.push(`seat ${line.seat}`);
  if (line.course) parts.push(`course ${line.course}`);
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

// The receipt document (OrderReceipt) for print_receipt. `template` "KITCHEN" prints a kitchen
// ticket without prices; "POS" the customer receipt, "KIOSK" the kiosk guest's. An order guests
// collect has its call number as the big title; a kitchen ticket with an allergy says so there.
export function receiptDocument({ template, orderNumber, tableNumber, lines, settings, payment,
  staff, callNumber = null, customerName = '', orderType = null, now = new Date() }) {
  const totals = ticketTotals(lines, { vatPercent: settings.vatPercent });
  const { date, time } = dateParts(now);
  const title = [!tableNumber && callNumber ? `No. ${callNumber}` : '',
    template === 'KITCHEN' && lines.some(hasAllergy) ? '!! ALLERGY !!' : ''].filter(Boolean).join('  ');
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
      notes: lineNotes(l),
      customized_inventory_items: addedItems(l),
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
  if (title) {
    doc.banner = title;
    doc.title_font_scale = 2;
  }
  if (staff) doc.staff_member = { name: staff };
  return doc;
}
