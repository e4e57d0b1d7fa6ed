// Order entry: the menu (popular first, categories, search) and the ticket (sent orders with the
// kitchen's progress, the unsent lines by course, totals and the ticket's actions), adding and
// editing lines, and sending them to the kitchen. `ctx` is what till.js shares with it.

import { errorText, invoke } from '../shared/bridge.js';
import { t } from '../shared/i18n.js';
import { lineTotal, ticketTotals } from '../shared/money.js';
import { allergyText, linesOfOrder, newLine, receiptDocument, setQuantity, toStoreOrder } from '../shared/orders.js';
import { isSample } from '../shared/sample.js';
import { hasAllergy, heldCourses, lineStates, newService, orderedCourses, routeOf, serviceOf } from '../shared/service.js';
import { busy, dialog, el } from '../shared/widgets.js';
import { tableState } from './floor-state.js';
import { lineDialog } from './line-dialog.js';
import { printJob, printsKitchenTickets } from '../shared/printing.js';
import { ChangeKind, applyChange } from './shared-floor.js';
import {
  closeTicket, draftOf, keyOfTable, mergeLine, moveTicket, nextTakeawayKey, ordersOf, ownOrdersOf, ownerWords, readJson, setDraftLines, statusWords,
  tableOfKey, ticketTitle,
} from './state.js';

const POPULAR_KEY = 'qrn.till.sold';
const POPULAR = Symbol('popular');

