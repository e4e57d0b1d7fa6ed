// The self-service kiosk: start screen (eat in / take away) → menu by category → item with a
// note → cart → card payment → a large order number. The paid order goes the till's road: the
// store, the station network, a kitchen ticket. An idle kiosk drops its unpaid cart.

import { errorText, invoke } from '../shared/bridge.js';
import { formatMoney, lineTotal } from '../shared/money.js';
import { addProduct, newLine, setQuantity } from '../shared/orders.js';
import { EMPTY_SETUP, checkChoices, readSetup, routeOf, toggleChoice } from '../shared/service.js';
import { CatalogueSync } from '../shared/catalogue.js';
import { stationLink } from '../shared/pairing.js';
import { saveSettings } from '../shared/settings.js';
import { MessageType } from '../shared/station-net.js';
import { askStaffPin } from '../shared/staff-pin.js';
import { aboutBlock, busy, el, settingsDialog, topBar } from '../shared/widgets.js';
import { printJob } from '../shared/printing.js';
import { IdleTimer } from '../shared/idle.js';
import { PaidOrders, amountDue, cloudPayment, paymentReadiness } from './flow.js';

const SETTINGS_FIELDS = ['stationName', 'restaurantName', 'currency', 'vatPercent', 'serverAddress',
  'serverPort', 'kitchenPrinterPort', 'printKitchenTickets', 'receiptPrinterPort', 'callNumbers', 'kioskIdleSeconds', 'cardPayment',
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
    payment: { ready: false, reason: 'Checking card payment…' },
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
  bar.node.querySelector('#open-settings')?.addEventListener('pointerdown', () => { settingsPressAt = Date.now(); });
  const screen = el('section.kiosk-screen', { id: 'kiosk' });
  const notices = el('div.banners', { id: 'notices' });
  root.replaceChildren(bar.node, notices, screen, el('div.hidden-about', { hidden: true }, aboutBlock({ withIds: true })));

  // Idle, the kiosk returns to its start, closing a staff dialog left open.
  let staffDialog = null;
  const idle = new IdleTimer({ timeoutMs: settings.kioskIdleSeconds * 1000, onIdle: () => {
    staffDialog?.abort();
    reset('idle');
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
    onState: (s) => bar.setLink(s),
    // The restaurant's menu from the till; a guest mid-order keeps what is in the basket.
    onMessage: (m) => { if (m.message_type === MessageType.CATALOGUE) menu.heard(m.data); },
    heartbeatData: () => ({ catalogue: menu.version }),
  });

  // ---- flow
  function reset(reason) {
    if (state.screen === 'paying') return;
    state.lines = [];
    state.name = '';
    state.item = null;
    state.done = null;
    state.screen = state.payment.ready ? 'start' : 'closed';
    state.message = '';
    render();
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
    state.message = 'Follow the instructions on the card terminal.';
    render();
    let outcome;
    try {
      outcome = readiness.method === 'terminal'
        ? await payByTerminal(due, reference)
        : await payByCloud(due, reference);
    } catch (e) {
      outcome = { approved: false, reason: `the payment could not be started (${errorText(e)})` };
    }
    if (!outcome.approved) {
      idle.resume();
      state.screen = 'menu';
      state.message = `Payment not completed: ${outcome.reason}. No order was placed — try again or ask a member of staff.`;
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
    setTimeout(() => { if (state.done === entry) reset('done'); }, DONE_MS);
  }

  async function payByTerminal(due, reference) {
    const r = await invoke('process_terminal_payment', { terminalId: settings.terminalId, amount: due.major,
      orderId: reference, offlineMode: false });
    return r?.success === true ? { approved: true, transaction: r.transaction_id ?? reference }
      : { approved: false, reason: r?.error || 'the card was declined' };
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
        state.message = `Waiting for the card service (${text})…`;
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
      const pin = await askStaffPin({ lead: 'Staff only: the kiosk settings need the manager PIN.', signal: closer.signal });
      if (!pin) return;
      const status = el('span.hint', { id: 'leave-status', role: 'status' });
      const leave = el('button.danger', { type: 'button', id: 'leave-kiosk', onclick: (e) => busy(e.currentTarget,
        () => invoke('leave_kiosk', { pin }).catch((err) => { status.textContent = errorText(err); })) }, 'Leave the kiosk');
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
    reset('settings');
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
    return el('div.kiosk-start', {},
      el('h1', {}, settings.restaurantName),
      el('p.kiosk-lead', {}, 'Tap to order'),
      el('div.kiosk-choice', {},
        el('button.primary.kiosk-big', { type: 'button', id: 'eat-in', onclick: () => begin(true) }, 'Eat in'),
        el('button.primary.kiosk-big', { type: 'button', id: 'take-away', onclick: () => begin(false) }, 'Take away')),
      el('p.hint', {}, 'Pay by card at the end'));
  }

  function closedView() {
    return el('div.kiosk-start', { id: 'kiosk-closed' },
      el('h1', {}, settings.restaurantName),
      el('p.kiosk-lead', {}, 'Please order at the counter'),
      el('p.banner', { role: 'status', dataset: { kind: 'warning' }, id: 'payment-missing' },
        `${state.payment.reason} This kiosk takes no orders until card payment works. Staff: open Settings.`),
      el('button', { type: 'button', id: 'retry-payment', onclick: async () => { await checkPayment(); render(); } },
        'Check again'));
  }

  function menuView() {
    const rail = el('nav.kiosk-rail', { 'aria-label': 'Categories' },
      ...categories().map((c) => el('button.kiosk-cat', { type: 'button', dataset: { category: c },
        'aria-pressed': String(c === state.category),
        onclick: () => { state.category = c; render(); } }, c)));
    const products = state.products.filter((p) => p.category === state.category);
    // A tap adds one; "Options" opens the item for a quantity and a note.
    const grid = el('div.kiosk-grid', {}, ...products.map((p) => el('div.kiosk-tile', {},
      el('button.kiosk-product', { type: 'button', dataset: { productId: p.id }, onclick: () => tapProduct(p) },
        productPicture(p), el('span.kiosk-product-name', {}, p.name), el('span.kiosk-price', {}, money(Math.round(p.price * 100)))),
      el('button.kiosk-options', { type: 'button', dataset: { productId: p.id }, 'aria-label': `${p.name}: choices, quantity and note`,
        onclick: () => openItem(p) }, 'Options'))));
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
      add.textContent = `Add · ${money((unit + r.extraMinor) * it.quantity)}`;
      add.disabled = !r.ok;
      missing.textContent = r.ok ? '' : `Please choose: ${[...r.missing, ...r.tooMany].join(', ')}`;
    };
    const step = (d) => {
      it.quantity = Math.max(1, Math.min(20, it.quantity + d));
      update();
    };
    const choices = groups.map((g) => el('fieldset.kiosk-group', {},
      el('legend', {}, g.name, g.required ? el('small', {}, ' · please choose') : null),
      el('div.chips', {}, ...g.options.map((o) => el('button.chip.kiosk-chip', { type: 'button', dataset: { option: o.name },
        'aria-pressed': String(it.chosen.some((c) => c.group === g.id && c.name === o.name)),
        onclick: (e) => {
          it.chosen = toggleChoice(groups, it.chosen, g.id, o.name);
          for (const b of e.currentTarget.parentNode.children) {
            b.setAttribute('aria-pressed', String(it.chosen.some((c) => c.group === g.id && c.name === b.dataset.option)));
          }
          update();
        } }, o.price > 0 ? `${o.name} +${money(Math.round(o.price * 100))}` : o.name)))));
    const notes = el('input', { type: 'text', id: 'item-notes', placeholder: 'Note for the kitchen (optional)',
      maxLength: 120, value: it.notes, oninput: (e) => { it.notes = e.target.value; } });
    update();
    return el('div.backdrop', { onclick: (e) => { if (e.target === e.currentTarget) { state.item = null; render(); } } },
      el('section.dialog.kiosk-item', { role: 'dialog', 'aria-modal': 'true' },
        el('header', {}, el('h2', {}, it.product.name),
          el('button.icon', { type: 'button', 'aria-label': 'Close', onclick: () => { state.item = null; render(); } }, '✕')),
        productPicture(it.product),
        it.product.description ? el('p', {}, it.product.description) : null,
        ...choices,
        el('div.row.kiosk-qty-row', {},
          el('button.kiosk-step', { type: 'button', 'aria-label': 'One less', onclick: () => step(-1) }, '−'), qty,
          el('button.kiosk-step', { type: 'button', 'aria-label': 'One more', onclick: () => step(1) }, '+')),
        notes, missing, add));
  }

  function cartView() {
    const due = amountDue(state.lines, settings);
    return el('aside.kiosk-cart', { id: 'cart', 'aria-label': 'Your order' },
      el('h2', {}, state.eatIn ? 'Eat in' : 'Take away'),
      el('ul.kiosk-lines', {}, ...state.lines.map((l) => el('li', { dataset: { key: l.key } },
        el('div.kiosk-line', {}, el('span', {}, `${l.quantity} × ${l.name}`), el('span', {}, money(lineTotal(l)))),
        l.modifiers.length || l.notes ? el('div.hint', {}, [...l.modifiers.map((m) => m.name), l.notes].filter(Boolean).join(' · ')) : null,
        el('div.row', {},
          el('button', { type: 'button', 'aria-label': `One less ${l.name}`, onclick: () => { state.lines = setQuantity(state.lines, l.key, l.quantity - 1); render(); } }, '−'),
          el('button', { type: 'button', 'aria-label': `One more ${l.name}`, onclick: () => { state.lines = setQuantity(state.lines, l.key, l.quantity + 1); render(); } }, '+'))))),
      state.lines.length ? null : el('p.hint', {}, 'Your order is empty — tap a picture to add it.'),
      state.eatIn ? null : el('input.kiosk-name', { type: 'text', id: 'guest-name', maxLength: 40, value: state.name,
        placeholder: 'Your name, for the call (optional)', oninput: (e) => { state.name = e.target.value; } }),
      el('div.kiosk-total', {}, el('span', {}, 'Total'), el('strong', { id: 'kiosk-total' }, money(due.minor))),
      el('button.primary.kiosk-big', { type: 'button', id: 'pay', disabled: !state.lines.length, onclick: pay }, 'Pay by card'),
      el('button', { type: 'button', id: 'start-over', onclick: () => reset('cancel') }, 'Start over'));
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
      el('p.kiosk-lead', {}, `Thank you${entry?.name ? `, ${entry.name}` : ''}! Your number`),
      el('div.kiosk-number', { id: 'order-number', style: { fontSize: `min(220px, ${(110 / [...String(number ?? '…')].length).toFixed(1)}vw)` } },
        String(number ?? '…')),
      order?.call ? el('p.hint', { id: 'store-order-number' }, `Order ${order.number}`) : null,
      number ? el('p', {}, entry.eatIn ? 'We will call your number — take a seat.' : 'Collect your order at the counter when your number is called.')
        : el('p.banner', { role: 'alert' },
          `Your payment is approved (reference ${entry?.transaction}); the order is being saved. Please show this screen to a member of staff.`),
      el('button.primary.kiosk-big', { type: 'button', id: 'new-order', onclick: () => reset('done') }, 'Done'));
  }

  // ---- start
  async function loadMenu() {
    state.setup = readSetup(await invoke('get_kitchen_setup').catch(() => EMPTY_SETUP));
    try {
      state.products = (await invoke('get_products')).filter((p) => p.is_available !== false);
    } catch (e) {
      state.message = `The menu could not be read (${errorText(e)}). Please order at the counter.`;
    }
  }
  await loadMenu();
  menu.load().catch(() => {});
  await checkPayment();
  if (state.payment.ready) state.screen = 'start';
  render();
  globalThis.qrnKiosk.started = true;
  paid.flush();
}
