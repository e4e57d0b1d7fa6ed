// Money as staff type it, in the station's locale: the one reader of typed amounts (float, tip,
// tendered cash, the cash counted, refunds, discounts, prices in the console) and the field that
// shows what it understood ("= ₺500,00") or says why it cannot read the text. Nothing typed is
// ever taken as zero without being shown.
//
// How a text is read (`readAmount`), with the locale's decimal mark D and grouping mark G
// (Turkish: D "," G "."; English: D "." G ","):
//   - spaces and a currency sign or code at either end ("₺", "TL", "€", "£", "$") are ignored;
//   - the whole part is digits, or groups of three after a first group of one to three digits,
//     separated by G or a space: "1.234.567" (tr) and "1,234,567" (en) are read, "12.34.5" is not;
//   - after D come at most two digits (the minor unit of every currency we sell in); "12," is 12;
//   - a G that cannot be grouping but stands where D would ("12.5", "12.50" in Turkish; "12,5",
//     "12,50" in English) is refused and the message shows the locale's way ("12,50"): it would
//     be a guess between 12.50 and a mistyped 1 250, and a wrong guess is money lost;
//   - so "1.234" in Turkish is 1 234 (a valid group) and "1.234" in English is refused (three
//     decimals), "1,234" in English is 1 234 and in Turkish refused;
//   - a minus sign, letters and other marks are refused; so is more than `max`.

import { formatCurrency, formatNumber, language, locale, t } from './i18n.js';

const LOCALE_OF = Object.freeze({ en: 'en-GB', tr: 'tr-TR' });
const marksCache = new Map();

// The decimal and grouping marks of a language's locale, as Intl writes numbers there.
export function moneyMarks(lang = language()) {
  let marks = marksCache.get(lang);
  if (!marks) {
    const parts = new Intl.NumberFormat(LOCALE_OF[lang] ?? locale()).formatToParts(12345.6);
    marks = { decimal: parts.find((p) => p.type === 'decimal')?.value ?? '.', group: parts.find((p) => p.type === 'group')?.value ?? ',' };
    marksCache.set(lang, marks);
  }
  return marks;
}

const SIGNS = /^(?:₺|TL|TRY|€|EUR|£|GBP|\$|USD)\s*|\s*(?:₺|TL|TRY|€|EUR|£|GBP|\$|USD)$/giu;
const SPACES = /[\s\u00a0\u202f]/gu;
const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
export const MAX_MINOR = 99_999_999_99;

// The text as minor units: {ok: true, minor} or {ok: false, error} with `error` one of 'empty',
// 'negative', 'notAmount', 'otherMark', 'decimals', 'tooLarge'.
export function readAmount(text, lang = language(), { max = MAX_MINOR } = {}) {
  const { decimal, group } = moneyMarks(lang);
  let s = String(text ?? '').trim().slice(0, 40).replace(SIGNS, '').trim();
  if (s === '') return { ok: false, error: 'empty' };
  if (/^[-−–]/u.test(s)) return { ok: false, error: 'negative' };
  // Spaces inside the number stand for grouping, like the locale's own mark.
  s = s.replace(SPACES, group);
  const D = escape(decimal);
  const G = escape(group);
  if (!new RegExp(`^[0-9${D}${G}]+$`).test(s)) return { ok: false, error: 'notAmount' };
  const [whole, fraction, ...rest] = s.split(decimal);
  if (rest.length) return { ok: false, error: 'notAmount' };
  if (fraction !== undefined && fraction.includes(group)) return { ok: false, error: 'notAmount' };
  if (fraction !== undefined && !/^\d*$/.test(fraction)) return { ok: false, error: 'notAmount' };
  if (fraction !== undefined && fraction.length > 2) return { ok: false, error: 'decimals' };
  let digits = whole;
  if (whole.includes(group)) {
    if (new RegExp(`^\\d{1,3}(?:${G}\\d{3})+$`).test(whole)) digits = whole.split(group).join('');
    // One mark before one or two digits at the end: the other convention's decimals.
    else if (fraction === undefined && new RegExp(`^\\d*${G}\\d{1,2}$`).test(whole)) {
      return { ok: false, error: 'otherMark', suggestion: whole.replace(group, decimal) };
    }
    else return { ok: false, error: 'notAmount' };
  }
  if (digits === '' && !fraction) return { ok: false, error: 'notAmount' };
  if (digits.replace(/^0+/, '').length > 12) return { ok: false, error: 'tooLarge' };
  const minor = Number(digits || '0') * 100 + Number((fraction ?? '').padEnd(2, '0') || '0');
  if (minor > max) return { ok: false, error: 'tooLarge' };
  return { ok: true, minor };
}

