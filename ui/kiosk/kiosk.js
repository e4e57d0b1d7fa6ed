// The self-service kiosk: start screen (eat in / take away) → menu by category → item with a
// note → cart → card payment → a large order number. The paid order goes the till's road: the
// store, the station network, a kitchen ticket. An idle kiosk drops its unpaid cart. A guest may
// pick the other language on the start screen; it lasts until the kiosk is back at its start.

import { errorText, invoke } from '../shared/bridge.js';
import { LANGUAGES, language, setLanguage, t } from '../shared/i18n.js';
import { formatMoney, lineTotal } from '../shared/money.js';
import { addProduct, newLine, setQuantity } from '../shared/orders.js';
import { EMPTY_SETUP, checkChoices, readSetup, routeOf, toggleChoice } from '../shared/service.js';
import { CatalogueSync } from '../shared/catalogue.js';
import { stationLink } from '../shared/pairing.js';
import { saveSettings } from '../shared/settings.js';
import { MessageType } from '../shared/station-net.js';
import { askStaffPin } from '../shared/staff-pin.js';
import { aboutBlock, busy, el, hostText, markReady, settingsDialog, topBar } from '../shared/widgets.js';
import { printJob } from '../shared/printing.js';
import { IdleTimer } from '../shared/idle.js';
import { cloudPayment, paymentReadiness } from '../shared/card-payment.js';
import { PaidOrders, amountDue, closedText, failedPaymentText } from './flow.js';

const SETTINGS_FIELDS = ['language', 'stationName', 'restaurantName', 'currency', 'vatPercent', 'serverAddress',
  'serverPort', 'kitchenPrinterPort', 'printKitchenTickets', 'receiptPrinterPort', 'receiptPrinterCharset', 'kitchenPrinterCharset', 'paperColumns', 'callNumbers', 'kioskIdleSeconds', 'cardPayment',
  'terminalId', 'teyaBaseUrl', 'teyaStoreId', 'teyaTerminalId', 'teyaClientId', 'teyaClientSecret'];
const POLL_MS = 2000;
const CLOUD_WAIT_MS = 180000;
const DONE_MS = 20000;

