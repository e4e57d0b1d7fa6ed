// The till's money side, kept out of till.js: each ticket's money from the store (payments,
// corrections), Pay and Split, the bill, corrections with reasons, today's paid orders with
// reprint and refund, the cash-up, and another station's order paid here in cash. `ctx` is what
// till.js shares with it.

import { errorText, invoke } from '../shared/bridge.js';
import { cashUpScreen } from '../shared/cash-up.js';
import { t } from '../shared/i18n.js';
import { cashOutcome, lineTotal, quickTenders, ticketTotals, toMajor, toMinor } from '../shared/money.js';
import { moneyInput, moneyKeypad } from '../shared/money-input.js';
import { linesOfOrder, paidParts, receiptDocument } from '../shared/orders.js';
import { serviceOf } from '../shared/service.js';
import { askStaffPin } from '../shared/staff-pin.js';
import { dialog, el } from '../shared/widgets.js';
import { publishToCustomer } from '../shared/customer-feed.js';
import { METHODS, REASONS, discountAmount, methodName, reasonText, refundable } from './bill.js';
import { CardPayments, payScreen } from './payment.js';
import { printJob } from '../shared/printing.js';
import { splitScreen } from './split.js';
import { ChangeKind } from './shared-floor.js';
import { closeTicket, saveTickets, tableOfKey, ticketTitle } from './state.js';