// An amount as it is put into a field for editing ("1.234,50" in Turkish, "1,234.50" in English).
export function amountText(minor, lang = language()) {
  return formatNumber(Math.round(minor) / 100, lang, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
}

// The currency's own sign in the station's language ("₺", "£"), for the unit beside a price.
export function currencySign(currency, lang = language()) {
  try {
    return new Intl.NumberFormat(LOCALE_OF[lang] ?? locale(), { style: 'currency', currency, currencyDisplay: 'narrowSymbol' })
      .formatToParts(1).find((p) => p.type === 'currency')?.value ?? currency;
  } catch {
    return String(currency ?? '');
  }
}

// The reason a text was refused, in the station's language, with an example in its own marks.
// `overMax`: the words for an amount over the limit (a refund names what can be refunded).
// `suggestion`: the text as the locale writes it, where the reader could tell ("5,00" for "5.00").
export function refusalText(error, { lang = language(), currency = 'EUR', max = MAX_MINOR, overMax = null, percent = false, suggestion = null } = {}) {
  const example = suggestion ?? amountText(1250, lang);
  const { decimal } = moneyMarks(lang);
  switch (error) {
    case 'empty': return t('common.money.empty', {}, lang);
    case 'negative': return t('common.money.negative', {}, lang);
    case 'otherMark': return t('common.money.otherMark', { mark: decimal, example }, lang);
    case 'decimals': return t('common.money.decimals', { mark: decimal }, lang);
    case 'tooLarge': return overMax ?? t('common.money.tooLarge', { amount: percent ? `${amountText(max, lang)} %` : formatCurrency(max / 100, currency, lang) }, lang);
    default: return t('common.money.notAmount', { example }, lang);
  }
}

// A field for an amount. `optional`: empty reads as 0; `max` (minor units) with `overMax` the
// words when it is passed (either may be a function); `percent` (or a function answering it): a percentage with the same marks (read ×100, "12,5" is
// 1250). Answers {node, input, read(), set(minor), refresh()}; read() answers {ok, minor, error,
// message}. The field shows what it read beside it and marks itself invalid otherwise.
export function moneyInput({ id, currency = 'EUR', value = null, optional = false, max = MAX_MINOR, overMax = null,
  percent = false, placeholder = '', label = null, onChange = () => {} } = {}) {
  const doc = globalThis.document;
  const input = doc.createElement('input');
  Object.assign(input, { type: 'text', inputMode: 'decimal', autocomplete: 'off', id: id ?? '', placeholder });
  input.classList.add('money');
  if (label) input.setAttribute('aria-label', label);
  const shown = doc.createElement('output');
  shown.className = 'money-read';
  shown.setAttribute('aria-live', 'polite');
  if (id) shown.id = `${id}-read`;
  const node = doc.createElement('span');
  node.className = 'money-input';
  node.append(input, shown);
  const limit = () => (typeof max === 'function' ? max() : max);
  const asPercent = () => (typeof percent === 'function' ? percent() : percent);
  const read = () => {
    const lang = language();
    const percent = asPercent();
    if (optional && input.value.trim() === '') return { ok: true, minor: 0, empty: true };
    const r = readAmount(input.value, lang, { max: limit() });
    if (r.ok) return r;
    const over = typeof overMax === 'function' ? overMax() : overMax;
    return { ...r, message: refusalText(r.error, { lang, currency, max: limit(), overMax: over, percent, suggestion: r.suggestion }) };
  };
  const refresh = () => {
    const r = read();
    const typed = input.value.trim() !== '';
    shown.dataset.state = r.ok ? 'ok' : 'refused';
    shown.textContent = !typed ? '' : r.ok
      ? `= ${asPercent() ? `${formatNumber(r.minor / 100, language())} %` : formatCurrency(r.minor / 100, currency, language())}` : r.message;
    input.setAttribute('aria-invalid', String(!r.ok && typed));
    if (r.ok) input.dataset.minor = String(r.minor);
    else delete input.dataset.minor;
    return r;
  };
  input.addEventListener('input', () => onChange(refresh()));
  const set = (minor) => {
    input.value = minor == null ? '' : amountText(minor);
    onChange(refresh());
  };
  if (value != null) input.value = amountText(value);
  refresh();
  return { node, input, read: () => refresh(), set, refresh };
}

// A keypad that types into a money field: digits, the locale's decimal mark and a backspace.
export function moneyKeypad(field, { backspaceLabel = '⌫' } = {}) {
  const doc = globalThis.document;
  const pad = doc.createElement('div');
  pad.className = 'keypad';
  const { decimal } = moneyMarks();
  for (const k of ['1', '2', '3', '4', '5', '6', '7', '8', '9', 'decimal', '0', '⌫']) {
    const b = doc.createElement('button');
    b.type = 'button';
    b.className = 'key';
    b.dataset.key = k;
    b.textContent = k === 'decimal' ? decimal : k;
    if (k === '⌫') b.setAttribute('aria-label', backspaceLabel);
    if (k === 'decimal') b.setAttribute('aria-label', t('common.money.decimalKey'));
    b.addEventListener('click', () => {
      const v = field.input.value;
      field.input.value = k === '⌫' ? v.slice(0, -1) : k === 'decimal' ? (v.includes(decimal) ? v : `${v || '0'}${decimal}`)
        : `${v === '0' ? '' : v}${k}`;
      field.input.dispatchEvent(new Event('input'));
    });
    pad.append(b);
  }
  return pad;
}

// A whole count of notes or coins: {ok, count} ("" is 0); anything else refused with words.
export function readCount(text) {
  const s = String(text ?? '').trim();
  if (s === '') return { ok: true, count: 0 };
  if (!/^\d{1,6}$/.test(s)) return { ok: false, message: t('common.money.count') };
  return { ok: true, count: Number(s) };
}
