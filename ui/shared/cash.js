// Payment methods and cash, as every station that takes or counts money names them: the methods
// the store knows, the notes and coins of each currency for the drawer count, and that count.

import { t } from './i18n.js';

// The methods the store knows, as printed documents name them.
export const METHODS = Object.freeze({
  cash: 'Cash',
  card_terminal: 'Card (terminal)',
  card_cloud: 'Card',
  card_external: 'Card (separate machine)',
  voucher: 'Voucher',
});

// A method as staff read it on screen.
export const methodName = (method) => (Object.hasOwn(METHODS, method) ? t(`till.methods.${method}`) : String(method));

// The notes and coins in circulation that a drawer holds, largest first, in minor units.
//   TRY: the 2022 series notes 200, 100, 50, 20, 10, 5 lira; coins 1 lira, 50, 25, 10, 5 kuruş
//        (the 1 kuruş coin is legal but no longer handed out).
//   EUR: notes 200 to 5 (the 500 is no longer issued); coins 2 euro to 1 cent.
//   GBP: notes 50, 20, 10, 5; coins £2 to 1p.
//   USD: notes 100, 50, 20, 10, 5, 1 (the $2 note rarely reaches a drawer); coins 25, 10, 5, 1 cents.
const note = (minor) => Object.freeze({ minor, kind: 'note' });
const coin = (minor) => Object.freeze({ minor, kind: 'coin' });
export const DENOMINATIONS = Object.freeze({
  TRY: Object.freeze([...[20000, 10000, 5000, 2000, 1000, 500].map(note), ...[100, 50, 25, 10, 5].map(coin)]),
  EUR: Object.freeze([...[20000, 10000, 5000, 2000, 1000, 500].map(note), ...[200, 100, 50, 20, 10, 5, 2, 1].map(coin)]),
  GBP: Object.freeze([...[5000, 2000, 1000, 500].map(note), ...[200, 100, 50, 20, 10, 5, 2, 1].map(coin)]),
  USD: Object.freeze([...[10000, 5000, 2000, 1000, 500, 100].map(note), ...[25, 10, 5, 1].map(coin)]),
});

// The denominations of a currency; one we do not list is counted as a total only.
export const denominationsOf = (currency) => DENOMINATIONS[String(currency ?? '').toUpperCase()] ?? [];

// Cash counted by denomination: [{minor, count}] summed; anything odd counts nothing.
export function countedCash(denominations) {
  return denominations.reduce((s, d) => s + (Number.isInteger(d.minor) && Number.isInteger(d.count) && d.count > 0 && d.minor > 0
    ? d.minor * d.count : 0), 0);
}
