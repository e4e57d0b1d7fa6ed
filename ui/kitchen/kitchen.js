// The kitchen display: a client of the till's station network. Tickets come from the server's
// replay and live messages, one card per order id; the display shows the lines of the stations
// chosen for it (every line on the expo). A bump, of a line or a ticket, goes to the till and is
// kept until the till confirms it, across lost links and restarts.
//
// A message touches one order, so only that order's card is built again and put in its place; in
// a rush the screen must not redraw every ticket for each new one.

import { invoke, isMissingCommand } from '../shared/bridge.js';
import { formatTime, t } from '../shared/i18n.js';
import { formatMoney } from '../shared/money.js';
import { stationLink } from '../shared/pairing.js';
import { saveSettings } from '../shared/settings.js';
import { callLabel, hasAllergy, orderedCourses, readSetup, serviceOf } from '../shared/service.js';
import { MessageType } from '../shared/station-net.js';
import { aboutBlock, banner, beep, dialog, el, markReady, settingsDialog, topBar } from '../shared/widgets.js';
import { KitchenBoard, ageStart, ageStep, formatAge } from './tickets.js';
import { allergenText, allergyBand, quantityText, whereText } from './words.js';

const OUTBOX_KEY = 'qrn.kitchen.outbox';
const SETUP_KEY = 'qrn.kitchen.setup';
const SETTINGS_FIELDS = ['stationName', 'language', 'currency', 'serverAddress', 'serverPort', 'warnMinutes',
  'lateMinutes', 'soundOnNewTicket', 'lateAlarm'];
