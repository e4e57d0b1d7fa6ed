// Menu and floor editors, on the store's menu and table commands.

import { invoke } from '../shared/bridge.js';
import { formatMoney, toMinor } from '../shared/money.js';
import { formatNumber, t } from '../shared/i18n.js';
import { busy, el, hostText } from '../shared/widgets.js';
import { card, run, table } from './cards.js';

// A product typed into the form, checked before it goes to the store. Answers {product} or
// {error} in words the manager can act on.
export function productFromForm({ id, name, category, price, description, available }) {
  const n = String(name ?? '').trim();
  const c = String(category ?? '').trim();
  const p = Number(String(price ?? '').replace(',', '.'));
  if (!n) return { error: t('console.menu.needName') };
  if (!c) return { error: t('console.menu.needCategory') };
  if (String(price ?? '').trim() === '' || !Number.isFinite(p) || p < 0) return { error: t('console.menu.badPrice') };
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
  if (tableNumber === null) return { error: t('console.floor.badNumber') };
  const cap = whole(capacity, 1, 99);
  if (cap === null) return { error: t('console.floor.badSeats') };
  const px = whole(x, 0, 99);
  const py = whole(y, 0, 99);
  if (px === null || py === null) return { error: t('console.floor.badPlace') };
  return { table: { ...(id ? { id } : {}), table_number: tableNumber, capacity: cap,
    area: String(area ?? '').trim() || t('console.floor.mainArea'), position_x: px, position_y: py } };
}

function field(label, input) {
  return el('label.field', {}, el('span', {}, label), input);
}

