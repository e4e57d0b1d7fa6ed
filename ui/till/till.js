// The till (pos and tablet): floor plan, order entry, send to kitchen, payment, open orders.
// It runs the station network on the station that owns it and listens on it like any station,
// which is how the kitchen's bumps reach it. This file puts the screens together; the state is
// in state.js.

import { errorText, invoke } from '../shared/bridge.js';
import { CatalogueSync } from '../shared/catalogue.js';
import { t } from '../shared/i18n.js';
import { formatMoney, lineTotal, ticketTotals } from '../shared/money.js';
import { linesOfOrder } from '../shared/orders.js';
import { stationsDialog } from '../shared/pairing.js';
import { pendingJobs, printAgain } from '../shared/printing.js';
import { EMPTY_SETUP, readSetup } from '../shared/service.js';
import { askStaffPin } from '../shared/staff-pin.js';
import { aboutBlock, banner, dialog, el, markReady, settingsDialog, syncItemText, topBar } from '../shared/widgets.js';
import { saveSettings } from '../shared/settings.js';
import { publishToCustomer } from '../shared/customer-feed.js';
import { firstStart } from './first-start.js';
import { isOpen } from './floor-state.js';
import { renderFloor } from './floor.js';
import { moneySide } from './money-side.js';
import { tillNetwork } from './network.js';
import { renderOrders } from './open-orders.js';
import { orderEntry } from './order-entry.js';
import {
  createState, draftOf, nextTakeawayKey, openTicket, ordersOf, ownOrdersOf, tableOfKey, ticketTitle,
} from './state.js';

const SETTINGS_FIELDS = ['language', 'stationName', 'restaurantName', 'restaurantAddress', 'restaurantPhone',
  'currency', 'vatPercent', 'runServer', 'serverAddress', 'serverPort', 'receiptPrinterPort',
  'kitchenPrinterPort', 'receiptPrinterCharset', 'kitchenPrinterCharset', 'paperColumns', 'printKitchenTickets', 'callNumbers', 'pinForCorrections', 'cardPayment', 'terminalId',
  'teyaBaseUrl', 'teyaStoreId', 'teyaTerminalId', 'teyaClientId', 'teyaClientSecret'];

