// The kitchen setup in the console: the kitchen stations, the courses, the modifier groups, and
// where each category (and, where it differs, each product) is cooked, with the product's
// allergens. Edited here as one draft and saved whole with the version it was read at, so two
// consoles never overwrite each other unseen.

import { invoke } from '../shared/bridge.js';
import { ALLERGENS, readSetup } from '../shared/service.js';
import { t } from '../shared/i18n.js';
import { currencySign, moneyInput } from '../shared/money-input.js';
import { toMajor, toMinor } from '../shared/money.js';
import { el } from '../shared/widgets.js';
import { card, run } from './cards.js';

const shortId = (prefix) => `${prefix}-${Math.random().toString(36).slice(2, 8)}`;

// The draft after a station, course or group is removed: nothing still names it.
export function withoutStation(setup, id) {
  const drop = (list) => (list ? list.filter((s) => s !== id) : list);
  return { ...setup, stations: setup.stations.filter((s) => s.id !== id),
    categories: setup.categories.map((c) => ({ ...c, stations: drop(c.stations) })),
    products: setup.products.map((p) => ({ ...p, stations: drop(p.stations) })) };
}
export function withoutGroup(setup, id) {
  const drop = (list) => (list ? list.filter((g) => g !== id) : list);
  return { ...setup, modifierGroups: setup.modifierGroups.filter((g) => g.id !== id),
    categories: setup.categories.map((c) => ({ ...c, modifierGroups: drop(c.modifierGroups) })),
    products: setup.products.map((p) => ({ ...p, modifierGroups: drop(p.modifierGroups) })) };
}
export function withoutCourse(setup, name) {
  return { ...setup, courses: setup.courses.filter((c) => c !== name),
    categories: setup.categories.map((c) => (c.course === name ? { ...c, course: null } : c)) };
}