export function moneySide(ctx) {
  const { state, alert, net } = ctx;
  const titleOf = (key) => ticketTitle(state, key);
  const settings = () => ctx.settings();
  const money = (minor) => ctx.money(minor);
  const staff = () => settings().stationName || null;
  const cards = new CardPayments({ invoke, settings });

  async function load(ids) {
    if (!ids.length) return;
    try {
      for (const r of await invoke('list_order_money', { orderIds: ids })) state.money[r.orderId] = r;
    } catch (e) {
      alert(t('till.errors.paymentsNotRead'), { details: errorText(e) });
    }
  }
  const recordOf = (order) => state.money[order.id] ?? null;
  const adjustmentsOf = (order) => recordOf(order)?.adjustments ?? [];
  // Keys of the lines taken off the bill (voided or comped), and which way.
  function offLines(orders) {
    const off = new Map();
    for (const o of orders) {
      for (const a of adjustmentsOf(o)) if ((a.kind === 'void' || a.kind === 'comp') && a.lineIndex != null) off.set(`${o.id}-${a.lineIndex}`, a.kind);
      for (const i of serviceOf(o).voided) off.set(`${o.id}-${i}`, 'void');
    }
    return off;
  }
  // What the ticket's orders still owe, from the store; orders not read yet count their total.
  function ticketMoney(orders) {
    const rows = orders.map((o) => recordOf(o) ?? { orderId: o.id, remainingMinor: toMinor(o.total), dueMinor: toMinor(o.total),
      paidMinor: 0, adjustedMinor: 0, totalMinor: toMinor(o.total) });
    const sum = (k) => rows.reduce((s, r) => s + r[k], 0);
    return { rows, total: sum('totalMinor'), adjusted: sum('adjustedMinor'), paid: sum('paidMinor'), remaining: sum('remainingMinor') };
  }

  // A payment method as the station's receipts name it.
  const printedMethod = (method) => (Object.hasOwn(METHODS, method) ? t(`till.methods.${method}`, {}, settings().language) : String(method));

  // The printed bill, receipt or copy of some orders: lines taken off are left out (a comp shows
  // at no charge), discounts listed, what was paid said at the foot.
  // `payment`: the printed method and, on a receipt, the part it pays and the cash given.
  function billDocument(key, orders, { kind, payment = null }) {
    const off = offLines(orders);
    const lang = settings().language;
    const lines = orders.flatMap(linesOfOrder).filter((l) => off.get(l.key) !== 'void')
      .map((l) => (off.get(l.key) === 'comp' ? { ...l, name: t('receipt.comp', { name: l.name }, lang), unitMinor: 0, modifiers: l.modifiers.map((m) => ({ ...m, priceMinor: 0 })) } : l));
    const m = ticketMoney(orders);
    const discounts = orders.flatMap(adjustmentsOf).filter((a) => a.kind === 'discount');
    const doc = receiptDocument({ template: 'POS', orderNumber: orders.map((o) => o.order_number).join(', '),
      tableNumber: tableOfKey(key), lines, settings: settings(),
      payment: typeof payment === 'object' && payment ? payment : { method: payment ?? 'INFO' }, staff: staff(),
      callNumber: orders.map((o) => o.call_number).filter(Boolean).join(', ') || null,
      customerName: orders.find((o) => o.customer_name)?.customer_name ?? '' });
    const discount = discounts.reduce((s, a) => s + a.amountMinor, 0);
    if (discount) {
      doc.discount_lines = discounts.map((a) => ({ label: t('receipt.discount', { reason: a.reason }, lang), amount: toMajor(a.amountMinor) }));
      doc.total = toMajor(lines.reduce((s, l) => s + lineTotal(l), 0) - discount);
    }
    if (kind === 'bill') {
      doc.banner = t('receipt.bill', {}, lang);
      doc.footer_text = m.paid ? t('receipt.paidSoFar', { paid: money(m.paid), due: money(m.remaining) }, lang) : t('receipt.pleasePay', {}, lang);
    } else if (kind === 'copy') doc.banner = t('receipt.copy', {}, lang);
    return doc;
  }

  async function print(doc, order) {
    const r = await printJob({ doc, orderId: order.id, orderNumber: doc.order_number, settings: settings() });
    globalThis.qrnTill.stats.prints.push({ doc, ...r });
    if (!r.ok) ctx.printFailed(r, 'errors.receiptPrinter', 'receipt-printer');
    return r;
  }

  async function printBill(key) {
    const orders = ctx.ordersOf(key);
    if (!orders.length) return;
    await load(orders.map((o) => o.id));
    const r = await print(billDocument(key, orders, { kind: 'bill' }), orders[0]);
    if (r.ok) alert(t('till.bill.printed'), { kind: 'ok' });
  }

  // Pay, whole or in the parts of a split: each part on its own pay screen. Leaving Pay always
  // leaves the table as it stands (part payments kept, the rest due).
  async function pay(key, { split = false } = {}) {
    const orders = ctx.ordersOf(key);
    if (!orders.length) return;
    await load(orders.map((o) => o.id));
    const before = ticketMoney(orders);
    let parts = [{ label: null, amountMinor: before.remaining }];
    if (split) {
      const lines = orders.flatMap(linesOfOrder);
      parts = await splitScreen({ title: titleOf(key), lines, off: new Set(offLines(orders).keys()), dueMinor: before.remaining, money });
      if (!parts) return;
    }
    state.paying.add(key);
    ctx.render();
    try {
      for (const [i, part] of parts.entries()) {
        const now = ticketMoney(orders);
        if (!now.remaining) break;
        const partName = part.numbered ? part.label : t('till.split.partNamed', { label: part.label, part: i + 1, parts: parts.length });
        const done = await payScreen({ title: part.label ? `${titleOf(key)} · ${partName}` : titleOf(key),
          orders: now.rows.filter((r) => r.remainingMinor > 0), suggested: Math.min(part.amountMinor, now.remaining), money,
          settings: settings(), cards, staff: staff(), station: settings().stationName || null,
          record: async (rows) => { for (const payment of rows) await invoke('record_payment', { payment }); },
          onTender: (tender) => publishToCustomer({ kind: 'tender', ...tender, currency: settings().currency }) });
        await load(orders.map((o) => o.id));
        if (!done) break;
        const left = ticketMoney(orders).remaining;
        alert([t('till.pay.taken', { method: methodName(done.method), amount: money(done.paid) }),
          done.change ? t('till.pay.changeDue', { amount: money(done.change) }) : '',
          left ? t('till.pay.stillDue', { amount: money(left) }) : ''].filter(Boolean).join(' · '), { kind: 'ok', key: 'paid' });
        if (!left) {
          await settled(key, orders, done);
          return;
        }
      }
    } finally {
      state.paying.delete(key);
      saveTickets(state);
      ctx.render();
    }
  }

  // Every order of the ticket paid: the store has made them served; the receipt, the customer
  // display and the kitchen hear of it.
  async function settled(key, orders, last) {
    for (const o of orders) await net.announceStatus(o.id, 'served').catch(() => {});
    state.orders = state.orders.filter((o) => !orders.includes(o));
    state.alerts.delete(key);
    // The customer reads the change and the thanks; the display goes idle by itself.
    ctx.holdCustomer(6000);
    publishToCustomer({ kind: 'paid', title: titleOf(key), lines: [], totals: { total: 0 }, change: last.change,
      tendered: last.tendered ?? last.paid, currency: settings().currency });
    // One receipt per part paid, each with its amount, its method and the cash given and change.
    const parts = paidParts(orders.flatMap((o) => recordOf(o)?.payments ?? []));
    for (const [i, part] of parts.entries()) {
      const payment = { method: printedMethod(part.method), amountMinor: part.amountMinor, part: { number: i + 1, count: parts.length } };
      if (part.method === 'cash') Object.assign(payment, { tenderedMinor: part.amountMinor + (part.tipMinor ?? 0) + part.changeMinor, changeMinor: part.changeMinor });
      await print(billDocument(key, orders, { kind: 'receipt', payment }), orders[0]);
    }
    closeTicket(state);
  }

  // A reason from the short list plus free words, and an amount or percent where it takes one.
  function reasonDialog(kind, { title, baseMinor = null, maxMinor = null } = {}) {
    return dialog(title, (close) => {
      let reason = REASONS[kind][0];
      const note = el('input', { type: 'text', id: 'reason-note', maxLength: 200, placeholder: t('till.reason.more'),
        'aria-label': t('till.reason.more') });
      const percent = el('input', { type: 'checkbox', id: 'adjust-percent', checked: kind === 'discount',
        onchange: () => value.refresh() });
      // A refund over what is left is refused, naming what can be refunded; a percent tops at 100.
      const value = moneyInput({ id: 'adjust-value', currency: settings().currency, value: maxMinor ?? 1000,
        percent: () => kind === 'discount' && percent.checked,
        max: () => (kind === 'refund' ? maxMinor : kind === 'discount' && percent.checked ? 10000 : undefined),
        overMax: () => (kind === 'refund' ? t('till.reason.refundAtMost', { amount: money(maxMinor) }) : null) });
      const chips = el('div.strip', { role: 'group', 'aria-label': t('till.reason.label') }, ...REASONS[kind].map((r) => el('button.chip', { type: 'button',
        dataset: { reason: r }, 'aria-pressed': String(r === reason),
        onclick: (e) => { reason = r; for (const b of chips.children) b.setAttribute('aria-pressed', String(b === e.currentTarget)); } }, reasonText(r))));
      const amount = (minor) => (baseMinor == null ? null : kind === 'discount'
        ? discountAmount(baseMinor, percent.checked ? { percent: minor / 100 } : { amountMinor: minor })
        : Math.min(minor, maxMinor ?? minor));
      const takesAmount = kind === 'discount' || kind === 'refund';
      return el('div.stack', {}, chips, note,
        kind === 'discount' ? el('label.field', { htmlFor: 'adjust-value' }, el('span', {}, t('till.reason.discount')), value.node,
          el('label.check', {}, percent, el('span', {}, t('till.reason.percent')))) : null,
        kind === 'refund' ? el('label.field', { htmlFor: 'adjust-value' }, el('span', {}, t('till.reason.atMost', { amount: money(maxMinor) })), value.node) : null,
        el('div.actions', {}, el('button.primary', { type: 'button', id: 'reason-ok', onclick: () => {
          const text = [reasonText(reason), note.value.trim()].filter(Boolean).join(' — ');
          const typed = takesAmount ? value.read() : { ok: true, minor: 0 };
          if (!typed.ok) {
            value.input.focus();
            return;
          }
          close({ reason: text, amountMinor: amount(typed.minor) });
        } }, t('till.reason.confirm'))));
    });
  }

  async function adjust(order, body) {
    try {
      const r = await invoke('record_order_adjustment', { adjustment: { orderId: order.id, staff: staff(),
        station: settings().stationName || null, ...body } });
      state.money[order.id] = r.order;
      return r;
    } catch (e) {
      alert(t('till.errors.adjustmentNotRecorded'), { details: errorText(e) });
      return null;
    }
  }

  // A sent line: void (the kitchen strikes it), comp (no charge) or a discount on it.
  async function lineActions(order, line) {
    const kind = await dialog(`${line.quantity}× ${line.name}`, (close) => el('div.actions', {},
      el('button', { type: 'button', id: 'line-void', onclick: () => close('void') }, t('till.correct.void')),
      el('button', { type: 'button', id: 'line-comp', onclick: () => close('comp') }, t('till.correct.comp')),
      el('button', { type: 'button', id: 'line-discount', onclick: () => close('discount') }, t('till.correct.discount'))));
    if (!kind) return;
    if (kind !== 'discount' && settings().pinForCorrections
      && !(await askStaffPin({ lead: t(kind === 'void' ? 'till.correct.voidPin' : 'till.correct.compPin') }))) return;
    const value = lineTotal(line);
    const chosen = await reasonDialog(kind, { title: `${t(`till.correct.${kind}`)} · ${line.name}`, baseMinor: value });
    if (!chosen) return;
    const done = await adjust(order, { kind, lineIndex: line.index, amountMinor: kind === 'discount' ? chosen.amountMinor : value,
      reason: chosen.reason });
    if (done && kind === 'void') {
      await net.changeOwnOrder(order, (s) => ({ ...s, rev: s.rev + 1, voided: [...new Set([...s.voided, line.index])] }));
    }
    ctx.render();
  }

  // The whole bill: a discount, or an order cancelled.
  async function billActions(key) {
    const orders = ctx.ordersOf(key);
    if (!orders.length) return;
    await load(orders.map((o) => o.id));
    const kind = await dialog(t('till.bill.title', { ticket: titleOf(key) }), (close) => el('div.actions', {},
      el('button', { type: 'button', id: 'bill-discount', onclick: () => close('discount') }, t('till.bill.discount')),
      el('button.danger', { type: 'button', id: 'bill-cancel', onclick: () => close('cancel') }, t('till.bill.cancel'))));
    if (!kind) return;
    if (kind === 'cancel' && !(await askStaffPin({ lead: t('till.bill.cancelPin') }))) return;
    const m = ticketMoney(orders);
    const chosen = await reasonDialog(kind, { title: t(kind === 'cancel' ? 'till.bill.cancel' : 'till.bill.discount'), baseMinor: m.remaining });
    if (!chosen) return;
    if (kind === 'discount') {
      // Spread over the orders with money due, oldest first.
      let left = chosen.amountMinor;
      for (const r of m.rows) {
        const take = Math.min(left, r.remainingMinor);
        if (take > 0) await adjust(orders.find((o) => o.id === r.orderId), { kind, amountMinor: take, reason: chosen.reason });
        left -= take;
      }
    } else {
      for (const o of orders) {
        if (!(await adjust(o, { kind: 'cancel', reason: chosen.reason }))) continue;
        state.orders = state.orders.filter((x) => x !== o);
        await net.announceStatus(o.id, 'cancelled').catch(() => {});
      }
      closeTicket(state);
    }
    ctx.render();
  }

  // Today's paid orders of this till, newest first, with reprint and refund.
  async function paidToday() {
    let orders;
    try {
      const since = new Date();
      since.setHours(0, 0, 0, 0);
      orders = (await invoke('get_orders')).filter((o) => String(o.status).toLowerCase() === 'served'
        && Date.parse(o.created_at) >= since.getTime()).slice(0, 200);
    } catch (e) {
      alert(t('till.errors.paidNotRead'), { details: errorText(e) });
      return;
    }
    await load(orders.map((o) => o.id));
    await dialog(t('till.nav.paidToday'), (close) => el('div.paid-today', { id: 'paid-today' },
      orders.length ? el('ul.plain', {}, ...orders.map((o) => {
        const r = recordOf(o);
        return el('li.paid-row', { dataset: { orderId: o.id } },
          el('span', {}, `${o.order_number} · ${o.table_number ? t('till.ticket.table', { number: String(o.table_number) }) : t('till.orders.takeaway')}`),
          el('span.amount', {}, money(r?.paidMinor ?? 0)),
          el('button', { type: 'button', dataset: { reprint: o.id }, onclick: () => {
            print(billDocument(o.table_number ? `t${o.table_number}` : '', [o], { kind: 'copy',
              payment: [...new Set(paidParts(r?.payments).map((p) => printedMethod(p.method)))].join(' + ') }), o);
          } }, t('till.paid.reprint')),
          el('button', { type: 'button', dataset: { refund: o.id }, onclick: async () => { close(); await refund(o); } }, t('till.paid.refund')));
      })) : el('p.empty', {}, t('till.paid.none'))), { wide: true });
  }

  // Back to the guest, by the method they paid with: at most what is left of that payment.
  async function refund(order) {
    if (!(await askStaffPin({ lead: t('till.paid.refundPin') }))) return;
    const payments = recordOf(order)?.payments ?? [];
    const open = payments.filter((p) => refundable(p, payments) > 0);
    if (!open.length) {
      alert(t('till.paid.nothingToRefund'), { kind: 'warning' });
      return;
    }
    const payment = open.length === 1 ? open[0] : await dialog(t('till.paid.whichPayment'), (close) => el('div.actions', {},
      ...open.map((p) => el('button', { type: 'button', dataset: { method: p.method }, onclick: () => close(p) }, `${methodName(p.method)} ${money(p.amountMinor)}`))));
    if (!payment) return;
    const most = refundable(payment, payments);
    const chosen = await reasonDialog('refund', { title: `${t('till.paid.refund')} · ${methodName(payment.method)}`, baseMinor: most, maxMinor: most });
    if (!chosen) return;
    try {
      const id = `R${Date.now().toString(36)}`.toUpperCase();
      const r = await invoke('record_payment', { payment: { id, refundOf: payment.id, amountMinor: chosen.amountMinor,
        reason: chosen.reason, staff: staff(), station: settings().stationName || null } });
      state.money[order.id] = r.order;
      alert(t(payment.method.startsWith('card') ? 'till.paid.refundedCard' : 'till.paid.refundedCash',
        { amount: money(chosen.amountMinor), method: methodName(payment.method) }), { kind: 'ok' });
    } catch (e) {
      alert(t('till.errors.refundNotRecorded'), { details: errorText(e) });
    }
  }

  async function cashUp() {
    if (!(await askStaffPin({ lead: t('till.cashUpPin') }))) return;
    const orderRef = { id: 'cash-up' };
    const done = await cashUpScreen({ money, settings: settings(), staff: staff(), station: settings().stationName || null,
      print: (doc) => print(doc, orderRef) });
    if (done) alert(t(done.printed?.ok ? 'till.dayClosed' : 'till.dayClosedNotPrinted'), { kind: done.printed?.ok ? 'ok' : 'warning' });
  }

  // Card payments a restart left: recorded now (once), or staff told which to check.
  async function resumeCards() {
    const r = await cards.resume();
    for (const e of r.recorded) alert(t('till.card.resumed', { amount: money(e.amountMinor) }), { kind: 'ok', details: e.transaction });
    for (const e of r.waiting) alert(t('till.card.interrupted', { amount: money(e.amountMinor) }), { kind: 'warning', details: e.id });
    for (const f of r.failed) alert(t('till.card.notRecorded', { amount: money(f.entry.amountMinor) }), { details: f.error });
  }

  // Another station's order, paid here in cash: the receipt prints here, the owner records the
  // payment in its store and closes the order.
  async function payElsewhere(key, orders) {
    state.paying.add(key);
    saveTickets(state);
    ctx.render();
    const lines = orders.flatMap(linesOfOrder);
    const totals = ticketTotals(lines, { vatPercent: settings().vatPercent });
    const shown = lines.map((l) => ({ name: l.name, quantity: l.quantity, amount: lineTotal(l) }));
    publishToCustomer({ kind: 'pay', title: titleOf(key), lines: shown, totals, currency: settings().currency });
    const result = await cashDialog(totals.total);
    if (!result) {
      state.paying.delete(key);
      saveTickets(state);
      ctx.render();
      return;
    }
    const numbers = orders.map((o) => o.order_number).join(', ');
    // The customer reads the change and the thanks; the display goes idle by itself.
    ctx.holdCustomer(6000);
    publishToCustomer({ kind: 'paid', title: titleOf(key), lines: shown, totals,
      tendered: result.tendered, change: result.change, currency: settings().currency });
    // Paid here, recorded and closed by the station that owns each order (the change on the
    // first order's payment).
    for (const [i, o] of orders.entries()) {
      net.askOwner(o, ChangeKind.PAY, { payment: { method: 'cash', amountMinor: toMinor(o.total), changeMinor: i === 0 ? result.change : 0 } });
      state.remote.drop(o.id);
    }
    state.paying.delete(key);
    state.alerts.delete(key);
    saveTickets(state);
    const doc = receiptDocument({ template: 'POS', orderNumber: numbers, tableNumber: tableOfKey(key), lines,
      settings: settings(), payment: { method: printedMethod('cash'), tenderedMinor: result.tendered, changeMinor: result.change }, staff: staff(),
      callNumber: orders.map((o) => o.call_number).filter(Boolean).join(', ') || null,
      customerName: orders.find((o) => o.customer_name)?.customer_name ?? '' });
    await print(doc, orders[0]);
    alert(result.change > 0 ? `${t('till.pay.paid')} · ${t('till.pay.changeDue', { amount: money(result.change) })}` : t('till.pay.paid'),
      { kind: 'ok' });
    closeTicket(state);
    ctx.render();
  }

  // Cash for an amount: quick amounts, a keypad, the change.
  function cashDialog(totalMinor) {
    return dialog(t('till.pay.cashTitle', { amount: money(totalMinor) }), (close) => {
      const given = moneyInput({ id: 'cash-tendered', currency: settings().currency, label: t('till.pay.given'), onChange: () => update() });
      const shown = el('output.tendered', { id: 'tendered' }, money(0));
      const change = el('p.change', { id: 'change-due' }, '');
      const confirm = el('button.primary.big', { type: 'button', id: 'confirm-cash', disabled: true }, t('till.pay.cashReceived'));
      const update = () => {
        const r = given.read();
        const tendered = r.ok ? r.minor : 0;
        shown.textContent = money(tendered);
        const outcome = cashOutcome(totalMinor, tendered);
        change.textContent = !r.ok && given.input.value.trim() ? r.message : outcome.paid ? t('till.pay.changeDue', { amount: money(outcome.change) })
          : t('till.pay.stillToPay', { amount: money(outcome.missing) });
        change.dataset.state = r.ok && outcome.paid ? 'ok' : 'short';
        confirm.disabled = !r.ok || !outcome.paid;
        publishToCustomer({ kind: 'tender', total: totalMinor, tendered, change: outcome.change, currency: settings().currency });
      };
      confirm.addEventListener('click', () => {
        const r = given.read();
        if (!r.ok) return;
        close({ tendered: r.minor, change: cashOutcome(totalMinor, r.minor).change });
      });
      update();
      return el('div.pay', {},
        el('label.field', { htmlFor: 'cash-tendered' }, el('span', {}, t('till.pay.given')), given.node),
        el('div.quick', {}, ...quickTenders(totalMinor).map((amount) =>
          el('button.quick-amount', { type: 'button', onclick: () => given.set(amount) }, money(amount)))),
        moneyKeypad(given, { backspaceLabel: t('till.pay.backspace') }),
        el('div.pay-side', {}, shown, change, confirm));
    });
  }

  return { load, ticketMoney, offLines, pay, payElsewhere, printBill, lineActions, billActions, paidToday, cashUp, resumeCards };
}