export function orderEntry(ctx) {
  const { state, alert, net } = ctx;
  const settings = () => ctx.settings();
  const money = (minor) => ctx.money(minor);
  let popularList = null;

  function setDraft(key, lines) {
    setDraftLines(state, key, lines);
    renderTicket();
    if (state.view === 'floor') ctx.renderPane();
    ctx.feedCustomer();
  }

  // A tap on a product: one more of it, with the seat and course chosen on the ticket, joining an
  // unsent line of the same dish. A product that asks a required question ("how cooked?") opens
  // its line for the answer first.
  async function addToTicket(product) {
    state.current ??= nextTakeawayKey(state);
    const key = state.current;
    const route = routeOf(product, state.setup);
    let line = newLine(product, { route, seat: state.seat, course: state.course });
    if (route.groups.some((g) => g.required)) {
      line = await lineDialog({ line, route, ...lineChoices(key), isNew: true });
      if (!line || line.remove) return;
    }
    const merged = mergeLine(draftOf(state, key), line);
    state.selectedLine = merged.key;
    setDraft(key, merged.lines);
    flash(`+${line.quantity} ${product.name}`);
  }

  // What a line of this ticket may be given: the table's seats, the restaurant's courses.
  function lineChoices(key) {
    const table = state.tables.find((x) => x.table_number === tableOfKey(key));
    return { seats: table ? Array.from({ length: Math.min(table.capacity, 12) }, (_, i) => i + 1) : [],
      courses: state.setup.courses, money };
  }

  async function editLine(line) {
    const key = state.current;
    const product = state.products.find((p) => p.id === line.productId) ?? { id: line.productId, category: line.category };
    const result = await lineDialog({ line, route: routeOf(product, state.setup), ...lineChoices(key) });
    if (!result) return;
    const lines = draftOf(state, key);
    setDraft(key, result.remove ? lines.filter((l) => l.key !== line.key) : lines.map((l) => (l.key === line.key ? { ...result, key: line.key } : l)));
  }

  async function sendToKitchen(button) {
    const key = state.current;
    const lines = draftOf(state, key);
    if (!lines.length) return;
    const tapMs = Date.now();
    // The table is open on another station: the lines join that order, by its owner, rather
    // than a second order on one table.
    const elsewhere = tableOfKey(key) && !ownOrdersOf(state, key).length ? state.remote.ofTable(tableOfKey(key))[0] : null;
    if (elsewhere) {
      const change = net.askOwner(elsewhere, ChangeKind.ADD_LINES, { lines });
      const shown = applyChange(elsewhere, change);
      if (shown) state.remote.orders.set(elsewhere.id, { ...shown, remote: true });
      setDraft(key, []);
      alert(t('till.send.joinedElsewhere', { number: String(elsewhere.table_number), owner: ownerWords(elsewhere), order: elsewhere.order_number }),
        { kind: 'ok', key: 'open-elsewhere' });
      ctx.render();
      return;
    }
    await busy(button, async () => {
      const s = settings();
      const tableNumber = tableOfKey(key);
      const held = heldCourses({ courses: state.setup.courses, lines, overrides: state.holds[key] ?? {},
        heldAtTable: ordersOf(state, key).flatMap((o) => serviceOf(o).held) });
      const customerName = tableNumber ? null : (state.names[key] ?? '').trim() || null;
      const order = toStoreOrder({ lines, tableNumber, orderType: tableNumber ? 'dine_in' : 'takeaway',
        staff: s.stationName || null, customerName });
      let created;
      try {
        created = await invoke('create_order_local_first', { order });
      } catch (e) {
        alert(t('errors.store'), { details: errorText(e), key: 'send-failed' });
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

      // Its call number and service record; without them the kitchen still gets the order,
      // every line on every display.
      try {
        const record = await invoke('save_order_service', { orderId: created.order_id, service: stored.service,
          callNumbers: net.callNumbers() });
        stored.call_number = record.callNumber;
      } catch (e) {
        alert(t('till.errors.serviceNotSaved', { number: created.order_number }), { kind: 'warning', details: errorText(e) });
      }
      // The kitchen is told before the till redraws itself: a full redraw of a busy till would
      // otherwise sit between the tap and the cook.
      const createdMs = Date.now();
      const forKitchen = { ...net.kitchenOrder(stored, 'pending'), tap_ms: tapMs };
      net.announceOrder(forKitchen).then((ok) => {
        globalThis.qrnTill.stats.sends.push({ id: created.order_id, saveMs: createdMs - tapMs, announceMs: Date.now() - createdMs });
        if (ok !== true) {
          alert(t('till.errors.kitchenNotToldSaved', { number: created.order_number }), { kind: 'warning', key: 'network',
            details: String(ok) });
        }
      });
      ctx.render();
      if (printsKitchenTickets(s)) {
        const doc = receiptDocument({ template: 'KITCHEN', orderNumber: created.order_number, tableNumber,
          lines, settings: s, staff: s.stationName || null, callNumber: stored.call_number, customerName });
        printJob({ doc, orderId: created.order_id, orderNumber: created.order_number, settings: s }).then((r) => {
          globalThis.qrnTill.stats.prints.push({ doc, ...r });
          if (!r.ok) ctx.printFailed(r, 'errors.kitchenPrinter', 'kitchen-printer');
        });
      }
    });
  }

  // The guests move to a free table: every order of the ticket follows (another station's by its
  // owner), with the lines not sent yet.
  async function moveTable(key) {
    const free = state.tables.filter((x) => tableState({ orders: ordersOf(state, keyOfTable(x.table_number)),
      draftLines: draftOf(state, keyOfTable(x.table_number)) }) === 'free');
    const to = await dialog(t('till.move.title', { ticket: ticketTitle(state, key) }), (close) => el('div.stack', {},
      free.length ? el('div.move-tables', {}, ...free.map((x) => el('button.chip', { type: 'button',
        dataset: { moveTo: x.table_number }, onclick: () => close(x.table_number) },
      t('till.ticket.table', { number: String(x.table_number) }))))
        : el('p', {}, t('till.move.noneFree')),
      el('div.actions', {}, el('button', { type: 'button', onclick: () => close(null) }, t('common.cancel')))));
    if (!to) return;
    for (const o of ordersOf(state, key)) {
      if (o.remote) {
        net.askOwner(o, ChangeKind.MOVE, { table: to });
        state.remote.orders.set(o.id, { ...o, table_number: to });
        continue;
      }
      try {
        await invoke('move_order_to_table', { orderId: o.id, tableNumber: to });
        o.table_number = to;
        await net.announce(o);
      } catch (e) {
        alert(t('till.errors.notMoved', { number: o.order_number, ticket: ticketTitle(state, key) }), { details: errorText(e) });
      }
    }
    moveTicket(state, key, keyOfTable(to));
    ctx.render();
  }

  // ---- the menu
  // The first tab: what this till sells most, so a usual order needs no category changes. Until
  // there is history, the first two products of each category.
  function popular() {
    popularList ??= rankPopular();
    return popularList;
  }
  function rankPopular() {
    const counts = readJson(state.storage, POPULAR_KEY, {});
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
    const counts = readJson(state.storage, POPULAR_KEY, {});
    for (const l of lines) counts[l.productId] = (counts[l.productId] ?? 0) + l.quantity;
    state.storage.setItem(POPULAR_KEY, JSON.stringify(counts));
    popularList = null;
  }

  function renderMenu(pane) {
    const categories = [POPULAR, ...new Set(state.products.map((p) => p.category))];
    if (!categories.includes(state.category)) state.category = categories[0];
    const query = state.search.trim().toLowerCase();
    const shown = query ? state.products.filter((p) => p.name.toLowerCase().includes(query))
      : state.category === POPULAR ? popular() : state.products.filter((p) => p.category === state.category);
    const search = el('input.search', { type: 'search', id: 'menu-search', placeholder: t('till.menu.search'), value: state.search,
      'aria-label': t('till.menu.search'),
      oninput: (e) => { state.search = e.target.value; pane.replaceChildren(renderMenu(pane)); pane.querySelector('.search').focus(); } });
    return el('div.menu', {},
      el('div.rail', {}, ...categories.map((c) => el('button.category', { type: 'button', 'aria-pressed': String(!query && c === state.category),
        onclick: () => { state.category = c; state.search = ''; ctx.renderPane(); } }, c === POPULAR ? t('till.menu.popular') : c))),
      el('div.menu-main', {}, search,
        shown.length ? el('div.products', {}, ...shown.map((p) => el('button.product', { type: 'button',
          dataset: { productId: p.id, name: p.name }, onclick: () => addToTicket(p) },
        el('span.product-name', {}, p.name),
        el('span.product-price', {}, money(Math.round(p.price * 100))),
        isSample(p) ? el('span.sample', {}, t('till.menu.sample')) : null)))
          : el('p.empty', {}, t(state.products.length ? 'till.menu.noMatch' : state.fromTill ? 'till.menu.fromTill' : 'till.menu.empty'))));
  }

  // ---- the ticket
  function renderTicket() {
    const { ticket } = ctx;
    const key = state.current;
    if (!key) {
      ticket.replaceChildren(el('div.ticket-empty', {}, el('p', {}, t('till.ticket.none')),
        state.lastSent ? el('p.sent-note', {}, t('till.ticket.lastSent', { number: state.lastSent })) : null));
      return;
    }
    const s = settings();
    const orders = ordersOf(state, key);
    const draft = draftOf(state, key);
    const sentLines = orders.flatMap((o) => linesOfOrder(o));
    const owed = ctx.side.ticketMoney(orders);
    const off = ctx.side.offLines(orders);
    const totals = ticketTotals([...sentLines.filter((l) => !off.has(l.key)), ...draft], { vatPercent: s.vatPercent,
      discountMinor: owed.adjusted - sentLines.filter((l) => off.has(l.key)).reduce((sum, l) => sum + lineTotal(l), 0) + owed.paid });
    const table = state.tables.find((x) => x.table_number === tableOfKey(key));
    const { seats, courses } = lineChoices(key);
    const heldAtTable = [...new Set(orders.flatMap((o) => serviceOf(o).held))];
    const waiting = orders.some((o) => lineStates(o).some((st) => st.waiting));
    const adding = state.view === 'menu';
    const count = draft.reduce((n, l) => n + l.quantity, 0);
    const send = el('button.primary.big', { type: 'button', id: 'send', disabled: !draft.length,
      onclick: (e) => sendToKitchen(e.currentTarget) }, count ? t('till.ticket.sendCount', { count }) : t('till.ticket.send'));
    const payButton = el('button.big', { type: 'button', id: 'pay', disabled: !orders.length, onclick: () => ctx.pay(key) }, t('till.ticket.pay'));
    // Bills, splits and corrections are the owning station's: shown for this station's orders.
    const billButtons = orders.length && !orders.some((o) => o.remote) ? [
      el('button', { type: 'button', id: 'split', onclick: () => ctx.pay(key, { split: true }) }, t('till.ticket.split')),
      el('button', { type: 'button', id: 'print-bill', onclick: (e) => busy(e.currentTarget, () => ctx.side.printBill(key)) }, t('till.ticket.printBill')),
      el('button', { type: 'button', id: 'bill-actions', onclick: () => ctx.side.billActions(key) }, t('till.ticket.billActions'))] : [];
    const strip = (label, values, current, set, attr) => el('div.strip', { role: 'group', 'aria-label': label, dataset: { strip: attr } },
      ...values.map(([value, text]) => el('button.chip', { type: 'button', dataset: { [attr]: value ?? '' },
        'aria-pressed': String(current === value), onclick: () => { set(value); state.openStrip = null; renderTicket(); } }, text)));
    // The seat and course of the next items: both strips where the screen is tall; on a short
    // screen one row saying what is chosen, each strip opened from it, so the lines keep room.
    const toggle = (attr, words) => el('button.chip.next-toggle', { type: 'button', dataset: { toggle: attr },
      'aria-expanded': String(state.openStrip === attr),
      onclick: () => { state.openStrip = state.openStrip === attr ? null : attr; renderTicket(); } }, `${words} ▾`);
    const nextItems = adding && (seats.length || courses.length) ? el('div.next-items', { dataset: { open: state.openStrip ?? '' } },
      el('div.next-summary', {},
        seats.length ? toggle('seat', state.seat == null ? t('till.ticket.allSeats') : t('till.ticket.seatChosen', { seat: String(state.seat) })) : null,
        courses.length ? toggle('course', state.course ?? t('till.ticket.autoCourse')) : null),
      seats.length ? strip(t('till.ticket.seatOfNext'), [[null, t('till.ticket.allSeats')], ...seats.map((n) => [n, String(n)])],
        state.seat, (v) => { state.seat = v; }, 'seat') : null,
      courses.length ? strip(t('till.ticket.courseOfNext'), [[null, t('till.ticket.autoCourse')], ...courses.map((c) => [c, c])],
        state.course, (v) => { state.course = v; }, 'course') : null) : null;
    // Moving the guests and closing the ticket sit in its head, beside its title.
    const tools = el('span.ticket-tools', {},
      tableOfKey(key) && orders.length ? el('button.mini', { type: 'button', id: 'move', onclick: () => moveTable(key) }, t('till.ticket.move')) : null,
      el('button.icon.mini', { type: 'button', id: 'close-ticket', 'aria-label': t('common.close'), title: t('common.close'),
        onclick: () => { closeTicket(state); ctx.render(); } }, '✕'));
    ticket.replaceChildren(...[
      el('header.ticket-head', {},
        el('h2', { id: 'ticket-title' }, ticketTitle(state, key)),
        table ? el('span.guests', {}, t('till.floor.seats', { count: table.capacity })) : null,
        tools,
        el('span.numbers', { id: 'order-numbers' }, orders.map((o) => o.order_number
          + (o.call_number ? ` · ${t('till.ticket.callNumber', { number: String(o.call_number) })}` : '')).join(' · ')),
        table ? null : el('input.guest-name', { type: 'text', id: 'takeaway-name', maxLength: 40, placeholder: t('till.ticket.guestName'),
          'aria-label': t('till.ticket.guestName'),
          value: state.names[key] ?? orders.find((o) => o.customer_name)?.customer_name ?? '',
          disabled: orders.length > 0, oninput: (e) => { state.names[key] = e.target.value; } })),
      // The seat and course the next items get, while items are being added.
      nextItems,
      el('ul.lines', { id: 'lines' },
        ...orders.flatMap((o) => [
          el('li.sent-order', { dataset: { status: String(o.status).toLowerCase(), remote: String(!!o.remote) } },
            el('span', {}, `${o.order_number}${o.call_number ? ` · ${t('till.ticket.callNumber', { number: String(o.call_number) })}` : ''}`
              + `${o.remote ? ` · ${t('till.ticket.onOwner', { owner: ownerWords(o) })}` : ''}`),
            state.pending.ofOrder(o.id).length
              ? el('span.pending-chip', { title: t('till.ticket.pendingTitle') },
                `⏳ ${t('till.ticket.pending', { count: state.pending.ofOrder(o.id).length })}`) : null,
            orderChip(o)),
          ...sentRows(o, courses),
        ]),
        ...draftRows(key, draft, courses, heldAtTable)),
      el('dl.totals', {},
        owed.adjusted ? el('dt', {}, t('till.ticket.adjusted')) : null,
        owed.adjusted ? el('dd', { id: 'ticket-adjusted' }, `− ${money(owed.adjusted)}`) : null,
        owed.paid ? el('dt', {}, t('till.ticket.paidSoFar')) : null, owed.paid ? el('dd', { id: 'ticket-paid' }, `− ${money(owed.paid)}`) : null,
        el('dt', {}, t('till.ticket.vat')), el('dd', {}, money(totals.vat)),
        el('dt.total', {}, t('till.ticket.total')), el('dd.total', { id: 'ticket-total' }, money(totals.total))),
      el('div.ticket-actions', {},
        waiting ? el('button.collected', { type: 'button', id: 'collected', onclick: (e) => busy(e.currentTarget, () => net.collect(key)) },
          `✓ ${t('till.ticket.collectedShort')}`) : null,
        ...heldAtTable.map((course) => el('button.fire', { type: 'button', dataset: { fire: course },
          onclick: (e) => busy(e.currentTarget, () => net.fire(key, course)) }, `▶ ${t('till.ticket.fire', { course: course.toLowerCase() })}`)),
        send, payButton, ...billButtons),
    ].filter(Boolean));
    // The line just added (or chosen) stays in sight in a long ticket.
    ticket.querySelector('.line[data-selected=true]')?.scrollIntoView({ block: 'nearest' });
  }

  // Where a sent order is; an order whose every line was voided has nothing coming.
  function orderChip(o) {
    const states = lineStates(o);
    const allVoided = states.length > 0 && states.every((s) => s.voided);
    return el('span.status-chip', { dataset: { status: allVoided ? 'voided' : String(o.status).toLowerCase() } },
      allVoided ? `✕ ${t('till.line.voided')}` : statusWords(o.status));
  }

  // A sent order's lines by course, each with where the kitchen is with it.
  function sentRows(order, courses) {
    const states = lineStates(order);
    const { held } = serviceOf(order);
    return byCourse(linesOfOrder(order), courses).flatMap(([course, ls]) => [
      course ? el('li.course-head', {}, course, held.includes(course) ? el('span.held', {}, ` · ‖ ${t('till.line.held')}`) : null) : null,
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
    return [el('li.draft-head', {}, t('till.ticket.notSent')), ...byCourse(draft, courses).flatMap(([course, ls]) => [
      course ? el('li.course-head', { dataset: { held: String(held.includes(course)) } }, course,
        el('span.hold-words', {}, ` · ${t(held.includes(course) ? 'till.ticket.waitsForFire' : 'till.ticket.goesAtOnce')}`),
        el('button.mini.hold', { type: 'button', dataset: { hold: course }, 'aria-pressed': String(held.includes(course)),
          onclick: () => {
            state.holds[key] = { ...(state.holds[key] ?? {}), [course]: !held.includes(course) };
            renderTicket();
          } }, `‖ ${t('till.ticket.hold')}`)) : null,
      ...ls.map((l) => lineRow(l, null))])];
  }

  // A line of the ticket; `progress` (for a sent line) says where the kitchen is with it.
  function lineRow(l, progress) {
    const sent = Boolean(progress);
    const where = !progress ? '' : progress.voided ? `✕ ${t('till.line.voided')}` : progress.held ? `‖ ${t('till.line.held')}`
      : progress.collected ? t('till.line.collected')
      : progress.ready ? `✓ ${t('till.line.ready')}` : '♨';
    // Cooking, the usual state, is its sign alone (the order's chip says it in words); the rest
    // are said in words.
    const whereLabel = where === '♨' ? t('till.line.cooking') : undefined;
    const notes = [allergyText(l), l.modifiers.map((m) => (m.priceMinor ? `${m.name} +${money(m.priceMinor)}` : m.name)).join(', '),
      l.seat ? t('till.line.seat', { seat: String(l.seat) }) : '', l.notes].filter(Boolean).join(' · ');
    const selected = !sent && state.selectedLine === l.key;
    const order = sent ? state.orders.find((o) => l.key === `${o.id}-${l.index}`) : null;
    const off = order ? ctx.side.offLines([order]).get(l.key) : undefined;
    const row = el('li.line', { dataset: { sent: String(sent), selected: String(selected), allergy: String(hasAllergy(l)), off },
      onclick: sent ? () => { if (order && !off) ctx.side.lineActions(order, l); } : (e) => {
        if (e.target.closest('button')) return;
        state.selectedLine = selected ? null : l.key;
        renderTicket();
      } },
      el('span.qty', {}, `${l.quantity}×`),
      // Where the kitchen is with it beside the name, so a plain line takes one row.
      el('span.name', {}, l.name, where ? el('small.where', { 'aria-label': whereLabel, title: whereLabel }, where) : null,
        notes ? el('small.notes', {}, notes) : null),
      el('span.amount', {}, money(lineTotal(l))));
    if (selected) {
      const step = (d) => setDraft(state.current, setQuantity(draftOf(state, state.current), l.key, l.quantity + d));
      row.append(el('span.line-buttons', {},
        el('button.mini', { type: 'button', 'aria-label': t('till.line.less', { name: l.name }), onclick: () => step(-1) }, '−'),
        el('button.mini', { type: 'button', 'aria-label': t('till.line.more', { name: l.name }), onclick: () => step(1) }, '+'),
        el('button.mini', { type: 'button', 'aria-label': t('till.line.choices', { name: l.name }), onclick: () => editLine(l) }, '✎')));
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

  return { renderMenu, renderTicket, forgetPopular: () => { popularList = null; } };
}
