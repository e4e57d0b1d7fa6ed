// Kitchen service rules: routing, modifier choices and prices, course holds, line progress and
// what the waiter hears, and call numbers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  applyLineBump, applyOrderBump, callLabel, checkChoices, collectReady, fireCourse, heldCourses, lineStates,
  mergeRelayed, newService, parseCallRange, readSetup, readyWords, routeOf, serviceOf, toggleChoice, whereWords,
} from '../../ui/shared/service.js';
import { lineTotal } from '../../ui/shared/money.js';
import { owedMinor, tableState } from '../../ui/till/floor-state.js';

const cooked = { id: 'cooked', name: 'How cooked?', required: true, multiple: false,
  options: [{ name: 'Rare', price: 0 }, { name: 'Medium', price: 0 }] };
const extras = { id: 'extras', name: 'Extras', required: false, multiple: true,
  options: [{ name: 'Extra cheese', price: 1 }, { name: 'Bacon', price: 1.5 }] };
const setup = readSetup({
  stations: [{ id: 'grill', name: 'Grill' }, { id: 'cold', name: 'Cold' }, { id: 'bar', name: 'Bar' }],
  modifierGroups: [cooked, extras],
  categories: [
    { category: 'Mains', stations: ['grill'], course: 'Mains', modifierGroups: ['cooked', 'extras'] },
    { category: 'Drinks', stations: ['bar'], course: null, modifierGroups: [] },
    { category: 'Starters', stations: ['cold', 'grill'], course: 'Starters', modifierGroups: [] },
  ],
  products: [
    { productId: 'salad', stations: ['cold'], modifierGroups: [], allergens: ['eggs'] },
    { productId: 'burger', stations: null, modifierGroups: null, allergens: ['gluten', 'milk'] },
  ],
});

test('a product goes to its own stations where set, else to its category\'s, else nowhere in particular', () => {
  const cases = [
    // [product, stations, course, group ids, allergens]
    [{ id: 'burger', category: 'Mains' }, ['grill'], 'Mains', ['cooked', 'extras'], ['gluten', 'milk']],
    [{ id: 'salad', category: 'Mains' }, ['cold'], 'Mains', [], ['eggs']],
    [{ id: 'beer', category: 'Drinks' }, ['bar'], null, [], []],
    [{ id: 'soup', category: 'Starters' }, ['cold', 'grill'], 'Starters', [], []],
    [{ id: 'cake', category: 'Desserts' }, [], null, [], []],
  ];
  for (const [product, stations, course, groups, allergens] of cases) {
    const r = routeOf(product, setup);
    assert.deepEqual([r.stations, r.course, r.groups.map((g) => g.id), r.allergens],
      [stations, course, groups, allergens], product.id);
  }
  assert.deepEqual(routeOf({ id: 'x', category: 'Mains' }, readSetup(null)).stations, []);
});

test('modifier choices: required and one-only groups are checked, and option prices add to the line', () => {
  const groups = [cooked, extras];
  const cases = [
    // [chosen, ok, missing, too many, extra per unit in minor units]
    [[], false, ['How cooked?'], [], 0],
    [[{ group: 'cooked', name: 'Medium' }], true, [], [], 0],
    [[{ group: 'cooked', name: 'Medium' }, { group: 'extras', name: 'Extra cheese' }], true, [], [], 100],
    [[{ group: 'cooked', name: 'Rare' }, { group: 'extras', name: 'Extra cheese' }, { group: 'extras', name: 'Bacon' }], true, [], [], 250],
    [[{ group: 'cooked', name: 'Rare' }, { group: 'cooked', name: 'Medium' }], false, [], ['How cooked?'], 0],
    [[{ group: 'cooked', name: 'Blue' }, { group: 'extras', name: 'Bacon' }], false, ['How cooked?'], [], 150],
  ];
  for (const [chosen, ok, missing, tooMany, extra] of cases) {
    const r = checkChoices(groups, chosen);
    assert.deepEqual([r.ok, r.missing, r.tooMany, r.extraMinor], [ok, missing, tooMany, extra], JSON.stringify(chosen));
  }
  // Two burgers with cheese: (12.00 + 1.00) x 2.
  const { options } = checkChoices(groups, [{ group: 'cooked', name: 'Medium' }, { group: 'extras', name: 'Extra cheese' }]);
  assert.equal(lineTotal({ unitMinor: 1200, quantity: 2, modifiers: options }), 2600);

  // Taps: one-choice groups swap, a required one-choice group keeps its choice, extras toggle.
  let chosen = toggleChoice(groups, [], 'cooked', 'Rare');
  chosen = toggleChoice(groups, chosen, 'cooked', 'Medium');
  chosen = toggleChoice(groups, chosen, 'cooked', 'Medium');
  chosen = toggleChoice(groups, chosen, 'extras', 'Bacon');
  chosen = toggleChoice(groups, chosen, 'extras', 'Extra cheese');
  chosen = toggleChoice(groups, chosen, 'extras', 'Bacon');
  assert.deepEqual(chosen, [{ group: 'cooked', name: 'Medium' }, { group: 'extras', name: 'Extra cheese' }]);
});

