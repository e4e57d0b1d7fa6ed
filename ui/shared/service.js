// Kitchen service as every station sees it: where an item is cooked (stations), what it asks
// (modifier groups with their prices), the guest's allergies, courses held until fired, and the
// progress of each line (ready at the pass, collected by a waiter).
//
// An order's service record travels with the order as `service` and is kept by the order's owner
// in its store (save_order_service). `lines` is index-aligned with the order's items:
//   {rev, lines: [{seat, course, category, stations, allergens, allergyNote, options, note}],
//    held: [course], ready: [line index], collected: [line index], stationNames: {id: name}}
// `rev` counts the owner's changes (held courses, collected lines); the progress the kitchen
// reports (`ready`) is kept by the till that runs the station network for the orders it relays.
// Pure, so it is tested without a screen.

import { toMinor } from './money.js';

// The fourteen allergens of EU food-information law, as the host knows their codes.
export const ALLERGENS = Object.freeze([
  ['gluten', 'Gluten'], ['crustaceans', 'Crustaceans'], ['eggs', 'Eggs'], ['fish', 'Fish'],
  ['peanuts', 'Peanuts'], ['soya', 'Soya'], ['milk', 'Milk'], ['nuts', 'Tree nuts'],
  ['celery', 'Celery'], ['mustard', 'Mustard'], ['sesame', 'Sesame'], ['sulphites', 'Sulphites'],
  ['lupin', 'Lupin'], ['molluscs', 'Molluscs'],
]);
const ALLERGEN_NAMES = new Map(ALLERGENS);
export const allergenName = (code) => ALLERGEN_NAMES.get(code) ?? String(code);

export const EMPTY_SETUP = Object.freeze({
  version: 0, stations: [], courses: ['Starters', 'Mains', 'Desserts'], modifierGroups: [], categories: [], products: [],
});

// A setup from the host or the network, with every list present.
export function readSetup(value) {
  const s = value && typeof value === 'object' ? value : {};
  const list = (v) => (Array.isArray(v) ? v : []);
  return {
    version: Number(s.version) || 0,
    stations: list(s.stations), courses: Array.isArray(s.courses) ? s.courses : [...EMPTY_SETUP.courses],
    modifierGroups: list(s.modifierGroups), categories: list(s.categories), products: list(s.products),
  };
}

// Where a product is cooked, its course, the modifier groups it asks and its allergens. A
// product's own stations or groups, where set, replace its category's.
export function routeOf(product, setup) {
  const category = setup.categories.find((c) => c.category === product?.category);
  const own = setup.products.find((p) => p.productId === product?.id);
  const groupIds = own?.modifierGroups ?? category?.modifierGroups ?? [];
  return {
    stations: [...(own?.stations ?? category?.stations ?? [])],
    course: category?.course ?? null,
    groups: groupIds.map((id) => setup.modifierGroups.find((g) => g.id === id)).filter(Boolean),
    allergens: [...(own?.allergens ?? [])],
  };
}

// The options chosen for a line, checked against its groups: each chosen option once, at its
// price in minor units; a required group without a choice, or a one-choice group with several,
// is named. `chosen`: [{group, name}].
export function checkChoices(groups, chosen) {
  const options = [];
  const missing = [];
  const tooMany = [];
  for (const g of groups) {
    const picked = g.options.filter((o) => chosen.some((c) => c.group === g.id && c.name === o.name));
    if (g.required && !picked.length) missing.push(g.name);
    if (!g.multiple && picked.length > 1) tooMany.push(g.name);
    for (const o of picked) options.push({ group: g.id, name: o.name, priceMinor: toMinor(o.price) });
  }
  return { ok: !missing.length && !tooMany.length, missing, tooMany, options,
    extraMinor: options.reduce((s, o) => s + o.priceMinor, 0) };
}

// A tap on an option: one-choice groups swap their choice, several-choice groups toggle it.
export function toggleChoice(groups, chosen, groupId, name) {
  const group = groups.find((g) => g.id === groupId);
  const on = chosen.some((c) => c.group === groupId && c.name === name);
  if (on) return group?.required && !group.multiple ? chosen
    : chosen.filter((c) => !(c.group === groupId && c.name === name));
  const kept = group && !group.multiple ? chosen.filter((c) => c.group !== groupId) : chosen;
  return [...kept, { group: groupId, name }];
}

