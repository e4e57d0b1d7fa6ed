// The kitchen display: a client of the till's station network. Tickets come from the server's
// replay and live messages, one card per order id; the display shows the lines of the stations
// chosen for it (every line on the expo). A bump, of a line or a ticket, goes to the till and is
// kept until the till confirms it, across lost links and restarts.

import { invoke, isMissingCommand } from '../shared/bridge.js';
import { formatMoney } from '../shared/money.js';
import { stationLink } from '../shared/pairing.js';
import { saveSettings } from '../shared/settings.js';
import { allergenName, callLabel, hasAllergy, orderedCourses, readSetup, serviceOf, whereWords } from '../shared/service.js';
import { MessageType } from '../shared/station-net.js';
import { aboutBlock, banner, beep, dialog, el, settingsDialog, topBar } from '../shared/widgets.js';
import { KitchenBoard, ageStart, ageStep, formatAge } from './tickets.js';

const OUTBOX_KEY = 'qrn.kitchen.outbox';
const SETUP_KEY = 'qrn.kitchen.setup';
const SETTINGS_FIELDS = ['stationName', 'serverAddress', 'serverPort', 'warnMinutes',
  'lateMinutes', 'soundOnNewTicket', 'lateAlarm'];
const COLUMN_WIDTH = 250;
const CARD_GAP = 10;