test('courses after the first still to come are held; the waiter\'s Hold taps decide over that', () => {
  const courses = ['Starters', 'Mains', 'Desserts'];
  const l = (course) => ({ course });
  const cases = [
    // [courses of the lines, held at the table already, overrides, held]
    [[null, 'Mains'], [], {}, []],
    [['Starters', 'Mains', null], [], {}, ['Mains']],
    [['Desserts', 'Mains', 'Starters'], [], {}, ['Mains', 'Desserts']],
    [['Desserts'], [], {}, []],
    [['Desserts'], ['Mains'], {}, ['Desserts']],
    [[null, 'Mains'], [], { Mains: true }, ['Mains']],
    [['Starters', 'Mains'], [], { Mains: false }, []],
    [['Specials', 'Mains'], [], {}, ['Specials']],
    [[null], [], {}, []],
  ];
  for (const [lineCourses, heldAtTable, overrides, held] of cases) {
    assert.deepEqual(heldCourses({ courses, lines: lineCourses.map(l), heldAtTable, overrides }), held,
      JSON.stringify([lineCourses, heldAtTable, overrides]));
  }
});

// A table order: a beer at the bar, a burger (mains, held) and a salad at the grill and cold.
const items = [{ product_name: 'Beer', quantity: 1 }, { product_name: 'Burger', quantity: 1 }, { product_name: 'Salad', quantity: 1 }];
const lines = [
  { category: 'Drinks', stations: ['bar'] },
  { category: 'Mains', course: 'Mains', stations: ['grill'], allergens: ['gluten'] },
  { category: 'Mains', course: 'Mains', stations: ['cold'] },
];
const order = (status = 'pending', service = newService(lines, { held: ['Mains'], setup })) => ({ id: 'o1', items, status, service });

test('the kitchen\'s bumps and recalls make the order\'s status, and held lines never count as ready', () => {
  const s0 = serviceOf(order());
  assert.deepEqual(s0.stationNames, { bar: 'Bar', grill: 'Grill', cold: 'Cold' });
  const cases = [
    // [status, ready before, held, bumped lines, bump status, ready after, status after, newly ready]
    ['pending', [], ['Mains'], [0], 'ready', [0], 'preparing', [0]],
    ['pending', [], ['Mains'], [1, 0], 'ready', [0], 'preparing', [0]],
    ['preparing', [0], [], [1, 2], 'ready', [0, 1, 2], 'ready', [1, 2]],
    ['preparing', [0, 1], [], [1], 'ready', [0, 1], 'preparing', []],
    ['ready', [], [], [2], 'preparing', [0, 1], 'preparing', []],
    ['preparing', [0, 2], [], [0], 'preparing', [2], 'preparing', []],
    ['pending', [], [], [7, -1], 'ready', [], 'pending', []],
  ];
  for (const [status, readyBefore, held, bumped, how, readyAfter, statusAfter, newly] of cases) {
    const o = order(status, { ...s0, ready: readyBefore, held });
    const r = applyLineBump(o, serviceOf(o), bumped, how);
    assert.deepEqual([r.service.ready, r.status, r.newlyReady], [readyAfter, statusAfter, newly],
      JSON.stringify([status, readyBefore, held, bumped, how]));
  }
  // A whole-order bump from a kitchen that knows no lines readies what is not held.
  const held = order('pending');
  assert.deepEqual(applyOrderBump(held, serviceOf(held), 'ready').service.ready, [0]);
  const fired = order('pending', fireCourse(s0, 'Mains'));
  assert.equal(applyOrderBump(fired, serviceOf(fired), 'ready').status, 'ready');
  assert.deepEqual(applyOrderBump(order('ready'), s0, 'preparing').service.ready, []);
});