export function menuSection(ctx) {
  const list = card(t('console.section.menu'), { id: 'menu-card', actions: [el('button', { type: 'button', onclick: (e) => load(e.currentTarget) }, t('console.refresh'))] });
  const form = card(t('console.menu.product'), { id: 'product-card' });
  const words = { facility: t('console.section.menu'), doing: t('console.menu.readFailed'), advice: t('console.tryRefresh') };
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
  const submit = el('button.primary', { type: 'submit', id: 'save-product' }, t('console.menu.save'));
  const formNode = el('form.editor', {}, inputs.id, categories,
    field(t('console.menu.name'), inputs.name), field(t('console.menu.category'), inputs.category), field(t('console.menu.price'), inputs.price),
    field(t('console.menu.description'), inputs.description),
    el('label.field.check', { htmlFor: 'product-available' }, el('span', {}, t('console.menu.onSaleLabel')), inputs.available),
    el('div.actions', {}, submit, el('button', { type: 'button', onclick: () => edit(null) }, t('console.menu.new'))));
  formNode.addEventListener('submit', async (e) => {
    e.preventDefault();
    const checked = productFromForm({ id: inputs.id.value, name: inputs.name.value, category: inputs.category.value,
      price: inputs.price.value, description: inputs.description.value, available: inputs.available.checked });
    if (checked.error) { form.status('danger', checked.error); return; }
    const saved = await run(form, () => invoke('save_product', { product: checked.product }),
      { facility: t('console.section.menu'), doing: t('console.menu.saveFailed'), advice: '' }, submit);
    if (saved) {
      form.status('ok', t('console.menu.saved', { name: saved.name }));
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
    if (p) form.status('', t('console.menu.editing', { name: p.name }));
    inputs.name.focus();
  }

  async function load(button) {
    const got = await run(list, () => invoke('list_all_products'), words, button);
    if (!got) return;
    products = got;
    categories.replaceChildren(...[...new Set(products.map((p) => p.category))].map((c) => el('option', { value: c })));
    list.status('', t('console.menu.count', { count: products.length, off: products.filter((p) => p.is_available === false).length }));
    list.fill(table([t('console.menu.product'), t('console.menu.category'), t('console.menu.price'), t('console.menu.onSaleLabel'), ''], products.map((p) => [
      p.name, p.category, formatMoney(toMinor(p.price), ctx.settings.currency),
      el('button', { type: 'button', dataset: { availability: p.id }, 'aria-pressed': String(p.is_available !== false),
        onclick: (e) => setAvailable(p, p.is_available === false, e.currentTarget) },
      t(p.is_available === false ? 'console.menu.offSale' : 'console.menu.onSale')),
      el('span.row', {},
        el('button', { type: 'button', dataset: { edit: p.id }, onclick: () => edit(p) }, t('console.edit')),
        el('button.danger', { type: 'button', onclick: (e) => remove(p, e.currentTarget) }, t('console.delete'))),
    ]), { empty: t('console.menu.empty') }));
  }

  async function setAvailable(p, available, button) {
    const ok = await run(list, () => invoke('update_product_availability', { productId: p.id, isAvailable: available }),
      { facility: t('console.section.menu'), doing: t('console.menu.availabilityFailed', { name: p.name }), advice: '' }, button);
    if (ok !== undefined) {
      ctx.edited?.();
      load();
    }
  }

  async function remove(p, button) {
    if (!globalThis.confirm?.(t('console.menu.confirmDelete', { name: p.name }))) return;
    const ok = await run(list, () => invoke('delete_product', { productId: p.id }),
      { facility: t('console.section.menu'), doing: t('console.menu.deleteFailed', { name: p.name }), advice: '' }, button);
    if (ok !== undefined) {
      ctx.edited?.();
      load();
    }
  }

  ctx.loading?.(load());
  return [list.node, form.node];
}

export function floorSection(ctx) {
  const list = card(t('console.floor.tables'), { id: 'tables-card', actions: [el('button', { type: 'button', onclick: (e) => load(e.currentTarget) }, t('console.refresh'))] });
  const plan = card(t('console.floor.plan'), { id: 'plan-card' });
  const form = card(t('console.floor.table'), { id: 'table-card' });
  const inputs = {
    id: el('input', { type: 'hidden' }),
    number: el('input', { type: 'number', id: 'table-number', min: 1, inputMode: 'numeric' }),
    capacity: el('input', { type: 'number', id: 'table-capacity', min: 1, value: '4', inputMode: 'numeric' }),
    area: el('input', { type: 'text', id: 'table-area', value: t('console.floor.mainArea'), maxLength: 40 }),
    x: el('input', { type: 'number', id: 'table-x', min: 0, value: '0', inputMode: 'numeric' }),
    y: el('input', { type: 'number', id: 'table-y', min: 0, value: '0', inputMode: 'numeric' }),
  };
  const submit = el('button.primary', { type: 'submit', id: 'save-table' }, t('console.floor.save'));
  const formNode = el('form.editor', {}, inputs.id, field(t('console.floor.number'), inputs.number), field(t('console.floor.seats'), inputs.capacity),
    field(t('console.floor.area'), inputs.area), field(t('console.floor.column'), inputs.x), field(t('console.floor.row'), inputs.y),
    el('div.actions', {}, submit, el('button', { type: 'button', onclick: () => edit(null) }, t('console.floor.new'))));
  formNode.addEventListener('submit', async (e) => {
    e.preventDefault();
    const checked = tableFromForm(Object.fromEntries(Object.entries(inputs).map(([k, v]) => [k, v.value])));
    if (checked.error) { form.status('danger', checked.error); return; }
    const saved = await run(form, () => invoke('save_table', { table: checked.table }),
      { facility: t('console.section.floor'), doing: t('console.floor.saveFailed'), advice: '' }, submit);
    if (saved) {
      form.status('ok', t('console.floor.saved', { number: saved.table_number }));
      ctx.edited?.();
      edit(null);
      load();
    }
  });
  form.fill(formNode);

  function edit(row) {
    inputs.id.value = row?.id ?? '';
    inputs.number.value = row ? String(row.table_number) : '';
    inputs.capacity.value = String(row?.capacity ?? 4);
    inputs.area.value = row?.area ?? t('console.floor.mainArea');
    inputs.x.value = String(row?.position_x ?? 0);
    inputs.y.value = String(row?.position_y ?? 0);
    if (row) form.status('', t('console.floor.editing', { number: row.table_number }));
  }

  async function load(button) {
    const tables = await run(list, () => invoke('list_tables'),
      { facility: t('console.section.floor'), doing: t('console.floor.readFailed'), advice: t('console.tryRefresh') }, button);
    if (!tables) return;
    list.fill(table([t('console.floor.table'), t('console.floor.seats'), t('console.floor.area'), t('console.floor.place'), ''], tables.map((x) => [
      formatNumber(x.table_number), formatNumber(x.capacity), x.area, `${x.position_x}, ${x.position_y}`,
      el('span.row', {},
        el('button', { type: 'button', dataset: { edit: x.id }, onclick: () => edit(x) }, t('console.edit')),
        el('button.danger', { type: 'button', onclick: (e) => remove(x, e.currentTarget) }, t('console.delete'))),
    ]), { empty: t('console.floor.empty') }));
    const areas = [...new Set(tables.map((x) => x.area))];
    plan.fill(areas.map((a) => el('div.plan-area', {}, el('h3', {}, a),
      el('div.plan-grid', {}, ...tables.filter((x) => x.area === a).map((x) => el('button.plan-table', {
        type: 'button', onclick: () => edit(x),
        style: { gridColumn: String(Math.min(x.position_x, 11) + 1), gridRow: String(Math.min(x.position_y, 11) + 1) },
      }, `T${x.table_number}`, el('small', {}, ` ${t('console.floor.seatsCount', { count: x.capacity })}`)))))));
  }

  async function remove(row, button) {
    const number = row.table_number;
    if (!globalThis.confirm?.(t('console.floor.confirmDelete', { number }))) return;
    const ok = await busy(button, () => invoke('delete_table', { tableId: row.id }).then(() => true,
      (e) => { list.status('danger', t('console.floor.deleteFailed', { number }), hostText(e)); return false; }));
    if (ok) {
      ctx.edited?.();
      load();
    }
  }

  ctx.loading?.(load());
  return [list.node, plan.node, form.node];
}