export async function startKitchen(root, settingsIn) {
  let settings = settingsIn;
  document.body.classList.add('theme-dark', 'kitchen');
  const chosen = () => settings.kitchenStations.split(',').filter(Boolean);
  const board = new KitchenBoard({ stations: chosen() });
  try {
    board.restoreOutbox(JSON.parse(localStorage.getItem(OUTBOX_KEY) ?? '[]'));
  } catch { /* a damaged outbox is dropped */ }
  // The kitchen setup as the till last told it (its stations, for this display's choice).
  let setup = readSetup(readJson(SETUP_KEY));

  // Measurements for the benchmark: order id -> ms from the till's tap to the card on screen.
  const stats = { latencies: {}, heard: {}, drawn: 0 };
  let selected = null; // order id chosen with the number keys
  globalThis.qrnKitchen = { board, stats, render: () => render() };

  const allDay = el('div.allday', { id: 'allday', 'aria-label': 'All-day counts' });
  const recallButton = el('button.recall', { type: 'button', id: 'recall' }, '↶ Recall');
  const stationButton = el('button.station-choice', { type: 'button', id: 'kitchen-stations', onclick: chooseStations });
  const cards = el('section.cards', { id: 'tickets', 'aria-live': 'polite' });
  const below = el('button.below', { type: 'button', id: 'below', hidden: true,
    onclick: () => cards.scrollBy({ top: cards.clientHeight * 0.8, behavior: 'smooth' }) });
  const bar = topBar({
    title: settings.stationName || 'Kitchen',
    onSettings: openSettings,
    extra: [stationButton, recallButton, below, allDay],
  });
  const empty = el('p.empty', { id: 'kitchen-empty' });
  const offline = el('div.offline-bar', { id: 'offline', hidden: true, role: 'alert' });
  const notices = el('div.banners', { id: 'notices' });
  const recallStrip = el('section.recall-strip', { id: 'recall-strip', hidden: true });
  root.replaceChildren(bar.node, offline, notices, recallStrip, cards, empty,
    el('div.about-hidden', {}, aboutBlock({ withIds: true })));
  cards.addEventListener('scroll', countBelow, { passive: true });
  addEventListener('resize', () => render());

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
      link.send(MessageType.KITCHEN_SETUP_REQUEST, null);
      flushOutbox();
    },
    onMessage(message) {
      heardAt = Date.now();
      if (message.message_type === MessageType.KITCHEN_SETUP) {
        setup = readSetup(message.data);
        localStorage.setItem(SETUP_KEY, JSON.stringify(message.data));
        renderStationChoice();
        return;
      }
      const dropped = board.dropped;
      const owed = board.owedCount;
      const voidedBefore = voidedOf(message.data?.id);
      const change = board.apply(message);
      const trimmed = board.dropped > dropped;
      tellVoids(message.data?.id, voidedBefore);
      if (trimmed) noteDropped();
      if (change === 'added') {
        // A replay right after connecting is not news: one sound at most for the whole burst.
        if (settings.soundOnNewTicket && Date.now() - connectedAt > 1500) notify();
      }
      // News from the till may settle what the kitchen owes it.
      if (owed) saveOutbox();
      if (change || trimmed) render(message.message_type === MessageType.NEW_ORDER ? message.data?.id : null);
      else renderRecall();
    },
    onState(s) {
      linkState = s;
      bar.setLink(s);
      renderLink();
    },
  });
  setInterval(() => {
    if (board.owedCount) flushOutbox();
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

  // ---- which stations this display cooks for
  const stationName = (id) => setup.stations.find((s) => s.id === id)?.name
    ?? [...board.orders.values()].map((t) => t.order.service?.stationNames?.[id]).find(Boolean) ?? id;
  function renderStationChoice() {
    const ids = chosen();
    stationButton.textContent = ids.length ? `▦ ${ids.map(stationName).join(' + ')}` : '▦ Expo — all stations';
    stationButton.title = 'The stations this display shows';
  }
  async function chooseStations() {
    const known = [...new Map([...setup.stations.map((s) => [s.id, s.name]),
      ...chosen().map((id) => [id, stationName(id)])]).entries()];
    const picked = await dialog('Stations on this display', (close) => {
      const boxes = known.map(([id, name]) => el('input', { type: 'checkbox', value: id, checked: chosen().includes(id),
        id: `station-${id}` }));
      return el('div.stack', {},
        el('p.hint', {}, known.length ? 'Tick the stations this screen cooks for. None ticked: the expo, which sees every line.'
          : 'The till has named no kitchen stations yet (manager console → Kitchen). This screen is the expo: it sees every line.'),
        el('div.station-boxes', {}, ...known.map(([id, name], i) => el('label.field.check', { htmlFor: `station-${id}` },
          el('span', {}, name), boxes[i]))),
        el('div.actions', {},
          el('button.primary', { type: 'button', id: 'save-stations', onclick: () => close(boxes.filter((b) => b.checked).map((b) => b.value)) }, 'Show these'),
          el('button', { type: 'button', id: 'expo', onclick: () => close([]) }, 'Expo — every station')));
    });
    if (!picked) return;
    settings = saveSettings({ ...settings, kitchenStations: picked.join(',') });
    board.setStations(picked);
    renderStationChoice();
    render();
  }

  function renderLink() {
    const down = linkState.state === 'down';
    document.body.classList.toggle('link-down', down);
    offline.hidden = !down;
    if (down) {
      const since = linkState.since
        ? new Date(linkState.since).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' }) : '';
      const owed = board.owedCount ? ` · ${board.owedCount} bump${board.owedCount > 1 ? 's' : ''} waiting to be sent` : '';
      offline.textContent = `No link to the till${since ? ` since ${since}` : ''} — retrying (${linkState.reason})${owed}`;
    }
    renderEmpty();
  }

  function renderEmpty() {
    const none = board.tickets().length === 0;
    empty.hidden = !none;
    if (!none) return;
    empty.textContent = linkState.state === 'live' ? 'No orders — all caught up'
      : 'Not connected to the till — orders will appear when the link is back';
    empty.dataset.state = linkState.state === 'live' ? 'clear' : 'unknown';
  }

  // ---- tickets
  const nodes = new Map(); // order id -> card node, reused while its content is the same
  function render(newId) {
    const tickets = board.tickets();
    if (selected && !tickets.some((t) => t.order.id === selected)) selected = null;
    const keep = new Set(tickets.map((t) => t.order.id));
    for (const [id, node] of nodes) if (!keep.has(id)) { node.remove(); nodes.delete(id); }
    // Masonry: each card, oldest first, goes into the shortest column, so the screen fills
    // before it scrolls. Cards only move when their column changes.
    const count = Math.max(1, Math.floor(cards.clientWidth / COLUMN_WIDTH));
    let columns = [...cards.children];
    if (columns.length !== count) {
      columns = Array.from({ length: count }, () => el('div.column', {}));
      cards.replaceChildren(...columns);
    }
    const placed = tickets.map((t, i) => {
      const lines = board.lines(t);
      const version = JSON.stringify([t.order.items, lines.map((s) => [s.ready, s.held, s.mine]),
        t.order.service?.stationNames, t.order.status, i, selected === t.order.id]);
      let card = nodes.get(t.order.id);
      if (!card || card.dataset.version !== version) {
        const fresh = ticketCard(t, lines, i + 1, version);
        if (!card) fresh.classList.add('arriving');
        card?.replaceWith(fresh);
        card = fresh;
        nodes.set(t.order.id, card);
      }
      if (!card.isConnected) columns[0].append(card); // to be measured
      return card;
    });
    const heights = new Array(count).fill(0);
    const assigned = columns.map(() => []);
    for (const card of placed) {
      const c = heights.indexOf(Math.min(...heights));
      assigned[c].push(card);
      heights[c] += card.offsetHeight + CARD_GAP;
    }
    columns.forEach((column, c) => assigned[c].forEach((card, k) => {
      if (column.children[k] !== card) column.insertBefore(card, column.children[k] ?? null);
    }));
    renderAges();
    renderAllDay();
    renderRecall();
    renderEmpty();
    countBelow();
    saveOutbox();
    if (newId && !(newId in stats.latencies)) {
      const order = board.orders.get(newId)?.order;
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

  // How many tickets are below the fold, on a button that scrolls to them.
  function countBelow() {
    const bottom = cards.getBoundingClientRect().bottom;
    const hidden = [...nodes.values()].filter((c) => c.isConnected && c.getBoundingClientRect().bottom > bottom + 1).length;
    below.hidden = hidden === 0;
    below.textContent = `▼ ${hidden} more below`;
    below.title = `${hidden} ticket${hidden === 1 ? '' : 's'} below the fold`;
  }

  function ticketCard(t, lines, slot, version) {
    const o = t.order;
    const mine = lines.filter((s) => s.mine);
    const allergies = mine.filter((s) => hasAllergy(s.line));
    const allergens = [...new Set(allergies.flatMap((s) => s.line.allergens.map(allergenName)))];
    const notes = allergies.map((s) => s.line.allergyNote).filter(Boolean);
    const courses = orderedCourses(setup.courses, mine.map((s) => s.line));
    const groups = [null, ...courses].map((course) => [course, mine.filter((s) => (s.line.course ?? null) === course)])
      .filter(([, ls]) => ls.length);
    const canBump = mine.some((s) => !s.ready && !s.held);
    const card = el('article.ticket-card', { onanimationend: (e) => e.currentTarget.classList.remove('arriving'),
      dataset: { orderId: o.id, version, slot: String(slot),
      selected: String(selected === o.id), allergy: String(allergies.length > 0) } },
    // A table's order is called by its table; any other by its call number, with how it is
    // eaten (and the guest's name) under it.
    el('header', {},
      el('span.slot', { 'aria-label': `Ticket ${slot}` }, String(slot)),
      el('span.number', {}, o.table_number ? whereWords(o) : callLabel(o)),
      el('span.age', {}, '0:00'),
      o.table_number ? null : el('span.where', {}, whereWords(o))),
    allergies.length ? el('p.allergy', { role: 'alert' },
      `⚠ ALLERGY: ${[...allergens, ...notes].join(', ').toUpperCase()}`) : null,
    ...groups.map(([course, ls]) => el('section.course', { dataset: { held: String(ls.every((s) => s.held)) } },
      course ? el('h3.course-name', {}, ls.every((s) => s.held) ? `${course} · ‖ held` : course) : null,
      el('ul.items', {}, ...ls.map((s) => lineRow(o, s))))),
    t.order.status === 'preparing' && !mine.some((s) => s.ready) ? el('p.recalled', {}, 'Recalled') : null,
    el('button.bump', { type: 'button', disabled: !canBump, onclick: () => bump(o.id) },
      canBump ? 'Bump ✓' : 'Waiting for Fire'));
    return card;
  }

  // The till voided lines of a ticket already here: the cook hears it and reads which.
  function voidedOf(id) {
    const t = id == null ? null : board.orders.get(String(id));
    return new Set(t ? serviceOf(t.order).voided : []);
  }
  function tellVoids(id, before) {
    const t = id == null ? null : board.orders.get(String(id));
    if (!t || !before) return;
    const fresh = serviceOf(t.order).voided.filter((i) => !before.has(i));
    if (!fresh.length || !board.orders.has(String(id))) return;
    const names = fresh.map((i) => `${t.order.items[i]?.quantity ?? ''}× ${t.order.items[i]?.product_name ?? ''}`).join(', ');
    banner(notices, { kind: 'warning', key: `void-${id}`, text: `VOID — ${whereWords(t.order)}: ${names}`, timeoutMs: 15000 });
    notify();
  }

  function lineRow(order, s) {
    const { item, line } = s;
    const money = (minor) => formatMoney(minor, settings.currency);
    const others = order.service?.stationNames ?? {};
    return el('li.line', { dataset: { ready: String(s.ready), held: String(s.held), index: String(s.index), voided: String(Boolean(s.voided)) },
      role: 'button', tabIndex: s.held ? -1 : 0, 'aria-disabled': String(s.held),
      'aria-label': `${item.quantity} ${item.product_name ?? item.product_id}${s.ready ? ', ready' : ''}`,
      onclick: () => bumpLine(order.id, s.index) },
    el('span.qty', {}, s.voided ? 'VOID' : s.ready ? '✓' : `${item.quantity}`),
    el('span.name', {}, item.product_name ?? item.product_id, line.seat ? el('span.seat', {}, ` S${line.seat}`) : null),
    ...line.options.map((m) => el('span.option', {}, m.priceMinor ? `+ ${m.name} ${money(m.priceMinor)}` : m.name)),
    hasAllergy(line) ? el('span.line-allergy', {}, `⚠ ${[...line.allergens.map(allergenName), line.allergyNote].filter(Boolean).join(', ')}`) : null,
    !board.stations && line.stations.length ? el('span.stations', {}, line.stations.map((id) => others[id] ?? stationName(id)).join(' · ')) : null,
    // An order from a station that keeps no service record has everything in its notes.
    (order.service ? line.note : item.notes) ? el('span.note', {}, order.service ? line.note : item.notes) : null);
  }

  function bump(id) {
    if (!board.bump(id)) return;
    saveOutbox();
    flushOutbox();
    render();
  }

  function bumpLine(id, index) {
    if (!board.bumpLine(id, index)) return;
    saveOutbox();
    flushOutbox();
    render();
  }

  // A USB bump bar is a keyboard: 1 to 9 choose a ticket by its number, Enter bumps it.
  document.addEventListener('keydown', (e) => {
    if (e.target.closest?.('input, textarea, .dialog') || e.altKey || e.ctrlKey || e.metaKey) return;
    const tickets = board.tickets();
    if (/^[1-9]$/.test(e.key)) {
      const t = tickets[Number(e.key) - 1];
      if (!t) return;
      selected = selected === t.order.id ? null : t.order.id;
      render();
      nodes.get(t.order.id)?.scrollIntoView({ block: 'nearest' });
    } else if (e.key === 'Enter' && selected) {
      e.preventDefault();
      const id = selected;
      selected = null;
      bump(id);
    } else if (e.key === 'Escape' && selected) {
      selected = null;
      render();
    }
  });

  function renderAges() {
    const now = Date.now();
    let late = 0;
    for (const [id, card] of nodes) {
      const t = board.orders.get(id);
      if (!t) continue;
      const age = now - ageStart(t, now);
      const step = ageStep(age, settings.warnMinutes, settings.lateMinutes);
      if (step === 'late') late += 1;
      card.dataset.age = step;
      card.querySelector('.age').textContent = `${step === 'late' ? '⚠ ' : step === 'warn' ? '◔ ' : ''}${formatAge(age)}`;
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
    const done = board.bumped;
    recallButton.disabled = done.length === 0;
    recallStrip.replaceChildren(el('span.label', {}, 'Bring back:'),
      ...done.map((t) => el('button', { type: 'button', onclick: () => {
        if (board.recall(t.order.id)) {
          saveOutbox();
          flushOutbox();
          recallStrip.hidden = true;
          render();
        }
      } }, `${callLabel(t.order)} ${t.order.table_number ? `T${t.order.table_number}` : whereWords(t.order)}`)));
    if (!done.length) recallStrip.hidden = true;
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
  renderStationChoice();
  render();
}

function readJson(key) {
  try {
    return JSON.parse(localStorage.getItem(key) ?? 'null');
  } catch {
    return null;
  }
}