// Courses in service order: the restaurant's, then any other named on a line.
export function orderedCourses(courses, lines) {
  const out = [...courses];
  for (const l of lines) if (l.course && !out.includes(l.course)) out.push(l.course);
  return out;
}

// The courses held when a ticket is sent: every course after the first one that is still to come
// at the table (in this ticket, or held from an earlier one). Lines without a course go at once.
// `overrides`: {course: true|false} from the waiter's Hold taps.
export function heldCourses({ courses, lines, heldAtTable = [], overrides = {} }) {
  const present = orderedCourses(courses, lines).filter((c) => lines.some((l) => l.course === c));
  const coming = orderedCourses(courses, lines).filter((c) => present.includes(c) || heldAtTable.includes(c));
  const first = coming[0];
  return present.filter((c) => (c in overrides ? overrides[c] : c !== first));
}

// The record an order starts with when it is sent.
export function newService(lines, { held = [], setup = EMPTY_SETUP } = {}) {
  const stationNames = {};
  for (const l of lines) {
    for (const id of l.stations ?? []) {
      const station = setup.stations.find((s) => s.id === id);
      if (station) stationNames[id] = station.name;
    }
  }
  return {
    rev: 1,
    lines: lines.map((l) => ({
      seat: l.seat ?? null,
      course: l.course ?? null,
      category: l.category ?? null,
      stations: [...(l.stations ?? [])],
      allergens: [...(l.allergens ?? [])],
      allergyNote: l.allergyNote ?? '',
      options: (l.modifiers ?? []).map((m) => ({ name: m.name, priceMinor: m.priceMinor ?? 0 })),
      note: l.notes ?? '',
    })),
    held: [...held],
    ready: [],
    collected: [],
    stationNames,
  };
}

// A service record as read from an order, with every field present (orders of an older station
// have none: one plain line per item, nothing held).
export function serviceOf(order) {
  const s = order?.service && typeof order.service === 'object' ? order.service : {};
  const count = Array.isArray(order?.items) ? order.items.length : 0;
  const lines = Array.isArray(s.lines) ? s.lines : [];
  const indexes = (v) => (Array.isArray(v) ? [...new Set(v.filter((i) => Number.isInteger(i) && i >= 0 && i < count))] : []);
  return {
    rev: Number(s.rev) || 0,
    lines: Array.from({ length: count }, (_, i) => ({ seat: null, course: null, category: null, stations: [],
      allergens: [], allergyNote: '', options: [], note: '', ...(lines[i] ?? {}) })),
    held: Array.isArray(s.held) ? s.held.filter((c) => typeof c === 'string') : [],
    ready: indexes(s.ready),
    collected: indexes(s.collected),
    voided: indexes(s.voided),
    stationNames: s.stationNames && typeof s.stationNames === 'object' ? s.stationNames : {},
  };
}

const isReadyStatus = (order) => String(order?.status ?? '').toLowerCase() === 'ready';

// Each line of an order with its state: held (its course waits to be fired), ready, collected.
// An order the kitchen bumped whole is ready on every line.
export function lineStates(order, service = serviceOf(order)) {
  const whole = isReadyStatus(order);
  return (order?.items ?? []).map((item, index) => {
    const line = service.lines[index];
    // A voided line has nothing left to cook: the kitchen counts it as done and strikes it
    // through. It is never waiting at the pass nor taken to the table.
    const voided = service.voided.includes(index);
    const held = !voided && Boolean(line.course && service.held.includes(line.course));
    const ready = voided || (!held && (whole || service.ready.includes(index)));
    const collected = !voided && ready && service.collected.includes(index);
    return { index, item, line, held, ready, voided, collected, waiting: ready && !voided && !collected };
  });
}

export const hasAllergy = (line) => Boolean(line?.allergens?.length || line?.allergyNote);

