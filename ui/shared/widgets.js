// Small DOM helpers and the pieces every station shows: the top bar with the link light, the
// banner for failures, a modal dialog, and the settings screen.

import { DEFAULTS, MEMORY_ONLY, PRINTER_CHARSETS, saveSettings } from './settings.js';
import { invoke } from './bridge.js';
import { printTestPage } from './printing.js';
import { CURRENCIES, formatTime, LANGUAGES, t } from './i18n.js';

// el('button.primary', {onclick}, 'Send') — tag with optional classes, properties, children.
export function el(selector, props = {}, ...children) {
  const [tag, ...classes] = selector.split('.');
  const node = document.createElement(tag || 'div');
  if (classes.length) node.className = classes.join(' ');
  for (const [k, v] of Object.entries(props ?? {})) {
    if (v === undefined || v === null) continue;
    if (k === 'dataset') Object.assign(node.dataset, v);
    else if (k === 'style' && typeof v === 'object') Object.assign(node.style, v);
    else if (k.startsWith('on')) node.addEventListener(k.slice(2), v);
    else if (k in node && k !== 'list') node[k] = v;
    else node.setAttribute(k, v);
  }
  for (const c of children.flat()) if (c !== null && c !== undefined && c !== false)
    node.append(c instanceof Node ? c : String(c));
  return node;
}

// Runs `work` for a button: busy look and disabled until it settles.
export async function busy(button, work) {
  button.disabled = true;
  button.classList.add('busy');
  try {
    return await work();
  } finally {
    button.disabled = false;
    button.classList.remove('busy');
  }
}

// The top bar: station name · link light · unsent sync items · clock · settings.
export function topBar({ title, onSettings, withSync = false, extra = [] }) {
  const light = el('span.link-light', { dataset: { state: 'connecting' }, title: t('common.stationNetwork') });
  const linkText = el('span.link-text', {}, t('common.link.connectingText'));
  const link = el('div.link', { id: 'link', role: 'status', dataset: { state: 'connecting' } },
    light, linkText);
  const sync = withSync
    ? el('button.sync.chip', { id: 'sync', type: 'button', title: t('common.sync.title') }, '…')
    : null;
  const clock = el('time.clock', {});
  const tickClock = () => {
    clock.textContent = formatTime(new Date());
  };
  tickClock();
  setInterval(tickClock, 10000);
  const settings = el('button.icon', { type: 'button', id: 'open-settings', onclick: onSettings,
    'aria-label': t('common.settingsTitle') }, t('common.settings'));
  const bar = el('header.topbar', {}, el('strong.station-name', {}, title), link, ...extra,
    el('span.spacer'), sync, clock, settings);

  return {
    node: bar,
    sync,
    // `hub`: the station that serves ({name}); `takingOver`: the hub went silent and the link is
    // looking for the till that takes over.
    setLink({ state, reason, since, hub, takingOver }) {
      const shown = takingOver && state !== 'live' ? 'taking-over' : state;
      link.dataset.state = shown;
      light.dataset.state = shown;
      link.dataset.hub = hub?.name ?? '';
      const at = since ? formatTime(since) : '';
      const words = state === 'live' ? t(hub?.name ? 'common.link.liveHub' : 'common.link.live', { hub: hub?.name })
        : takingOver ? t('common.link.takingOver', { reason })
          : at && state === 'down' ? t('common.link.downSince', { time: at }) : t(`common.link.${state}`);
      linkText.textContent = state !== 'live' && !takingOver && reason ? `${words} — ${reason}` : words;
    },
    setLinkText(state, text) {
      link.dataset.state = state;
      light.dataset.state = state;
      linkText.textContent = text;
    },
    setSync({ pending, failed, note }) {
      if (!sync) return;
      sync.dataset.state = failed > 0 ? 'failed' : pending > 0 ? 'pending' : 'clear';
      sync.textContent = t(failed > 0 ? 'common.sync.failed' : pending > 0 ? 'common.sync.pending' : 'common.sync.clear',
        { pending, failed });
      sync.title = note || '';
    },
  };
}

// A sync queue item in the station's words ("Correction new · 1a2b3c4d"), never the store's
// own names ("order_adjustment create").
const SYNC_ENTITIES = ['order', 'reservation', 'payment', 'order_adjustment', 'cash_up'];
export function syncItemText(item) {
  const entity = SYNC_ENTITIES.includes(item?.entityType) ? item.entityType : 'order';
  return t('console.sync.item', { entity: t(`console.sync.entity.${entity}`),
    action: t(`console.sync.action.${item?.action === 'update' ? 'update' : 'create'}`), id: String(item?.entityId ?? '').slice(0, 8) });
}