export async function startTill(root, settingsIn, mode) {
  let settings = settingsIn;
  document.body.classList.add('theme-light', 'till');
  const state = createState();
  // A tablet offers no sample: its menu and floor come from the till.
  state.fromTill = mode === 'tablet';
  globalThis.qrnTill = { state, stats: { taps: 0, prints: [], sends: [], alerts: [] } };
  document.addEventListener('pointerdown', (e) => {
    if (e.target.closest('button, [role=button]')) globalThis.qrnTill.stats.taps += 1;
  }, true);

  // ---- layout
  const bar = topBar({ title: settings.stationName || t(mode === 'tablet' ? 'till.tablet' : 'till.title'),
    onSettings: openSettings, withSync: true,
    extra: [el('span.address', { id: 'own-address', title: t('till.address.title') }, '')] });
  const navButton = (view, label) => el('button.tab', { type: 'button', id: `view-${view}`, onclick: () => show(view) }, label);
  // Actions used now and then: in the bar where there is room, behind "More" on a small screen.
  const secondary = [
    ['paid-today', t('till.nav.paidToday'), () => side.paidToday()],
    mode === 'tablet' ? null : ['cash-up-open', t('till.nav.cashUp'), () => side.cashUp()],
    ['stations', t('till.nav.stations'), () => stationsDialog()],
    ['customer-display', t('till.nav.customerDisplay'), () => openDisplay('open_customer_display_window')],
    ['customer-mini', t('till.nav.customerWindow'), () => openDisplay('open_customer_mini_display_window')],
    ['fullscreen', t('till.nav.fullScreen'), () => invoke('toggle_fullscreen').catch(() => {})],
  ].filter(Boolean);
  const nav = el('nav.views', {},
    navButton('floor', t('till.nav.floor')), navButton('menu', t('till.nav.menu')), navButton('orders', t('till.nav.orders')),
    el('button', { type: 'button', id: 'takeaway', onclick: newTakeaway }, `+ ${t('till.nav.takeaway')}`),
    el('span.spacer'),
    ...secondary.map(([id, label, run]) => el('button.secondary', { type: 'button', id, hidden: id === 'stations', onclick: run }, label)),
    el('button.more', { type: 'button', id: 'more-actions', onclick: () => dialog(t('till.nav.more'), (close) => el('div.actions.more-actions', {},
      ...secondary.filter(([id]) => !document.getElementById(id)?.hidden).map(([id, label, run]) => el('button', { type: 'button',
        dataset: { action: id }, onclick: () => { close(null); run(); } }, label)))) }, `⋯ ${t('till.nav.more')}`));
  // The bar stays one row: the occasional actions that do not fit fold, from the last, behind
  // "⋯ More" (which lists them all).
  const moreButton = nav.querySelector('.more');
  function fitNav() {
    const folding = [...nav.querySelectorAll('.secondary')];
    for (const b of folding) b.classList.remove('folded');
    moreButton.classList.remove('needed');
    if (nav.scrollWidth <= nav.clientWidth) return;
    moreButton.classList.add('needed');
    for (const b of folding.reverse()) {
      b.classList.add('folded');
      if (nav.scrollWidth <= nav.clientWidth) return;
    }
  }
  addEventListener('resize', fitNav);
  new MutationObserver(fitNav).observe(nav, { subtree: true, attributeFilter: ['hidden'] });
  const banners = el('div.banners', { id: 'banners' });
  const pane = el('section.pane', { id: 'pane' });
  const ticket = el('aside.ticket', { id: 'ticket' });
  root.replaceChildren(bar.node, nav, banners, el('div.till-body', {}, pane, ticket),
    el('div.about-hidden', {}, aboutBlock({ withIds: true })));
  fitNav();

  // A banner in the station's language; `details` is the host's own text. One with an action
  // stays until it is used or dismissed.
  function alert(text, { kind = 'danger', action = null, key, details } = {}) {
    return banner(banners, { kind, text, details, action, key, timeoutMs: action || details ? 0 : 8000 });
  }

  // What is shared with the screens' modules.
  const ctx = {
    state, mode, bar, banners, ticket, alert,
    settings: () => settings,
    setSettings: (next) => { settings = next; },
    money: (minor) => formatMoney(minor, settings.currency),
    render, renderPane, feedCustomer, pay, printFailed,
    holdCustomer: (ms) => { customerHoldUntil = Date.now() + ms; },
  };

  // The restaurant's one menu and floor: published from here after an edit, kept here when a
  // newer copy is heard (a tablet only receives it).
  ctx.catalogue = new CatalogueSync({
    send: (type, data) => ctx.net.send(type, data),
    onChanged: async () => {
      await loadMenu();
      entry.forgetPopular();
      for (const b of banners.querySelectorAll('.banner')) if (b.dataset.key === 'menu-wait') b.remove();
      render();
    },
    onError: (text) => alert(t('till.errors.catalogue'), { kind: 'warning', key: 'catalogue', details: text }),
    canPublish: mode !== 'tablet',
    // A till's currency is the restaurant's; a tablet (or a second till) takes the one it hears.
    currency: () => (mode === 'tablet' ? null : settings.currency),
    onCurrency: (code) => {
      if (code === settings.currency) return;
      settings = saveSettings({ ...settings, currency: code });
      render();
    },
  });
  const net = tillNetwork(ctx);
  ctx.net = net;
  const side = moneySide({ ...ctx, net, ordersOf: (key) => ownOrdersOf(state, key) });
  ctx.side = side;
  const entry = orderEntry(ctx);

  function show(view) {
    state.view = view;
    render();
  }
  function select(key) {
    openTicket(state, key);
    render();
  }
  function newTakeaway() {
    select(nextTakeawayKey(state));
  }

  // ---- data
  async function loadMenu() {
    state.products = await invoke('get_products').catch((e) => {
      alert(t('till.errors.menuNotRead'), { details: errorText(e) });
      return [];
    });
    state.tables = await invoke('list_tables').catch(() => []);
    state.setup = readSetup(await invoke('get_kitchen_setup').catch(() => EMPTY_SETUP));
  }
  // The open orders, each with its service record (call number, held courses, progress).
  async function loadOrders() {
    try {
      const open = (await invoke('get_orders')).filter(isOpen);
      const records = await invoke('list_order_services', { orderIds: open.map((o) => o.id) }).catch(() => []);
      for (const r of records) {
        const o = open.find((x) => x.id === r.orderId);
        if (o) Object.assign(o, { service: r.service, call_number: r.callNumber });
      }
      state.orders = open;
      await side.load(open.map((o) => o.id));
    } catch (e) {
      alert(t('till.errors.ordersNotRead'), { details: errorText(e) });
    }
  }

  // ---- first start
  async function offerSample() {
    await firstStart(settings, async () => {
      await loadMenu();
      net.sendSetup();
      await ctx.catalogue.publish();
      entry.forgetPopular();
      render();
    });
  }

  // ---- printing
  // A print that failed: the plain words of `textKey`, the host's text folded away, and a retry.
  function printFailed(r, textKey, key) {
    alert(r.advice ? `${t(textKey)} ${r.advice}` : t(textKey), { kind: 'warning', key, details: r.error,
      action: r.jobId ? { label: t('till.printAgain'), run: () => retryJob(r.jobId, textKey, key) } : null });
  }
  async function retryJob(jobId, textKey = 'errors.printer', key = 'print-again') {
    const job = (await pendingJobs()).find((j) => j.id === jobId);
    if (!job) return;
    const r = await printAgain(job, settings);
    if (!r.ok) printFailed(r, textKey, key);
    else alert(t('till.printed'), { kind: 'ok' });
    if (state.view === 'orders') renderPane();
  }

  // ---- sync state
  // Without a cloud account the queue only records what this till keeps: no badge counting
  // "unsent" items that nothing will send. (An older host without the question: as before.)
  let cloud = null;
  async function pollSync() {
    cloud ??= await invoke('get_cloud_sync').then((c) => c?.sending !== false, () => true);
    bar.sync.hidden = !cloud;
    if (!cloud) return;
    try {
      const s = await invoke('get_sync_queue_status');
      bar.setSync({ pending: s.pending, failed: s.failed, note: t(s.failed ? 'till.sync.failedNote' : 'till.sync.note') });
    } catch (e) {
      bar.setSync({ pending: 0, failed: 1, note: `${t('till.sync.unknown')} (${errorText(e)})` });
    }
  }
  bar.sync.addEventListener('click', async () => {
    const items = await invoke('list_pending_sync_items', { limit: 25 }).catch(() => []);
    dialog(t('common.sync.title'), () => el('div.stack', {},
      items.length ? el('ul.plain', {}, ...items.map((i) => el('li', {},
        t('till.sync.item', { what: syncItemText(i), tries: i.retries, max: i.maxRetries }))))
        : el('p', {}, t('till.sync.none'))));
  });

  // ---- payment
  // Pay (whole or split): the money side's screens; the unsent lines go first. Another station's
  // order is paid here in cash and recorded by its owner.
  function pay(key, { split = false } = {}) {
    if (draftOf(state, key).length) {
      alert(t('till.pay.sendFirst'), { kind: 'warning' });
      return;
    }
    if (ordersOf(state, key).some((o) => o.remote)) side.payElsewhere(key, ordersOf(state, key));
    else side.pay(key, { split });
  }

  async function openDisplay(command) {
    try {
      await invoke(command);
      feedCustomer();
    } catch (e) {
      alert(t('till.errors.display'), { details: errorText(e) });
    }
  }

  async function openSettings() {
    if (!(await askStaffPin({ lead: t('till.settingsPin') }))) return;
    const next = await settingsDialog(settings, SETTINGS_FIELDS, aboutBlock());
    if (!next) return;
    const portChanged = next.serverPort !== settings.serverPort || next.runServer !== settings.runServer;
    const languageChanged = next.language !== settings.language;
    const currencyChanged = next.currency !== settings.currency;
    settings = next;
    // Every station of the restaurant shows the till's currency: it goes out with the menu.
    if (currencyChanged && mode !== 'tablet') await ctx.catalogue.publish();
    // Drafts, payments under way and relayed orders are in storage: a reload loses nothing.
    if (languageChanged) {
      location.reload();
      return;
    }
    if (portChanged) alert(t('till.restartForNetwork'), { kind: 'warning' });
    render();
  }

  // ---- customer display
  let customerHoldUntil = 0;
  function feedCustomer() {
    const key = state.current;
    // While the customer reads the change, only a new ticket with lines takes the screen.
    if (Date.now() < customerHoldUntil && !(key && draftOf(state, key).length)) return;
    if (!key) {
      publishToCustomer({ kind: 'idle', restaurant: settings.restaurantName });
      return;
    }
    const lines = [...ordersOf(state, key).flatMap(linesOfOrder), ...draftOf(state, key)];
    const calls = tableOfKey(key) ? [] : ordersOf(state, key).map((o) => o.call_number).filter(Boolean);
    publishToCustomer({ kind: 'order', title: ticketTitle(state, key),
      lines: lines.map((l) => ({ name: l.name, quantity: l.quantity, amount: lineTotal(l) })),
      callNumber: calls.join(', ') || null, totals: ticketTotals(lines, { vatPercent: settings.vatPercent }),
      currency: settings.currency, restaurant: settings.restaurantName });
  }

  // ---- rendering
  function render() {
    for (const b of nav.querySelectorAll('.tab')) b.setAttribute('aria-current', String(b.id === `view-${state.view}`));
    renderPane();
    entry.renderTicket();
    feedCustomer();
  }
  function renderPane() {
    const view = { state, money: ctx.money, onSelect: select };
    if (state.view === 'floor') pane.replaceChildren(renderFloor({ ...view, onArea: renderPane }));
    else if (state.view === 'orders') pane.replaceChildren(renderOrders({ ...view, retry: (id) => retryJob(id) }));
    else pane.replaceChildren(entry.renderMenu(pane));
  }

  // ---- start
  render();
  await Promise.all([loadMenu(), loadOrders()]);
  // Orders of takeaway tickets get their ticket back after a restart.
  for (const o of state.orders) if (!o.table_number) o.__ticket ??= `takeaway-o${o.id.slice(0, 6)}`;
  render();
  markReady();
  net.start();
  side.resumeCards();
  pollSync();
  setInterval(pollSync, 5000);
  setInterval(() => { if (state.view === 'floor') renderPane(); }, 30000);
  // A tablet takes the restaurant's menu from the till; a till with none offers the sample.
  if (!state.products.length && mode === 'tablet') {
    banner(banners, { kind: 'warning', key: 'menu-wait', timeoutMs: 0, text: t('till.menuWait') });
  } else if (!state.products.length) {
    offerSample();
  }
}
