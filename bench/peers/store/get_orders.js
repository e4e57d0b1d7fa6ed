// Node.js peer of get_orders: the same query, every row's items parsed, the same JSON text.
//   node get_orders.js DB_FILE REPEATS [OUT]
'use strict';
const fs = require('fs');
const Database = require('better-sqlite3');

const [file, repeatsArg, outPath] = process.argv.slice(2);
const repeats = Number(repeatsArg || 1);
const db = new Database(file, { readonly: true });
const STATUS = { pending: 'Pending', preparing: 'Preparing', ready: 'Ready', served: 'Served', cancelled: 'Cancelled' };
const orNull = (v) => (v === undefined || v === null ? null : v);

function item(raw) {
  if (typeof raw !== 'object' || raw === null) throw new Error('invalid item');
  if (typeof raw.product_id !== 'string' || !Number.isInteger(raw.quantity)) throw new Error('invalid item');
  return {
    product_id: raw.product_id,
    quantity: raw.quantity,
    notes: orNull(raw.notes),
    modifications: raw.modifications == null ? [] : raw.modifications,
    product_name: orNull(raw.product_name),
    unit_price: orNull(raw.unit_price),
    line_total: orNull(raw.line_total),
    pizza_ingredients: orNull(raw.pizza_ingredients),
    customized_inventory_items: orNull(raw.customized_inventory_items),
    removed_inventory_items: orNull(raw.removed_inventory_items),
  };
}

function listOrders() {
  const rows = db.prepare('SELECT * FROM orders ORDER BY created_at DESC').all();
  const orders = rows.map((r) => {
    const items = JSON.parse(r.items);
    if (!Array.isArray(items)) throw new Error('items is not an array');
    return {
      id: r.id,
      order_number: orNull(r.order_number),
      table_number: orNull(r.table_number),
      customer_name: orNull(r.customer_name),
      customer_phone: orNull(r.customer_phone),
      customer_address: orNull(r.customer_address),
      items: items.map(item),
      total: r.total,
      status: STATUS[r.status] || 'Pending',
      source: orNull(r.source),
      staff_member: orNull(r.staff_member),
      order_type: null,
      payment_method: null,
      payment_status: typeof r.payment_status === 'string' ? r.payment_status : null,
      created_at: r.created_at,
      updated_at: r.updated_at,
    };
  });
  return JSON.stringify(orders);
}

const times = [];
let text = '';
for (let i = 0; i < repeats; i++) {
  const t0 = process.hrtime.bigint();
  text = listOrders();
  times.push(Number(process.hrtime.bigint() - t0) / 1e6);
}
if (outPath) fs.writeFileSync(outPath, text);
console.log(JSON.stringify({ tool: 'node', times_ms: times, bytes: Buffer.byteLength(text), max_rss_kb: process.resourceUsage().maxRSS }));