// The host's own words for a failure (a rejected call gives a string or an Error).
export const hostText = (error) => String(error?.message ?? error ?? '');

// A banner that says what happened and what to do, in the station's language; `details` is the
// host's own text, folded away under "Details"; `action` is an optional {label, run}. A banner
// with the same `key` replaces the earlier one, so one problem never fills the screen.
export function banner(host, { kind = 'danger', text, details, action, timeoutMs = 0, key }) {
  const close = el('button.icon', { type: 'button', 'aria-label': t('common.dismiss') }, '✕');
  if (key) for (const old of host.querySelectorAll('.banner')) if (old.dataset.key === key) old.remove();
  const words = el('span', {}, text);
  if (details) words.append(el('details.host-text', {}, el('summary', {}, t('common.details')), el('pre', {}, details)));
  const node = el('div.banner', { role: 'alert', dataset: { kind, key: key ?? '' } }, words);
  if (action) {
    node.append(el('button', { type: 'button', onclick: async (e) => {
      await busy(e.currentTarget, action.run);
      node.remove();
    } }, action.label));
  }
  close.addEventListener('click', () => node.remove());
  node.append(close);
  host.prepend(node);
  stackBanners(host);
  if (timeoutMs) setTimeout(() => node.remove(), timeoutMs);
  return node;
}

// Notices stack in a small area: the newest shows, the others fold behind "▾ N more" beside it
// (a tap opens them all, another folds them again). Kept up to date as notices come and go.
const stacked = new WeakSet();
export function stackBanners(host) {
  if (!stacked.has(host)) {
    stacked.add(host);
    new MutationObserver(() => stackBanners(host)).observe(host, { childList: true });
  }
  const count = [...host.children].filter((n) => n.classList.contains('banner')).length;
  let more = [...host.children].find((n) => n.classList.contains('banner-more'));
  if (count < 2) {
    more?.remove();
    if (host.dataset.stacked !== 'false') host.dataset.stacked = 'false';
    delete host.dataset.open;
    return;
  }
  if (host.dataset.stacked !== 'true') host.dataset.stacked = 'true';
  if (!more) {
    more = el('button.banner-more', { type: 'button', onclick: () => {
      host.dataset.open = String(host.dataset.open !== 'true');
      stackBanners(host);
    } });
    host.append(more);
  }
  const open = host.dataset.open === 'true';
  const words = open ? `▴ ${t('common.notices.fold')}` : `▾ ${t('common.notices.more', { count: count - 1 })}`;
  if (more.textContent !== words) more.textContent = words;
  more.setAttribute('aria-expanded', String(open));
}

// A modal dialog; resolves with what `build(close)` hands to close(), or null on cancel or when
// `signal` aborts.
export function dialog(title, build, { wide = false, signal } = {}) {
  return new Promise((resolve) => {
    const backdrop = el('div.backdrop', {});
    const finish = (value) => {
      backdrop.remove();
      resolve(value);
    };
    if (signal?.aborted) return finish(null);
    signal?.addEventListener('abort', () => finish(null), { once: true });
    const box = el(`section.dialog${wide ? '.wide' : ''}`, { role: 'dialog', 'aria-modal': 'true' },
      el('header', {}, el('h2', {}, title),
        el('button.icon', { type: 'button', 'aria-label': t('common.close'), onclick: () => finish(null) }, '✕')));
    box.append(build(finish));
    backdrop.append(box);
    backdrop.addEventListener('click', (e) => { if (e.target === backdrop) finish(null); });
    document.body.append(backdrop);
  });
}

// A question staff answer Yes or No in the station's language (never the browser's own box, whose
// title and buttons are the web view's). Resolves true only for the confirming button.
export function confirmDialog(title, text, { yes = t('common.yes'), no = t('common.no'), danger = false } = {}) {
  return dialog(title, (close) => {
    const ok = el(`button.big${danger ? '.danger' : '.primary'}`, { type: 'button', id: 'confirm-yes', onclick: () => close(true) }, yes);
    queueMicrotask(() => ok.focus());
    return el('div.stack.confirm', {}, el('p', {}, text),
      el('div.actions', {}, ok, el('button.big', { type: 'button', id: 'confirm-no', onclick: () => close(false) }, no)));
  }).then((answer) => answer === true);
}

