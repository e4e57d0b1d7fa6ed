// The till (pos and tablet): floor plan, order entry, send to kitchen, cash payment, open orders.
// It runs the station network on the station that owns it and listens on it like any station,
// which is how the kitchen's bumps reach it.

import { errorText, invoke } from '../shared/bridge.js';
import { cashOutcome, formatMoney, keypadAmount, lineTotal, quickTenders, ticketTotals } from '../shared/money.js';
import { addProduct, linesOfOrder, receiptDocument, setQuantity, toStoreOrder } from '../shared/orders.js';
import { SAMPLE_PRODUCTS, SAMPLE_TABLES, isSample } from '../shared/sample.js';
import { stationLink, stationsDialog } from '../shared/pairing.js';
import { saveSettings } from '../shared/settings.js';
import { askStaffPin } from '../shared/staff-pin.js';
import { FINISHED, MessageType } from '../shared/station-net.js';
import { aboutBlock, banner, busy, dialog, el, settingsDialog, topBar } from '../shared/widgets.js';
import { publishToCustomer } from '../customer/feed.js';
import { STATE_ICONS, STATE_WORDS, floorPlan, isOpen, tableState } from './floor-state.js';
import { pendingJobs, printAgain, printJob } from './printing.js';
import { RelayedOrders } from './relay.js';

const DRAFTS_KEY = 'qrn.till.drafts';
const PAYING_KEY = 'qrn.till.paying';
const POPULAR_KEY = 'qrn.till.sold';
const SETTINGS_FIELDS = ['stationName', 'restaurantName', 'restaurantAddress', 'restaurantPhone',
  'currency', 'vatPercent', 'runServer', 'serverAddress', 'serverPort', 'receiptPrinterPort',
  'kitchenPrinterPort', 'printKitchenTickets'];
const MODIFIERS = ['No onion', 'No cheese', 'Extra cheese', 'Gluten free', 'Well done', 'No ice', 'Spicy'];