export function kitchenSection(ctx) {
  const top = card(t('console.kitchen.setup'), { id: 'kitchen-card' });
  const stationsCard = card(t('console.kitchen.stations'), { id: 'stations-card' });
  const coursesCard = card(t('console.kitchen.courses'), { id: 'courses-card' });
  const routingCard = card(t('console.kitchen.routing'), { id: 'routing-card' });
  const groupsCard = card(t('console.kitchen.groups'), { id: 'groups-card' });
  const productCard = card(t('console.kitchen.productOwn'), { id: 'product-kitchen-card' });
  let setup = readSetup(null);
  let products = [];
  let changed = false;
  let productId = '';

  const save = el('button.primary', { type: 'button', id: 'save-kitchen', onclick: (e) => store(e.currentTarget) }, t('console.kitchen.save'));
  const note = el('p.hint', {}, t('console.kitchen.note'));
  top.fill(note, el('div.actions', {}, save, el('button', { type: 'button', onclick: (e) => load(e.currentTarget) }, t('console.kitchen.undo'))));

  // `source`: the field the change came from. Its card is left as it is, so the field staff tap
  // next after an edit is still there to take the tap (a redraw would replace it under the finger).
  function edit(next, source = null) {
    setup = next;
    changed = true;
    top.status('warning', t('console.kitchen.changed'));
    draw(source);
  }

  async function load(button) {
    const [got, list] = await Promise.all([
      run(top, () => invoke('get_kitchen_setup'), { facility: t('console.kitchen.setup'), doing: t('console.kitchen.readFailed'), advice: '' }, button),
      invoke('list_all_products').catch(() => []),
    ]);
    if (!got) return;
    setup = readSetup(got);
    products = list;
    changed = false;
    top.status('', t('console.kitchen.version', { version: setup.version }));
    draw();
  }

  async function store(button) {
    const saved = await run(top, () => invoke('save_kitchen_setup', { setup, version: setup.version }),
      { facility: t('console.kitchen.setup'), doing: t('console.kitchen.saveFailed'), advice: '' }, button);
    if (!saved) return;
    setup = readSetup(saved);
    changed = false;
    top.status('ok', t('console.kitchen.saved', { version: setup.version }));
    ctx.edited?.();
    draw();
  }

  const categories = () => [...new Set([...products.map((p) => p.category), ...setup.categories.map((c) => c.category)])].sort();
  const routeOfCategory = (name) => setup.categories.find((c) => c.category === name)
    ?? { category: name, stations: [], course: null, modifierGroups: [] };
  const setCategory = (name, change) => edit({ ...setup,
    categories: [...setup.categories.filter((c) => c.category !== name), { ...routeOfCategory(name), ...change }] });
  const toggle = (list, value) => (list.includes(value) ? list.filter((v) => v !== value) : [...list, value]);
  const chips = (options, picked, onToggle, attr) => el('div.chips', {}, ...options.map(([value, label]) =>
    el('button.chip', { type: 'button', dataset: { [attr]: value }, 'aria-pressed': String(picked.includes(value)),
      onclick: () => onToggle(value) }, label)));

  // A list of names with a field to add one; renames happen in place.
  // `keyIsName`: the key is the name itself (courses), so a rename moves the field's key along.
  function names(items, { add, rename, remove, placeholder, id, keyIsName = false }) {
    const input = el('input', { type: 'text', id, maxLength: 40, placeholder });
    return el('div.stack', {},
      el('ul.plain.name-list', {}, ...items.map(([first, name]) => { let key = first; return el('li.row', {},
        el('input', { type: 'text', value: name, maxLength: 40, 'aria-label': t('console.kitchen.nameOf', { name }),
          onchange: (e) => {
            const next = e.target.value.trim() || name;
            rename(key, next, e.target);
            if (keyIsName) key = next;
          } }),
        el('button.danger', { type: 'button', 'aria-label': t('console.kitchen.removeNamed', { name }), onclick: () => remove(key) }, t('console.kitchen.remove'))); })),
      el('form.row', { onsubmit: (e) => {
        e.preventDefault();
        if (input.value.trim()) add(input.value.trim());
      } }, input, el('button', { type: 'submit' }, t('console.kitchen.add'))));
  }

  function drawStations() {
    stationsCard.fill(names(setup.stations.map((s) => [s.id, s.name]), {
      id: 'new-station', placeholder: t('console.kitchen.stationExample'),
      add: (name) => edit({ ...setup, stations: [...setup.stations, { id: shortId('st'), name }] }),
      rename: (id, name, source) => edit({ ...setup, stations: setup.stations.map((s) => (s.id === id ? { ...s, name } : s)) }, source),
      remove: (id) => edit(withoutStation(setup, id)),
    }));
  }

  function drawCourses() {
    coursesCard.fill(el('p.hint', {}, t('console.kitchen.coursesHint')),
      names(setup.courses.map((c) => [c, c]), {
        id: 'new-course', placeholder: t('console.kitchen.courseExample'), keyIsName: true,
        add: (name) => edit({ ...setup, courses: [...setup.courses, name] }),
        rename: (old, name, source) => edit({ ...setup, courses: setup.courses.map((c) => (c === old ? name : c)),
          categories: setup.categories.map((c) => (c.course === old ? { ...c, course: name } : c)) }, source),
        remove: (name) => edit(withoutCourse(setup, name)),
      }));
  }

  function drawRouting() {
    const stationOptions = setup.stations.map((s) => [s.id, s.name]);
    const groupOptions = setup.modifierGroups.map((g) => [g.id, g.name]);
    const rows = categories().map((name) => {
      const route = routeOfCategory(name);
      return el('tr', { dataset: { category: name } },
        el('td', {}, el('strong', {}, name)),
        el('td', {}, stationOptions.length ? chips(stationOptions, route.stations, (id) => setCategory(name, { stations: toggle(route.stations, id) }), 'station')
          : el('span.hint', {}, t('console.kitchen.noStations'))),
        el('td', {}, el('select', { 'aria-label': t('console.kitchen.courseOf', { name }), onchange: (e) => setCategory(name, { course: e.target.value || null }) },
          el('option', { value: '', selected: !route.course }, t('console.kitchen.noCourse')),
          ...setup.courses.map((c) => el('option', { value: c, selected: route.course === c }, c)))),
        el('td', {}, groupOptions.length ? chips(groupOptions, route.modifierGroups, (id) => setCategory(name, { modifierGroups: toggle(route.modifierGroups, id) }), 'group')
          : el('span.hint', {}, t('console.kitchen.noGroups'))));
    });
    routingCard.fill(rows.length ? el('table.grid', {},
      el('thead', {}, el('tr', {}, ...[t('console.menu.category'), t('console.kitchen.stations'), t('console.kitchen.course'), t('console.kitchen.asks')].map((h) => el('th', {}, h)))),
      el('tbody', {}, ...rows)) : el('p.hint', {}, t('console.kitchen.noCategories')),
    el('p.hint', {}, t('console.kitchen.noStationAll')));
  }

  function drawGroups() {
    // `change`: the new fields, or a function of the group as it stands now (a card left as it
    // was after an edit still holds the group it was drawn from).
    const setGroup = (id, change, source = null) => edit({ ...setup, modifierGroups: setup.modifierGroups.map((g) => (g.id === id
      ? { ...g, ...(typeof change === 'function' ? change(g) : change) } : g)) }, source);
    const sign = currencySign(ctx.settings?.currency ?? 'EUR');
    // An option's price: what it adds to the line, typed in the station's locale.
    const optionPrice = (g, o, i) => {
      const field = moneyInput({ currency: ctx.settings?.currency ?? 'EUR', value: toMinor(o.price ?? 0), label: t('console.kitchen.priceOf', { name: o.name }) });
      field.input.classList.add('price');
      field.input.addEventListener('change', (e) => {
        const r = field.read();
        if (r.ok) setGroup(g.id, (now) => ({ options: now.options.map((x, k) => (k === i ? { ...x, price: toMajor(r.minor) } : x)) }), e.target);
      });
      return el('span.row.option-price', {}, el('span.unit', { 'aria-hidden': 'true' }, `+${sign}`), field.node);
    };
    const editors = setup.modifierGroups.map((g) => el('fieldset.group-editor', { dataset: { group: g.id } },
      el('div.row', {},
        el('input', { type: 'text', value: g.name, maxLength: 60, 'aria-label': t('console.kitchen.groupName'), onchange: (e) => setGroup(g.id, (now) => ({ name: e.target.value.trim() || now.name }), e.target) }),
        el('label.check', {}, el('input', { type: 'checkbox', checked: g.required, onchange: (e) => setGroup(g.id, { required: e.target.checked }, e.target) }), ` ${t('console.kitchen.required')}`),
        el('label.check', {}, el('input', { type: 'checkbox', checked: g.multiple, onchange: (e) => setGroup(g.id, { multiple: e.target.checked }, e.target) }), ` ${t('console.kitchen.several')}`),
        el('button.danger', { type: 'button', onclick: () => edit(withoutGroup(setup, g.id)) }, t('console.kitchen.removeGroup'))),
      el('ul.plain', {}, ...g.options.map((o, i) => el('li.row', {},
        el('input', { type: 'text', value: o.name, maxLength: 60, 'aria-label': t('console.kitchen.option'), onchange: (e) => setGroup(g.id,
          (now) => ({ options: now.options.map((x, k) => (k === i ? { ...x, name: e.target.value.trim() || x.name } : x)) }), e.target) }),
        optionPrice(g, o, i),
        el('button', { type: 'button', 'aria-label': t('console.kitchen.removeNamed', { name: o.name }), disabled: g.options.length < 2,
          onclick: () => setGroup(g.id, { options: g.options.filter((_, k) => k !== i) }) }, '✕')))),
      el('button', { type: 'button', onclick: () => setGroup(g.id, { options: [...g.options, { name: t('console.kitchen.optionN', { n: g.options.length + 1 }), price: 0 }] }) }, t('console.kitchen.addOption'))));
    groupsCard.fill(el('p.hint', {}, t('console.kitchen.groupsHint')),
      ...editors,
      el('button', { type: 'button', id: 'new-group', onclick: () => edit({ ...setup, modifierGroups: [...setup.modifierGroups,
        { id: shortId('mg'), name: t('console.kitchen.newGroup'), required: false, multiple: false, options: [{ name: t('console.kitchen.optionN', { n: 1 }), price: 0 }] }] }) }, t('console.kitchen.addGroup')));
  }

  function drawProduct() {
    const select = el('select', { id: 'kitchen-product', onchange: (e) => { productId = e.target.value; drawProduct(); } },
      el('option', { value: '' }, t('console.kitchen.chooseProduct')),
      ...products.map((p) => el('option', { value: p.id, selected: p.id === productId }, `${p.name} (${p.category})`)));
    const product = products.find((p) => p.id === productId);
    if (!product) {
      productCard.fill(select, el('p.hint', {}, t('console.kitchen.productHint')));
      return;
    }
    const own = setup.products.find((p) => p.productId === productId)
      ?? { productId, stations: null, modifierGroups: null, allergens: [] };
    const setOwn = (change) => edit({ ...setup, products: [...setup.products.filter((p) => p.productId !== productId), { ...own, ...change }] });
    const category = routeOfCategory(product.category);
    const part = (label, key, options, fallback) => el('div.stack', {},
      el('label.check', {}, el('input', { type: 'checkbox', checked: own[key] === null,
        onchange: (e) => setOwn({ [key]: e.target.checked ? null : [...fallback] }) }), ` ${t('console.kitchen.asCategory', { part: label })}`),
      own[key] === null ? null : chips(options, own[key], (id) => setOwn({ [key]: toggle(own[key], id) }), key));
    productCard.fill(select,
      part(t('console.kitchen.stations'), 'stations', setup.stations.map((s) => [s.id, s.name]), category.stations),
      part(t('console.kitchen.asks'), 'modifierGroups', setup.modifierGroups.map((g) => [g.id, g.name]), category.modifierGroups),
      el('h3', {}, t('console.kitchen.allergens')),
      chips(ALLERGENS.map(([code]) => [code, t(`kitchen.allergens.${code}`)]), own.allergens, (code) => setOwn({ allergens: toggle(own.allergens, code) }), 'allergen'));
  }

  function draw(source = null) {
    save.disabled = !changed;
    for (const [c, paint] of [[stationsCard, drawStations], [coursesCard, drawCourses], [routingCard, drawRouting],
      [groupsCard, drawGroups], [productCard, drawProduct]]) {
      if (!source || !c.node.contains(source)) paint();
    }
  }

  ctx.onLeave?.(() => {
    if (changed) top.status('warning', t('console.kitchen.leftUnsaved'));
  });
  ctx.loading?.(load());
  return [top.node, stationsCard.node, coursesCard.node, routingCard.node, groupsCard.node, productCard.node];
}
