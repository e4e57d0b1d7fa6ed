// Menu and floor editors, on the store's menu and table commands.

import { errorText, invoke } from '../shared/bridge.js';
import { formatMoney, toMinor } from '../shared/money.js';
import { busy, el } from '../shared/widgets.js';
import { card, run, table } from './cards.js';

// A product typed into the form, checked before it goes to the store. Answers {product} or
// {error} in words the manager can act on.
export function productFromForm({ id, name, category, price, description, available }) {
  const n = String(name ?? '').trim();
  const c = String(category ?? '').trim();
  const p = Number(String(price ?? '').replace(',', '.'));
  if (!n) return { error: 'Give the product a name.' };
  if (!c) return { error: 'Give the product a category.' };
  if (String(price ?? '').trim() === '' || !Number.isFinite(p) || p < 0) return { error: 'The price must be a number of 0 or more, e.g. 4.50.' };
  const d = String(description ?? '').trim();
  return { product: { ...(id ? { id } : {}), name: n, price: Math.round(p * 100) / 100, category: c,
    description: d || null, is_available: available !== false } };
}

export function tableFromForm({ id, number, capacity, area, x, y }) {
  const whole = (v, lo, hi) => {
    const s = String(v ?? '').trim();
    const n = Number(s);
    return s !== '' && Number.isInteger(n) && n >= lo && n <= hi ? n : null;
  };
  const tableNumber = whole(number, 1, 9999);
  if (tableNumber === null) return { error: 'The table number must be a whole number from 1 to 9999.' };
  const cap = whole(capacity, 1, 99);
  if (cap === null) return { error: 'Seats must be a whole number from 1 to 99.' };
  const px = whole(x, 0, 99);
  const py = whole(y, 0, 99);
  if (px === null || py === null) return { error: 'The place on the plan is two whole numbers from 0 to 99.' };
  return { table: { ...(id ? { id } : {}), table_number: tableNumber, capacity: cap,
    area: String(area ?? '').trim() || 'Main', position_x: px, position_y: py } };
}

function field(label, input) {
  return el('label.field', {}, el('span', {}, label), input);
}

export function menuSection(ctx) {
  const list = card('Menu', { id: 'menu-card', actions: [el('button', { type: 'button', onclick: (e) => load(e.currentTarget) }, 'Refresh')] });
  const form = card('Product', { id: 'product-card' });
  const words = { facility: 'The menu', doing: 'Reading the menu', advice: 'Try Refresh; if it stays, restart the station.' };
  let products = [];

  const inputs = {
    id: el('input', { type: 'hidden', name: 'id' }),
    name: el('input', { type: 'text', name: 'name', id: 'product-name', maxLength: 80 }),
    category: el('input', { type: 'text', name: 'category', id: 'product-category', maxLength: 40, list: 'categories' }),
    price: el('input', { type: 'text', name: 'price', id: 'product-price', inputMode: 'decimal' }),
    description: el('input', { type: 'text', name: 'description', id: 'product-description', maxLength: 200 }),
    available: el('input', { type: 'checkbox', name: 'available', id: 'product-available', checked: true }),
  };
  const categories = el('datalist', { id: 'categories' });
  const submit = el('button.primary', { type: 'submit', id: 'save-product' }, 'Save product');
  const formNode = el('form.editor', {}, inputs.id, categories,
    field('Name', inputs.name), field('Category', inputs.category), field('Price', inputs.price),
    field('Description', inputs.description),
    el('label.field.check', { htmlFor: 'product-available' }, el('span', {}, 'On sale'), inputs.available),
    el('div.actions', {}, submit, el('button', { type: 'button', onclick: () => edit(null) }, 'New product')));
  formNode.addEventListener('submit', async (e) => {
    e.preventDefault();
    const checked = productFromForm({ id: inputs.id.value, name: inputs.name.value, category: inputs.category.value,
      price: inputs.price.value, description: inputs.description.value, available: inputs.available.checked });
    if (checked.error) { form.status('danger', checked.error); return; }
    const saved = await run(form, () => invoke('save_product', { product: checked.product }),
      { facility: 'Menu editing', doing: 'Saving the product', advice: 'Check the fields and save again.' }, submit);
    if (saved) {
      form.status('ok', `Saved ${saved.name}. Every station shows it once it hears the change.`);
      ctx.edited?.();
      edit(null);
      load();
    }
  });
  form.fill(formNode);

  function edit(p) {
    inputs.id.value = p?.id ?? '';
    inputs.name.value = p?.name ?? '';
    inputs.category.value = p?.category ?? '';
    inputs.price.value = p ? String(p.price) : '';
    inputs.description.value = p?.description ?? '';
    inputs.available.checked = p ? p.is_available !== false : true;
    if (p) form.status('', `Editing ${p.name}`);
    inputs.name.focus();
  }

  async function load(button) {
    const got = await run(list, () => invoke('list_all_products'), words, button);
    if (!got) return;
    products = got;
    categories.replaceChildren(...[...new Set(products.map((p) => p.category))].map((c) => el('option', { value: c })));
    list.status('', `${products.length} products, ${products.filter((p) => p.is_available === false).length} off sale.`);
    list.fill(table(['Product', 'Category', 'Price', 'On sale', ''], products.map((p) => [
      p.name, p.category, formatMoney(toMinor(p.price), ctx.settings.currency),
      el('button', { type: 'button', dataset: { availability: p.id }, 'aria-pressed': String(p.is_available !== false),
        onclick: (e) => setAvailable(p, p.is_available === false, e.currentTarget) },
      p.is_available === false ? '✕ Off sale' : '✓ On sale'),
      el('span.row', {},
        el('button', { type: 'button', dataset: { edit: p.id }, onclick: () => edit(p) }, 'Edit'),
        el('button.danger', { type: 'button', onclick: (e) => remove(p, e.currentTarget) }, 'Delete')),
    ]), { empty: 'No products yet — add the first one with the form.' }));
  }

  async function setAvailable(p, available, button) {
    const ok = await run(list, () => invoke('update_product_availability', { productId: p.id, isAvailable: available }),
      { facility: 'Availability', doing: `Changing ${p.name}`, advice: 'Try again.' }, button);
    if (ok !== undefined) {
      ctx.edited?.();
      load();
    }
  }

  async function remove(p, button) {
    if (!globalThis.confirm?.(`Delete ${p.name} from the menu?`)) return;
    const ok = await run(list, () => invoke('delete_product', { productId: p.id }),
      { facility: 'Menu editing', doing: `Deleting ${p.name}`, advice: 'Refresh and try again.' }, button);
    if (ok !== undefined) {
      ctx.edited?.();
      load();
    }
  }

  load();
  return [list.node, form.node];
}