export async function startTill(root, settingsIn, mode) {
  let settings = settingsIn;
  document.body.classList.add('theme-light', 'till');
  const money = (minor) => formatMoney(minor, settings.currency);

  const state = {
    products: [],
    tables: [],
    orders: [], // open orders from the store
    drafts: readJson(DRAFTS_KEY, {}), // ticket key -> lines not sent yet
    paying: new Set(readJson(PAYING_KEY, [])), // ticket keys waiting on payment
    current: null, // ticket key: "t12" or "takeaway-<n>"
    view: 'floor',
    area: null,
    category: null,
    search: '',
    selectedLine: null,
    lastSent: null,
    server: { state: 'off', address: null },
  };
  globalThis.qrnTill = { state, stats: { taps: 0, prints: [], sends: [] } };
  document.addEventListener('pointerdown', (e) => {
    if (e.target.closest('button, [role=button]')) globalThis.qrnTill.stats.taps += 1;
  }, true);

  // ---- layout
  const bar = topBar({ title: settings.stationName || (mode === 'tablet' ? 'Tablet' : 'Till'),
    onSettings: openSettings, withSync: true,
    extra: [el('span.address', { id: 'own-address', title: 'Where the other stations connect' }, '')] });
  const nav = el('nav.views', {},
    navButton('floor', 'Floor'), navButton('menu', 'Menu'), navButton('orders', 'Orders'),
    el('button', { type: 'button', id: 'takeaway', onclick: newTakeaway }, '+ Takeaway'),
    el('span.spacer'),
    el('button', { type: 'button', id: 'stations', hidden: true, onclick: () => stationsDialog() }, 'Stations'),
    el('button', { type: 'button', id: 'customer-display', onclick: () => openDisplay('open_customer_display_window') }, 'Customer display'),
    el('button', { type: 'button', id: 'customer-mini', onclick: () => openDisplay('open_customer_mini_display_window') }, 'Customer window'),
    el('button', { type: 'button', id: 'fullscreen', onclick: () => invoke('toggle_fullscreen').catch(() => {}) }, 'Full screen'));
  const banners = el('div.banners', { id: 'banners' });
  const left = el('section.pane', { id: 'pane' });
  const ticket = el('aside.ticket', { id: 'ticket' });
  root.replaceChildren(bar.node, nav, banners, el('div.till-body', {}, left, ticket),
    el('div.about-hidden', {}, aboutBlock({ withIds: true })));

  // Orders of tablets and kiosks, announced by them but kept for replay and bumps by this till.
  // A full storage costs them only the replay after a restart: staff hear of it once (the banner
  // stays until dismissed) and the till goes on.
  const relay = RelayedOrders.load(localStorage, { onError: (e) => banner(banners, { kind: 'warning', key: 'relay-storage',
    text: `The till's storage is full: tablet and kiosk orders may be missing from kitchen displays after a restart (${errorText(e)}).` }) });

  function navButton(view, label) {
    return el('button.tab', { type: 'button', id: `view-${view}`, onclick: () => show(view) }, label);
  }
  function show(view) {
    state.view = view;
    render();
  }
  function alert(text, action, kind = 'danger', key = undefined) {
    return banner(banners, { kind, text, action, key, timeoutMs: action ? 0 : 8000 });
  }

  // ---- data
  async function loadMenu() {
    state.products = await invoke('get_products').catch((e) => {
      alert(`The menu could not be read: ${errorText(e)}`);
      return [];
    });
    state.tables = await invoke('list_tables').catch(() => []);
  }
  async function loadOrders() {
    try {
      const all = await invoke('get_orders');
      state.orders = all.filter(isOpen);
    } catch (e) {
      alert(`Open orders could not be read: ${errorText(e)} — try again in a moment.`);
    }
  }
  function saveDrafts() {
    localStorage.setItem(DRAFTS_KEY, JSON.stringify(state.drafts));
    localStorage.setItem(PAYING_KEY, JSON.stringify([...state.paying]));
  }

  const keyOfTable = (n) => `t${n}`;
  const tableOfKey = (key) => (key && key.startsWith('t') ? Number(key.slice(1)) : null);
  const ordersOf = (key) => state.orders.filter((o) => (tableOfKey(key)
    ? o.table_number === tableOfKey(key) : (o.order_type === 'takeaway' || o.table_number == null) && o.__ticket === key));
  const draftOf = (key) => state.drafts[key] ?? [];

  // ---- first start
  async function offerSample() {
    const choice = await dialog('No menu yet', (close) => el('div.stack', {},
      el('p', {}, 'This till has no products or tables. Load a small sample menu and floor to try it? ' +
        'Every sample item is marked “(sample)”; change or delete them in the manager console later.'),
      el('div.actions', {},
        el('button.primary', { type: 'button', id: 'load-sample', onclick: () => close(true) }, 'Load sample menu and floor'),
        el('button', { type: 'button', onclick: () => close(false) }, 'Start empty'))));
    if (!choice) return;
    for (const p of SAMPLE_PRODUCTS) await invoke('save_product', { product: p }).catch(() => {});
    for (const t of SAMPLE_TABLES) await invoke('save_table', { table: t }).catch(() => {});
    await loadMenu();
    popularList = null;
    render();
  }

  // ---- station network
  async function startNetwork() {
    if (settings.runServer && mode !== 'tablet') {
      try {
        await invoke('start_local_websocket_server', {
          port: settings.serverPort, deviceName: settings.stationName || 'till', deviceType: mode,
        });
        state.server.state = 'running';
      } catch (e) {
        const text = errorText(e);
        if (/zaten|already|AddrInUse/.test(text)) state.server.state = 'running';
        else {
          state.server.state = 'failed';
          alert(`The station network did not start on port ${settings.serverPort}: ${text}. ` +
            'Kitchen displays cannot connect — choose another port in Settings.');
        }
      }
      if (state.server.state === 'running') announceOpenOrders();
      invoke('get_local_ip_address').then((ip) => {
        state.server.address = ip;
        renderAddress();
      }, () => renderAddress());
    }
    renderAddress();
    // The till that runs the network listens on it through loopback, proving itself like any
    // station; the station key it holds is its pairing.
    const ownServer = settings.runServer && mode !== 'tablet';
    ({ link } = await stationLink({
      settings: () => (ownServer ? { ...settings, serverAddress: '127.0.0.1' } : settings),
      banners,
      source: mode,
      onPaired: ({ address, port }) => {
        settings = saveSettings({ ...settings, serverAddress: address, serverPort: port });
      },
      onMessage: onStationMessage,
      onState: (s) => bar.setLink(s),
    }));
    document.getElementById('stations')?.toggleAttribute('hidden', !runsServer());
  }
  let link = null;
  function renderAddress() {
    const node = document.getElementById('own-address');
    if (!node) return;
    if (state.server.state === 'running') {
      node.textContent = `⇄ ${state.server.address ?? '…'}:${settings.serverPort}`;
    } else if (state.server.state === 'failed') node.textContent = 'Station network not running';
    else node.textContent = `Till at ${settings.serverAddress}:${settings.serverPort}`;
  }
  const runsServer = () => state.server.state === 'running';

  async function onStationMessage(m) {
    const d = m.data ?? {};
    if (m.message_type === MessageType.NEW_ORDER && runsServer()) {
      relayOrder(m.data);
    } else if ((m.message_type === MessageType.ORDER_BUMP || m.message_type === MessageType.ORDER_RECALL) && runsServer()) {
      await applyStatus(String(d.order_id ?? ''), m.message_type === MessageType.ORDER_BUMP ? 'ready' : 'preparing');
    } else if (m.message_type === MessageType.ORDER_STATUS_UPDATE) {
      const o = state.orders.find((x) => x.id === d.order_id);
      if (o) {
        // This till's own order: its store is the truth. The till that runs the network made
        // every change itself; a second till hears the kitchen's progress from it. Neither lets
        // a status heard on the network take a bill off the open list: only payment here does.
        const status = String(d.status ?? '').toLowerCase();
        if (!runsServer() && typeof d.status === 'string' && !FINISHED.has(status)) {
          o.status = d.status;
          render();
        }
      } else if (runsServer() && relay.has(d.order_id) && FINISHED.has(String(d.status).toLowerCase())) {
        // A tablet's order paid there: it leaves the replay too.
        relay.setStatus(d.order_id, d.status);
        await invoke('broadcast_order_status_update', { orderId: d.order_id, status: String(d.status) }).catch(() => {});
      }
    }
  }

  // Another station's order, announced again through the host so that a display that connects
  // later replays it. This till's own announcements come back to it too: they are its own orders
  // or already relayed, and stop here. (Told by id, not by source: a second till without the
  // server speaks as "pos" too.)
  function relayOrder(order) {
    if (state.orders.some((o) => o.id === order?.id)) return;
    const kept = relay.take(order);
    if (!kept) return;
    invoke('broadcast_order', { order: kept, source: mode }).catch(() => {});
  }

  // The kitchen's change of a relayed order: confirmed and re-announced as it stands, while the
  // order itself stays in the store of the station that took it.
  async function applyRelayedStatus(id, status) {
    const order = relay.setStatus(id, status);
    try {
      await invoke('broadcast_order_status_update', { orderId: id, status });
      await invoke('broadcast_order', { order, source: mode });
    } catch (e) {
      alert(`A change from the kitchen could not be passed on: ${errorText(e)}`);
    }
  }

  // Stores a status from the kitchen, tells every station, and re-announces the order with it so
  // a display that connects later replays the order as it stands now.
  async function applyStatus(id, status) {
    const order = state.orders.find((o) => o.id === id);
    if (!order && relay.has(id)) {
      await applyRelayedStatus(id, status);
      return;
    }
    if (!order) {
      // Not open here: a paid or cancelled order keeps its status, and the kitchen is told it,
      // so the late bump is settled there without reopening the order.
      const stored = await invoke('get_orders').then((all) => all.find((o) => o.id === id), () => null);
      if (stored && !isOpen(stored)) {
        await invoke('broadcast_order_status_update', { orderId: id, status: String(stored.status).toLowerCase() }).catch(() => {});
      }
      return;
    }
    try {
      await invoke('update_order_status', { orderId: id, status });
      order.status = status;
      await invoke('broadcast_order_status_update', { orderId: id, status });
      await invoke('broadcast_order', { order: kitchenOrder(order, status), source: mode });
    } catch (e) {
      alert(`A change from the kitchen could not be saved: ${errorText(e)}`);
    }
    render();
  }

  // After a restart the server's replay list is empty: the open orders, and the tablets' and
  // kiosks' orders still relayed, go out again, so a display that connects later still sees them
  // (a display that has them already keeps one card each).
  async function announceOpenOrders() {
    const open = [...state.orders].sort((a, b) => String(a.created_at).localeCompare(String(b.created_at)));
    for (const o of open) {
      await invoke('broadcast_order', { order: kitchenOrder(o, String(o.status).toLowerCase()), source: mode }).catch(() => {});
    }
    for (const o of [...relay.orders.values()]) {
      await invoke('broadcast_order', { order: o, source: mode }).catch(() => {});
    }
  }

  function kitchenOrder(order, status) {
    return {
      id: order.id,
      order_number: order.order_number,
      table_number: order.table_number ?? null,
      items: order.items,
      total: order.total,
      status,
      source: mode,
      order_type: order.table_number ? 'dine_in' : 'takeaway',
      created_at: order.created_at,
    };
  }

  // ---- sync state
  async function pollSync() {
    try {
      const s = await invoke('get_sync_queue_status');
      bar.setSync({ pending: s.pending, failed: s.failed,
        note: s.failed ? 'Some items failed to reach the cloud; they are kept and retried.'
          : 'Orders are kept on this till until the cloud has them.' });
    } catch (e) {
      bar.setSync({ pending: 0, failed: 1, note: `Sync state unknown: ${errorText(e)}` });
    }
  }
  bar.sync.addEventListener('click', async () => {
    const items = await invoke('list_pending_sync_items', { limit: 25 }).catch(() => []);
    dialog('Not yet in the cloud', () => el('div.stack', {},
      items.length ? el('ul.plain', {}, ...items.map((i) => el('li', {},
        `${i.entityType} ${i.action} · ${i.entityId.slice(0, 8)} · tries ${i.retries}/${i.maxRetries}`)))
        : el('p', {}, 'Nothing waiting — every order is synced.')));
  });

  // ---- actions
  function select(key) {
    state.current = key;
    state.selectedLine = null;
    state.view = 'menu';
    render();
  }
  let takeawaySeq = Number(localStorage.getItem('qrn.till.takeawaySeq') ?? 0);
  function newTakeaway() {
    takeawaySeq += 1;
    localStorage.setItem('qrn.till.takeawaySeq', String(takeawaySeq));
    select(`takeaway-${takeawaySeq}`);
  }
  function setDraft(key, lines) {
    if (lines.length) state.drafts[key] = lines;
    else delete state.drafts[key];
    saveDrafts();
    renderTicket();
    if (state.view === 'floor') renderPane();
    feedCustomer();
  }
  function addToTicket(product) {
    if (!state.current) newTakeawayQuiet();
    const lines = addProduct(draftOf(state.current), product);
    state.selectedLine = lines[lines.length - 1].key;
    setDraft(state.current, lines);
    flash(`+1 ${product.name}`);
  }
  function newTakeawayQuiet() {
    takeawaySeq += 1;
    localStorage.setItem('qrn.till.takeawaySeq', String(takeawaySeq));
    state.current = `takeaway-${takeawaySeq}`;
  }

  async function sendToKitchen(button) {
    const key = state.current;
    const lines = draftOf(key);
    if (!lines.length) return;
    const tapMs = Date.now();
    await busy(button, async () => {
      const tableNumber = tableOfKey(key);
      const order = toStoreOrder({ lines, tableNumber, orderType: tableNumber ? 'dine_in' : 'takeaway',
        staff: settings.stationName || null });
      let created;
      try {
        created = await invoke('create_order_local_first', { order });
      } catch (e) {
        alert(`The order was NOT saved: ${errorText(e)}. The lines are still on the ticket — try Send again.`);
        return;
      }
      // Saved: from here on nothing may lose it.
      const stored = { ...order, id: created.order_id, order_number: created.order_number,
        status: 'Pending', created_at: new Date(tapMs).toISOString(), __ticket: key };
      state.orders.push(stored);
      state.lastSent = created.order_number;
      countSold(lines);
      setDraft(key, []);
      render();

      const createdMs = Date.now();
      const forKitchen = { ...kitchenOrder(stored, 'pending'), tap_ms: tapMs };
      const announced = runsServer()
        ? invoke('broadcast_order', { order: forKitchen, source: mode }).then(() => true, (e) => errorText(e))
        : Promise.resolve(link?.send(MessageType.NEW_ORDER, forKitchen) || 'no link to the till');
      announced.then((ok) => {
        globalThis.qrnTill.stats.sends.push({ id: created.order_id, saveMs: createdMs - tapMs, announceMs: Date.now() - createdMs });
        if (ok !== true) alert(`Order ${created.order_number} is saved but the kitchen display was not told (${ok}).`, null, 'warning');
      });
      if (settings.printKitchenTickets) {
        const doc = receiptDocument({ template: 'KITCHEN', orderNumber: created.order_number, tableNumber,
          lines, settings, staff: settings.stationName || null });
        printJob({ doc, orderId: created.order_id, orderNumber: created.order_number, settings }).then((r) => {
          globalThis.qrnTill.stats.prints.push({ doc, ...r });
          if (!r.ok) {
            alert(`Kitchen printer${settings.kitchenPrinterPort ? '' : ' (none set: default port)'} did not answer — order ${created.order_number} is saved and on the kitchen display. ${r.error}`,
              r.jobId ? { label: 'Print again', run: () => retryJob(r.jobId) } : null, 'warning', 'kitchen-printer');
          }
        });
      }
    });
  }

  async function retryJob(jobId) {
    const job = (await pendingJobs()).find((j) => j.id === jobId);
    if (!job) return;
    const r = await printAgain(job, settings);
    if (!r.ok) alert(`Printing failed again: ${r.error}. Check the printer's power and paper.`,
      { label: 'Print again', run: () => retryJob(jobId) }, 'warning');
    else alert('Printed.', null, 'ok');
    if (state.view === 'orders') renderPane();
  }

  async function pay() {
    const key = state.current;
    const orders = ordersOf(key);
    if (!orders.length) return;
    if (draftOf(key).length) {
      alert('Send or remove the unsent lines before taking payment.', null, 'warning');
      return;
    }
    state.paying.add(key);
    saveDrafts();
    render();
    const lines = orders.flatMap(linesOfOrder);
    const totals = ticketTotals(lines, { vatPercent: settings.vatPercent });
    publishToCustomer({ kind: 'pay', title: ticketTitle(key), lines: customerLines(lines), totals, currency: settings.currency });
    const result = await cashDialog(totals.total);
    if (!result) {
      render();
      return;
    }
    const numbers = orders.map((o) => o.order_number).join(', ');
    // The customer reads the change and the thanks; the display goes idle by itself.
    customerHoldUntil = Date.now() + 6000;
    publishToCustomer({ kind: 'paid', title: ticketTitle(key), lines: customerLines(lines), totals,
      tendered: result.tendered, change: result.change, currency: settings.currency });
    for (const o of orders) {
      try {
        await invoke('update_order_status', { orderId: o.id, status: 'served' });
        if (runsServer()) await invoke('broadcast_order_status_update', { orderId: o.id, status: 'served' }).catch(() => {});
        else link?.send(MessageType.ORDER_STATUS_UPDATE, { order_id: o.id, status: 'served' });
      } catch (e) {
        alert(`Payment taken but order ${o.order_number} could not be closed: ${errorText(e)}`);
      }
    }
    state.orders = state.orders.filter((o) => !orders.includes(o));
    state.paying.delete(key);
    saveDrafts();
    const doc = receiptDocument({ template: 'POS', orderNumber: numbers, tableNumber: tableOfKey(key), lines,
      settings, payment: { method: 'Cash' }, staff: settings.stationName || null });
    const printed = await printJob({ doc, orderId: orders[0].id, orderNumber: numbers, settings });
    globalThis.qrnTill.stats.prints.push({ doc, ...printed });
    if (!printed.ok) alert(`Receipt printer did not answer (${printed.error}) — the payment is recorded.`,
      printed.jobId ? { label: 'Print receipt again', run: () => retryJob(printed.jobId) } : null, 'warning', 'receipt-printer');
    alert(result.change > 0 ? `Paid. Change due: ${money(result.change)}` : 'Paid.', null, 'ok');
    state.current = null;
    state.view = 'floor';
    render();
  }

  function cashDialog(totalMinor) {
    return dialog(`Cash · ${money(totalMinor)}`, (close) => {
      let digits = '';
      const shown = el('output.tendered', { id: 'tendered' }, money(0));
      const change = el('p.change', { id: 'change-due' }, '');
      const confirm = el('button.primary.big', { type: 'button', id: 'confirm-cash', disabled: true }, 'Cash received');
      const set = (value) => {
        digits = String(value);
        const tendered = keypadAmount(digits);
        shown.textContent = money(tendered);
        const outcome = cashOutcome(totalMinor, tendered);
        change.textContent = outcome.paid ? `Change due: ${money(outcome.change)}` : `Still to pay: ${money(outcome.missing)}`;
        change.dataset.state = outcome.paid ? 'ok' : 'short';
        confirm.disabled = !outcome.paid;
        publishToCustomer({ kind: 'tender', total: totalMinor, tendered, change: outcome.change, currency: settings.currency });
      };
      confirm.addEventListener('click', () => {
        const tendered = keypadAmount(digits);
        close({ tendered, change: cashOutcome(totalMinor, tendered).change });
      });
      const keys = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '00', '0', '⌫'].map((k) =>
        el('button.key', { type: 'button', dataset: { key: k }, onclick: () => set(k === '⌫' ? digits.slice(0, -1) : (digits + k).replace(/^0+/, '')) }, k));
      set('');
      return el('div.pay', {},
        el('div.quick', {}, ...quickTenders(totalMinor).map((amount) =>
          el('button.quick-amount', { type: 'button', onclick: () => set(amount) }, money(amount)))),
        el('div.keypad', {}, ...keys),
        el('div.pay-side', {}, shown, change, confirm,
          el('button.card', { type: 'button', disabled: true, title: 'Card terminals are set up in a later release' },
            'Card — terminal not set up')));
    });
  }

  async function editLine(line) {
    const key = state.current;
    const result = await dialog(line.name, (close) => {
      let draft = { ...line, modifiers: [...line.modifiers] };
      const qty = el('output.qty-big', {}, String(draft.quantity));
      const notes = el('input', { type: 'text', id: 'line-notes', value: draft.notes, placeholder: 'Note for the kitchen' });
      const seat = el('input', { type: 'number', min: 1, max: 99, value: draft.seat ?? '', placeholder: 'Seat', inputMode: 'numeric' });
      const course = el('input', { type: 'number', min: 1, max: 9, value: draft.course ?? '', placeholder: 'Course', inputMode: 'numeric' });
      const chips = MODIFIERS.map((name) => {
        const on = () => draft.modifiers.some((m) => m.name === name);
        const chip = el('button.chip', { type: 'button', 'aria-pressed': String(on()), onclick: () => {
          draft.modifiers = on() ? draft.modifiers.filter((m) => m.name !== name) : [...draft.modifiers, { name, priceMinor: 0 }];
          chip.setAttribute('aria-pressed', String(on()));
        } }, name);
        return chip;
      });
      const step = (d) => {
        draft.quantity = Math.max(1, Math.min(999, draft.quantity + d));
        qty.textContent = String(draft.quantity);
      };
      return el('div.stack', {},
        el('div.qty-row', {}, el('button.key', { type: 'button', onclick: () => step(-1) }, '−'), qty,
          el('button.key', { type: 'button', onclick: () => step(1) }, '+')),
        el('div.chips', {}, ...chips),
        el('label.field', {}, el('span', {}, 'Note'), notes),
        el('div.row', {}, el('label.field', {}, el('span', {}, 'Seat'), seat), el('label.field', {}, el('span', {}, 'Course'), course)),
        el('div.actions', {},
          el('button.primary', { type: 'button', id: 'line-done', onclick: () => close({ ...draft, notes: notes.value.trim().slice(0, 200),
            seat: Number(seat.value) || null, course: Number(course.value) || null }) }, 'Done'),
          el('button.danger', { type: 'button', onclick: () => close({ remove: true }) }, 'Remove line')));
    });
    if (!result) return;
    const lines = draftOf(key);
    setDraft(key, result.remove ? lines.filter((l) => l.key !== line.key) : lines.map((l) => (l.key === line.key ? { ...result, key: line.key } : l)));
  }

  async function openDisplay(command) {
    try {
      await invoke(command);
      feedCustomer();
    } catch (e) {
      alert(`The customer display could not open: ${errorText(e)}`);
    }
  }

  async function openSettings() {
    if (!(await askStaffPin({ lead: 'The till settings need the manager PIN.' }))) return;
    const next = await settingsDialog(settings, SETTINGS_FIELDS, aboutBlock());
    if (!next) return;
    const portChanged = next.serverPort !== settings.serverPort || next.runServer !== settings.runServer;
    settings = next;
    if (portChanged) alert('The station network settings apply after the till is restarted.', null, 'warning');
    render();
  }

  // ---- customer display
  function customerLines(lines) {
    return lines.map((l) => ({ name: l.name, quantity: l.quantity, amount: lineTotal(l) }));
  }
  let customerHoldUntil = 0;
  function feedCustomer() {
    const key = state.current;
    // While the customer reads the change, only a new ticket with lines takes the screen.
    if (Date.now() < customerHoldUntil && !(key && draftOf(key).length)) return;
    if (!key) {
      publishToCustomer({ kind: 'idle', restaurant: settings.restaurantName });
      return;
    }
    const lines = [...ordersOf(key).flatMap(linesOfOrder), ...draftOf(key)];
    publishToCustomer({ kind: 'order', title: ticketTitle(key), lines: customerLines(lines),
      totals: ticketTotals(lines, { vatPercent: settings.vatPercent }), currency: settings.currency,
      restaurant: settings.restaurantName });
  }

  // ---- rendering
  function ticketTitle(key) {
    const n = tableOfKey(key);
    return n ? `Table ${n}` : `Takeaway ${key.split('-')[1] ?? ''}`;
  }

  function render() {
    for (const b of nav.querySelectorAll('.tab')) b.setAttribute('aria-current', String(b.id === `view-${state.view}`));
    renderPane();
    renderTicket();
    feedCustomer();
  }

  function renderPane() {
    if (state.view === 'floor') left.replaceChildren(renderFloor());
    else if (state.view === 'orders') left.replaceChildren(renderOrders());
    else left.replaceChildren(renderMenu());
  }

  function renderFloor() {
    const areas = floorPlan(state.tables);
    if (!areas.length) return el('p.empty', {}, 'No tables yet. Use “+ Takeaway”, or load the sample floor from an empty menu.');
    if (!areas.some((a) => a.name === state.area)) state.area = areas[0].name;
    const area = areas.find((a) => a.name === state.area);
    const now = Date.now();
    return el('div.floor', {},
      el('div.area-tabs', { role: 'tablist' }, ...areas.map((a) => el('button.tab', { type: 'button', role: 'tab',
        'aria-selected': String(a.name === state.area), onclick: () => { state.area = a.name; renderPane(); } }, a.name))),
      el('div.plan', {}, ...area.tables.map((t) => {
        const key = keyOfTable(t.table_number);
        const orders = ordersOf(key);
        const st = tableState({ orders, draftLines: draftOf(key), awaitingPayment: state.paying.has(key) });
        const since = orders.length ? Math.min(...orders.map((o) => Date.parse(o.created_at) || now)) : null;
        const total = [...orders.flatMap(linesOfOrder), ...draftOf(key)].reduce((s, l) => s + lineTotal(l), 0);
        return el('button.table-tile', { type: 'button', dataset: { state: st, table: t.table_number },
          style: { gridColumn: String(t.column), gridRow: String(t.row) }, onclick: () => select(key),
          'aria-label': `Table ${t.table_number}, ${STATE_WORDS[st]}` },
        el('span.table-number', {}, String(t.table_number)),
        el('span.guests', {}, `${t.capacity} seats`),
        el('span.state-chip', {}, `${STATE_ICONS[st]} ${STATE_WORDS[st]}`),
        total ? el('span.tile-total', {}, money(total)) : null,
        since ? el('span.since', {}, `${Math.max(0, Math.round((now - since) / 60000))} min`) : null);
      })));
  }

  // The first tab: what this till sells most, so a usual order needs no category changes. Until
  // there is history, the first two products of each category.
  const POPULAR = '★ Popular';
  let popularList = null;
  function popular() {
    popularList ??= rankPopular();
    return popularList;
  }
  function rankPopular() {
    const counts = readJson(POPULAR_KEY, {});
    const ranked = [...state.products].filter((p) => counts[p.id]).sort((a, b) => counts[b.id] - counts[a.id]);
    if (ranked.length >= 8) return ranked.slice(0, 12);
    const seeded = [...ranked];
    const perCategory = new Map();
    for (const p of state.products) {
      const n = perCategory.get(p.category) ?? 0;
      if (n < 2 && !seeded.includes(p)) seeded.push(p);
      perCategory.set(p.category, n + 1);
    }
    return seeded.slice(0, 12);
  }
  function countSold(lines) {
    const counts = readJson(POPULAR_KEY, {});
    for (const l of lines) counts[l.productId] = (counts[l.productId] ?? 0) + l.quantity;
    localStorage.setItem(POPULAR_KEY, JSON.stringify(counts));
  }

  function renderMenu() {
    const categories = [POPULAR, ...new Set(state.products.map((p) => p.category))];
    if (!categories.includes(state.category)) state.category = categories[0];
    const query = state.search.trim().toLowerCase();
    const shown = query ? state.products.filter((p) => p.name.toLowerCase().includes(query))
      : state.category === POPULAR ? popular() : state.products.filter((p) => p.category === state.category);
    const search = el('input.search', { type: 'search', id: 'menu-search', placeholder: 'Search the menu', value: state.search,
      oninput: (e) => { state.search = e.target.value; left.replaceChildren(renderMenu()); left.querySelector('.search').focus(); } });
    return el('div.menu', {},
      el('div.rail', {}, ...categories.map((c) => el('button.category', { type: 'button', 'aria-pressed': String(!query && c === state.category),
        onclick: () => { state.category = c; state.search = ''; renderPane(); } }, c))),
      el('div.menu-main', {}, search,
        shown.length ? el('div.products', {}, ...shown.map((p) => el('button.product', { type: 'button',
          dataset: { productId: p.id, name: p.name }, onclick: () => addToTicket(p) },
        el('span.product-name', {}, p.name),
        el('span.product-price', {}, money(Math.round(p.price * 100))),
        isSample(p) ? el('span.sample', {}, 'sample') : null)))
          : el('p.empty', {}, state.products.length ? 'Nothing matches.' : 'The menu is empty.')));
  }

  function renderOrders() {
    const wrap = el('div.orders', {}, el('h2', {}, 'Open orders'));
    const now = Date.now();
    const sorted = [...state.orders].sort((a, b) => String(a.created_at).localeCompare(String(b.created_at)));
    wrap.append(sorted.length ? el('div.order-list', {}, ...sorted.map((o) => {
      const st = String(o.status).toLowerCase();
      return el('button.order-row', { type: 'button', dataset: { status: st, orderId: o.id },
        onclick: () => select(o.table_number ? keyOfTable(o.table_number) : o.__ticket ?? `takeaway-${o.id}`) },
      el('span.order-number', {}, o.order_number),
      el('span', {}, o.table_number ? `Table ${o.table_number}` : 'Takeaway'),
      el('span.status-chip', { dataset: { status: st } }, st === 'ready' ? '✓ ready' : st === 'preparing' ? '♨ preparing' : '➜ sent'),
      el('span', {}, `${Math.max(0, Math.round((now - (Date.parse(o.created_at) || now)) / 60000))} min`),
      el('span.amount', {}, money(Math.round(o.total * 100))));
    })) : el('p.empty', {}, 'No open orders.'));
    const jobs = el('div.jobs', {});
    wrap.append(el('h2', {}, 'Prints waiting'), jobs);
    pendingJobs().then((list) => {
      jobs.replaceChildren(list.length ? el('ul.plain', {}, ...list.map((j) => el('li.job', {},
        el('span', {}, `${j.template === 'KITCHEN' ? 'Kitchen ticket' : 'Receipt'} ${j.orderNumber ?? ''}`),
        el('span.error-text', {}, j.lastError ?? j.status),
        el('button', { type: 'button', onclick: (e) => busy(e.currentTarget, () => retryJob(j.id)) }, 'Print again'))))
        : el('p.empty', {}, 'Nothing waiting to print.'));
    });
    return wrap;
  }

  function renderTicket() {
    const key = state.current;
    if (!key) {
      ticket.replaceChildren(el('div.ticket-empty', {}, el('p', {}, 'Choose a table on the floor, or start a takeaway.'),
        state.lastSent ? el('p.sent-note', {}, `Last sent: ${state.lastSent}`) : null));
      return;
    }
    const orders = ordersOf(key);
    const draft = draftOf(key);
    const sentLines = orders.flatMap((o) => linesOfOrder(o).map((l) => ({ ...l, order: o })));
    const totals = ticketTotals([...sentLines, ...draft], { vatPercent: settings.vatPercent });
    const table = state.tables.find((t) => t.table_number === tableOfKey(key));
    const send = el('button.primary.big', { type: 'button', id: 'send', disabled: !draft.length,
      onclick: (e) => sendToKitchen(e.currentTarget) }, draft.length ? `Send to kitchen (${draft.reduce((s, l) => s + l.quantity, 0)})` : 'Send to kitchen');
    const payButton = el('button.big', { type: 'button', id: 'pay', disabled: !orders.length, onclick: pay }, 'Pay');
    ticket.replaceChildren(
      el('header.ticket-head', {},
        el('h2', { id: 'ticket-title' }, ticketTitle(key)),
        table ? el('span.guests', {}, `${table.capacity} seats`) : null,
        el('span.numbers', { id: 'order-numbers' }, orders.map((o) => o.order_number).join(' · '))),
      el('ul.lines', { id: 'lines' },
        ...orders.map((o) => el('li.sent-order', { dataset: { status: String(o.status).toLowerCase() } },
          el('span', {}, `${o.order_number}`),
          el('span.status-chip', { dataset: { status: String(o.status).toLowerCase() } },
            String(o.status).toLowerCase() === 'ready' ? '✓ ready' : String(o.status).toLowerCase() === 'preparing' ? '♨ preparing' : '➜ sent'))),
        ...sentLines.map((l) => lineRow(l, true)),
        ...draft.map((l) => lineRow(l, false))),
      el('dl.totals', {},
        el('dt', {}, 'VAT included'), el('dd', {}, money(totals.vat)),
        el('dt.total', {}, 'Total'), el('dd.total', { id: 'ticket-total' }, money(totals.total))),
      el('div.ticket-actions', {}, send, payButton,
        el('button', { type: 'button', onclick: () => { state.current = null; state.view = 'floor'; render(); } }, 'Close')));
  }

  function lineRow(l, sent) {
    const notes = [l.modifiers.map((m) => m.name).join(', '), l.seat ? `seat ${l.seat}` : '', l.course ? `course ${l.course}` : '', l.notes]
      .filter(Boolean).join(' · ');
    const selected = !sent && state.selectedLine === l.key;
    const row = el('li.line', { dataset: { sent: String(sent), selected: String(selected) },
      onclick: sent ? null : (e) => {
        if (e.target.closest('button')) return;
        state.selectedLine = selected ? null : l.key;
        renderTicket();
      } },
      el('span.qty', {}, `${l.quantity}×`),
      el('span.name', {}, l.name, notes ? el('small.notes', {}, notes) : null),
      el('span.amount', {}, money(lineTotal(l))));
    if (selected) {
      row.append(el('span.line-buttons', {},
        el('button.mini', { type: 'button', 'aria-label': `One less ${l.name}`, onclick: () => setDraft(state.current, setQuantity(draftOf(state.current), l.key, l.quantity - 1)) }, '−'),
        el('button.mini', { type: 'button', 'aria-label': `One more ${l.name}`, onclick: () => setDraft(state.current, setQuantity(draftOf(state.current), l.key, l.quantity + 1)) }, '+'),
        el('button.mini', { type: 'button', 'aria-label': `Notes for ${l.name}`, onclick: () => editLine(l) }, '✎')));
    }
    return row;
  }

  let flashTimer;
  function flash(text) {
    let node = document.getElementById('flash');
    if (!node) {
      node = el('div.flash', { id: 'flash', role: 'status' });
      document.body.append(node);
    }
    node.textContent = text;
    node.hidden = false;
    clearTimeout(flashTimer);
    flashTimer = setTimeout(() => { node.hidden = true; }, 900);
  }

  // ---- start
  render();
  await Promise.all([loadMenu(), loadOrders()]);
  // Orders of takeaway tickets get their ticket back after a restart.
  for (const o of state.orders) if (!o.table_number) o.__ticket ??= `takeaway-o${o.id.slice(0, 6)}`;
  render();
  startNetwork();
  pollSync();
  setInterval(pollSync, 5000);
  setInterval(() => { if (state.view === 'floor') renderPane(); }, 30000);
  if (!state.products.length) offerSample();
  document.body.dataset.ready = 'true';
}

function readJson(key, fallback) {
  try {
    return JSON.parse(localStorage.getItem(key) ?? 'null') ?? fallback;
  } catch {
    return fallback;
  }
}
