// The till (pos and tablet): floor plan, order entry, send to kitchen, cash payment, open orders.
// It runs the station network on the station that owns it and listens on it like any station,
// which is how the kitchen's bumps reach it.

import { errorText, invoke, isMissingCommand } from '../shared/bridge.js';
import { cashOutcome, formatMoney, keypadAmount, lineTotal, quickTenders, ticketTotals, toMinor } from '../shared/money.js';
import { addProduct, allergyText, linesOfOrder, newLine, receiptDocument, setQuantity, toStoreOrder } from '../shared/orders.js';
import { isSample } from '../shared/sample.js';
import {
  EMPTY_SETUP, applyLineBump, applyOrderBump, collectReady, fireCourse, hasAllergy, heldCourses, lineStates, mergeRelayed,
  newService, orderedCourses, parseCallRange, readSetup, readyWords, routeOf, serviceOf,
} from '../shared/service.js';
import { stationLink, stationsDialog } from '../shared/pairing.js';
import { saveSettings } from '../shared/settings.js';
import { askStaffPin } from '../shared/staff-pin.js';
import { FINISHED, MessageType } from '../shared/station-net.js';
import { firstStart } from './first-start.js';
import { aboutBlock, banner, beep, busy, dialog, el, settingsDialog, topBar } from '../shared/widgets.js';
import { publishToCustomer } from '../customer/feed.js';
import { STATE_ICONS, STATE_WORDS, floorPlan, isOpen, tableState } from './floor-state.js';
import { lineDialog } from './line-dialog.js';
import { moneySide } from './money-side.js';
import { pendingJobs, printAgain, printJob } from './printing.js';
import { RelayedOrders } from './relay.js';
import { ChangeKind, PendingChanges, RemoteOrders, applyChange, newChange } from './shared-floor.js';
import { CatalogueSync } from '../shared/catalogue.js';

const DRAFTS_KEY = 'qrn.till.drafts';
const PAYING_KEY = 'qrn.till.paying';
const POPULAR_KEY = 'qrn.till.sold';
const PENDING_KEY = 'qrn.till.pending-changes';
const SETTINGS_FIELDS = ['stationName', 'restaurantName', 'restaurantAddress', 'restaurantPhone',
  'currency', 'vatPercent', 'runServer', 'serverAddress', 'serverPort', 'receiptPrinterPort',
  'kitchenPrinterPort', 'printKitchenTickets', 'callNumbers', 'pinForCorrections', 'cardPayment', 'terminalId',
  'teyaBaseUrl', 'teyaStoreId', 'teyaTerminalId', 'teyaClientId', 'teyaClientSecret'];