export function floorSection(ctx) {
  const list = card('Tables', { id: 'tables-card', actions: [el('button', { type: 'button', onclick: (e) => load(e.currentTarget) }, 'Refresh')] });
  const plan = card('Plan', { id: 'plan-card' });
  const form = card('Table', { id: 'table-card' });
  const inputs = {
    id: el('input', { type: 'hidden' }),
    number: el('input', { type: 'number', id: 'table-number', min: 1, inputMode: 'numeric' }),
    capacity: el('input', { type: 'number', id: 'table-capacity', min: 1, value: '4', inputMode: 'numeric' }),
    area: el('input', { type: 'text', id: 'table-area', value: 'Main', maxLength: 40 }),
    x: el('input', { type: 'number', id: 'table-x', min: 0, value: '0', inputMode: 'numeric' }),
    y: el('input', { type: 'number', id: 'table-y', min: 0, value: '0', inputMode: 'numeric' }),
  };
  const submit = el('button.primary', { type: 'submit', id: 'save-table' }, 'Save table');
  const formNode = el('form.editor', {}, inputs.id, field('Number', inputs.number), field('Seats', inputs.capacity),
    field('Area', inputs.area), field('Column on the plan', inputs.x), field('Row on the plan', inputs.y),
    el('div.actions', {}, submit, el('button', { type: 'button', onclick: () => edit(null) }, 'New table')));
  formNode.addEventListener('submit', async (e) => {
    e.preventDefault();
    const checked = tableFromForm(Object.fromEntries(Object.entries(inputs).map(([k, v]) => [k, v.value])));
    if (checked.error) { form.status('danger', checked.error); return; }
    const saved = await run(form, () => invoke('save_table', { table: checked.table }),
      { facility: 'Floor editing', doing: 'Saving the table', advice: 'A table number can be used once only.' }, submit);
    if (saved) {
      form.status('ok', `Saved table ${saved.table_number}.`);
      ctx.edited?.();
      edit(null);
      load();
    }
  });
  form.fill(formNode);

  function edit(t) {
    inputs.id.value = t?.id ?? '';
    inputs.number.value = t ? String(t.table_number) : '';
    inputs.capacity.value = String(t?.capacity ?? 4);
    inputs.area.value = t?.area ?? 'Main';
    inputs.x.value = String(t?.position_x ?? 0);
    inputs.y.value = String(t?.position_y ?? 0);
    if (t) form.status('', `Editing table ${t.table_number}`);
  }

  async function load(button) {
    const tables = await run(list, () => invoke('list_tables'),
      { facility: 'The floor plan', doing: 'Reading the tables', advice: 'Try Refresh.' }, button);
    if (!tables) return;
    list.fill(table(['Table', 'Seats', 'Area', 'Place', ''], tables.map((t) => [
      String(t.table_number), String(t.capacity), t.area, `${t.position_x}, ${t.position_y}`,
      el('span.row', {},
        el('button', { type: 'button', dataset: { edit: t.id }, onclick: () => edit(t) }, 'Edit'),
        el('button.danger', { type: 'button', onclick: (e) => remove(t, e.currentTarget) }, 'Delete')),
    ]), { empty: 'No tables yet — add the first one with the form.' }));
    const areas = [...new Set(tables.map((t) => t.area))];
    plan.fill(areas.map((a) => el('div.plan-area', {}, el('h3', {}, a),
      el('div.plan-grid', {}, ...tables.filter((t) => t.area === a).map((t) => el('button.plan-table', {
        type: 'button', onclick: () => edit(t),
        style: { gridColumn: String(Math.min(t.position_x, 11) + 1), gridRow: String(Math.min(t.position_y, 11) + 1) },
      }, `T${t.table_number}`, el('small', {}, ` ${t.capacity} seats`)))))));
  }

  async function remove(t, button) {
    if (!globalThis.confirm?.(`Delete table ${t.table_number}?`)) return;
    const ok = await busy(button, () => invoke('delete_table', { tableId: t.id }).then(() => true,
      (e) => { list.status('danger', `Deleting table ${t.table_number} failed: ${errorText(e)}`); return false; }));
    if (ok) {
      ctx.edited?.();
      load();
    }
  }

  load();
  return [list.node, plan.node, form.node];
}
