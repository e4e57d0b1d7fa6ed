// Amounts typed in the station's locale: what is read, what is refused and why.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { amountText, readAmount, readCount, refusalText } from '../../ui/shared/money-input.js';
import { setLanguage } from '../../ui/shared/i18n.js';

// [text, Turkish, English]: minor units read, or the refusal.
const TABLE = [
  ['500,00', 50000, 'otherMark'],
  ['500.00', 'otherMark', 50000],
  ['30,00', 3000, 'otherMark'],
  ['2980,50', 298050, 'otherMark'],
  ['0,5', 50, 'otherMark'],
  ['0.5', 'otherMark', 50],
  [',5', 50, 'otherMark'],
  ['1.234,50', 123450, 'notAmount'],
  ['1,234.50', 'notAmount', 123450],
  ['1.234', 123400, 'decimals'],
  ['1,234', 'decimals', 123400],
  ['1.234.567', 123456700, 'notAmount'],
  ['1,234,567', 'notAmount', 123456700],
  ['12,5', 1250, 'otherMark'],
  ['12.5', 'otherMark', 1250],
  ['12,345', 'decimals', 1234500],
  ['12.34.5', 'notAmount', 'notAmount'],
  ['1 234,50', 123450, 'notAmount'],
  ['1 234.50', 'notAmount', 123450],
  ['₺500,00', 50000, 'otherMark'],
  ['500 TL', 50000, 50000],
  ['£12.50', 'otherMark', 1250],
  ['12,', 1200, 'notAmount'],
  ['12.', 'notAmount', 1200],
  ['100', 10000, 10000],
  ['0', 0, 0],
  ['007', 700, 700],
  ['', 'empty', 'empty'],
  ['   ', 'empty', 'empty'],
  [',', 'notAmount', 'notAmount'],
  ['-5', 'negative', 'negative'],
  ['5-', 'notAmount', 'notAmount'],
  ['abc', 'notAmount', 'notAmount'],
  ['1e3', 'notAmount', 'notAmount'],
  ['12,3,4', 'notAmount', 'notAmount'],
  ['0x10', 'notAmount', 'notAmount'],
  ['1234567890123,00', 'tooLarge', 'otherMark'],
  ['9999999999999', 'tooLarge', 'tooLarge'],
];

test('amounts by locale: each text read to minor units or refused for its reason', () => {
  for (const [text, tr, en] of TABLE) {
    for (const [lang, want] of [['tr', tr], ['en', en]]) {
      const got = readAmount(text, lang);
      const shown = got.ok ? got.minor : got.error;
      assert.equal(shown, want, `${JSON.stringify(text)} in ${lang}`);
    }
  }
});

test('a limit refuses more than it, with the caller\'s words; what the field writes it reads back', () => {
  assert.deepEqual(readAmount('40,00', 'tr', { max: 4000 }), { ok: true, minor: 4000 });
  assert.equal(readAmount('40,01', 'tr', { max: 4000 }).error, 'tooLarge');
  assert.equal(refusalText('tooLarge', { lang: 'tr', overMax: 'En çok ₺40,00 iade edilebilir.' }), 'En çok ₺40,00 iade edilebilir.');
  assert.match(refusalText('tooLarge', { lang: 'en', currency: 'GBP', max: 4000 }), /£40\.00/);
  for (const lang of ['tr', 'en']) {
    for (const minor of [0, 5, 50, 1250, 123450, 99999999]) {
      const text = amountText(minor, lang);
      assert.deepEqual(readAmount(text, lang), { ok: true, minor }, `${text} in ${lang}`);
    }
  }
});

test('refusals speak the station\'s language and show its own marks', () => {
  setLanguage('tr');
  assert.match(refusalText('otherMark', { lang: 'tr' }), /","/);
  assert.match(refusalText('otherMark', { lang: 'tr' }), /12,50/);
  assert.match(refusalText('otherMark', { lang: 'en' }), /12\.50/);
  assert.notEqual(refusalText('notAmount', { lang: 'tr' }), refusalText('notAmount', { lang: 'en' }));
  setLanguage('en');
});

test('counts of notes and coins are whole numbers', () => {
  for (const [text, want] of [['3', 3], ['', 0], ['0', 0], ['12', 12]]) assert.deepEqual(readCount(text), { ok: true, count: want });
  for (const text of ['1,5', '-2', 'x', '1.5', '1e2']) assert.equal(readCount(text).ok, false, text);
});
