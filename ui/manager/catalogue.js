// Menu and floor editors, on the store's menu and table commands.

import { invoke } from '../shared/bridge.js';
import { formatMoney, toMajor, toMinor } from '../shared/money.js';
import { currencySign, moneyInput, readAmount, refusalText } from '../shared/money-input.js';
import { freePlace, placeTables } from '../shared/floor-places.js';
import { formatNumber, language, t } from '../shared/i18n.js';
import { isSample } from '../shared/sample.js';
import { askStaffPin } from '../shared/staff-pin.js';
import { busy, confirmDialog, el, hostText } from '../shared/widgets.js';
import { card, run, table } from './cards.js';

// A product typed into the form, checked before it goes to the store. The price is read in the
// station's locale (`lang`), as every typed amount is. Answers {product} or {error} in words the
// manager can act on.
export function productFromForm({ id, name, category, price, description, available }, lang = language()) {
  const n = String(name ?? '').trim();
  const c = String(category ?? '').trim();
  if (!n) return { error: t('console.menu.needName', {}, lang) };
  if (!c) return { error: t('console.menu.needCategory', {}, lang) };
  const p = readAmount(price, lang);
  if (!p.ok) return { error: `${t('console.menu.badPrice', {}, lang)} ${refusalText(p.error, { lang, suggestion: p.suggestion })}` };
  const d = String(description ?? '').trim();
  return { product: { ...(id ? { id } : {}), name: n, price: toMajor(p.minor), category: c,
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
  const clearSample = el('button.danger', { type: 'button', id: 'clear-sample', hidden: true, onclick: (e) => removeSamples(e.currentTarget) },
    t('console.menu.clearSample'));
  const list = card(t('console.section.menu'), { id: 'menu-card', actions: [clearSample,
    el('button', { type: 'button', onclick: (e) => load(e.currentTarget) }, t('console.refresh'))] });
  const form = card(t('console.menu.product'), { id: 'product-card' });
  const words = { facility: t('console.section.menu'), doing: t('console.menu.readFailed'), advice: t('console.tryRefresh') };
  let products = [];

  const NEW = '+new';
  const price = moneyInput({ id: 'product-price', currency: ctx.settings.currency });
  const inputs = {
    id: el('input', { type: 'hidden', name: 'id' }),
    name: el('input', { type: 'text', name: 'name', id: 'product-name', maxLength: 80 }),
    // The category from the menu's own list; a new one is typed once, then it is in the list.
    choice: el('select', { id: 'product-category-list', onchange: () => showNewCategory() }),
    category: el('input', { type: 'text', name: 'category', id: 'product-category', maxLength: 40,
      placeholder: t('console.menu.newCategoryName'), 'aria-label': t('console.menu.newCategoryName') }),
    price: price.input,
    description: el('input', { type: 'text', name: 'description', id: 'product-description', maxLength: 200 }),
    available: el('input', { type: 'checkbox', name: 'available', id: 'product-available', checked: true }),
  };
  const chosenCategory = () => (inputs.choice.value && inputs.choice.value !== NEW ? inputs.choice.value : inputs.category.value);
  function showNewCategory() {
    inputs.category.hidden = inputs.choice.value !== NEW && inputs.choice.options.length > 2;
    if (inputs.choice.value === NEW) inputs.category.focus();
  }
  function fillCategories(selected = '') {
    const names = [...new Set(products.map((p) => p.category))].sort((a, b) => a.localeCompare(b, language()));
    inputs.choice.replaceChildren(el('option', { value: '' }, t('console.menu.chooseCategory')),
      ...names.map((c) => el('option', { value: c }, c)), el('option', { value: NEW }, t('console.menu.newCategory')));
    inputs.choice.value = names.includes(selected) ? selected : selected ? NEW : '';
    inputs.category.value = names.includes(selected) ? '' : selected;
    showNewCategory();
  }
  const submit = el('button.primary', { type: 'submit', id: 'save-product' }, t('console.menu.save'));
  const formNode = el('form.editor', {}, inputs.id,
    field(t('console.menu.name'), inputs.name),
    el('label.field', { htmlFor: 'product-category-list' }, el('span', {}, t('console.menu.category')),
      el('span.stack.category-pick', {}, inputs.choice, inputs.category)),
    el('label.field', { htmlFor: 'product-price' }, el('span', {}, t('console.menu.priceIn', { sign: currencySign(ctx.settings.currency) })), price.node),
    field(t('console.menu.description'), inputs.description),
    el('label.field.check', { htmlFor: 'product-available' }, el('span', {}, t('console.menu.onSaleLabel')), inputs.available),
    el('div.actions', {}, submit, el('button', { type: 'button', onclick: () => edit(null) }, t('console.menu.new'))));
  formNode.addEventListener('submit', async (e) => {
    e.preventDefault();
    const checked = productFromForm({ id: inputs.id.value, name: inputs.name.value, category: chosenCategory(),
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
    fillCategories(p?.category ?? '');
    price.set(p ? toMinor(p.price) : null);
    inputs.description.value = p?.description ?? '';
    inputs.available.checked = p ? p.is_available !== false : true;
    if (p) form.status('', t('console.menu.editing', { name: p.name }));
    inputs.name.focus();
  }

  async function load(button) {
    const got = await run(list, () => invoke('list_all_products'), words, button);
    if (!got) return;
    products = got;
    if (!inputs.id.value) fillCategories(chosenCategory());
    const samples = products.filter(isSample);
    clearSample.hidden = !samples.length;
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

  // The sample menu in one step: the manager confirms with the PIN, every product marked as a
  // sample goes, the restaurant's own stay.
  async function removeSamples(button) {
    const samples = products.filter(isSample);
    if (!samples.length) return;
    if (!(await confirmDialog(t('console.menu.clearSample'), t('console.menu.clearSampleConfirm', { count: samples.length }), { danger: true }))) return;
    if (!(await askStaffPin({ lead: t('console.menu.clearSamplePin') }))) return;
    let removed = 0;
    await busy(button, async () => {
      for (const p of samples) {
        try {
          await invoke('delete_product', { productId: p.id });
          removed += 1;
        } catch { /* counted below */ }
      }
    });
    if (removed) ctx.edited?.();
    form.status(removed === samples.length ? 'ok' : 'danger',
      removed === samples.length ? t('console.menu.clearSampleDone', { count: removed }) : t('console.menu.clearSampleFailed'));
    await load();
  }

  async function remove(p, button) {
    if (!(await confirmDialog(t('console.menu.deleteTitle'), t('console.menu.confirmDelete', { name: p.name }), { yes: t('console.delete'), danger: true }))) return;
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

  let tables = [];
  inputs.area.addEventListener('change', () => {
    if (inputs.id.value) return;
    const place = nextPlace(inputs.area.value.trim());
    inputs.x.value = String(place.x);
    inputs.y.value = String(place.y);
  });
  // A new table is offered the next free cell of its area, so none lands on another's tile.
  const nextPlace = (area) => freePlace(new Set(placeTables(tables.filter((x) => x.area === area)).map((x) => `${x.x},${x.y}`)));
  function edit(row) {
    inputs.id.value = row?.id ?? '';
    inputs.number.value = row ? String(row.table_number) : String(Math.max(0, ...tables.map((x) => x.table_number)) + 1);
    inputs.capacity.value = String(row?.capacity ?? 4);
    inputs.area.value = row?.area ?? (inputs.area.value.trim() || t('console.floor.mainArea'));
    const place = row ? { x: row.position_x ?? 0, y: row.position_y ?? 0 } : nextPlace(inputs.area.value.trim());
    inputs.x.value = String(place.x);
    inputs.y.value = String(place.y);
    if (row) form.status('', t('console.floor.editing', { number: row.table_number }));
  }

  async function load(button) {
    const got = await run(list, () => invoke('list_tables'),
      { facility: t('console.section.floor'), doing: t('console.floor.readFailed'), advice: t('console.tryRefresh') }, button);
    if (!got) return;
    tables = got;
    if (!inputs.id.value) edit(null);
    list.fill(table([t('console.floor.table'), t('console.floor.seats'), t('console.floor.area'), t('console.floor.place'), ''], tables.map((x) => [
      formatNumber(x.table_number), formatNumber(x.capacity), x.area, `${x.position_x}, ${x.position_y}`,
      el('span.row', {},
        el('button', { type: 'button', dataset: { edit: x.id }, onclick: () => edit(x) }, t('console.edit')),
        el('button.danger', { type: 'button', onclick: (e) => remove(x, e.currentTarget) }, t('console.delete'))),
    ]), { empty: t('console.floor.empty') }));
    const areas = [...new Set(tables.map((x) => x.area))];
    plan.fill(areas.map((a) => el('div.plan-area', {}, el('h3', {}, a),
      el('div.plan-grid', {}, ...placeTables(tables.filter((x) => x.area === a)).map((x) => el('button.plan-table', {
        type: 'button', onclick: () => edit(x), dataset: { table: String(x.table_number) },
        style: { gridColumn: String(Math.min(x.x, 11) + 1), gridRow: String(Math.min(x.y, 11) + 1) },
      }, el('strong', {}, `T${x.table_number}`), el('small', {}, t('console.floor.seatsCount', { count: x.capacity }))))))));
  }

  async function remove(row, button) {
    const number = row.table_number;
    if (!(await confirmDialog(t('console.floor.deleteTitle'), t('console.floor.confirmDelete', { number }), { yes: t('console.delete'), danger: true }))) return;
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
