// The kitchen setup in the console: the kitchen stations, the courses, the modifier groups, and
// where each category (and, where it differs, each product) is cooked, with the product's
// allergens. Edited here as one draft and saved whole with the version it was read at, so two
// consoles never overwrite each other unseen.

import { invoke } from '../shared/bridge.js';
import { ALLERGENS, readSetup } from '../shared/service.js';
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
  const top = card('Kitchen setup', { id: 'kitchen-card' });
  const stationsCard = card('Stations', { id: 'stations-card' });
  const coursesCard = card('Courses', { id: 'courses-card' });
  const routingCard = card('Where each category is cooked', { id: 'routing-card' });
  const groupsCard = card('Modifier groups', { id: 'groups-card' });
  const productCard = card('A product of its own', { id: 'product-kitchen-card' });
  let setup = readSetup(null);
  let products = [];
  let changed = false;
  let productId = '';

  const save = el('button.primary', { type: 'button', id: 'save-kitchen', onclick: (e) => store(e.currentTarget) }, 'Save kitchen setup');
  const note = el('p.hint', {}, 'Kitchen displays show the stations chosen on them; an expo display sees every station. '
    + 'Tills and kiosks route what they sell from here, so save, then reload the menu on them.');
  top.fill(note, el('div.actions', {}, save, el('button', { type: 'button', onclick: (e) => load(e.currentTarget) }, 'Undo changes')));

  function edit(next) {
    setup = next;
    changed = true;
    top.status('warning', 'Changed — not saved yet.');
    draw();
  }

  async function load(button) {
    const [got, list] = await Promise.all([
      run(top, () => invoke('get_kitchen_setup'), { facility: 'The kitchen setup', doing: 'Reading the kitchen setup',
        advice: 'Try again; if it stays, restart the station.' }, button),
      invoke('list_all_products').catch(() => []),
    ]);
    if (!got) return;
    setup = readSetup(got);
    products = list;
    changed = false;
    top.status('', `Version ${setup.version}.`);
    draw();
  }

  async function store(button) {
    const saved = await run(top, () => invoke('save_kitchen_setup', { setup, version: setup.version }),
      { facility: 'The kitchen setup', doing: 'Saving the kitchen setup', advice: 'Check the names, or Undo changes and redo them.' }, button);
    if (!saved) return;
    setup = readSetup(saved);
    changed = false;
    top.status('ok', `Saved (version ${setup.version}).`);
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
  function names(items, { add, rename, remove, placeholder, id }) {
    const input = el('input', { type: 'text', id, maxLength: 40, placeholder });
    return el('div.stack', {},
      el('ul.plain.name-list', {}, ...items.map(([key, name]) => el('li.row', {},
        el('input', { type: 'text', value: name, maxLength: 40, 'aria-label': `Name of ${name}`,
          onchange: (e) => rename(key, e.target.value.trim() || name) }),
        el('button.danger', { type: 'button', 'aria-label': `Remove ${name}`, onclick: () => remove(key) }, 'Remove')))),
      el('form.row', { onsubmit: (e) => {
        e.preventDefault();
        if (input.value.trim()) add(input.value.trim());
      } }, input, el('button', { type: 'submit' }, 'Add')));
  }

  function drawStations() {
    stationsCard.fill(names(setup.stations.map((s) => [s.id, s.name]), {
      id: 'new-station', placeholder: 'e.g. Grill, Cold, Bar',
      add: (name) => edit({ ...setup, stations: [...setup.stations, { id: shortId('st'), name }] }),
      rename: (id, name) => edit({ ...setup, stations: setup.stations.map((s) => (s.id === id ? { ...s, name } : s)) }),
      remove: (id) => edit(withoutStation(setup, id)),
    }));
  }

  function drawCourses() {
    coursesCard.fill(el('p.hint', {}, 'In the order they are served. A course after the first one on a ticket waits until the waiter fires it.'),
      names(setup.courses.map((c) => [c, c]), {
        id: 'new-course', placeholder: 'e.g. Starters',
        add: (name) => edit({ ...setup, courses: [...setup.courses, name] }),
        rename: (old, name) => edit({ ...setup, courses: setup.courses.map((c) => (c === old ? name : c)),
          categories: setup.categories.map((c) => (c.course === old ? { ...c, course: name } : c)) }),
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
          : el('span.hint', {}, 'no stations yet')),
        el('td', {}, el('select', { 'aria-label': `Course of ${name}`, onchange: (e) => setCategory(name, { course: e.target.value || null }) },
          el('option', { value: '', selected: !route.course }, 'None (at once)'),
          ...setup.courses.map((c) => el('option', { value: c, selected: route.course === c }, c)))),
        el('td', {}, groupOptions.length ? chips(groupOptions, route.modifierGroups, (id) => setCategory(name, { modifierGroups: toggle(route.modifierGroups, id) }), 'group')
          : el('span.hint', {}, '—')));
    });
    routingCard.fill(rows.length ? el('table.grid', {},
      el('thead', {}, el('tr', {}, ...['Category', 'Stations', 'Course', 'Asks'].map((h) => el('th', {}, h)))),
      el('tbody', {}, ...rows)) : el('p.hint', {}, 'No categories yet: add products in Menu first.'),
    el('p.hint', {}, 'A category sent to no station shows on every kitchen display.'));
  }

  function drawGroups() {
    const setGroup = (id, change) => edit({ ...setup, modifierGroups: setup.modifierGroups.map((g) => (g.id === id ? { ...g, ...change } : g)) });
    const editors = setup.modifierGroups.map((g) => el('fieldset.group-editor', { dataset: { group: g.id } },
      el('div.row', {},
        el('input', { type: 'text', value: g.name, maxLength: 60, 'aria-label': 'Group name', onchange: (e) => setGroup(g.id, { name: e.target.value.trim() || g.name }) }),
        el('label.check', {}, el('input', { type: 'checkbox', checked: g.required, onchange: (e) => setGroup(g.id, { required: e.target.checked }) }), ' required'),
        el('label.check', {}, el('input', { type: 'checkbox', checked: g.multiple, onchange: (e) => setGroup(g.id, { multiple: e.target.checked }) }), ' several'),
        el('button.danger', { type: 'button', onclick: () => edit(withoutGroup(setup, g.id)) }, 'Remove group')),
      el('ul.plain', {}, ...g.options.map((o, i) => el('li.row', {},
        el('input', { type: 'text', value: o.name, maxLength: 60, 'aria-label': 'Option', onchange: (e) => setGroup(g.id,
          { options: g.options.map((x, k) => (k === i ? { ...x, name: e.target.value.trim() || x.name } : x)) }) }),
        el('input.price', { type: 'text', inputMode: 'decimal', value: String(o.price ?? 0), 'aria-label': `Price of ${o.name}`,
          onchange: (e) => {
            const price = Number(e.target.value.replace(',', '.'));
            if (Number.isFinite(price) && price >= 0) setGroup(g.id, { options: g.options.map((x, k) => (k === i ? { ...x, price } : x)) });
            else e.target.value = String(o.price ?? 0);
          } }),
        el('button', { type: 'button', 'aria-label': `Remove ${o.name}`, disabled: g.options.length < 2,
          onclick: () => setGroup(g.id, { options: g.options.filter((_, k) => k !== i) }) }, '✕')))),
      el('button', { type: 'button', onclick: () => setGroup(g.id, { options: [...g.options, { name: `Option ${g.options.length + 1}`, price: 0 }] }) }, '+ Option')));
    groupsCard.fill(el('p.hint', {}, 'What a till or kiosk asks for an item: required or not, one choice or several; a price adds to the line.'),
      ...editors,
      el('button', { type: 'button', id: 'new-group', onclick: () => edit({ ...setup, modifierGroups: [...setup.modifierGroups,
        { id: shortId('mg'), name: 'New group', required: false, multiple: false, options: [{ name: 'Option 1', price: 0 }] }] }) }, '+ Modifier group'));
  }

  function drawProduct() {
    const select = el('select', { id: 'kitchen-product', onchange: (e) => { productId = e.target.value; drawProduct(); } },
      el('option', { value: '' }, 'Choose a product…'),
      ...products.map((p) => el('option', { value: p.id, selected: p.id === productId }, `${p.name} (${p.category})`)));
    const product = products.find((p) => p.id === productId);
    if (!product) {
      productCard.fill(select, el('p.hint', {}, 'Its allergens, and stations or questions that differ from its category.'));
      return;
    }
    const own = setup.products.find((p) => p.productId === productId)
      ?? { productId, stations: null, modifierGroups: null, allergens: [] };
    const setOwn = (change) => edit({ ...setup, products: [...setup.products.filter((p) => p.productId !== productId), { ...own, ...change }] });
    const category = routeOfCategory(product.category);
    const part = (label, key, options, fallback) => el('div.stack', {},
      el('label.check', {}, el('input', { type: 'checkbox', checked: own[key] === null,
        onchange: (e) => setOwn({ [key]: e.target.checked ? null : [...fallback] }) }), ` ${label}: as its category`),
      own[key] === null ? null : chips(options, own[key], (id) => setOwn({ [key]: toggle(own[key], id) }), key));
    productCard.fill(select,
      part('Stations', 'stations', setup.stations.map((s) => [s.id, s.name]), category.stations),
      part('Asks', 'modifierGroups', setup.modifierGroups.map((g) => [g.id, g.name]), category.modifierGroups),
      el('h3', {}, 'Contains (allergens)'),
      chips(ALLERGENS, own.allergens, (code) => setOwn({ allergens: toggle(own.allergens, code) }), 'allergen'));
  }

  function draw() {
    save.disabled = !changed;
    drawStations();
    drawCourses();
    drawRouting();
    drawGroups();
    drawProduct();
  }

  ctx.onLeave?.(() => {
    if (changed) top.status('warning', 'Changes were left unsaved.');
  });
  load();
  return [top.node, stationsCard.node, coursesCard.node, routingCard.node, groupsCard.node, productCard.node];
}