export async function startKiosk(root, settingsIn) {
  document.head.append(el('link', { rel: 'stylesheet', href: 'kiosk/kiosk.css' }));
  let settings = settingsIn;
  document.body.classList.add('theme-light', 'kiosk');
  const money = (minor) => formatMoney(minor, settings.currency);
  const state = {
    screen: 'start', // start · menu · item · paying · done · closed
    eatIn: true,
    name: '', // a takeaway guest's name, for the call
    products: [],
    setup: readSetup(EMPTY_SETUP),
    category: null,
    lines: [],
    item: null,
    payment: { ready: false, reason: 'checking' },
    message: '',
    done: null,
  };
  const stats = { taps: 0, orders: [] };
  globalThis.qrnKiosk = { state, stats, render: () => render() };
  root.addEventListener('pointerdown', (e) => {
    if (e.target.closest('button')) stats.taps += 1;
  }, true);

  // Settings are for staff: on the touch screen they open after a press held for 2 s (a guest's
  // tap does nothing); from a keyboard, Enter on the button opens them.
  let settingsPressAt = 0;
  const bar = topBar({ title: settings.stationName || settings.restaurantName, onSettings: (e) => {
    if (e.detail === 0 || Date.now() - settingsPressAt >= 2000) openSettings();
  } });
  const settingsButton = bar.node.querySelector('#open-settings');
  settingsButton.addEventListener('pointerdown', () => { settingsPressAt = Date.now(); });
  let linkState = null;
  const screen = el('section.kiosk-screen', { id: 'kiosk' });
  const notices = el('div.banners', { id: 'notices' });
  root.replaceChildren(bar.node, notices, screen, el('div.hidden-about', { hidden: true }, aboutBlock({ withIds: true })));

  // Idle, the kiosk returns to its start, closing a staff dialog left open.
  let staffDialog = null;
  const idle = new IdleTimer({ timeoutMs: settings.kioskIdleSeconds * 1000, onIdle: () => {
    staffDialog?.abort();
    reset();
  } });
  for (const type of ['pointerdown', 'keydown']) {
    document.addEventListener(type, () => idle.touch(), true);
  }
  // Keyboard: Escape closes the item without adding it.
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && state.item) {
      state.item = null;
      render();
    }
  });

  const menu = new CatalogueSync({
    send: () => 'a kiosk does not publish the menu',
    onChanged: async () => {
      await loadMenu();
      if (state.screen !== 'paying') render();
    },
    onError: () => {},
    canPublish: false,
  });
  const { link, retarget } = await stationLink({
    settings: () => settings,
    banners: notices,
    source: 'kiosk',
    onPaired: ({ address, port }) => {
      settings = saveSettings({ ...settings, serverAddress: address, serverPort: port });
    },
    onOpen: () => paid.flush(),
    onState: (s) => {
      linkState = s;
      bar.setLink(s);
    },
    // The restaurant's menu from the till; a guest mid-order keeps what is in the basket.
    onMessage: (m) => { if (m.message_type === MessageType.CATALOGUE) menu.heard(m.data); },
    heartbeatData: () => ({ catalogue: menu.version }),
  });

  // ---- flow
  function reset() {
    if (state.screen === 'paying') return;
    speak(settings.language);
    state.lines = [];
    state.name = '';
    state.item = null;
    state.done = null;
    state.screen = state.payment.ready ? 'start' : 'closed';
    state.message = '';
    render();
  }

  // The guest's language: the screen and the top bar's words (the bar is built once).
  function speak(lang) {
    if (language() === lang) return;
    setLanguage(lang);
    settingsButton.textContent = t('common.settings');
    settingsButton.setAttribute('aria-label', t('common.settingsTitle'));
    if (linkState) bar.setLink(linkState);
  }

  function begin(eatIn) {
    state.eatIn = eatIn;
    state.screen = 'menu';
    state.category ??= categories()[0] ?? null;
    idle.touch();
    render();
  }

  function categories() {
    return [...new Set(state.products.map((p) => p.category))];
  }

  // A tap on a product adds one, unless it asks a question first ("how cooked?"): then its
  // options open.
  function tapProduct(product) {
    if (routeOf(product, state.setup).groups.some((g) => g.required)) openItem(product);
    else addItem(product, 1, '', []);
  }
  function openItem(product) {
    state.item = { product, quantity: 1, notes: '', chosen: [] };
    render();
  }

  function addItem(product, quantity, notes, options) {
    const placing = { route: routeOf(product, state.setup) };
    let lines = state.lines;
    if (notes || options.length) lines = [...lines, { ...newLine(product, placing), quantity, notes, modifiers: options }];
    else for (let k = 0; k < quantity; k += 1) lines = addProduct(lines, product, placing);
    state.lines = lines;
    state.item = null;
    state.screen = 'menu';
    render();
  }

  // One payment at a time: a second tap on Pay while the first is starting does nothing.
  let paying = false;
  async function pay() {
    if (!state.lines.length || paying) return;
    paying = true;
    try {
      await takePayment();
    } finally {
      paying = false;
    }
  }

  async function takePayment() {
    const readiness = await paymentReadiness(settings, invoke);
    state.payment = readiness;
    if (!readiness.ready) {
      state.screen = 'closed';
      render();
      return;
    }
    const lines = state.lines;
    const eatIn = state.eatIn;
    const name = eatIn ? '' : state.name.trim().slice(0, 40);
    const due = amountDue(lines, settings);
    const reference = `K${Date.now().toString(36).toUpperCase()}`;
    idle.pause();
    state.screen = 'paying';
    state.message = t('kiosk.paying.follow');
    render();
    let outcome;
    try {
      outcome = readiness.method === 'terminal'
        ? await payByTerminal(due, reference)
        : await payByCloud(due, reference);
    } catch (e) {
      outcome = { approved: false, reason: 'notStarted', details: errorText(e) };
    }
    if (!outcome.approved) {
      // The guest reads what to do; the host's words are for support only.
      if (outcome.details) console.warn('kiosk payment:', outcome.details);
      idle.resume();
      state.screen = 'menu';
      state.message = failedPaymentText(outcome);
      render();
      return;
    }
    // Approved: from here the order must end in the store, whatever else fails.
    const entry = { reference, lines, eatIn, name, paidAt: new Date().toISOString(), transaction: outcome.transaction,
      order: null, announced: false, printed: false };
    await paid.add(entry);
    if (entry.order) stats.orders.push(entry.order);
    idle.resume();
    state.lines = [];
    state.name = '';
    state.done = entry;
    state.screen = 'done';
    render();
    setTimeout(() => { if (state.done === entry) reset(); }, DONE_MS);
  }

  async function payByTerminal(due, reference) {
    const r = await invoke('process_terminal_payment', { terminalId: settings.terminalId, amount: due.major,
      orderId: reference, offlineMode: false });
    return r?.success === true ? { approved: true, transaction: r.transaction_id ?? reference }
      : { approved: false, reason: 'declined', details: r?.error };
  }

  function payByCloud(due, reference) {
    return cloudPayment({
      invoke,
      account: { accessToken: '', baseUrl: settings.teyaBaseUrl, clientId: settings.teyaClientId,
        clientSecret: settings.teyaClientSecret },
      request: { storeId: settings.teyaStoreId, terminalId: settings.teyaTerminalId, amountMinor: due.minor,
        currency: settings.currency, merchantReference: reference },
      pollMs: POLL_MS,
      waitMs: CLOUD_WAIT_MS,
      onRetry: (text) => {
        console.warn('kiosk payment:', text);
        state.message = t('kiosk.paying.waiting');
        render();
      },
    });
  }

  const paid = new PaidOrders({
    invoke,
    settings: () => settings,
    setup: () => state.setup,
    announce: (order) => link.send(MessageType.NEW_ORDER, order),
    print: (doc, order) => printJob({ doc, orderId: order.id, orderNumber: order.number, settings }),
  });
  // Orders paid before a restart, or not yet stored or announced, are finished first.
  setInterval(() => { if (paid.read().length) paid.flush(); }, 15000);

  // Staff only: the settings and the way out of the kiosk need the manager PIN.
  async function openSettings() {
    staffDialog?.abort();
    const closer = new AbortController();
    staffDialog = closer;
    try {
      const pin = await askStaffPin({ lead: t('kiosk.staffPin'), signal: closer.signal });
      if (!pin) return;
      const status = el('span.hint', { id: 'leave-status', role: 'status' });
      const leave = el('button.danger', { type: 'button', id: 'leave-kiosk', onclick: (e) => busy(e.currentTarget,
        () => invoke('leave_kiosk', { pin }).catch((err) => {
          status.replaceChildren(t('kiosk.leaveFailed'), el('details.host-text', {}, el('summary', {}, t('common.details')),
            el('pre', {}, hostText(err))));
        })) }, t('kiosk.leave'));
      const next = await settingsDialog(settings, SETTINGS_FIELDS, aboutBlock(), { actions: [leave, status], signal: closer.signal });
      if (next) await applySettings(next);
    } finally {
      if (staffDialog === closer) staffDialog = null;
    }
  }

  async function applySettings(next) {
    settings = next;
    idle.timeoutMs = settings.kioskIdleSeconds * 1000;
    retarget();
    await checkPayment();
    reset();
  }

  async function checkPayment() {
    state.payment = await paymentReadiness(settings, invoke);
    if (!state.payment.ready && state.screen !== 'paying') state.screen = 'closed';
    else if (state.payment.ready && state.screen === 'closed') state.screen = 'start';
  }

  // ---- screens
  function render() {
    const views = { start: startView, closed: closedView, menu: menuView, paying: payingView, done: doneView };
    screen.dataset.screen = state.screen;
    screen.replaceChildren(...[].concat(views[state.screen]()));
    if (state.screen === 'menu' && state.item) screen.append(itemView());
  }

  function startView() {
    // Each language by its own name, so a guest finds theirs.
    const langs = el('div.kiosk-langs', { role: 'group', 'aria-label': t('kiosk.start.language') },
      ...LANGUAGES.map((lang) => el('button.kiosk-lang', { type: 'button', lang, dataset: { lang },
        'aria-pressed': String(lang === language()), onclick: () => { speak(lang); render(); } },
      t(`settings.languages.${lang}`))));
    return el('div.kiosk-start', {},
      el('h1', {}, settings.restaurantName),
      el('p.kiosk-lead', {}, t('kiosk.start.lead')),
      el('div.kiosk-choice', {},
        el('button.primary.kiosk-big', { type: 'button', id: 'eat-in', onclick: () => begin(true) }, t('kiosk.start.eatIn')),
        el('button.primary.kiosk-big', { type: 'button', id: 'take-away', onclick: () => begin(false) }, t('kiosk.start.takeAway'))),
      el('p.hint', {}, t('kiosk.start.payHint')),
      langs);
  }

  function closedView() {
    const { details } = state.payment;
    return el('div.kiosk-start', { id: 'kiosk-closed' },
      el('h1', {}, settings.restaurantName),
      el('p.kiosk-lead', {}, t('kiosk.closed.lead')),
      el('div.banner', { role: 'status', dataset: { kind: 'warning' }, id: 'payment-missing' },
        el('span', {}, `${closedText(state.payment.reason)} ${t('kiosk.closed.staff')}`,
          details ? el('details.host-text', {}, el('summary', {}, t('common.details')), el('pre', {}, details)) : null)),
      el('button', { type: 'button', id: 'retry-payment', onclick: async () => { await checkPayment(); render(); } },
        t('kiosk.closed.checkAgain')));
  }

  function menuView() {
    const rail = el('nav.kiosk-rail', { 'aria-label': t('kiosk.menu.categories') },
      ...categories().map((c) => el('button.kiosk-cat', { type: 'button', dataset: { category: c },
        'aria-pressed': String(c === state.category),
        onclick: () => { state.category = c; render(); } }, c)));
    const products = state.products.filter((p) => p.category === state.category);
    // A tap adds one; "Options" opens the item for a quantity and a note.
    const grid = el('div.kiosk-grid', {}, ...products.map((p) => el('div.kiosk-tile', {},
      el('button.kiosk-product', { type: 'button', dataset: { productId: p.id }, onclick: () => tapProduct(p) },
        productPicture(p), el('span.kiosk-product-name', {}, p.name), el('span.kiosk-price', {}, money(Math.round(p.price * 100)))),
      el('button.kiosk-options', { type: 'button', dataset: { productId: p.id }, 'aria-label': t('kiosk.menu.optionsOf', { name: p.name }),
        onclick: () => openItem(p) }, t('kiosk.menu.options')))));
    const msg = state.message ? el('p.banner', { role: 'alert', id: 'kiosk-message' }, state.message) : null;
    return [el('div.kiosk-menu', {}, rail, el('div.kiosk-main', {}, msg, grid)), cartView()];
  }

  function productPicture(p) {
    // Only pictures shipped with the interface (relative or data: addresses): nothing is fetched.
    const url = p.image_url && (/^data:image\//.test(p.image_url) || /^[\w./-]+$/.test(p.image_url)) ? p.image_url : null;
    if (url) return el('img.kiosk-img', { src: url, alt: '' });
    const hue = [...p.name].reduce((h, ch) => (h * 31 + ch.codePointAt(0)) % 360, 0);
    return el('span.kiosk-initial', { style: { background: `hsl(${hue} 60% 85%)` }, 'aria-hidden': 'true' },
      [...p.name][0] ?? '?');
  }

  function itemView() {
    const it = state.item;
    const { groups } = routeOf(it.product, state.setup);
    const qty = el('output.kiosk-qty', { id: 'item-qty' }, String(it.quantity));
    const unit = Math.round(it.product.price * 100);
    const add = el('button.primary.kiosk-big', { type: 'button', id: 'add-item',
      onclick: () => {
        const r = checkChoices(groups, it.chosen);
        if (r.ok) addItem(it.product, it.quantity, it.notes.trim(), r.options);
      } });
    const missing = el('p.kiosk-missing', { role: 'status' });
    const update = () => {
      const r = checkChoices(groups, it.chosen);
      qty.textContent = String(it.quantity);
      add.textContent = t('kiosk.item.add', { amount: money((unit + r.extraMinor) * it.quantity) });
      add.disabled = !r.ok;
      missing.textContent = r.ok ? '' : t('kiosk.item.missing', { names: [...r.missing, ...r.tooMany].join(', ') });
    };
    const step = (d) => {
      it.quantity = Math.max(1, Math.min(20, it.quantity + d));
      update();
    };
    const close = () => { state.item = null; render(); };
    const choices = groups.map((g) => el('fieldset.kiosk-group', {},
      el('legend', {}, g.name, g.required ? el('small', {}, ` · ${t('kiosk.item.pleaseChoose')}`) : null),
      el('div.chips', {}, ...g.options.map((o) => el('button.chip.kiosk-chip', { type: 'button', dataset: { option: o.name },
        'aria-pressed': String(it.chosen.some((c) => c.group === g.id && c.name === o.name)),
        onclick: (e) => {
          it.chosen = toggleChoice(groups, it.chosen, g.id, o.name);
          for (const b of e.currentTarget.parentNode.children) {
            b.setAttribute('aria-pressed', String(it.chosen.some((c) => c.group === g.id && c.name === b.dataset.option)));
          }
          update();
        } }, o.price > 0 ? `${o.name} +${money(Math.round(o.price * 100))}` : o.name)))));
    const notes = el('input', { type: 'text', id: 'item-notes', placeholder: t('kiosk.item.note'),
      maxLength: 120, value: it.notes, oninput: (e) => { it.notes = e.target.value; } });
    update();
    return el('div.backdrop', { onclick: (e) => { if (e.target === e.currentTarget) close(); } },
      el('section.dialog.kiosk-item', { role: 'dialog', 'aria-modal': 'true' },
        el('header', {}, el('h2', {}, it.product.name),
          el('button.icon', { type: 'button', 'aria-label': t('common.close'), onclick: close }, '✕')),
        productPicture(it.product),
        it.product.description ? el('p', {}, it.product.description) : null,
        ...choices,
        el('div.row.kiosk-qty-row', {},
          el('button.kiosk-step', { type: 'button', 'aria-label': t('kiosk.item.less'), onclick: () => step(-1) }, '−'), qty,
          el('button.kiosk-step', { type: 'button', 'aria-label': t('kiosk.item.more'), onclick: () => step(1) }, '+')),
        notes, missing, add));
  }

  function cartView() {
    const due = amountDue(state.lines, settings);
    const change = (l, d) => { state.lines = setQuantity(state.lines, l.key, l.quantity + d); render(); };
    return el('aside.kiosk-cart', { id: 'cart', 'aria-label': t('kiosk.cart.title') },
      el('h2', {}, state.eatIn ? t('kiosk.start.eatIn') : t('kiosk.start.takeAway')),
      el('ul.kiosk-lines', {}, ...state.lines.map((l) => el('li', { dataset: { key: l.key } },
        el('div.kiosk-line', {}, el('span', {}, t('kiosk.cart.line', { count: l.quantity, name: l.name })),
          el('span', {}, money(lineTotal(l)))),
        l.modifiers.length || l.notes ? el('div.hint', {}, [...l.modifiers.map((m) => m.name), l.notes].filter(Boolean).join(' · ')) : null,
        el('div.row', {},
          el('button', { type: 'button', 'aria-label': t('kiosk.cart.lessOf', { name: l.name }), onclick: () => change(l, -1) }, '−'),
          el('button', { type: 'button', 'aria-label': t('kiosk.cart.moreOf', { name: l.name }), onclick: () => change(l, 1) }, '+'))))),
      state.lines.length ? null : el('p.hint', {}, t('kiosk.cart.empty')),
      state.eatIn ? null : el('input.kiosk-name', { type: 'text', id: 'guest-name', maxLength: 40, value: state.name,
        placeholder: t('kiosk.cart.name'), oninput: (e) => { state.name = e.target.value; } }),
      el('div.kiosk-total', {}, el('span', {}, t('kiosk.cart.total')), el('strong', { id: 'kiosk-total' }, money(due.minor))),
      el('button.primary.kiosk-big', { type: 'button', id: 'pay', disabled: !state.lines.length, onclick: pay }, t('kiosk.cart.pay')),
      el('button', { type: 'button', id: 'start-over', onclick: () => reset() }, t('kiosk.cart.startOver')));
  }

  function payingView() {
    return el('div.kiosk-start', { id: 'paying' },
      el('div.kiosk-spinner', { 'aria-hidden': 'true' }),
      el('h1', {}, money(amountDue(state.lines, settings).minor)),
      el('p.kiosk-lead', { role: 'status' }, state.message));
  }

  // The call number is what the guest listens for; the store's order number, long, is for staff.
  function doneView() {
    const entry = state.done;
    const order = entry?.order;
    const number = order ? order.call ?? order.number : null;
    return el('div.kiosk-start', { id: 'done' },
      el('p.kiosk-lead', {}, entry?.name ? t('kiosk.done.thanksName', { name: entry.name }) : t('kiosk.done.thanks')),
      el('div.kiosk-number', { id: 'order-number', style: { fontSize: `min(25vh, ${(110 / [...String(number ?? '…')].length).toFixed(1)}vw)` } },
        String(number ?? '…')),
      order?.call ? el('p.hint', { id: 'store-order-number' }, t('kiosk.done.storeOrder', { number: String(order.number) })) : null,
      number ? el('p', {}, entry.eatIn ? t('kiosk.done.eatIn') : t('kiosk.done.takeAway'))
        : el('p.banner', { role: 'alert' }, t('kiosk.done.saving', { reference: String(entry?.transaction ?? '—') })),
      el('button.primary.kiosk-big', { type: 'button', id: 'new-order', onclick: () => reset() }, t('kiosk.done.done')));
  }

  // ---- start
  async function loadMenu() {
    state.setup = readSetup(await invoke('get_kitchen_setup').catch(() => EMPTY_SETUP));
    try {
      state.products = (await invoke('get_products')).filter((p) => p.is_available !== false);
    } catch (e) {
      // Guests read the plain words; the host's are for support.
      console.warn('kiosk menu:', errorText(e));
      state.message = t('kiosk.menu.failed');
    }
  }
  await loadMenu();
  menu.load().catch(() => {});
  await checkPayment();
  if (state.payment.ready) state.screen = 'start';
  render();
  globalThis.qrnKiosk.started = true;
  markReady();
  paid.flush();
}
