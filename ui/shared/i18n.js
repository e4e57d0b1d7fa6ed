// The station's language and formats. Every visible text comes from the message catalogue of
// the station's language (ui/i18n/<lang>.js) by its key; numbers, money, dates and times go
// through Intl with the station's locale. Printed documents keep the host's formats.

import en from '../i18n/en.js';
import tr from '../i18n/tr.js';

export const CATALOGUES = Object.freeze({ en, tr });
export const LANGUAGES = Object.freeze(Object.keys(CATALOGUES));
// The locale each language formats with.
export const LOCALES = Object.freeze({ en: 'en-GB', tr: 'tr-TR' });
export const CURRENCIES = Object.freeze(['TRY', 'EUR', 'GBP', 'USD']);

let current = 'en';

// The language a locale tag asks for ("tr-TR", "tr_TR.UTF-8", "en-US"): one we have, or English.
export function languageOf(tag) {
  const lang = String(tag ?? '').toLowerCase().split(/[-_.@]/)[0];
  return LANGUAGES.includes(lang) ? lang : 'en';
}

// The currency a locale's region pays in; the euro where we cannot tell.
export function currencyOf(tag) {
  const parts = String(tag ?? '').split(/[-_.@]/);
  const lang = parts[0].toLowerCase();
  const region = (parts[1] ?? '').toUpperCase();
  if (lang === 'tr' || region === 'TR') return 'TRY';
  if (region === 'GB') return 'GBP';
  if (region === 'US') return 'USD';
  return 'EUR';
}

// The system's own locale: as the host read it from its locale settings (installed or not),
// else as the web view reports it.
export const systemLocale = () => globalThis.__QRN_SYSTEM_LOCALE__ || globalThis.navigator?.language || 'en';

export function setLanguage(lang) {
  current = LANGUAGES.includes(lang) ? lang : 'en';
  if (globalThis.document?.documentElement) document.documentElement.lang = current;
  return current;
}

export const language = () => current;
export const locale = () => LOCALES[current];

function lookup(catalogue, key) {
  let node = catalogue;
  for (const part of key.split('.')) {
    if (node === null || typeof node !== 'object' || !Object.hasOwn(node, part)) return undefined;
    node = node[part];
  }
  return node;
}

const plurals = new Map();
function pluralRule(lang) {
  let rule = plurals.get(lang);
  if (!rule) plurals.set(lang, (rule = new Intl.PluralRules(LOCALES[lang])));
  return rule;
}

// The text of `key` in the station's language (English where that language lacks it), with
// {name} replaced by params.name. An entry may be {one, other}: chosen by params.count.
// Numbers in params are written in the station's locale.
export function t(key, params = {}, lang = current) {
  let entry = lookup(CATALOGUES[lang] ?? en, key);
  if (entry === undefined && lang !== 'en') {
    lang = 'en';
    entry = lookup(en, key);
  }
  if (entry === undefined) return key;
  if (entry && typeof entry === 'object') {
    const form = pluralRule(lang).select(Number(params.count ?? 0));
    entry = entry[form] ?? entry.other;
  }
  return String(entry).replace(/\{(\w+)\}/g, (whole, name) => {
    if (!Object.hasOwn(params, name)) return whole;
    const v = params[name];
    return typeof v === 'number' ? formatNumber(v, lang) : String(v ?? '');
  });
}

const formatters = new Map();
function cached(kind, options, lang) {
  const key = `${kind}|${lang}|${JSON.stringify(options)}`;
  let f = formatters.get(key);
  if (!f) {
    f = kind === 'number' ? new Intl.NumberFormat(LOCALES[lang], options)
      : new Intl.DateTimeFormat(LOCALES[lang], options);
    formatters.set(key, f);
  }
  return f;
}

export function formatNumber(n, lang = current, options = {}) {
  return cached('number', options, lang).format(n);
}

// Money in the currency's major unit ("₺12,50" in Turkish, "£12.50" in English).
export function formatCurrency(major, currency, lang = current) {
  try {
    // The local sign ("₺", "$") in either language, not "TRY 12.50" or "US$12.50".
    return cached('number', { style: 'currency', currency, currencyDisplay: 'narrowSymbol' }, lang).format(major);
  } catch {
    return `${cached('number', { minimumFractionDigits: 2, maximumFractionDigits: 2 }, lang).format(major)} ${currency}`;
  }
}

const asDate = (d) => (d instanceof Date ? d : new Date(d));
export const formatTime = (d, lang = current) =>
  cached('date', { hour: '2-digit', minute: '2-digit' }, lang).format(asDate(d));
export const formatDate = (d, lang = current) =>
  cached('date', { day: 'numeric', month: 'short', year: 'numeric' }, lang).format(asDate(d));
export const formatDateTime = (d, lang = current) =>
  cached('date', { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' }, lang).format(asDate(d));

// Texts in the static page (index.html): elements with data-i18n="key".
export function translatePage(root = globalThis.document) {
  for (const node of root?.querySelectorAll?.('[data-i18n]') ?? []) node.textContent = t(node.dataset.i18n);
}
