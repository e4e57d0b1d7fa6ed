// The message catalogues and the station's formats.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { CATALOGUES, currencyOf, formatCurrency, languageOf, LANGUAGES, setLanguage, t } from '../../ui/shared/i18n.js';
import { DEFAULTS } from '../../ui/shared/settings.js';

// key -> text (plural entries as key.one / key.other)
function flatten(node, prefix = '', out = new Map()) {
  for (const [k, v] of Object.entries(node)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (v && typeof v === 'object') flatten(v, key, out);
    else out.set(key, String(v));
  }
  return out;
}
const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort().join(',');
const PLURAL = /\.(zero|one|two|few|many|other)$/;

test('every language has every text, with the same placeholders', () => {
  const en = flatten(CATALOGUES.en);
  for (const lang of LANGUAGES) {
    const other = flatten(CATALOGUES[lang]);
    // Plural forms differ by language: compare the entry, and each form's placeholders with the
    // English "other".
    const entries = (m) => new Set([...m.keys()].map((k) => k.replace(PLURAL, '')));
    assert.deepEqual([...entries(other)].filter((k) => !entries(en).has(k)), [], `${lang}: keys English lacks`);
    assert.deepEqual([...entries(en)].filter((k) => !entries(other).has(k)), [], `${lang}: keys missing`);
    for (const [key, text] of other) {
      const base = PLURAL.test(key) ? en.get(key.replace(PLURAL, '.other')) : en.get(key);
      assert.equal(placeholders(text).replace(/(^|,)count(?=,|$)/, ''), placeholders(base).replace(/(^|,)count(?=,|$)/, ''),
        `${lang}: ${key}`);
      assert.ok(text.trim(), `${lang}: ${key} is empty`);
    }
  }
});

// Every key the interface asks for by its literal name is in the English catalogue (and so, by
// the test above, in every language).
test('the keys the interface asks for exist', () => {
  const en = CATALOGUES.en;
  const has = (key) => key.split('.').reduce((n, p) => (n && typeof n === 'object' ? n[p] : undefined), en) !== undefined;
  const files = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (name.endsWith('.js')) files.push(path);
    }
  };
  walk(new URL('../../ui', import.meta.url).pathname);
  const missing = [];
  for (const file of files) {
    for (const m of readFileSync(file, 'utf8').matchAll(/\bt\(\s*'([\w.]+)'/g)) if (!has(m[1])) missing.push(`${file}: ${m[1]}`);
  }
  assert.deepEqual(missing, []);
  for (const key of Object.keys(DEFAULTS)) assert.ok(has(`settings.${key}`), `settings.${key}`);
});

test('lookups: placeholders, plurals, numbers in the station locale, English as the fallback', () => {
  const saved = structuredClone(CATALOGUES.tr.common);
  try {
    CATALOGUES.en.common.__test = { one: '{count} ticket at {place}', other: '{count} tickets at {place}' };
    CATALOGUES.tr.common.__test = { other: '{place} için {count} fiş' };
    CATALOGUES.en.common.__onlyEnglish = 'English {x}';
    const cases = [
      ['en', 'common.__test', { count: 1, place: 'grill' }, '1 ticket at grill'],
      ['en', 'common.__test', { count: 1200, place: 'grill' }, '1,200 tickets at grill'],
      ['tr', 'common.__test', { count: 1200, place: 'ızgara' }, 'ızgara için 1.200 fiş'],
      ['tr', 'common.__onlyEnglish', { x: 1 }, 'English 1'],
      ['tr', 'common.save', {}, 'Kaydet'],
      ['en', 'common.no.such.key', {}, 'common.no.such.key'],
      ['en', 'common.link.liveHub', {}, 'Live · hub: {hub}'],
    ];
    for (const [lang, key, params, want] of cases) {
      setLanguage(lang);
      assert.equal(t(key, params), want, `${lang} ${key}`);
    }
  } finally {
    delete CATALOGUES.en.common.__test;
    delete CATALOGUES.en.common.__onlyEnglish;
    CATALOGUES.tr.common = saved;
    setLanguage('en');
  }
});

test('money: symbol and placement by language, currency by locale', () => {
  const nbsp = (s) => s.replace(/\u00a0/g, ' ');
  const cases = [
    ['en', 'GBP', 1234.5, '£1,234.50'],
    ['en', 'TRY', 12.5, '₺12.50'],
    ['tr', 'TRY', 1234.5, '₺1.234,50'],
    ['tr', 'EUR', 12.5, '€12,50'],
    ['en', 'USD', -3, '-$3.00'],
    ['en', 'XYZ', 1, 'XYZ 1.00'],
  ];
  for (const [lang, currency, amount, want] of cases) assert.equal(nbsp(formatCurrency(amount, currency, lang)), want, `${lang} ${currency}`);
  const locales = [['tr-TR', 'tr', 'TRY'], ['tr_TR.UTF-8', 'tr', 'TRY'], ['en-GB', 'en', 'GBP'], ['en-US', 'en', 'USD'],
    ['de-DE', 'en', 'EUR'], ['', 'en', 'EUR'], ['C', 'en', 'EUR']];
  for (const [tag, lang, currency] of locales) {
    assert.equal(languageOf(tag), lang, tag);
    assert.equal(currencyOf(tag), currency, tag);
  }
});
