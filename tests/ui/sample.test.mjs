// The sample menu in each language: marked as sample, priced in the currency, and its kitchen
// routing finds every product it names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isSample, sampleKitchen, sampleProducts, sampleTables } from '../../ui/shared/sample.js';

test('sample items are told apart in every language, and as earlier versions loaded them', () => {
  const cases = [
    ['Beef, cheddar, pickles (sample)', true], // an English menu of an earlier version
    ['Dana eti, çedar, turşu (örnek)', true],
    ['(örnek)', true],
    ['Beef, cheddar, pickles', false],
    ['', false],
    [undefined, false],
  ];
  for (const [description, expected] of cases) assert.equal(isSample({ description }), expected, description);
  for (const lang of ['en', 'tr']) {
    assert.ok(sampleProducts(lang).every(isSample), lang);
    assert.ok(sampleTables(lang).every((table) => isSample({ description: table.area })), lang);
  }
});

test('the menu is in the language asked for, priced in its currency', () => {
  const tr = sampleProducts('tr', 'TRY');
  const en = sampleProducts('en', 'GBP');
  assert.equal(tr.length, en.length);
  assert.ok(tr.some((p) => p.name === 'Patates Kızartması' && p.category === 'Yan ürünler'));
  assert.equal(new Set(tr.map((p) => p.name)).size, tr.length, 'names are unique: the kitchen finds products by name');
  assert.ok(tr.every((p, i) => p.price > en[i].price * 10), 'lira prices are their own');
  assert.deepEqual(sampleProducts('en', 'EUR').map((p) => p.price), en.map((p) => p.price));
  assert.equal(sampleTables('tr')[0].area, 'Salon (örnek)');
});

test('the sample kitchen routes the stored products of its own language', () => {
  for (const [lang, currency] of [['en', 'GBP'], ['tr', 'TRY']]) {
    const stored = sampleProducts(lang, currency).map((p, i) => ({ ...p, id: `p${i}` }));
    const kitchen = sampleKitchen(stored, lang, currency);
    assert.equal(kitchen.products.length, 4, lang);
    const categories = new Set(stored.map((p) => p.category));
    for (const c of kitchen.categories) assert.ok(categories.has(c.category), `${lang}: ${c.category}`);
    for (const c of kitchen.categories) assert.ok(c.course === null || kitchen.courses.includes(c.course), `${lang}: ${c.course}`);
  }
});