// Settings chosen from a list: the languages by their own names, the usual currencies (and
// one set earlier by its code).
const CHOICES = {
  language: () => LANGUAGES.map((l) => [l, t(`settings.languages.${l}`)]),
  currency: (value) => [...new Set([...CURRENCIES, value].filter(Boolean))].map((c) => [c, c]),
  cardPayment: () => ['none', 'terminal', 'teya'].map((v) => [v, t(`settings.cardPaymentChoice.${v}`)]),
  receiptPrinterCharset: () => PRINTER_CHARSETS.map((c) => [c, t(`printing.charsets.${c}`)]),
  kitchenPrinterCharset: () => PRINTER_CHARSETS.map((c) => [c, t(`printing.charsets.${c}`)]),
  paperColumns: (value) => [...new Set([32, 40, 42, 48, value])].sort((a, b) => a - b).map((n) => [n, String(n)]),
};

// The settings screen of a station: `fields` names which settings it shows; `actions` are more
// buttons beside Save; `signal` closes it unsaved.
export async function settingsDialog(settings, fields, about, { actions = [], signal } = {}) {
  return dialog(t('common.settingsTitle'), (close) => {
    const form = el('form.settings', {});
    for (const key of fields) {
      const id = `setting-${key}`;
      const value = settings[key];
      const choices = CHOICES[key]?.(value);
      const input = choices ? el('select', { id, name: key }, choices.map(([v, label]) =>
        el('option', { value: v, selected: String(v) === String(value) }, label)))
        : typeof DEFAULTS[key] === 'boolean'
        ? el('input', { type: 'checkbox', id, name: key, checked: value })
        : el('input', { type: typeof DEFAULTS[key] === 'number' ? 'number' : /Secret$/.test(key) ? 'password' : 'text', id, name: key,
          value: String(value ?? ''), inputMode: typeof DEFAULTS[key] === 'number' ? 'numeric' : 'text' });
      if (MEMORY_ONLY.includes(key)) {
        input.autocomplete = 'off';
        input.placeholder = t('common.notSavedSecret');
      }
      form.append(el(`label.field${input.type === 'checkbox' ? '.check' : ''}`, { htmlFor: id },
        el('span', {}, t(`settings.${key}`)), input));
    }
    const test = el('p.hint', {}, '');
    form.append(el('div.actions', {},
      el('button.primary', { type: 'submit', id: 'save-settings' }, t('common.save')),
      fields.includes('receiptPrinterPort') ? el('button', { type: 'button', onclick: async (e) => {
        const port = form.elements.receiptPrinterPort.value.trim();
        const charset = form.elements.receiptPrinterCharset?.value ?? settings.receiptPrinterCharset;
        await busy(e.currentTarget, () => printTestPage({ which: 'receipt', port, charset, settings })
          .then(() => { test.replaceChildren(t('common.testPageSent')); },
            (err) => { test.replaceChildren(t('common.testPageFailed'), el('details.host-text', {},
              el('summary', {}, t('common.details')), el('pre', {}, hostText(err)))); }));
      } }, t('common.printTestPage')) : null, ...actions), test);
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      const next = { ...settings };
      for (const key of fields) {
        const input = form.elements[key];
        next[key] = input.type === 'checkbox' ? input.checked : input.value;
      }
      close(saveSettings(next));
    });
    return el('div', {}, form, about);
  }, { wide: true, signal });
}

// Version, mode and station package: shown in the settings screen, always in the page.
// `withIds`: the one copy kept in the page carries the ids that scripts and tests look up.
export function aboutBlock({ withIds = false } = {}) {
  const id = (name) => (withIds ? name : undefined);
  const version = el('dd', { id: id('version') }, '—');
  const block = el('dl.about', {},
    el('dt', {}, t('common.about.mode')), el('dd', { id: id('mode') }, globalThis.__QRN_LAUNCH_MODE__ || t('common.about.notSet')),
    el('dt', {}, t('common.about.package')), el('dd', { id: id('package') }, globalThis.__QRN_STATION_PACKAGE__ || t('common.about.notSet')),
    el('dt', {}, t('common.about.version')), version);
  invoke('get_app_version').then((v) => { version.textContent = v; }, () => {});
  return block;
}

// A short sound: the host's notification sound where it has one, otherwise a beep of our own.
let audio;
export function beep(frequency = 880, ms = 180) {
  try {
    audio ??= new AudioContext();
    const osc = audio.createOscillator();
    const gain = audio.createGain();
    osc.frequency.value = frequency;
    gain.gain.value = 0.2;
    osc.connect(gain).connect(audio.destination);
    osc.start();
    osc.stop(audio.currentTime + ms / 1000);
  } catch {
    // No audio output: the light and the card say it all.
  }
}

// Tells tests and support scripts that the station has drawn its screen with its data loaded.
export function markReady() {
  document.documentElement.dataset.ready = 'true';
}