const TILL_CALL_NUMBERS = { first: 1, last: 499 };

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
    hub: null, // {id, name} of the till that serves the network, once heard
    myId: null, // this station's id on the network
    setup: readSetup(EMPTY_SETUP), // the kitchen setup: stations, courses, modifier groups
    seat: null, // the seat and course new lines get (null course: the category's)
    course: null,
    holds: {}, // ticket key -> {course: held?} as the waiter set it before sending
    names: {}, // takeaway ticket key -> the guest's name
    alerts: new Set(), // ticket keys with food waiting at the pass
    remote: new RemoteOrders(), // open orders of other tills, tablets and kiosks, as announced
    pending: new PendingChanges(localStorage, PENDING_KEY), // changes this till asked of other stations' orders
  };
  globalThis.qrnTill = { state, stats: { taps: 0, prints: [], sends: [], alerts: [] } };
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
    el('button', { type: 'button', id: 'paid-today', onclick: () => side.paidToday() }, 'Paid today'),
    mode === 'tablet' ? null : el('button', { type: 'button', id: 'cash-up-open', onclick: () => side.cashUp() }, 'Cash-up'),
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
    state.setup = readSetup(await invoke('get_kitchen_setup').catch(() => EMPTY_SETUP));
  }
  // The open orders, each with its service record (call number, held courses, progress).
  async function loadOrders() {
    try {
      const all = await invoke('get_orders');
      const open = all.filter(isOpen);
      const records = await invoke('list_order_services', { orderIds: open.map((o) => o.id) }).catch(() => []);
      for (const r of records) {
        const o = open.find((x) => x.id === r.orderId);
        if (o) Object.assign(o, { service: r.service, call_number: r.callNumber });
      }
      state.orders = open;
      await side.load(open.map((o) => o.id));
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
  const ownOrdersOf = (key) => state.orders.filter((o) => (tableOfKey(key)
    ? o.table_number === tableOfKey(key) : (o.order_type === 'takeaway' || o.table_number == null) && o.__ticket === key));
  // A table's orders on the whole floor: this station's, then those other stations own.
  const ordersOf = (key) => [...ownOrdersOf(key), ...(tableOfKey(key) ? state.remote.ofTable(tableOfKey(key)) : [])];
  const draftOf = (key) => state.drafts[key] ?? [];

  // ---- first start
  async function offerSample() {
    await firstStart(settings, async () => {
      await loadMenu();
      sendSetup();
      await catalogue.publish();
      popularList = null;
      render();
    });
  }

  // The restaurant's one menu and floor: published from here after an edit, kept here when a
  // newer copy is heard (a tablet only receives it).
  const catalogue = new CatalogueSync({
    send: (type, data) => link?.send(type, data) || 'no link to the till',
    onChanged: async () => {
      await loadMenu();
      popularList = null;
      for (const b of banners.querySelectorAll('.banner')) if (b.dataset.key === 'menu-wait') b.remove();
      render();
    },
    onError: (text) => alert(text, null, 'warning', 'catalogue'),
    canPublish: mode !== 'tablet',
  });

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
    let identity;
    ({ link, identity } = await stationLink({
      settings: () => (ownServer ? { ...settings, serverAddress: '127.0.0.1' } : settings),
      banners,
      source: mode,
      onPaired: ({ address, port }) => {
        settings = saveSettings({ ...settings, serverAddress: address, serverPort: port });
      },
      onMessage: onStationMessage,
      onState: (s) => bar.setLink(s),
      heartbeatData: () => ({ catalogue: catalogue.version }),
      // On the network: the kitchen's setup and this station's menu go out; back through another
      // till, this till's open orders go out again too, so an order taken while the hub was dying
      // is not missed (the kitchen keeps one card per id).
      onOpen: () => {
        sendSetup();
        catalogue.offer();
        for (const change of state.pending.list) link?.send(MessageType.ORDER_CHANGE, change);
        if (!runsServer()) announceOpenOrders();
      },
      // Which till serves can change (a till takes over when the hub dies): the one that serves
      // announces for the others and confirms the kitchen's changes.
      onHub: (hub) => {
        const was = runsServer();
        state.hub = hub;
        renderAddress();
        document.getElementById('stations')?.toggleAttribute('hidden', !runsServer());
        if (!was && runsServer()) announceOpenOrders();
      },
    }));
    state.myId = identity?.stationId ?? null;
    document.getElementById('stations')?.toggleAttribute('hidden', !runsServer());
  }
  let link = null;
  function renderAddress() {
    const node = document.getElementById('own-address');
    if (!node) return;
    if (state.server.state === 'running' && !runsServer()) {
      node.textContent = `Standing by · ${state.hub?.name ?? 'another till'} serves`;
    } else if (state.server.state === 'running') {
      node.textContent = `⇄ ${state.server.address ?? '…'}:${settings.serverPort}`;
    } else if (state.server.state === 'failed') node.textContent = 'Station network not running';
    else node.textContent = `Till at ${settings.serverAddress}:${settings.serverPort}`;
  }
  // This till serves the network: its host runs the server and no other till was heard serving.
  const runsServer = () => state.server.state === 'running' && (!state.hub || state.hub.id === state.myId);

  // An order or a status goes out through this till's host when it serves the network, and as
  // a station's message through the hub otherwise (also when the host turns out to stand by).
  async function announceOrder(order) {
    if (runsServer()) {
      try {
        await invoke('broadcast_order', { order, source: mode });
        return true;
      } catch {
        // Standing by after all: the hub hears it from us like from any till.
      }
    }
    return link?.send(MessageType.NEW_ORDER, order) || 'no link to the till';
  }
  async function announceStatus(orderId, status) {
    if (runsServer()) {
      try {
        await invoke('broadcast_order_status_update', { orderId, status });
        return true;
      } catch {
        // As above.
      }
    }
    return link?.send(MessageType.ORDER_STATUS_UPDATE, { order_id: orderId, status }) || 'no link to the till';
  }

  async function onStationMessage(m) {
    const d = m.data ?? {};
    const id = String(d.order_id ?? '');
    // The till that serves settles the kitchen's changes of every order; a till that does not
    // still keeps its own orders' truth (after a take-over their changes reach it through the
    // new hub).
    const mine = () => runsServer() || state.orders.some((o) => o.id === id);
    if (m.message_type === MessageType.NEW_ORDER) {
      if (runsServer()) relayOrder(m.data);
      else heardOwnOrder(m.data);
      // Another station's order: on this floor too, unless this till has just taken its payment.
      const paidHere = state.pending.ofOrder(String(m.data?.id)).some((c) => c.kind === ChangeKind.PAY);
      if (!paidHere && !state.orders.some((o) => o.id === m.data?.id) && state.remote.hear(m.data, state.myId)) render();
    } else if (m.message_type === MessageType.CATALOGUE) {
      await catalogue.heard(d);
    } else if (m.message_type === MessageType.ORDER_CHANGE) {
      if ((state.myId && d.owner === state.myId) || state.orders.some((o) => o.id === id)) await applyAskedChange(d);
    } else if (m.message_type === MessageType.ORDER_CHANGE_DONE) {
      if (state.pending.done(String(d.change_id ?? ''))) {
        if (d.ok === false) alert(`A change to order ${d.order_number ?? id} was refused by the station that owns it: ${String(d.error ?? '').slice(0, 200)}`);
        render();
      }
    } else if ((m.message_type === MessageType.ORDER_BUMP || m.message_type === MessageType.ORDER_RECALL) && mine()) {
      await fromKitchen(id, { whole: m.message_type === MessageType.ORDER_BUMP ? 'ready' : 'preparing' });
    } else if (m.message_type === MessageType.ITEM_BUMP && mine() && Array.isArray(d.lines)
      && (d.status === 'ready' || d.status === 'preparing')) {
      await fromKitchen(id, { lines: d.lines.slice(0, 500), status: d.status });
    } else if (m.message_type === MessageType.KITCHEN_SETUP_REQUEST) {
      sendSetup();
    } else if (m.message_type === MessageType.ORDER_STATUS_UPDATE) {
      if (FINISHED.has(String(d.status ?? '').toLowerCase()) && state.remote.drop(String(d.order_id))) render();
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
        await announceStatus(d.order_id, String(d.status));
      }
    }
  }

  // The kitchen setup, for the kitchen displays to choose their stations: told by the till that
  // runs the network when it starts, when a display asks, and after a change.
  function sendSetup() {
    if (!runsServer()) return;
    const { version, stations, courses } = state.setup;
    link?.send(MessageType.KITCHEN_SETUP, { version, stations, courses });
  }

  // Another station's order, announced again through the host so that a display that connects
  // later replays it. This till's own announcements come back to it too: they are its own orders
  // or already relayed, and stop here. (Told by id, not by source: a second till without the
  // server speaks as "pos" too.) A relayed order announced again by its owner with newer changes
  // (a course fired, food collected) is taken in with the kitchen's progress kept.
  function relayOrder(order) {
    if (state.orders.some((o) => o.id === order?.id)) return;
    const kept = relay.has(order?.id) ? relay.update(mergeRelayed(relay.orders.get(order.id), order)) : relay.take(order);
    if (!kept) return;
    announceOrder(kept);
  }

  // A till without the network hears its own orders again from the till that runs it, with the
  // kitchen's progress on them.
  function heardOwnOrder(order) {
    const own = state.orders.find((o) => o.id === order?.id);
    if (!own || !order.service) return;
    const before = lineStates(own);
    const theirs = serviceOf(order);
    own.service = { ...serviceOf(own), ready: theirs.ready, collected: [...new Set([...serviceOf(own).collected, ...theirs.collected])] };
    if (typeof order.status === 'string' && !FINISHED.has(order.status.toLowerCase())) own.status = order.status;
    const newly = lineStates(own).filter((s) => s.ready && !before[s.index]?.ready).map((s) => s.index);
    if (newly.length) readyAlert(own, newly);
    render();
  }

  // Another till or tablet asked for a change of this station's order: applied once (the store
  // keeps the ids of the changes it applied), after any change under way on the order, stored
  // first, then announced, and the asker told.
  function applyAskedChange(change) {
    const id = String(change.order_id);
    const changeId = String(change.change_id ?? '').slice(0, 120);
    return serially(id, async () => {
      const order = state.orders.find((o) => o.id === id);
      const answer = (ok, error) => link?.send(MessageType.ORDER_CHANGE_DONE,
        { change_id: changeId, order_id: id, order_number: order?.order_number ?? null, ok, ...(error ? { error } : {}) });
      try {
        if (!order) {
          // Closed here already (the same payment delivered again, or paid at this station):
          // the asker is told so once the store knows the order.
          const stored = await invoke('get_orders').then((all) => all.find((o) => o.id === id), () => null);
          if (stored) answer(change.kind === ChangeKind.PAY, change.kind === ChangeKind.PAY ? null : 'the order is closed');
          return;
        }
        if (change.kind === ChangeKind.PAY) {
          // Recorded as this store's payment (once: its id is the change's), for what is still
          // due here; the store closes the order once it is covered.
          const [record] = await invoke('list_order_money', { orderIds: [id] });
          const due = record?.remainingMinor ?? toMinor(order.total);
          if (due > 0) {
            await invoke('record_payment', { payment: { id: changeId.slice(0, 80), orderId: id, method: 'cash', amountMinor: due,
              changeMinor: Math.max(0, Math.round(Number(change.payment?.changeMinor) || 0)), station: String(change.by ?? '').slice(0, 80) } });
          }
          state.orders = state.orders.filter((o) => o !== order);
          await announceStatus(id, 'served');
        } else if (change.kind === ChangeKind.MOVE) {
          const table = Number(change.table);
          if (!Number.isInteger(table) || table < 1) {
            answer(false, 'no table to move to');
            return;
          }
          await invoke('move_order_to_table', { orderId: id, tableNumber: table });
          order.table_number = table;
          await announce(order);
        } else {
          const next = applyChange(order, change);
          if (!next) {
            answer(false, 'the change does not apply to this order');
            return;
          }
          const stored = await invoke('add_order_lines', { orderId: id, changeId, items: change.items });
          if (stored.applied) {
            Object.assign(order, { items: stored.items, total: stored.total, service: next.service });
            const record = await invoke('save_order_service', { orderId: id, service: next.service, callNumbers: callNumbers() })
              .catch(() => null);
            if (record) order.service = record.service;
            await announce(order);
          }
        }
        answer(true);
      } catch (e) {
        alert(`A change another station asked of order ${order?.order_number ?? id} could not be saved: ${errorText(e)} — it is asked again when the link comes back.`);
      }
      render();
    });
  }

  // This till asks the owner of another station's order for a change: kept until the owner
  // answers, and sent again at every connection until then.
  function askOwner(order, kind, { lines = [], payment = null, table = null } = {}) {
    const change = newChange({ order, kind, lines, payment, table, by: state.myId ?? mode });
    state.pending.add(change);
    const sent = link?.send(MessageType.ORDER_CHANGE, change) ?? false;
    if (sent !== true) {
      alert(`The station that owns order ${order.order_number} is not reachable now: the change waits here and goes out when the link is back.`,
        null, 'warning', 'change-waiting');
    }
    return change;
  }
  const ownerWords = (order) => (order.source === 'tablet' ? 'a tablet' : order.source === 'kiosk' ? 'the kiosk' : 'another till');

  // One change from the kitchen at a time per order: each starts from the last one's record.
  const chains = new Map();
  function serially(id, work) {
    const next = (chains.get(id) ?? Promise.resolve()).then(work, work);
    chains.set(id, next);
    next.finally(() => { if (chains.get(id) === next) chains.delete(id); });
    return next;
  }

  // A kitchen's bump or recall, of the whole order ({whole: status}) or of some lines ({lines,
  // status}): stored with the order's status it makes, told to every station, and the order
  // announced again as it now stands (so a display that connects later replays it so).
  function fromKitchen(id, change) {
    return serially(id, async () => {
      const order = state.orders.find((o) => o.id === id);
      if (!order && relay.has(id)) {
        await applyRelayed(id, change);
        return;
      }
      if (!order) {
        // Not open here: a paid or cancelled order keeps its status, and the kitchen is told it,
        // so the late bump is settled there without reopening the order.
        const stored = await invoke('get_orders').then((all) => all.find((o) => o.id === id), () => null);
        if (stored && !isOpen(stored)) {
          await announceStatus(id, String(stored.status).toLowerCase());
        }
        return;
      }
      const r = progressOf(order, change);
      try {
        const record = await invoke('save_order_service', { orderId: id, service: r.service, callNumbers: callNumbers() });
        order.service = record.service;
        order.call_number = record.callNumber;
        if (r.status !== String(order.status).toLowerCase() || change.whole) {
          await invoke('update_order_status', { orderId: id, status: r.status });
          order.status = r.status;
          await announceStatus(id, r.status);
        }
        await announceOrder(kitchenOrder(order));
      } catch (e) {
        alert(`A change from the kitchen could not be saved: ${errorText(e)}`);
      }
      if (r.newlyReady.length) readyAlert(order, r.newlyReady);
      render();
    });
  }

  const progressOf = (order, change) => (change.whole ? applyOrderBump(order, serviceOf(order), change.whole)
    : applyLineBump(order, serviceOf(order), change.lines, change.status));

  // The kitchen's change of a relayed order: confirmed and re-announced as it stands, while the
  // order itself stays in the store of the station that took it.
  async function applyRelayed(id, change) {
    const known = relay.orders.get(id);
    const r = progressOf(known, change);
    const order = relay.update({ ...known, service: r.service, status: r.status });
    try {
      await announceStatus(id, r.status);
      await announceOrder(order);
    } catch (e) {
      alert(`A change from the kitchen could not be passed on: ${errorText(e)}`);
    }
  }

  // After a restart the server's replay list is empty: the open orders, and the tablets' and
  // kiosks' orders still relayed, go out again, so a display that connects later still sees them
  // (a display that has them already keeps one card each).
  async function announceOpenOrders() {
    const open = [...state.orders].sort((a, b) => String(a.created_at).localeCompare(String(b.created_at)));
    for (const o of open) await announceOrder(kitchenOrder(o));
    for (const o of [...relay.orders.values()]) {
      await announceOrder(o);
    }
  }

  // The order as the kitchen displays and the collection board see it.
  function kitchenOrder(order, status = String(order.status).toLowerCase()) {
    return {
      id: order.id,
      order_number: order.order_number,
      call_number: order.call_number ?? null,
      table_number: order.table_number ?? null,
      customer_name: order.customer_name ?? null,
      items: order.items,
      total: order.total,
      status,
      source: mode,
      order_type: order.table_number ? 'dine_in' : 'takeaway',
      created_at: order.created_at,
      service: order.service ?? null,
      // The station that stores the order: the one other tills ask for changes.
      owner: state.myId,
    };
  }

  const callNumbers = () => parseCallRange(settings.callNumbers) ?? TILL_CALL_NUMBERS;

  // Tells the kitchen of a change this till made to its own order: through the host where this
  // till runs the network, else to the till that does.
  const announce = (order) => announceOrder(kitchenOrder(order));

  // Food at the pass: a flash, a tone and a banner naming the table and what is ready, at the till
  // that owns the order.
  function readyAlert(order, indexes) {
    const key = order.table_number ? keyOfTable(order.table_number) : order.__ticket;
    const text = `${order.table_number ? `Table ${order.table_number}` : ticketTitleOf(order)} — ${readyWords(serviceOf(order), indexes)}`;
    globalThis.qrnTill.stats.alerts.push(text);
    if (key) state.alerts.add(key);
    banner(banners, { kind: 'ready', key: `ready-${key ?? order.id}`, text: `✓ ${text}`,
      action: key ? { label: 'Collected', run: () => collect(key) } : null });
    const flashNode = el('div.ready-flash', { 'aria-hidden': 'true' });
    document.body.append(flashNode);
    setTimeout(() => flashNode.remove(), 1600);
    invoke('play_notification_sound').catch((e) => {
      if (isMissingCommand(e)) beep(988, 220);
    });
  }

  // A waiter took what was waiting at the pass for this ticket.
  async function collect(key) {
    for (const order of ownOrdersOf(key)) {
      await changeOwnOrder(order, (service) => {
        const next = collectReady(order, service);
        return next.collected.length === service.collected.length ? null : next;
      });
    }
    state.alerts.delete(key);
    for (const b of banners.querySelectorAll('.banner')) if (b.dataset.key === `ready-${key}`) b.remove();
    render();
  }

  // "Fire mains": the held course of this ticket's orders goes to the kitchen.
  async function fire(key, course) {
    for (const order of ownOrdersOf(key)) {
      await changeOwnOrder(order, (service) => (service.held.includes(course) ? fireCourse(service, course) : null));
    }
    render();
  }

  // A change this till makes to its own order, `change(service)` giving the new record (or null
  // for none): made after any change under way on the order, stored first, then announced.
  function changeOwnOrder(order, change) {
    return serially(order.id, async () => {
      const service = change(serviceOf(order));
      if (!service) return;
      try {
        const record = await invoke('save_order_service', { orderId: order.id, service, callNumbers: callNumbers() });
        order.service = record.service;
        order.call_number = record.callNumber;
      } catch (e) {
        alert(`The change to order ${order.order_number} was NOT saved: ${errorText(e)} — try again.`);
        return;
      }
      const told = await announce(order);
      if (told !== true) alert(`Order ${order.order_number} is changed here but the kitchen was not told (${told}).`, null, 'warning');
    });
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
    state.seat = null;
    state.course = null;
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
  // A tap on a product: one more of it, with the seat and course chosen on the ticket. A product
  // that asks a required question ("how cooked?") opens its line for the answer first.
  async function addToTicket(product) {
    if (!state.current) newTakeawayQuiet();
    const key = state.current;
    const route = routeOf(product, state.setup);
    const placing = { route, seat: state.seat, course: state.course };
    if (route.groups.some((g) => g.required)) {
      const line = await lineDialog({ line: newLine(product, placing), route, ...lineChoices(key), isNew: true });
      if (!line || line.remove) return;
      setDraft(key, [...draftOf(key), line]);
      flash(`+1 ${product.name}`);
      return;
    }
    const lines = addProduct(draftOf(key), product, placing);
    state.selectedLine = lines[lines.length - 1].key;
    setDraft(key, lines);
    flash(`+1 ${product.name}`);
  }
  // What a line of this ticket may be given: the table's seats, the restaurant's courses.
  function lineChoices(key) {
    const table = state.tables.find((t) => t.table_number === tableOfKey(key));
    return { seats: table ? Array.from({ length: Math.min(table.capacity, 12) }, (_, i) => i + 1) : [],
      courses: state.setup.courses, money };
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
    // The table is open on another station: the lines join that order, by its owner, rather
    // than a second order on one table.
    const elsewhere = tableOfKey(key) && !ownOrdersOf(key).length ? state.remote.ofTable(tableOfKey(key))[0] : null;
    if (elsewhere) {
      const change = askOwner(elsewhere, ChangeKind.ADD_LINES, { lines });
      const shown = applyChange(elsewhere, change);
      if (shown) state.remote.orders.set(elsewhere.id, { ...shown, remote: true });
      setDraft(key, []);
      alert(`Table ${elsewhere.table_number} is open on ${ownerWords(elsewhere)}: the lines were added to its order ${elsewhere.order_number}.`,
        null, 'ok', 'open-elsewhere');
      render();
      return;
    }
    await busy(button, async () => {
      const tableNumber = tableOfKey(key);
      const held = heldCourses({ courses: state.setup.courses, lines, overrides: state.holds[key] ?? {},
        heldAtTable: ordersOf(key).flatMap((o) => serviceOf(o).held) });
      const customerName = tableNumber ? null : (state.names[key] ?? '').trim() || null;
      const order = toStoreOrder({ lines, tableNumber, orderType: tableNumber ? 'dine_in' : 'takeaway',
        staff: settings.stationName || null, customerName });
      let created;
      try {
        created = await invoke('create_order_local_first', { order });
      } catch (e) {
        alert(`The order was NOT saved: ${errorText(e)}. The lines are still on the ticket — try Send again.`);
        return;
      }
      // Saved: from here on nothing may lose it.
      const stored = { ...order, id: created.order_id, order_number: created.order_number,
        status: 'Pending', created_at: new Date(tapMs).toISOString(), __ticket: key,
        service: newService(lines, { held, setup: state.setup }), call_number: null };
      state.orders.push(stored);
      state.lastSent = created.order_number;
      countSold(lines);
      delete state.holds[key];
      setDraft(key, []);
      render();

      // Its call number and service record; without them the kitchen still gets the order,
      // every line on every display.
      try {
        const record = await invoke('save_order_service', { orderId: created.order_id, service: stored.service,
          callNumbers: callNumbers() });
        stored.call_number = record.callNumber;
        render();
      } catch (e) {
        alert(`Order ${created.order_number} is saved, but not its kitchen details (${errorText(e)}): the kitchen sees it whole.`,
          null, 'warning');
      }
      const createdMs = Date.now();
      const forKitchen = { ...kitchenOrder(stored, 'pending'), tap_ms: tapMs };
      const announced = announceOrder(forKitchen);
      announced.then((ok) => {
        globalThis.qrnTill.stats.sends.push({ id: created.order_id, saveMs: createdMs - tapMs, announceMs: Date.now() - createdMs });
        if (ok !== true) alert(`Order ${created.order_number} is saved but the kitchen display was not told (${ok}).`, null, 'warning');
      });
      if (settings.printKitchenTickets) {
        const doc = receiptDocument({ template: 'KITCHEN', orderNumber: created.order_number, tableNumber,
          lines, settings, staff: settings.stationName || null, callNumber: stored.call_number, customerName });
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

  // Pay (whole or split): the money side's screens; the unsent lines go first.
  function pay({ split = false } = {}) {
    if (draftOf(state.current).length) {
      alert('Send or remove the unsent lines before taking payment.', null, 'warning');
      return;
    }
    const key = state.current;
    if (ordersOf(key).some((o) => o.remote)) {
      payElsewhere(key);
      return;
    }
    side.pay(key, { split });
  }

  // Another station's order, paid here in cash: the receipt prints here, the owner records the
  // payment in its store and closes the order.
  async function payElsewhere(key) {
    const orders = ordersOf(key);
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
    // Paid here, recorded and closed by the station that owns each order (the change on the
    // first order's payment).
    for (const [i, o] of orders.entries()) {
      askOwner(o, ChangeKind.PAY, { payment: { method: 'cash', amountMinor: toMinor(o.total), changeMinor: i === 0 ? result.change : 0 } });
      state.remote.drop(o.id);
    }
    state.paying.delete(key);
    state.alerts.delete(key);
    saveDrafts();
    const doc = receiptDocument({ template: 'POS', orderNumber: numbers, tableNumber: tableOfKey(key), lines,
      settings, payment: { method: 'Cash' }, staff: settings.stationName || null,
      callNumber: orders.map((o) => o.call_number).filter(Boolean).join(', ') || null,
      customerName: orders.find((o) => o.customer_name)?.customer_name ?? '' });
    const printed = await printJob({ doc, orderId: orders[0].id, orderNumber: numbers, settings });
    globalThis.qrnTill.stats.prints.push({ doc, ...printed });
    if (!printed.ok) alert(`Receipt printer did not answer (${printed.error}) — the payment is recorded.`,
      printed.jobId ? { label: 'Print receipt again', run: () => retryJob(printed.jobId) } : null, 'warning', 'receipt-printer');
    alert(result.change > 0 ? `Paid. Change due: ${money(result.change)}` : 'Paid.', null, 'ok');
    state.current = null;
    state.view = 'floor';
    render();
  }

  // The guests move to a free table: every order of the ticket follows (another station's by its
  // owner), with the lines not sent yet.
  async function moveTable(key) {
    const free = state.tables.filter((t) => tableState({ orders: ordersOf(keyOfTable(t.table_number)),
      draftLines: draftOf(keyOfTable(t.table_number)) }) === 'free');
    const to = await dialog(`Move ${ticketTitle(key)} to`, (close) => el('div.stack', {},
      free.length ? el('div.move-tables', {}, ...free.map((t) => el('button.chip', { type: 'button',
        dataset: { moveTo: t.table_number }, onclick: () => close(t.table_number) }, `Table ${t.table_number}`)))
        : el('p', {}, 'No table is free.'),
      el('div.actions', {}, el('button', { type: 'button', onclick: () => close(null) }, 'Cancel'))));
    if (!to) return;
    for (const o of ordersOf(key)) {
      if (o.remote) {
        askOwner(o, ChangeKind.MOVE, { table: to });
        state.remote.orders.set(o.id, { ...o, table_number: to });
        continue;
      }
      try {
        await invoke('move_order_to_table', { orderId: o.id, tableNumber: to });
        o.table_number = to;
        await announce(o);
      } catch (e) {
        alert(`Order ${o.order_number} could not be moved: ${errorText(e)} — it stays on ${ticketTitle(key)}.`);
      }
    }
    const next = keyOfTable(to);
    for (const bag of [state.drafts, state.holds]) {
      if (bag[key]) bag[next] = bag[key];
      delete bag[key];
    }
    if (state.paying.delete(key)) state.paying.add(next);
    saveDrafts();
    state.current = next;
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
    const product = state.products.find((p) => p.id === line.productId) ?? { id: line.productId, category: line.category };
    const result = await lineDialog({ line, route: routeOf(product, state.setup), ...lineChoices(key) });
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
    const calls = tableOfKey(key) ? [] : ordersOf(key).map((o) => o.call_number).filter(Boolean);
    publishToCustomer({ kind: 'order', title: ticketTitle(key), lines: customerLines(lines), callNumber: calls.join(', ') || null,
      totals: ticketTotals(lines, { vatPercent: settings.vatPercent }), currency: settings.currency,
      restaurant: settings.restaurantName });
  }

  // ---- rendering
  function ticketTitle(key) {
    const n = tableOfKey(key);
    if (n) return `Table ${n}`;
    const calls = ordersOf(key).map((o) => o.call_number).filter(Boolean);
    return calls.length ? `Takeaway · No. ${calls.join(', ')}` : `Takeaway ${key.split('-')[1] ?? ''}`;
  }
  const ticketTitleOf = (order) => (order.__ticket ? ticketTitle(order.__ticket) : `No. ${order.call_number ?? order.order_number}`);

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
        return el('button.table-tile', { type: 'button', dataset: { state: st, table: t.table_number, alert: String(state.alerts.has(key) && st === 'ready') },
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
    // Every open order of the floor: this station's and those other stations own.
    const sorted = [...state.orders, ...state.remote.orders.values()]
      .sort((a, b) => String(a.created_at).localeCompare(String(b.created_at)));
    wrap.append(sorted.length ? el('div.order-list', {}, ...sorted.map((o) => {
      const st = String(o.status).toLowerCase();
      return el('button.order-row', { type: 'button', dataset: { status: st, orderId: o.id },
        onclick: () => select(o.table_number ? keyOfTable(o.table_number) : o.__ticket ?? `takeaway-${o.id}`) },
      el('span.order-number', {}, o.order_number),
      el('span', {}, `${o.table_number ? `Table ${o.table_number}` : 'Takeaway'}${o.remote ? ` · on ${ownerWords(o)}` : ''}`),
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
    const sentLines = orders.flatMap((o) => linesOfOrder(o));
    const owed = side.ticketMoney(orders);
    const off = side.offLines(orders);
    const totals = ticketTotals([...sentLines.filter((l) => !off.has(l.key)), ...draft], { vatPercent: settings.vatPercent,
      discountMinor: owed.adjusted - sentLines.filter((l) => off.has(l.key)).reduce((s, l) => s + lineTotal(l), 0) + owed.paid });
    const table = state.tables.find((t) => t.table_number === tableOfKey(key));
    const { seats, courses } = lineChoices(key);
    const heldAtTable = [...new Set(orders.flatMap((o) => serviceOf(o).held))];
    const waiting = orders.some((o) => lineStates(o).some((st) => st.ready && !st.collected));
    const adding = state.view === 'menu';
    const send = el('button.primary.big', { type: 'button', id: 'send', disabled: !draft.length,
      onclick: (e) => sendToKitchen(e.currentTarget) }, draft.length ? `Send to kitchen (${draft.reduce((n, l) => n + l.quantity, 0)})` : 'Send to kitchen');
    const payButton = el('button.big', { type: 'button', id: 'pay', disabled: !orders.length, onclick: () => pay() }, 'Pay');
    // Bills, splits and corrections are the owning station's: shown for this station's orders.
    const billButtons = orders.length && !orders.some((o) => o.remote) ? [
      el('button', { type: 'button', id: 'split', onclick: () => pay({ split: true }) }, 'Split'),
      el('button', { type: 'button', id: 'print-bill', onclick: (e) => busy(e.currentTarget, () => side.printBill(key)) }, 'Print bill'),
      el('button', { type: 'button', id: 'bill-actions', onclick: () => side.billActions(key) }, 'Discount / cancel')] : [];
    const strip = (label, values, current, set, attr) => el('div.strip', { role: 'group', 'aria-label': label },
      ...values.map(([value, text]) => el('button.chip', { type: 'button', dataset: { [attr]: value ?? '' },
        'aria-pressed': String(current === value), onclick: () => { set(value); renderTicket(); } }, text)));
    ticket.replaceChildren(...[
      el('header.ticket-head', {},
        el('h2', { id: 'ticket-title' }, ticketTitle(key)),
        table ? el('span.guests', {}, `${table.capacity} seats`) : null,
        el('span.numbers', { id: 'order-numbers' }, orders.map((o) => o.order_number + (o.call_number ? ` · No. ${o.call_number}` : '')).join(' · ')),
        table ? null : el('input.guest-name', { type: 'text', id: 'takeaway-name', maxLength: 40, placeholder: 'Guest name (optional)',
          value: state.names[key] ?? orders.find((o) => o.customer_name)?.customer_name ?? '',
          disabled: orders.length > 0, oninput: (e) => { state.names[key] = e.target.value; } })),
      // The seat and course the next items get, while items are being added.
      adding && seats.length ? strip('Seat of the next items', [[null, 'All seats'], ...seats.map((n) => [n, String(n)])],
        state.seat, (v) => { state.seat = v; }, 'seat') : null,
      adding && courses.length ? strip('Course of the next items', [[null, 'Auto course'], ...courses.map((c) => [c, c])],
        state.course, (v) => { state.course = v; }, 'course') : null,
      el('ul.lines', { id: 'lines' },
        ...orders.flatMap((o) => [
          el('li.sent-order', { dataset: { status: String(o.status).toLowerCase(), remote: String(!!o.remote) } },
            el('span', {}, `${o.order_number}${o.call_number ? ` · No. ${o.call_number}` : ''}${o.remote ? ` · on ${ownerWords(o)}` : ''}`),
            state.pending.ofOrder(o.id).length
              ? el('span.pending-chip', { title: 'Asked of the station that owns the order; not confirmed yet' },
                `⏳ ${state.pending.ofOrder(o.id).length} waiting`) : null,
            el('span.status-chip', { dataset: { status: String(o.status).toLowerCase() } },
              String(o.status).toLowerCase() === 'ready' ? '✓ ready' : String(o.status).toLowerCase() === 'preparing' ? '♨ preparing' : '➜ sent')),
          ...sentRows(o, courses),
        ]),
        ...draftRows(key, draft, courses, heldAtTable)),
      el('dl.totals', {},
        owed.adjusted ? el('dt', {}, 'Voids, comps, discounts') : null, owed.adjusted ? el('dd', { id: 'ticket-adjusted' }, `− ${money(owed.adjusted)}`) : null,
        owed.paid ? el('dt', {}, 'Paid so far') : null, owed.paid ? el('dd', { id: 'ticket-paid' }, `− ${money(owed.paid)}`) : null,
        el('dt', {}, 'VAT included'), el('dd', {}, money(totals.vat)),
        el('dt.total', {}, 'Total'), el('dd.total', { id: 'ticket-total' }, money(totals.total))),
      el('div.ticket-actions', {},
        waiting ? el('button.collected', { type: 'button', id: 'collected', onclick: (e) => busy(e.currentTarget, () => collect(key)) },
          '✓ Collected') : null,
        ...heldAtTable.map((course) => el('button.fire', { type: 'button', dataset: { fire: course },
          onclick: (e) => busy(e.currentTarget, () => fire(key, course)) }, `▶ Fire ${course.toLowerCase()}`)),
        send, payButton, ...billButtons,
        tableOfKey(key) && orders.length ? el('button', { type: 'button', id: 'move', onclick: () => moveTable(key) }, 'Move') : null,
        el('button', { type: 'button', onclick: () => { state.current = null; state.view = 'floor'; render(); } }, 'Close')),
    ].filter(Boolean));
  }

  // A sent order's lines by course, each with where the kitchen is with it.
  function sentRows(order, courses) {
    const states = lineStates(order);
    const { held } = serviceOf(order);
    return byCourse(linesOfOrder(order), courses).flatMap(([course, ls]) => [
      course ? el('li.course-head', {}, course, held.includes(course) ? el('span.held', {}, ' · ‖ held') : null) : null,
      ...ls.map((l) => lineRow(l, states[l.index]))]);
  }

  // Lines by course, in service order; lines without a course first.
  function byCourse(lines, courses) {
    return [null, ...orderedCourses(courses, lines)].map((c) => [c, lines.filter((l) => (l.course ?? null) === c)])
      .filter(([, ls]) => ls.length);
  }

  // The unsent lines by course, each course saying whether it goes at once or waits to be fired;
  // a tap on Hold changes that before sending.
  function draftRows(key, draft, courses, heldAtTable) {
    if (!draft.length) return [];
    const held = heldCourses({ courses, lines: draft, heldAtTable, overrides: state.holds[key] ?? {} });
    return [el('li.draft-head', {}, 'Not sent yet'), ...byCourse(draft, courses).flatMap(([course, ls]) => [
      course ? el('li.course-head', { dataset: { held: String(held.includes(course)) } }, course,
        el('span.hold-words', {}, held.includes(course) ? ' · waits for Fire' : ' · goes at once'),
        el('button.mini.hold', { type: 'button', dataset: { hold: course }, 'aria-pressed': String(held.includes(course)),
          onclick: () => {
            state.holds[key] = { ...(state.holds[key] ?? {}), [course]: !held.includes(course) };
            renderTicket();
          } }, '‖ Hold')) : null,
      ...ls.map((l) => lineRow(l, null))])];
  }

  // A line of the ticket; `progress` (for a sent line) says where the kitchen is with it.
  function lineRow(l, progress) {
    const sent = Boolean(progress);
    const where = !progress ? '' : progress.held ? '‖ held' : progress.collected ? 'collected'
      : progress.ready ? '✓ ready' : '♨ cooking';
    const notes = [allergyText(l), l.modifiers.map((m) => (m.priceMinor ? `${m.name} +${money(m.priceMinor)}` : m.name)).join(', '),
      l.seat ? `S${l.seat}` : '', l.notes, where].filter(Boolean).join(' · ');
    const selected = !sent && state.selectedLine === l.key;
    const order = sent ? state.orders.find((o) => l.key === `${o.id}-${l.index}`) : null;
    const off = order ? side.offLines([order]).get(l.key) : undefined;
    const row = el('li.line', { dataset: { sent: String(sent), selected: String(selected), allergy: String(hasAllergy(l)), off },
      onclick: sent ? () => { if (order && !off) side.lineActions(order, l); } : (e) => {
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
        el('button.mini', { type: 'button', 'aria-label': `Choices for ${l.name}`, onclick: () => editLine(l) }, '✎')));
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

  const side = moneySide({ state, alert, settings: () => settings, money, render, ordersOf: ownOrdersOf, ticketTitle, tableOfKey,
    announceStatus, changeOwnOrder, saveDrafts, holdCustomer: (ms) => { customerHoldUntil = Date.now() + ms; } });

  // ---- start
  render();
  await Promise.all([loadMenu(), loadOrders()]);
  // Orders of takeaway tickets get their ticket back after a restart.
  for (const o of state.orders) if (!o.table_number) o.__ticket ??= `takeaway-o${o.id.slice(0, 6)}`;
  render();
  startNetwork();
  side.resumeCards();
  pollSync();
  setInterval(pollSync, 5000);
  setInterval(() => { if (state.view === 'floor') renderPane(); }, 30000);
  // A tablet takes the restaurant's menu from the till; a till with none offers the sample.
  if (!state.products.length && mode === 'tablet') {
    banner(banners, { kind: 'warning', key: 'menu-wait', timeoutMs: 0,
      text: 'Waiting for the menu from the till — it comes as soon as this tablet is on the station network.' });
  } else if (!state.products.length) offerSample();
  document.body.dataset.ready = 'true';
}

function readJson(key, fallback) {
  try {
    return JSON.parse(localStorage.getItem(key) ?? 'null') ?? fallback;
  } catch {
    return fallback;
  }
}
