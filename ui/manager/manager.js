// The manager console: a rail of sections (menu, floor, kitchen, printers, sync, health, day
// report, settings), each a page of cards that work on their own. It opens with the manager PIN
// and locks itself again after five minutes without a touch.

import { invoke } from '../shared/bridge.js';
import { CatalogueSync } from '../shared/catalogue.js';
import { stationLink } from '../shared/pairing.js';
import { MessageType } from '../shared/station-net.js';
import { saveSettings } from '../shared/settings.js';
import { t } from '../shared/i18n.js';
import { IdleTimer } from '../shared/idle.js';
import { changePinDialog, lockScreen } from '../shared/staff-pin.js';
import { aboutBlock, banner, el, markReady, settingsDialog, topBar } from '../shared/widgets.js';
import { floorSection, menuSection } from './catalogue.js';
import { healthSection, noteHeard } from './health.js';
import { kitchenSection } from './kitchen-setup.js';
import { printersSection } from './printers.js';
import { syncSection } from './queues.js';
import { reportSection } from './report.js';

const SETTINGS_FIELDS = ['language', 'stationName', 'restaurantName', 'restaurantAddress', 'restaurantPhone', 'currency',
  'vatPercent', 'serverAddress', 'serverPort', 'receiptPrinterPort', 'kitchenPrinterPort', 'receiptPrinterCharset',
  'kitchenPrinterCharset', 'paperColumns'];

const SOURCE = 'manager';
const LOCK_AFTER_MS = 5 * 60 * 1000;
const unlock = () => ({ title: t('console.title'), lead: t('console.unlock'), onReady: markReady });

const SECTIONS = [
  ['menu', menuSection],
  ['floor', floorSection],
  ['kitchen', kitchenSection],
  ['printers', printersSection],
  ['sync', syncSection],
  ['health', healthSection],
  ['report', reportSection],
];

