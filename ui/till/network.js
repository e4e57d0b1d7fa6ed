// The till on the station network: it runs the server where it serves, announces its orders,
// relays tablets' and kiosks' orders for the late displays' replay, applies the kitchen's bumps
// and the changes other tills ask of its orders, and asks other stations' orders' owners for
// changes. `ctx` is what till.js shares with it.

import { errorText, invoke, isMissingCommand } from '../shared/bridge.js';
import { t } from '../shared/i18n.js';
import { toMinor } from '../shared/money.js';
import { stationLink } from '../shared/pairing.js';
import {
  applyLineBump, applyOrderBump, collectReady, fireCourse, lineStates, mergeRelayed, parseCallRange, serviceOf,
} from '../shared/service.js';
import { saveSettings } from '../shared/settings.js';
import { FINISHED, MessageType } from '../shared/station-net.js';
import { banner, beep, el, hostText } from '../shared/widgets.js';
import { isOpen } from './floor-state.js';
import { RelayedOrders } from './relay.js';
import { ChangeKind, applyChange, newChange } from './shared-floor.js';
import { keyOfTable, ownOrdersOf, ticketTitleOf } from './state.js';

const TILL_CALL_NUMBERS = { first: 1, last: 499 };
const NO_LINK = 'no link to the till';

// What a waiter hears when lines are ready: "mains ready", "3 items ready".
function readyText(service, indexes) {
  const lines = indexes.map((i) => service.lines[i]).filter(Boolean);
  const one = (key) => (lines.length && lines.every((l) => l[key] && l[key] === lines[0][key]) ? lines[0][key] : null);
  const what = one('course') ?? one('category');
  return what ? t('till.ready.what', { what: what.toLowerCase() }) : t('till.ready.items', { count: lines.length });
}

