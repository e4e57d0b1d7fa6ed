// The collection board: the screen guests watch while they wait for a takeaway or a kiosk order.
// It listens on the station network like a kitchen display: each order with a call number and no
// table is "Preparing" until the kitchen has it all ready, then "Ready to collect" for a set time
// (or until a waiter marks it collected, or it is served).

import { t } from '../shared/i18n.js';
import { stationLink } from '../shared/pairing.js';
import { saveSettings } from '../shared/settings.js';
import { lineStates } from '../shared/service.js';
import { FINISHED, MessageType } from '../shared/station-net.js';
import { aboutBlock, el, markReady, settingsDialog, topBar } from '../shared/widgets.js';

const SETTINGS_FIELDS = ['language', 'stationName', 'serverAddress', 'serverPort', 'boardReadySeconds'];
const SHOWN = 40; // numbers per column: more than fit on any screen

export class CollectionBoard {
  constructor({ readyMs }) {
    this.readyMs = readyMs;
    this.orders = new Map(); // order id -> {call, name, order, readyAt}, in arrival order
  }

  // Answers true when the board changed.
  apply(message, now = Date.now()) {
    if (message?.message_type === MessageType.NEW_ORDER) return this.applyOrder(message.data, now);
    if (message?.message_type === MessageType.ORDER_STATUS_UPDATE) {
      const known = this.orders.get(String(message.data?.order_id ?? ''));
      if (!known) return false;
      return this.applyOrder({ ...known.order, status: String(message.data?.status ?? '') }, now);
    }
    return false;
  }

  applyOrder(order, now) {
    if (!order || typeof order.id !== 'string') return false;
    const known = this.orders.get(order.id);
    const status = String(order.status ?? '').toLowerCase();
    const states = lineStates({ ...order, status });
    const ready = status === 'ready' || (states.length > 0 && states.every((s) => s.ready));
    const collected = ready && states.length > 0 && states.every((s) => s.collected);
    if (FINISHED.has(status) || collected || order.table_number || !Number.isInteger(order.call_number)) {
      return this.orders.delete(order.id);
    }
    const readyAt = ready ? known?.readyAt ?? now : null;
    this.orders.set(order.id, { call: order.call_number, name: order.customer_name ?? '', order, readyAt });
    return !known || known.readyAt !== readyAt || known.call !== order.call_number;
  }

  // What the board shows now: preparing oldest first, ready newest first; ready numbers past
  // their time are let go.
  view(now = Date.now()) {
    for (const [id, o] of this.orders) if (o.readyAt !== null && now - o.readyAt > this.readyMs) this.orders.delete(id);
    const all = [...this.orders.values()];
    return {
      preparing: all.filter((o) => o.readyAt === null),
      ready: all.filter((o) => o.readyAt !== null).sort((a, b) => b.readyAt - a.readyAt),
    };
  }
}

export async function startBoard(root, settingsIn) {
  let settings = settingsIn;
  document.body.classList.add('theme-dark', 'board-mode');
  const board = new CollectionBoard({ readyMs: settings.boardReadySeconds * 1000 });
  globalThis.qrnBoard = { board };
  const bar = topBar({ title: settings.stationName || t('customer.board.title'), onSettings: openSettings });
  const notices = el('div.banners', { id: 'notices' });
  const preparing = el('ol.b-numbers', { id: 'board-preparing' });
  const ready = el('ol.b-numbers', { id: 'board-ready' });
  root.replaceChildren(bar.node, notices, el('section.board-cols', {},
    el('div.b-col.b-preparing', {}, el('h2', {}, t('customer.board.preparing')), preparing),
    el('div.b-col.b-ready', {}, el('h2', {}, t('customer.board.ready')), ready)),
  el('div.about-hidden', {}, aboutBlock({ withIds: true })));

  const { retarget } = await stationLink({
    settings: () => settings,
    banners: notices,
    source: 'customer',
    onPaired: ({ address, port }) => {
      settings = saveSettings({ ...settings, serverAddress: address, serverPort: port });
    },
    onMessage: (m) => { if (board.apply(m)) render(); },
    onState: (s) => bar.setLink(s),
  });

  let shown = '';
  function render() {
    const now = Date.now();
    const v = board.view(now);
    // A number that has just come ready stands out for a few seconds.
    const fresh = (o) => now - o.readyAt < 8000;
    const number = (o, isFresh) => el('li', { dataset: { call: String(o.call), fresh: String(isFresh) } },
      el('span.b-call', {}, String(o.call)), o.name ? el('span.b-name', {}, o.name) : null);
    const key = JSON.stringify([v.preparing.map((o) => [o.call, o.name]), v.ready.map((o) => [o.call, o.name, fresh(o)])]);
    if (key === shown) return;
    shown = key;
    preparing.replaceChildren(...v.preparing.slice(0, SHOWN).map((o) => number(o, false)));
    ready.replaceChildren(...v.ready.slice(0, SHOWN).map((o) => number(o, fresh(o))));
  }

  async function openSettings() {
    const next = await settingsDialog(settings, SETTINGS_FIELDS, aboutBlock());
    if (!next) return;
    // Another language: drawn again from the start (the orders come back with the replay).
    if (next.language !== settings.language) {
      location.reload();
      return;
    }
    settings = next;
    board.readyMs = settings.boardReadySeconds * 1000;
    retarget();
    render();
  }

  setInterval(render, 1000);
  render();
  markReady();
}