export async function startManager(root, settingsIn) {
  document.head.append(el('link', { rel: 'stylesheet', href: 'manager/manager.css' }));
  document.body.classList.add('theme-light', 'manager');
  // Nothing of the console is built before the PIN.
  await lockScreen(unlock());
  let locked = false;
  let leaving = [];
  const ctx = {
    settings: settingsIn,
    setSettings(next) { ctx.settings = next; },
    onLeave(fn) { leaving.push(fn); },
    onSync: (s) => bar.setSync(s),
    // A section hands over the loading of its first data: the console is ready once it is in.
    loading: null,
  };
  globalThis.qrnManager = { ctx, section: null };

  const bar = topBar({ title: ctx.settings.stationName || t('console.title'), onSettings: openSettings, withSync: true });
  // The console listens on the station network like any station: the link light, and the
  // stations heard from (each sends a heartbeat every few seconds).
  ctx.heard = new Map();
  ctx.menuCopies = new Map(); // station -> the version of the menu it last said it holds
  const note = (m) => {
    if (typeof m.source !== 'string' || m.source === SOURCE) return;
    const name = m.source.slice(0, 40);
    noteHeard(ctx.heard, name, Date.now());
    if (Number.isSafeInteger(m.data?.catalogue)) noteHeard(ctx.menuCopies, name, m.data.catalogue);
  };
  ctx.link = { state: 'connecting', reason: '' };
  const notices = el('div.banners', { id: 'notices' });
  ctx.notices = notices;
  const { link, retarget, openPairing } = await stationLink({
    settings: () => ctx.settings,
    banners: notices,
    source: SOURCE,
    onPaired: ({ address, port }) => {
      ctx.settings = saveSettings({ ...ctx.settings, serverAddress: address, serverPort: port });
    },
    onHeartbeat: note,
    onMessage: (m) => {
      note(m);
      if (m.message_type === MessageType.CATALOGUE) ctx.catalogue?.heard(m.data);
    },
    onOpen: () => ctx.catalogue?.offer(),
    heartbeatData: () => ({ catalogue: ctx.catalogue?.version ?? 0 }),
    onState: (s) => {
      ctx.link = s;
      // The bar says the state; why is on the Health page, so the bar fits a small screen.
      bar.setLink({ ...s, reason: '' });
      if (s.state === 'live') ctx.refused = false;
      ctx.onLink?.(s);
    },
    onRefused: () => { ctx.refused = true; },
  });
  Object.assign(ctx, { openPairing, reconnect: () => link.reconnect() });
  // The menu and floor edited here reach every station; a newer copy from a till is kept here.
  ctx.catalogue = new CatalogueSync({
    send: (type, data) => link.send(type, data) || t('errors.network'),
    onChanged: () => { if (['menu', 'floor', 'kitchen'].includes(page.dataset.section)) show(page.dataset.section); },
    onError: (text) => banner(notices, { kind: 'warning', key: 'catalogue', text: t('console.catalogueNotSent'), details: text }),
    canPublish: true,
    // The console shows the restaurant's currency, as the tills set it.
    onCurrency: (code) => { if (code !== ctx.settings.currency) ctx.settings = saveSettings({ ...ctx.settings, currency: code }); },
  });
  ctx.edited = () => ctx.catalogue.publish();
  ctx.catalogue.load().catch(() => {});
  bar.sync.addEventListener('click', () => show('sync'));
  const rail = el('nav.rail', { 'aria-label': t('console.sections') }, ...SECTIONS.map(([key]) =>
    el('button', { type: 'button', dataset: { section: key }, onclick: () => show(key) }, t(`console.section.${key}`))),
  el('button', { type: 'button', id: 'open-settings-rail', onclick: openSettings }, t('common.settingsTitle')),
  el('button', { type: 'button', id: 'change-pin-rail', onclick: () => changePinDialog() }, t('console.pin.change')),
  el('button', { type: 'button', id: 'lock-console', onclick: () => lock() }, t('console.lock')));
  const page = el('section.cards', { id: 'section', tabIndex: -1 });
  root.replaceChildren(bar.node, notices, el('div.console', {}, rail, page),
    el('div.hidden-about', { hidden: true }, aboutBlock({ withIds: true })));

  // The console says it is drawn (data-ready) once the section's first data is in.
  let shows = 0;
  function show(key) {
    if (locked) return;
    const turn = ++shows;
    delete document.documentElement.dataset.ready;
    for (const fn of leaving) fn();
    leaving = [];
    ctx.onLink = null;
    const loads = [];
    ctx.loading = (p) => loads.push(p);
    const [shown, build] = SECTIONS.find(([k]) => k === key) ?? SECTIONS[0];
    for (const b of rail.querySelectorAll('button[data-section]')) b.setAttribute('aria-current', String(b.dataset.section === shown));
    page.dataset.section = shown;
    page.replaceChildren(el('h1.section-title', {}, t(`console.section.${shown}`)), ...build(ctx));
    ctx.loading = null;
    page.focus();
    globalThis.qrnManager.section = shown;
    Promise.allSettled(loads).then(() => requestAnimationFrame(() => {
      if (turn === shows && !locked) markReady();
    }));
  }

  // Locked, the section's page is emptied under the PIN screen and comes back once it is given.
  async function lock() {
    if (locked) return;
    locked = true;
    idle.pause();
    const section = page.dataset.section || 'menu';
    for (const fn of leaving) fn();
    leaving = [];
    page.replaceChildren();
    delete document.documentElement.dataset.ready;
    await lockScreen(unlock());
    locked = false;
    idle.resume();
    show(section);
  }
  const idle = new IdleTimer({ timeoutMs: LOCK_AFTER_MS, onIdle: lock });
  for (const type of ['pointerdown', 'keydown']) document.addEventListener(type, () => idle.touch(), true);
  idle.touch();
  Object.assign(globalThis.qrnManager, { lock, idle });

  // Keyboard: Alt+1 … Alt+7 open the sections.
  document.addEventListener('keydown', (e) => {
    const n = Number(e.key);
    if (e.altKey && n >= 1 && n <= SECTIONS.length) {
      e.preventDefault();
      show(SECTIONS[n - 1][0]);
    }
  });

  async function openSettings() {
    const next = await settingsDialog(ctx.settings, SETTINGS_FIELDS, aboutBlock());
    if (!next) return;
    // A new language shows on a fresh page; the section in use opens again.
    if (next.language !== ctx.settings.language) {
      location.search = `?section=${page.dataset.section || 'menu'}`;
      return;
    }
    ctx.settings = next;
    retarget();
    show(page.dataset.section || 'menu');
  }

  let cloud = null;
  async function pollSync() {
    cloud ??= await invoke('get_cloud_sync').then((c) => c?.sending !== false, () => true);
    bar.sync.hidden = !cloud;
    try {
      bar.setSync(await invoke('get_sync_queue_status'));
    } catch {
      bar.setSync({ pending: 0, failed: 0, note: t('console.sync.unknown') });
    }
  }
  pollSync();
  setInterval(pollSync, 15000);
  show(new URLSearchParams(location.search).get('section') || 'menu');
}