export function tillNetwork(ctx) {
  const { state, mode, alert, banners } = ctx;
  const settings = () => ctx.settings();
  let link = null;

  // Orders of tablets and kiosks, announced by them but kept for replay and bumps by this till.
  // A full storage costs them only the replay after a restart: staff hear of it once (the banner
  // stays until dismissed) and the till goes on.
  const relay = RelayedOrders.load(state.storage, { onError: (e) => banner(banners, { kind: 'warning', key: 'relay-storage',
    text: t('till.errors.relayStorage'), details: hostText(e) }) });

  const send = (type, data) => link?.send(type, data) || NO_LINK;
  const callNumbers = () => parseCallRange(settings().callNumbers) ?? TILL_CALL_NUMBERS;
  const ownServer = () => settings().runServer && mode !== 'tablet';
  // This till serves the network: its host runs the server and no other till was heard serving.
  const runsServer = () => state.server.state === 'running' && (!state.hub || state.hub.id === state.myId);

  async function start() {
    if (ownServer()) {
      try {
        await invoke('start_local_websocket_server', {
          port: settings().serverPort, deviceName: settings().stationName || 'till', deviceType: mode,
        });
        state.server.state = 'running';
      } catch (e) {
        const text = errorText(e);
        if (/zaten|already|AddrInUse/.test(text)) state.server.state = 'running';
        else {
          state.server.state = 'failed';
          alert(t('till.errors.serverFailed', { port: settings().serverPort }), { details: text });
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
    let identity;
    ({ link, identity } = await stationLink({
      settings: () => (ownServer() ? { ...settings(), serverAddress: '127.0.0.1' } : settings()),
      banners,
      source: mode,
      onPaired: ({ address, port }) => {
        ctx.setSettings(saveSettings({ ...settings(), serverAddress: address, serverPort: port }));
      },
      onMessage,
      onState: (s) => ctx.bar.setLink(s),
      heartbeatData: () => ({ catalogue: ctx.catalogue.version }),
      // On the network: the kitchen's setup and this station's menu go out; back through another
      // till, this till's open orders go out again too, so an order taken while the hub was dying
      // is not missed (the kitchen keeps one card per id).
      onOpen: () => {
        sendSetup();
        ctx.catalogue.offer();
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

  function renderAddress() {
    const node = document.getElementById('own-address');
    if (!node) return;
    const s = settings();
    if (state.server.state === 'running' && !runsServer()) {
      node.textContent = state.hub?.name ? t('till.address.standingBy', { hub: state.hub.name }) : t('till.address.standingByAnother');
    } else if (state.server.state === 'running') {
      node.textContent = `⇄ ${state.server.address ?? '…'}:${s.serverPort}`;
    } else if (state.server.state === 'failed') node.textContent = t('till.address.failed');
    else node.textContent = t('till.address.client', { address: `${s.serverAddress}:${s.serverPort}` });
  }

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
    return send(MessageType.NEW_ORDER, order);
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
    return send(MessageType.ORDER_STATUS_UPDATE, { order_id: orderId, status });
  }

  async function onMessage(m) {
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
      if (!paidHere && !state.orders.some((o) => o.id === m.data?.id) && state.remote.hear(m.data, state.myId)) ctx.render();
    } else if (m.message_type === MessageType.CATALOGUE) {
      await ctx.catalogue.heard(d);
    } else if (m.message_type === MessageType.ORDER_CHANGE) {
      if ((state.myId && d.owner === state.myId) || state.orders.some((o) => o.id === id)) await applyAskedChange(d);
    } else if (m.message_type === MessageType.ORDER_CHANGE_DONE) {
      if (state.pending.done(String(d.change_id ?? ''))) {
        if (d.ok === false) {
          alert(t('till.errors.changeRefused', { number: d.order_number ?? id }), { details: String(d.error ?? '').slice(0, 200) });
        }
        ctx.render();
      }
    } else if ((m.message_type === MessageType.ORDER_BUMP || m.message_type === MessageType.ORDER_RECALL) && mine()) {
      await fromKitchen(id, { whole: m.message_type === MessageType.ORDER_BUMP ? 'ready' : 'preparing' });
    } else if (m.message_type === MessageType.ITEM_BUMP && mine() && Array.isArray(d.lines)
      && (d.status === 'ready' || d.status === 'preparing')) {
      await fromKitchen(id, { lines: d.lines.slice(0, 500), status: d.status });
    } else if (m.message_type === MessageType.KITCHEN_SETUP_REQUEST) {
      sendSetup();
    } else if (m.message_type === MessageType.ORDER_STATUS_UPDATE) {
      if (FINISHED.has(String(d.status ?? '').toLowerCase()) && state.remote.drop(String(d.order_id))) ctx.render();
      const o = state.orders.find((x) => x.id === d.order_id);
      if (o) {
        // This till's own order: its store is the truth. The till that runs the network made
        // every change itself; a second till hears the kitchen's progress from it. Neither lets
        // a status heard on the network take a bill off the open list: only payment here does.
        const status = String(d.status ?? '').toLowerCase();
        if (!runsServer() && typeof d.status === 'string' && !FINISHED.has(status)) {
          o.status = d.status;
          ctx.render();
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
    const newly = lineStates(own).filter((s) => s.waiting && !before[s.index]?.ready).map((s) => s.index);
    if (newly.length) readyAlert(own, newly);
    ctx.render();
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
        alert(t('till.errors.askedChangeNotSaved', { number: order?.order_number ?? id }), { details: errorText(e) });
      }
      ctx.render();
    });
  }

  // This till asks the owner of another station's order for a change: kept until the owner
  // answers, and sent again at every connection until then.
  function askOwner(order, kind, { lines = [], payment = null, table = null } = {}) {
    const change = newChange({ order, kind, lines, payment, table, by: state.myId ?? mode });
    state.pending.add(change);
    const sent = link?.send(MessageType.ORDER_CHANGE, change) ?? false;
    if (sent !== true) {
      alert(t('till.errors.ownerUnreachable', { number: order.order_number }), { kind: 'warning', key: 'change-waiting',
        details: typeof sent === 'string' ? sent : NO_LINK });
    }
    return change;
  }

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
        alert(t('till.errors.kitchenChangeNotSaved', { number: order.order_number }), { details: errorText(e) });
      }
      if (r.newlyReady.length) readyAlert(order, r.newlyReady);
      ctx.render();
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
      alert(t('till.errors.kitchenChangeNotPassed'), { details: errorText(e) });
    }
  }

  // After a restart the server's replay list is empty: the open orders, and the tablets' and
  // kiosks' orders still relayed, go out again, so a display that connects later still sees them
  // (a display that has them already keeps one card each).
  async function announceOpenOrders() {
    const open = [...state.orders].sort((a, b) => String(a.created_at).localeCompare(String(b.created_at)));
    for (const o of open) await announceOrder(kitchenOrder(o));
    for (const o of [...relay.orders.values()]) await announceOrder(o);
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

  // Tells the kitchen of a change this till made to its own order.
  const announce = (order) => announceOrder(kitchenOrder(order));

  // Food at the pass: a flash, a tone and a banner naming the table and what is ready, at the till
  // that owns the order.
  function readyAlert(order, indexes) {
    const key = order.table_number ? keyOfTable(order.table_number) : order.__ticket;
    const text = `${order.table_number ? t('till.ticket.table', { number: String(order.table_number) }) : ticketTitleOf(state, order)}`
      + ` — ${readyText(serviceOf(order), indexes)}`;
    globalThis.qrnTill.stats.alerts.push(text);
    if (key) state.alerts.add(key);
    banner(banners, { kind: 'ready', key: `ready-${key ?? order.id}`, text: `✓ ${text}`,
      action: key ? { label: t('till.ticket.collectedShort'), run: () => collect(key) } : null });
    const flashNode = el('div.ready-flash', { 'aria-hidden': 'true' });
    document.body.append(flashNode);
    setTimeout(() => flashNode.remove(), 1600);
    invoke('play_notification_sound').catch((e) => {
      if (isMissingCommand(e)) beep(988, 220);
    });
  }

  // A waiter took what was waiting at the pass for this ticket.
  async function collect(key) {
    for (const order of ownOrdersOf(state, key)) {
      await changeOwnOrder(order, (service) => {
        const next = collectReady(order, service);
        return next.collected.length === service.collected.length ? null : next;
      });
    }
    state.alerts.delete(key);
    for (const b of banners.querySelectorAll('.banner')) if (b.dataset.key === `ready-${key}`) b.remove();
    ctx.render();
  }

  // "Fire mains": the held course of this ticket's orders goes to the kitchen.
  async function fire(key, course) {
    for (const order of ownOrdersOf(state, key)) {
      await changeOwnOrder(order, (service) => (service.held.includes(course) ? fireCourse(service, course) : null));
    }
    ctx.render();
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
        alert(t('till.errors.changeNotSaved', { number: order.order_number }), { details: errorText(e) });
        return;
      }
      const told = await announce(order);
      if (told !== true) {
        alert(t('till.errors.kitchenNotTold', { number: order.order_number }), { kind: 'warning', details: String(told) });
      }
    });
  }

  return {
    start, relay, runsServer, sendSetup, announceOrder, announceStatus, announce, kitchenOrder, askOwner,
    changeOwnOrder, collect, fire, callNumbers, send,
  };
}
