// Station settings, kept in the web view's persistent storage (one JSON object per station).

import { parseCallRange } from './service.js';
import { currencyOf, languageOf, LANGUAGES, systemLocale } from './i18n.js';

export const PRINTER_CHARSETS = Object.freeze(['utf-8', 'pc857', 'windows-1254', 'pc858']);

export const DEFAULTS = Object.freeze({
  restaurantName: 'Quorvane Restaurant',
  restaurantAddress: '',
  restaurantPhone: '',
  // Until staff choose: the system's language, and the currency of its region.
  language: languageOf(systemLocale()),
  currency: currencyOf(systemLocale()),
  vatPercent: 20,
  // The station network: the till runs the server; the other stations connect to it.
  serverAddress: '127.0.0.1',
  serverPort: 8765,
  runServer: true,
  stationName: '',
  receiptPrinterPort: '',
  kitchenPrinterPort: '',
  // Each printer's character set (the host's names: utf-8, pc857, windows-1254, pc858), and the
  // characters a line of the paper holds at normal size (long lines are wrapped to it).
  receiptPrinterCharset: 'utf-8',
  kitchenPrinterCharset: 'utf-8',
  paperColumns: 40,
  // Kitchen tickets print where a kitchen printer is set (and this is on).
  printKitchenTickets: true,
  // Kitchen display: age colour steps in minutes, sounds.
  warnMinutes: 5,
  lateMinutes: 8,
  soundOnNewTicket: true,
  lateAlarm: false,
  // The kitchen stations this display cooks for (their ids, comma-separated); none: the expo.
  kitchenStations: '',
  // This station's call numbers ("500-999"); empty: the till 1-499, a kiosk 500-999.
  callNumbers: '',
  // Collection board: how long a number stays under "Ready to collect".
  boardReadySeconds: 180,
  // Kiosk: back to the start screen after this many idle seconds; card payment by a terminal
  // (its id from the device scan) or by the cloud card service.
  kioskIdleSeconds: 90,
  cardPayment: 'none',
  terminalId: '',
  teyaBaseUrl: '',
  teyaStoreId: '',
  teyaTerminalId: '',
  teyaClientId: '',
  teyaClientSecret: '',
  // Till: voids and comps of sent lines ask for the manager PIN.
  pinForCorrections: true,
  // Till: the first-start set-up was gone through (it is not asked again).
  setupDone: false,
});

const KEY = 'qrn.settings';

// Secrets live in this page's memory only, never in storage: staff enter them again after a
// restart. Earlier versions stored them; loading removes such a copy.
export const MEMORY_ONLY = Object.freeze(['teyaClientSecret']);
const inMemory = new Map();

function withoutSecrets(settings) {
  const out = { ...settings };
  for (const k of MEMORY_ONLY) delete out[k];
  return out;
}

export function loadSettings(storage = globalThis.localStorage) {
  let saved = {};
  try {
    saved = JSON.parse(storage?.getItem(KEY) ?? '{}') ?? {};
  } catch {
    saved = {};
  }
  if (saved && typeof saved === 'object' && MEMORY_ONLY.some((k) => k in saved)) {
    saved = withoutSecrets(saved);
    storage?.setItem(KEY, JSON.stringify(saved));
  }
  return normalise({ ...DEFAULTS, ...saved, ...Object.fromEntries(inMemory) });
}

export function saveSettings(settings, storage = globalThis.localStorage) {
  const clean = normalise({ ...DEFAULTS, ...settings });
  for (const k of MEMORY_ONLY) inMemory.set(k, clean[k]);
  storage?.setItem(KEY, JSON.stringify(withoutSecrets(clean)));
  return clean;
}

// For tests: the state of a freshly started page.
export function forgetSecrets() {
  inMemory.clear();
}

// Values typed in the settings screen, made safe to use: numbers in range, texts trimmed.
export function normalise(s) {
  const int = (v, lo, hi, fallback) => {
    const n = Math.round(Number(v));
    return Number.isFinite(n) && n >= lo && n <= hi ? n : fallback;
  };
  const out = { ...s };
  for (const k of Object.keys(DEFAULTS)) {
    if (typeof DEFAULTS[k] === 'string') out[k] = String(out[k] ?? '').trim().slice(0, k === 'kitchenStations' ? 2400 : 200);
    if (typeof DEFAULTS[k] === 'boolean') out[k] = Boolean(out[k]);
  }
  out.serverPort = int(out.serverPort, 1, 65535, DEFAULTS.serverPort);
  out.vatPercent = int(out.vatPercent, 0, 100, DEFAULTS.vatPercent);
  out.warnMinutes = int(out.warnMinutes, 1, 240, DEFAULTS.warnMinutes);
  out.lateMinutes = int(out.lateMinutes, out.warnMinutes + 1, 480,
    Math.max(out.warnMinutes + 1, DEFAULTS.lateMinutes));
  out.currency = out.currency.toUpperCase();
  if (!/^[A-Z]{3}$/.test(out.currency)) out.currency = DEFAULTS.currency;
  if (!LANGUAGES.includes(out.language)) out.language = DEFAULTS.language;
  out.kioskIdleSeconds = int(out.kioskIdleSeconds, 15, 3600, DEFAULTS.kioskIdleSeconds);
  out.boardReadySeconds = int(out.boardReadySeconds, 10, 3600, DEFAULTS.boardReadySeconds);
  if (out.callNumbers && !parseCallRange(out.callNumbers)) out.callNumbers = '';
  for (const k of ['receiptPrinterCharset', 'kitchenPrinterCharset']) {
    out[k] = out[k].toLowerCase();
    if (!PRINTER_CHARSETS.includes(out[k])) out[k] = DEFAULTS[k];
  }
  out.paperColumns = int(out.paperColumns, 24, 64, DEFAULTS.paperColumns);
  if (!['none', 'terminal', 'teya'].includes(out.cardPayment)) out.cardPayment = DEFAULTS.cardPayment;
  if (!out.serverAddress) out.serverAddress = DEFAULTS.serverAddress;
  for (const k of Object.keys(out)) if (!(k in DEFAULTS)) delete out[k];
  return out;
}

// Start-up arguments that override the saved settings for this run (a shortcut or a test can
// point a station at its till): --server-address=HOST, --server-port=N.
export function overridesFromArgs(args) {
  const out = {};
  for (const a of Array.isArray(args) ? args : []) {
    if (typeof a !== 'string') continue;
    const m = /^--(server-address|server-port)=(.*)$/.exec(a);
    if (!m) continue;
    if (m[1] === 'server-address') out.serverAddress = m[2];
    else out.serverPort = m[2];
  }
  return out;
}