const COLUMN_WIDTH = 250;
const CARD_GAP = 10;
// A till that never answers the setup request still lets the display say it is drawn.
const READY_FALLBACK_MS = 3000;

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

  // For the benchmark: order id -> ms from the till's tap to its message here.
  const stats = { heard: {} };
  let selected = null; // order id chosen with the number keys
  // Order id -> its card on the screen: the node, what it was built from, its age and slot
  // texts (patched in place as the clock and the queue move on).
  const shown = new Map();
  let ready = false; // the first screen is drawn
  globalThis.qrnKitchen = { board, stats, render: () => render() };

  const allDay = el('div.allday', { id: 'allday', 'aria-label': t('kitchen.allDayLabel') });
  const recallButton = el('button.recall', { type: 'button', id: 'recall' }, t('kitchen.recall'));
  const stationButton = el('button.station-choice', { type: 'button', id: 'kitchen-stations', onclick: chooseStations });
  const cards = el('section.cards', { id: 'tickets', 'aria-live': 'polite' });
  const below = el('button.below', { type: 'button', id: 'below', hidden: true,
    onclick: () => cards.scrollBy({ top: cards.clientHeight * 0.8, behavior: 'smooth' }) });
  const bar = topBar({
    title: settings.stationName || t('kitchen.title'),
    onSettings: openSettings,
    extra: [stationButton, recallButton, below],
  });
  const empty = el('p.empty', { id: 'kitchen-empty' });
  const offline = el('div.offline-bar', { id: 'offline', hidden: true, role: 'alert' });
  const notices = el('div.banners', { id: 'notices' });
  const recallStrip = el('section.recall-strip', { id: 'recall-strip', hidden: true });
  // The all-day counts on a row of their own under the bar, every count shown (wrapping).
  root.replaceChildren(bar.node, allDay, offline, notices, recallStrip, cards, empty,
    el('div.about-hidden', {}, aboutBlock({ withIds: true })));
  cards.addEventListener('scroll', () => later(countBelow), { passive: true });
  addEventListener('resize', () => later(render));

  let linkState = { state: 'connecting', reason: 'connecting', since: null };
  let connectedAt = 0;
  const { link, retarget } = await stationLink({
    settings: () => settings,
    banners: notices,
    source: 'kitchen',
    onPaired: ({ address, port }) => {
      settings = saveSettings({ ...settings, serverAddress: address, serverPort: port });
    },
    onRefused: drawn,
    onOpen() {
      connectedAt = Date.now();
      link.send(MessageType.KITCHEN_SETUP_REQUEST, null);
      flushOutbox();
      setTimeout(drawn, READY_FALLBACK_MS);
    },
    onMessage(message) {
      const heardAt = Date.now();
      if (message.message_type === MessageType.KITCHEN_SETUP) {
        // Sent again on each connect: the cards are built again only when it changed.
        const text = JSON.stringify(message.data);
        if (text !== localStorage.getItem(SETUP_KEY)) {
          setup = readSetup(message.data);
          localStorage.setItem(SETUP_KEY, text);
          renderStationChoice();
          redraw();
        }
        // The till answers after the server's replay: the display has what there is to show.
        drawn();
        return;
      }
      const id = String(message.data?.id ?? message.data?.order_id ?? '');
      const dropped = board.dropped;
      const owed = board.owedCount;
      const voidedBefore = voidedOf(id);
      const change = board.apply(message);
      const trimmed = board.dropped > dropped;
      tellVoids(id, voidedBefore);
      if (trimmed) noteDropped();
      if (change === 'added') {
        // A replay right after connecting is not news: one sound at most for the whole burst.
        if (settings.soundOnNewTicket && Date.now() - connectedAt > 1500) notify();
        const tap = board.orders.get(id)?.order.tap_ms;
        if (Number.isFinite(tap)) stats.heard[id] = heardAt - tap;
      }
      // News from the till may settle what the kitchen owes it.
      if (owed) saveOutbox();
      if (trimmed) render();
      else if (change) update(id);
      else renderRecall();
    },
    onState(s) {
      linkState = s;
      bar.setLink(s);
      renderLink();
      if (s.state === 'down' || s.state === 'unpaired') drawn();
    },
  });
  setInterval(() => {
    if (board.owedCount) flushOutbox();
  }, 3000);

  // Marks the display drawn once, in the frame after its first screen with what it could load.
  function drawn() {
    if (ready) return;
    ready = true;
    requestAnimationFrame(markReady);
  }

  function saveOutbox() {
    localStorage.setItem(OUTBOX_KEY, JSON.stringify(board.outboxState()));
  }

  // One notice, kept up to date, rather than one per ticket let go.
  function noteDropped() {
    banner(notices, { kind: 'warning', key: 'dropped',
      text: t('kitchen.dropped', { count: board.dropped, limit: board.ticketLimit }) });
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
    ?? [...board.orders.values()].map((o) => o.order.service?.stationNames?.[id]).find(Boolean) ?? id;
  function renderStationChoice() {
    const ids = chosen();
    stationButton.textContent = ids.length ? `▦ ${ids.map(stationName).join(' + ')}` : t('kitchen.stations.expo');
    stationButton.title = t('kitchen.stations.title');
  }
  async function chooseStations() {
    const known = [...new Map([...setup.stations.map((s) => [s.id, s.name]),
      ...chosen().map((id) => [id, stationName(id)])]).entries()];
    const picked = await dialog(t('kitchen.stations.dialog'), (close) => {
      const boxes = known.map(([id]) => el('input', { type: 'checkbox', value: id, checked: chosen().includes(id),
        id: `station-${id}` }));
      return el('div.stack', {},
        el('p.hint', {}, known.length ? t('kitchen.stations.hint') : t('kitchen.stations.none')),
        el('div.station-boxes', {}, ...known.map(([id, name], i) => el('label.field.check', { htmlFor: `station-${id}` },
          el('span', {}, name), boxes[i]))),
        el('div.actions', {},
          el('button.primary', { type: 'button', id: 'save-stations', onclick: () => close(boxes.filter((b) => b.checked).map((b) => b.value)) },
            t('kitchen.stations.show')),
          el('button', { type: 'button', id: 'expo', onclick: () => close([]) }, t('kitchen.stations.expoButton'))));
    });
    if (!picked) return;
    settings = saveSettings({ ...settings, kitchenStations: picked.join(',') });
    board.setStations(picked);
    renderStationChoice();
    render();
  }

  // The link, with what is owed to the till while it is down, and the empty screen's words.
  function renderLink(tickets) {
    const down = linkState.state === 'down';
    document.body.classList.toggle('link-down', down);
    offline.hidden = !down;
    if (down) {
      // What happened and what to do; the link's own words on why, folded under Details.
      const time = linkState.since ? formatTime(linkState.since) : '';
      offline.replaceChildren(el('span', {}, t(time ? 'kitchen.offlineSince' : 'kitchen.offline', { time })
        + (board.owedCount ? ` ${t('kitchen.owed', { count: board.owedCount })}` : '')),
      ...(linkState.reason ? [el('details.host-text', {}, el('summary', {}, t('common.details')), el('pre', {}, linkState.reason))] : []));
    }
    renderEmpty(tickets);
  }

  function renderEmpty(tickets = board.tickets()) {
    const none = tickets.length === 0;
    empty.hidden = !none;
    cards.hidden = none;
    if (!none) return;
    empty.textContent = linkState.state === 'live' ? t('kitchen.empty') : t('kitchen.emptyOffline');
    empty.dataset.state = linkState.state === 'live' ? 'clear' : 'unknown';
  }

  // ---- tickets
  // The card of one ticket, built again only when what it shows has changed.
  function cardOf(ticket) {
    const id = ticket.order.id;
    const lines = board.lines(ticket);
    const version = JSON.stringify([ticket.order, lines.map((s) => [s.ready, s.held, s.mine])]);
    const known = shown.get(id);
    if (known?.version === version) return known;
    const fresh = ticketCard(ticket, lines);
    fresh.version = version;
    if (known) known.card.replaceWith(fresh.card);
    else fresh.card.classList.add('arriving');
    shown.set(id, fresh);
    renderAge(id);
    return fresh;
  }

  function drop(id) {
    shown.get(id)?.card.remove();
    shown.delete(id);
  }

  const columnCount = () => Math.max(1, Math.floor(cards.clientWidth / COLUMN_WIDTH));
  function columns() {
    const count = columnCount();
    if (cards.children.length !== count) {
      cards.replaceChildren(...Array.from({ length: count }, () => el('div.column', {})));
      for (const entry of shown.values()) entry.card.remove();
    }
    return [...cards.children];
  }

  // Everything again: the first screen, another size, other stations or setup. Masonry: each
  // card, oldest first, goes into the shortest column, so the screen fills before it scrolls;
  // cards move only when their column changes.
  function render() {
    const tickets = board.tickets();
    const keep = new Set(tickets.map((o) => o.order.id));
    for (const id of [...shown.keys()]) if (!keep.has(id)) drop(id);
    renderEmpty(tickets); // the cards' area is measured only once it shows
    const cols = columns();
    const placed = tickets.map((o) => {
      const { card } = cardOf(o);
      if (!card.isConnected) cols[0].append(card); // to be measured
      return card;
    });
    const heights = new Array(cols.length).fill(0);
    const assigned = cols.map(() => []);
    for (const card of placed) {
      const c = heights.indexOf(Math.min(...heights));
      assigned[c].push(card);
      heights[c] += card.offsetHeight + CARD_GAP;
    }
    cols.forEach((column, c) => assigned[c].forEach((card, k) => {
      if (column.children[k] !== card) column.insertBefore(card, column.children[k] ?? null);
    }));
    settled(tickets);
    countBelow();
  }

  // One order's news: its card alone is built, put in its place or taken away.
  function update(id) {
    const tickets = board.tickets();
    const index = tickets.findIndex((o) => o.order.id === id);
    renderLink(tickets); // the cards' area is measured only once it shows
    if (index < 0) drop(id);
    else if (cards.children.length !== columnCount()) return render();
    else if (shown.get(id)?.card.isConnected) cardOf(tickets[index]);
    // A ticket older than one on screen (a replay after connecting brings them in the order
    // they were last announced): the screen is laid out again, so the columns read 1, 2, 3.
    else if (index < tickets.length - 1) return render();
    else place(cardOf(tickets[index]).card, index, tickets);
    settled(tickets);
    later(countBelow);
  }

  // A new card goes into the shortest column, above that column's newer tickets (a new order is
  // the newest: at its foot). The others stay where the cook last saw them.
  function place(card, index, tickets) {
    let shortest = cards.children[0];
    for (const column of cards.children) if (column.offsetHeight < shortest.offsetHeight) shortest = column;
    const newer = new Set(tickets.slice(index + 1).map((o) => shown.get(o.order.id)?.card));
    shortest.insertBefore(card, [...shortest.children].find((c) => newer.has(c)) ?? null);
  }

  // What follows any change of the tickets: their numbers for the bump bar, the selection, the
  // all-day counts and the recall list.
  function settled(tickets) {
    if (selected && !shown.has(selected)) selected = null;
    tickets.forEach((o, i) => {
      const entry = shown.get(o.order.id);
      const slot = String(i + 1);
      if (entry.card.dataset.slot !== slot) {
        entry.card.dataset.slot = slot;
        entry.slot.textContent = slot;
        entry.slot.setAttribute('aria-label', t('kitchen.ticket', { slot: i + 1 }));
      }
      const picked = String(selected === o.order.id);
      if (entry.card.dataset.selected !== picked) entry.card.dataset.selected = picked;
    });
    renderAllDay();
    renderRecall();
  }

  // Work that can wait for the next frame, once however often it is asked for.
  const pending = new Set();
  function later(work) {
    if (!pending.size) requestAnimationFrame(() => {
      const jobs = [...pending];
      pending.clear();
      for (const job of jobs) job();
    });
    pending.add(work);
  }

  // How many tickets are below the fold, on a button that scrolls to them.
  function countBelow() {
    const bottom = cards.getBoundingClientRect().bottom;
    const hidden = [...shown.values()].filter(({ card }) => card.isConnected && card.getBoundingClientRect().bottom > bottom + 1).length;
    below.hidden = hidden === 0;
    below.textContent = t('kitchen.below', { count: hidden });
    below.title = t('kitchen.belowTitle', { count: hidden });
  }

  function ticketCard(ticket, lines) {
    const o = ticket.order;
    const mine = lines.filter((s) => s.mine);
    const allergies = mine.filter((s) => hasAllergy(s.line));
    const courses = orderedCourses(setup.courses, mine.map((s) => s.line));
    const groups = [null, ...courses].map((course) => [course, mine.filter((s) => (s.line.course ?? null) === course)])
      .filter(([, ls]) => ls.length);
    const canBump = mine.some((s) => !s.ready && !s.held);
    const slot = el('span.slot', {});
    const age = el('span.age', {});
    const card = el('article.ticket-card', { onanimationend: (e) => e.currentTarget.classList.remove('arriving'),
      dataset: { orderId: o.id, allergy: String(allergies.length > 0) } },
    // A table's order is called by its table; any other by its call number, with how it is
    // eaten (and the guest's name) under it.
    el('header', {}, slot,
      el('span.number', {}, o.table_number ? whereText(o) : callLabel(o)),
      age,
      o.table_number ? null : el('span.where', {}, whereText(o))),
    allergies.length ? el('p.allergy', { role: 'alert' }, allergyBand(allergies.flatMap((s) => s.line.allergens),
      allergies.map((s) => s.line.allergyNote).filter(Boolean))) : null,
    ...groups.map(([course, ls]) => el('section.course', { dataset: { held: String(ls.every((s) => s.held)) } },
      course ? el('h3.course-name', {}, ls.every((s) => s.held) ? t('kitchen.held', { course }) : course) : null,
      el('ul.items', {}, ...ls.map((s) => lineRow(o, s))))),
    o.status === 'preparing' && !mine.some((s) => s.ready) ? el('p.recalled', {}, t('kitchen.recalled')) : null,
    el('button.bump', { type: 'button', disabled: !canBump, onclick: () => bump(o.id) },
      canBump ? t('kitchen.bump') : t('kitchen.waitingFire')));
    return { card, slot, age };
  }

  // The till voided lines of a ticket already here: the cook hears it and reads which.
  function voidedOf(id) {
    const o = board.orders.get(id);
    return o ? new Set(serviceOf(o.order).voided) : null;
  }
  function tellVoids(id, before) {
    const o = board.orders.get(id);
    if (!o || !before) return;
    const fresh = serviceOf(o.order).voided.filter((i) => !before.has(i));
    if (!fresh.length) return;
    const lines = fresh.map((i) => `${quantityText(o.order.items[i]?.quantity)} ${o.order.items[i]?.product_name ?? ''}`);
    banner(notices, { kind: 'warning', key: `void-${id}`, timeoutMs: 15000,
      text: t('kitchen.voided', { where: whereText(o.order), lines: lines.join(', ') }) });
    notify();
  }

  function lineRow(order, s) {
    const { item, line } = s;
    const name = item.product_name ?? item.product_id;
    const count = Number(item.quantity) || 0;
    const others = order.service?.stationNames ?? {};
    return el('li.line', { dataset: { ready: String(s.ready), held: String(s.held), index: String(s.index), voided: String(Boolean(s.voided)) },
      role: 'button', tabIndex: s.held ? -1 : 0, 'aria-disabled': String(s.held),
      'aria-label': t(s.ready ? 'kitchen.lineReady' : 'kitchen.line', { count, name }),
      onclick: () => bumpLine(order.id, s.index) },
    el('span.qty', {}, s.voided ? t('kitchen.voidLine') : s.ready ? '✓' : quantityText(count)),
    el('span.name', {}, name, line.seat ? el('span.seat', {}, ` ${t('kitchen.seat', { seat: line.seat })}`) : null),
    ...line.options.map((m) => el('span.option', {}, m.priceMinor ? `+ ${m.name} ${formatMoney(m.priceMinor, settings.currency)}` : m.name)),
    hasAllergy(line) ? el('span.line-allergy', {}, `⚠ ${[...line.allergens.map(allergenText), line.allergyNote].filter(Boolean).join(', ')}`) : null,
    !board.stations && line.stations.length ? el('span.stations', {}, line.stations.map((id) => others[id] ?? stationName(id)).join(' · ')) : null,
    // An order from a station that keeps no service record has everything in its notes.
    (order.service ? line.note : item.notes) ? el('span.note', {}, order.service ? line.note : item.notes) : null);
  }

  function bump(id) {
    if (!board.bump(id)) return;
    saveOutbox();
    flushOutbox();
    update(id);
  }

  function bumpLine(id, index) {
    if (!board.bumpLine(id, index)) return;
    saveOutbox();
    flushOutbox();
    update(id);
  }

  // A USB bump bar is a keyboard: 1 to 9 choose a ticket by its number, Enter bumps it.
  document.addEventListener('keydown', (e) => {
    if (e.target.closest?.('input, textarea, .dialog') || e.altKey || e.ctrlKey || e.metaKey) return;
    const tickets = board.tickets();
    if (/^[1-9]$/.test(e.key)) {
      const o = tickets[Number(e.key) - 1];
      if (!o) return;
      selected = selected === o.order.id ? null : o.order.id;
      settled(tickets);
      shown.get(o.order.id)?.card.scrollIntoView({ block: 'nearest' });
    } else if (e.key === 'Enter' && selected) {
      e.preventDefault();
      const id = selected;
      selected = null;
      bump(id);
    } else if (e.key === 'Escape' && selected) {
      selected = null;
      settled(tickets);
    }
  });

  // The clock of one ticket, or of all of them with the late alarm (each second).
  function renderAge(id) {
    const entry = shown.get(id);
    const o = board.orders.get(id);
    if (!entry || !o) return null;
    const now = Date.now();
    const age = now - ageStart(o, now);
    const step = ageStep(age, settings.warnMinutes, settings.lateMinutes);
    if (entry.card.dataset.age !== step) entry.card.dataset.age = step;
    entry.age.textContent = `${step === 'late' ? '⚠ ' : step === 'warn' ? '◔ ' : ''}${formatAge(age)}`;
    return step;
  }
  function renderAges() {
    let late = 0;
    for (const id of shown.keys()) if (renderAge(id) === 'late') late += 1;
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

  let allDayShown = null;
  function renderAllDay() {
    const counts = board.allDay();
    const key = JSON.stringify(counts);
    if (key === allDayShown) return;
    allDayShown = key;
    // Nothing to cook, no row: an empty kitchen's screen is all for its words.
    allDay.hidden = counts.length === 0;
    allDay.replaceChildren(el('span.label', {}, t('kitchen.allDay')),
      ...(counts.length ? counts.map(([name, n]) => el('span.count', {}, el('b', {}, String(n)), ` ${name}`))
        : [el('span.count', {}, '—')]));
  }

  let recallShown = null;
  function renderRecall() {
    const done = board.bumped;
    const key = done.map((o) => o.order.id).join();
    if (key === recallShown) return;
    recallShown = key;
    recallButton.disabled = done.length === 0;
    recallStrip.replaceChildren(el('span.label', {}, t('kitchen.bringBack')),
      ...done.map((o) => el('button', { type: 'button', onclick: () => {
        if (board.recall(o.order.id)) {
          saveOutbox();
          flushOutbox();
          recallStrip.hidden = true;
          update(o.order.id);
        }
      } }, `${callLabel(o.order)} ${whereText(o.order)}`)));
    if (!done.length) recallStrip.hidden = true;
  }
  recallButton.addEventListener('click', () => {
    recallStrip.hidden = !recallStrip.hidden;
  });

  async function openSettings() {
    const next = await settingsDialog(settings, SETTINGS_FIELDS, aboutBlock());
    if (!next) return;
    // Every text is drawn in the station's language: another one takes a fresh page (the
    // outbox and the setup are kept in storage).
    if (next.language !== settings.language) location.reload();
    settings = next;
    retarget();
    redraw();
  }

  // Every card built again: what they show depends on the setup or the settings too.
  function redraw() {
    for (const entry of shown.values()) entry.version = null;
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
