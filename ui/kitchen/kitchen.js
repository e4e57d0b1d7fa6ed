// The kitchen display: a client of the till's station network. Tickets come from the server's
// replay and live messages, one card per order id; a bump goes to the till and is kept until the
// till confirms it, across lost links and restarts.

import { invoke, isMissingCommand } from '../shared/bridge.js';
import { stationLink } from '../shared/pairing.js';
import { saveSettings } from '../shared/settings.js';
import { MessageType } from '../shared/station-net.js';
import { aboutBlock, banner, beep, el, settingsDialog, topBar } from '../shared/widgets.js';
import { KitchenBoard, ageStart, ageStep, formatAge } from './tickets.js';

const OUTBOX_KEY = 'qrn.kitchen.outbox';
const SETTINGS_FIELDS = ['stationName', 'serverAddress', 'serverPort', 'warnMinutes',
  'lateMinutes', 'soundOnNewTicket', 'lateAlarm'];

export async function startKitchen(root, settingsIn) {
  let settings = settingsIn;
  document.body.classList.add('theme-dark', 'kitchen');
  const board = new KitchenBoard();
  try {
    board.restoreOutbox(JSON.parse(localStorage.getItem(OUTBOX_KEY) ?? '[]'));
  } catch { /* a damaged outbox is dropped */ }

  // Measurements for the benchmark: order id -> ms from the till's tap to the card on screen.
  const stats = { latencies: {}, heard: {}, drawn: 0 };
  globalThis.qrnKitchen = { board, stats };

  const allDay = el('div.allday', { id: 'allday', 'aria-label': 'All-day counts' });
  const recallButton = el('button.recall', { type: 'button', id: 'recall' }, '↶ Recall');
  const bar = topBar({
    title: settings.stationName || 'Kitchen',
    onSettings: openSettings,
    extra: [recallButton],
  });
  const cards = el('section.cards', { id: 'tickets', 'aria-live': 'polite' });
  const empty = el('p.empty', { id: 'kitchen-empty' });
  const offline = el('div.offline-bar', { id: 'offline', hidden: true, role: 'alert' });
  const notices = el('div.banners', { id: 'notices' });
  const recallStrip = el('section.recall-strip', { id: 'recall-strip', hidden: true });
  root.replaceChildren(bar.node, offline, notices, allDay, recallStrip, cards, empty,
    el('div.about-hidden', {}, aboutBlock({ withIds: true })));

  let heardAt = 0;
  let linkState = { state: 'connecting', reason: 'connecting', since: null };
  let connectedAt = 0;
  const { link, retarget } = await stationLink({
    settings: () => settings,
    banners: notices,
    source: 'kitchen',
    onPaired: ({ address, port }) => {
      settings = saveSettings({ ...settings, serverAddress: address, serverPort: port });
    },
    onOpen() {
      connectedAt = Date.now();
      flushOutbox();
    },
    onMessage(message) {
      heardAt = Date.now();
      const dropped = board.dropped;
      const change = board.apply(message);
      const trimmed = board.dropped > dropped;
      if (trimmed) noteDropped();
      if (change === 'added') {
        // A replay right after connecting is not news: one sound at most for the whole burst.
        if (settings.soundOnNewTicket && Date.now() - connectedAt > 1500) notify();
      }
      if (message.message_type === MessageType.ORDER_STATUS_UPDATE) saveOutbox();
      if (change || trimmed) render(message.message_type === MessageType.NEW_ORDER ? message.data?.id : null);
    },
    onState(s) {
      linkState = s;
      bar.setLink(s);
      renderLink();
    },
  });
  setInterval(() => {
    if (board.outbox.size) flushOutbox();
  }, 3000);

  function saveOutbox() {
    localStorage.setItem(OUTBOX_KEY, JSON.stringify(board.outboxState()));
  }

  // One notice, kept up to date, rather than one per ticket let go.
  function noteDropped() {
    const n = board.dropped;
    banner(notices, { kind: 'warning', key: 'dropped', text: `${n} older ticket${n > 1 ? 's were' : ' was'} taken off ` +
      `this display to keep it fast (it holds ${board.ticketLimit}). Check open orders at the till.` });
  }

  function flushOutbox() {
    for (const m of board.owed()) link.send(m.type, m.data);
  }

  let lastSound = 0;
  function notify() {
    const now = Date.now();
    if (now - lastSound < 1000) return;
    lastSound = now;
    invoke('play_notification_sound').catch((e) => {
      if (isMissingCommand(e)) beep(880, 160);
    });
  }

  function renderLink() {
    const down = linkState.state === 'down';
    document.body.classList.toggle('link-down', down);
    offline.hidden = !down;
    if (down) {
      const since = linkState.since
        ? new Date(linkState.since).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' }) : '';
      const owed = board.outbox.size ? ` · ${board.outbox.size} bump${board.outbox.size > 1 ? 's' : ''} waiting to be sent` : '';
      offline.textContent = `No link to the till${since ? ` since ${since}` : ''} — retrying (${linkState.reason})${owed}`;
    }
    renderEmpty();
  }

  function renderEmpty() {
    const none = board.active.size === 0;
    empty.hidden = !none;
    if (!none) return;
    empty.textContent = linkState.state === 'live' ? 'No orders — all caught up'
      : 'Not connected to the till — orders will appear when the link is back';
    empty.dataset.state = linkState.state === 'live' ? 'clear' : 'unknown';
  }

  function render(newId) {
    const tickets = board.tickets();
    const byId = new Map([...cards.children].map((c) => [c.dataset.orderId, c]));
    const keep = new Set(tickets.map((t) => t.order.id));
    for (const [id, node] of byId) if (!keep.has(id)) node.remove();
    let previous = null;
    for (const t of tickets) {
      let card = byId.get(t.order.id);
      if (!card || card.dataset.version !== JSON.stringify(t.order.items) + t.status) {
        const fresh = ticketCard(t);
        if (card) card.replaceWith(fresh);
        card = fresh;
      }
      if (previous ? previous.nextSibling !== card : cards.firstChild !== card) {
        if (previous) previous.after(card);
        else cards.prepend(card);
      }
      previous = card;
    }
    renderAges();
    renderAllDay();
    renderRecall();
    renderEmpty();
    saveOutbox();
    if (newId && !(newId in stats.latencies)) {
      const order = board.active.get(newId)?.order;
      const heard = heardAt;
      // Drawn: the frame after the card went in.
      requestAnimationFrame(() => {
        stats.drawn += 1;
        if (order && Number.isFinite(order.tap_ms)) {
          stats.latencies[newId] = Date.now() - order.tap_ms;
          stats.heard[newId] = heard - order.tap_ms;
        }
      });
    }
  }

  function ticketCard(t) {
    const o = t.order;
    const where = o.table_number ? `Table ${o.table_number}` : 'Takeaway';
    const number = String(o.order_number ?? '').replace(/^ORD-\d{8}-/, '#');
    const card = el('article.ticket-card', { dataset: { orderId: o.id, version: JSON.stringify(o.items) + t.status } },
      el('header', {},
        el('span.where', {}, where),
        el('span.age', {}, '0:00'),
        el('span.number', {}, number || '#')),
      el('ul.items', {}, ...(o.items ?? []).map((item) => el('li', {},
        el('span.qty', {}, `${item.quantity}`),
        el('span.name', {}, item.product_name ?? item.product_id),
        item.notes ? el('span.note', {}, item.notes) : null))),
      t.status === 'preparing' ? el('p.recalled', {}, 'Recalled') : null,
      el('button.bump', { type: 'button', onclick: () => bump(o.id) }, 'Bump ✓'));
    return card;
  }

  function bump(id) {
    if (!board.bump(id)) return;
    saveOutbox();
    flushOutbox();
    render();
  }

  function renderAges() {
    const now = Date.now();
    let late = 0;
    for (const card of cards.children) {
      const t = board.active.get(card.dataset.orderId);
      if (!t) continue;
      const age = now - ageStart(t, now);
      const step = ageStep(age, settings.warnMinutes, settings.lateMinutes);
      if (step === 'late') late += 1;
      card.dataset.age = step;
      const label = card.querySelector('.age');
      label.textContent = `${step === 'late' ? '⚠ ' : step === 'warn' ? '◔ ' : ''}${formatAge(age)}`;
    }
    alarm(late > 0 && settings.lateAlarm);
  }

  let alarmOn = false;
  let alarmBeeps = null;
  function alarm(on) {
    if (on === alarmOn) return;
    alarmOn = on;
    invoke(on ? 'start_kitchen_alarm' : 'stop_kitchen_alarm').catch((e) => {
      if (!isMissingCommand(e)) return;
      clearInterval(alarmBeeps);
      if (on) alarmBeeps = setInterval(() => beep(660, 300), 10000);
    });
  }

  function renderAllDay() {
    const counts = board.allDay();
    allDay.replaceChildren(el('span.label', {}, 'All day:'),
      ...(counts.length ? counts.map(([name, n]) => el('span.count', {}, el('b', {}, String(n)), ` ${name}`))
        : [el('span.count', {}, '—')]));
  }

  function renderRecall() {
    recallButton.disabled = board.bumped.length === 0;
    recallStrip.replaceChildren(el('span.label', {}, 'Bring back:'),
      ...board.bumped.map((t) => el('button', { type: 'button', onclick: () => {
        if (board.recall(t.order.id)) {
          saveOutbox();
          flushOutbox();
          recallStrip.hidden = true;
          render();
        }
      } }, `${String(t.order.order_number ?? '').replace(/^ORD-\d{8}-/, '#')} ${t.order.table_number ? `T${t.order.table_number}` : 'TA'}`)));
    if (!board.bumped.length) recallStrip.hidden = true;
  }
  recallButton.addEventListener('click', () => {
    recallStrip.hidden = !recallStrip.hidden;
  });

  async function openSettings() {
    const next = await settingsDialog(settings, SETTINGS_FIELDS, aboutBlock());
    if (!next) return;
    settings = next;
    retarget();
    render();
  }

  setInterval(renderAges, 1000);
  render();
}