// The status an order takes from its lines: ready when every line is, preparing once any is
// (or when a ready order gets a line back), otherwise as it was.
function statusFromLines(order, service) {
  const states = lineStates({ ...order, status: 'pending' }, service);
  const now = String(order?.status ?? 'pending').toLowerCase();
  if (states.length && states.every((s) => s.ready)) return 'ready';
  if (states.some((s) => s.ready) || now === 'ready') return 'preparing';
  return now;
}

// A kitchen's bump ('ready') or recall ('preparing') of some lines, as the owner applies it. Held
// lines cannot be ready. Answers {service, status, newlyReady: [index]}.
export function applyLineBump(order, service, indexes, status) {
  const before = lineStates(order, service);
  const ready = new Set(before.filter((s) => s.ready).map((s) => s.index));
  for (const i of indexes) {
    const state = before[i];
    if (!state) continue;
    if (status === 'ready' && !state.held) ready.add(i);
    if (status === 'preparing') ready.delete(i);
  }
  const next = { ...service, ready: [...ready].sort((a, b) => a - b) };
  next.collected = service.collected.filter((i) => ready.has(i));
  return {
    service: next,
    status: statusFromLines(order, next),
    newlyReady: lineStates({ ...order, status: 'pending' }, next).filter((s) => s.ready && !before[s.index].ready)
      .map((s) => s.index),
  };
}

// The whole order bumped (or recalled) by a kitchen that knows no lines.
export function applyOrderBump(order, service, status) {
  const all = (order?.items ?? []).map((_, i) => i);
  const base = status === 'ready' ? service : { ...service, ready: [] };
  return applyLineBump({ ...order, status: status === 'ready' ? order.status : 'preparing' }, base, all, status);
}

// "Fire mains": the course goes to the kitchen.
export function fireCourse(service, course) {
  return { ...service, rev: service.rev + 1, held: service.held.filter((c) => c !== course) };
}

// A waiter took what was ready at the pass.
export function collectReady(order, service) {
  const ready = lineStates(order, service).filter((s) => s.waiting || s.collected).map((s) => s.index);
  return { ...service, rev: service.rev + 1, collected: [...new Set([...service.collected, ...ready])].sort((a, b) => a - b) };
}

// A relayed order announced again by its owner: the owner's changes (held courses, collected
// lines) come from its copy when newer; the kitchen's progress stays as the relaying till has it.
export function mergeRelayed(known, incoming) {
  const mine = serviceOf(known);
  const theirs = serviceOf(incoming);
  if (theirs.rev <= mine.rev) return null;
  const service = { ...theirs, ready: mine.ready, collected: [...new Set([...mine.collected, ...theirs.collected])] };
  return { ...known, ...incoming, status: known.status, service };
}

// What a waiter hears when lines are ready: "mains ready", "drinks ready", "3 items ready".
export function readyWords(service, indexes) {
  const lines = indexes.map((i) => service.lines[i]).filter(Boolean);
  const one = (key) => (lines.length && lines.every((l) => l[key] && l[key] === lines[0][key]) ? lines[0][key] : null);
  const what = one('course') ?? one('category');
  if (what) return `${what.toLowerCase()} ready`;
  return lines.length === 1 ? '1 item ready' : `${lines.length} items ready`;
}

// A range of call numbers typed in the settings ("500-999"); null when it is not one.
export function parseCallRange(text) {
  const m = /^\s*(\d{1,3})\s*[-–]\s*(\d{1,3})\s*$/.exec(String(text ?? ''));
  if (!m) return null;
  const [first, last] = [Number(m[1]), Number(m[2])];
  return first >= 1 && last <= 999 && first <= last ? { first, last } : null;
}

// The number guests and cooks call an order by: its call number, or for an order of an older
// station the short code of its order number.
export function callLabel(order) {
  if (Number.isInteger(order?.call_number)) return `#${order.call_number}`;
  return String(order?.order_number ?? '').replace(/^ORD-\d{8}-/, '#') || '#';
}

// Where an order is eaten, from its type: a table, eat in, or take away (with the guest's name).
export function whereWords(order) {
  if (order?.table_number) return `Table ${order.table_number}`;
  const name = order?.customer_name ? ` · ${order.customer_name}` : '';
  return order?.order_type === 'dine_in' ? `Eat in${name}` : `Takeaway${name}`;
}