test('fire, collect and what the waiter hears', () => {
  const s0 = serviceOf(order());
  assert.deepEqual(lineStates(order('pending', s0)).map((s) => s.held), [false, true, true]);
  const fired = fireCourse(s0, 'Mains');
  assert.equal(fired.rev, 2);
  assert.deepEqual(fired.held, []);
  const cases = [
    [[0], 'drinks ready'],
    [[1, 2], 'mains ready'],
    [[0, 1], '2 items ready'],
    [[2], 'mains ready'],
  ];
  for (const [indexes, words] of cases) assert.equal(readyWords(fired, indexes), words, JSON.stringify(indexes));
  const bumped = applyLineBump(order('pending', fired), fired, [0], 'ready').service;
  const collected = collectReady(order('preparing', bumped), bumped);
  assert.deepEqual(lineStates(order('preparing', collected)).map((s) => s.collected), [true, false, false]);
  // A recalled line is no longer collected.
  assert.deepEqual(applyLineBump(order('preparing', collected), collected, [0], 'preparing').service.collected, []);
});

test('a voided line is done for the kitchen but never waits at the pass nor is collected', () => {
  const fired = fireCourse(serviceOf(order()), 'Mains');
  const cases = [
    // [order status, ready lines, collected lines, voided lines, table state, waiting lines, collected after a tap on Collected]
    ['preparing', [], [], [0], 'sent', [], []],
    ['preparing', [0], [0], [0], 'sent', [], []],
    ['ready', [], [], [1], 'ready', [0, 2], [0, 2]],
    ['preparing', [0, 1], [], [1], 'ready', [0], [0]],
    ['preparing', [0, 1, 2], [0, 2], [1], 'eating', [], [0, 2]],
    ['ready', [0, 1, 2], [], [0, 1, 2], 'sent', [], []],
  ];
  for (const [status, ready, collected, voided, table, waiting, afterCollect] of cases) {
    const service = { ...fired, ready, collected, voided };
    const o = order(status, service);
    const states = lineStates(o);
    const what = JSON.stringify([status, ready, collected, voided]);
    assert.deepEqual(states.filter((s) => s.waiting).map((s) => s.index), waiting, what);
    assert.ok(states.every((s) => !(s.voided && (s.collected || s.waiting))), what);
    assert.ok(states.filter((s) => s.voided).every((s) => s.ready), `${what}: the kitchen has nothing left to cook`);
    assert.equal(tableState({ orders: [o] }), table, what);
    const tapped = collectReady(o, service);
    assert.deepEqual(lineStates(order(status, tapped)).filter((s) => s.collected).map((s) => s.index), afterCollect, what);
  }
});

test('what a table owes follows the store once read: voids, comps, discounts and payments', () => {
  assert.equal(owedMinor(null, 2650), 2650, 'not read yet: its lines');
  assert.equal(owedMinor({ totalMinor: 2650, adjustedMinor: 1200, paidMinor: 0, remainingMinor: 1450 }, 2650), 1450);
  assert.equal(owedMinor({ totalMinor: 2650, adjustedMinor: 1200, paidMinor: 1000, remainingMinor: 450 }, 2650), 450);
  assert.equal(owedMinor({ totalMinor: 2650, adjustedMinor: 2650, paidMinor: 0, remainingMinor: 0 }, 2650), 0);
  assert.equal(owedMinor({ totalMinor: 2650, adjustedMinor: 1200, paidMinor: 0, remainingMinor: 1450 }, 3000), 1800,
    'a line added since the store was read');
});

test('a relayed order takes its owner\'s newer changes and keeps the kitchen\'s progress', () => {
  const s0 = serviceOf(order());
  const known = order('preparing', { ...s0, ready: [0] });
  const owner = order('pending', fireCourse(s0, 'Mains'));
  const merged = mergeRelayed(known, owner);
  assert.deepEqual([merged.status, merged.service.held, merged.service.ready], ['preparing', [], [0]]);
  assert.equal(mergeRelayed(known, order('pending', s0)), null, 'not newer: an echo or a repeat');
  assert.equal(mergeRelayed(known, { id: 'o1', items }), null);
});

test('call numbers and where an order is eaten', () => {
  assert.deepEqual([parseCallRange('500-999'), parseCallRange(' 1 – 499 '), parseCallRange('0-10'), parseCallRange('9-3'), parseCallRange('')],
    [{ first: 500, last: 999 }, { first: 1, last: 499 }, null, null, null]);
  assert.equal(callLabel({ call_number: 42, order_number: 'ORD-20261215-54F972' }), '#42');
  assert.equal(callLabel({ order_number: 'ORD-20261215-54F972' }), '#54F972');
  const cases = [
    [{ table_number: 4, order_type: 'dine_in' }, 'Table 4'],
    [{ order_type: 'dine_in' }, 'Eat in'],
    [{ order_type: 'takeaway', customer_name: 'Sam' }, 'Takeaway · Sam'],
    [{}, 'Takeaway'],
  ];
  for (const [o, words] of cases) assert.equal(whereWords(o), words);
});
