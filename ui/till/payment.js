// The till's pay screen: an amount (the whole bill, a split part or any part payment), then
// cash with its change, a card through the terminal or the cloud card service (the kiosk's
// roads), a card on a separate machine, or a voucher. Card payments in flight are kept in the
// page's storage until their payments are stored, so an approval outlives a restart.

import { errorText } from '../shared/bridge.js';
import { t } from '../shared/i18n.js';
import { quickTenders, toMajor } from '../shared/money.js';
import { moneyInput, moneyKeypad } from '../shared/money-input.js';
import { dialog, el } from '../shared/widgets.js';
import { cloudPayment, cloudPaymentState, paymentReadiness } from '../shared/card-payment.js';
import { allocate, methodName, paymentOutcome } from './bill.js';

export const CARD_KEY = 'qrn.till.card';

// Payments of one part as the store keeps them: spread over the table's orders, the tip and the
// change on the first; ids derived from the part's own id, so recording again stores nothing new.
export function paymentRows({ id, allocations, method, tipMinor = 0, changeMinor = 0, cardReference = null,
  approval = null, staff = null, station = null }) {
  return allocations.map((a, i) => ({ id: `${id}-${i}`, orderId: a.orderId, method, amountMinor: a.amountMinor,
    tipMinor: i === 0 ? tipMinor : 0, changeMinor: i === 0 ? changeMinor : 0, cardReference, approval, staff, station }));
}

// Card payments of this till: each is written to storage before the card is asked, marked
// approved the moment it is, and removed once its payments are stored. `resume` finishes any
// left over by a restart: an approved one is recorded (once: the ids are the same), a cloud
// payment still open is read again.
export class CardPayments {
  constructor({ invoke, storage = globalThis.localStorage, settings }) {
    Object.assign(this, { invoke, storage, settings });
  }

  read() {
    try {
      const list = JSON.parse(this.storage.getItem(CARD_KEY) ?? '[]');
      return Array.isArray(list) ? list : [];
    } catch {
      return [];
    }
  }

  save(entry) {
    this.storage.setItem(CARD_KEY, JSON.stringify([...this.read().filter((e) => e.id !== entry.id), entry]));
  }

  drop(entry) {
    this.storage.setItem(CARD_KEY, JSON.stringify(this.read().filter((e) => e.id !== entry.id)));
  }

  // entry: {id, method: card_terminal|card_cloud, allocations, amountMinor, tipMinor, staff, station}
  // Answers {approved, reason?, recorded?: [record_payment answers]}.
  async run(entry, { onState = () => {}, signal } = {}) {
    const settings = this.settings();
    const readiness = await paymentReadiness(settings, this.invoke);
    if (!readiness.ready) return { approved: false, reason: readiness.reason.replace('kiosk settings', 'till settings') };
    const charged = entry.amountMinor + (entry.tipMinor ?? 0);
    this.save(entry);
    let outcome;
    try {
      if (entry.method === 'card_terminal') {
        onState(t('till.card.followTerminal'));
        const r = await this.invoke('process_terminal_payment', { terminalId: settings.terminalId, amount: toMajor(charged),
          orderId: entry.id, offlineMode: false });
        outcome = r?.success === true ? { approved: true, transaction: String(r.transaction_id ?? entry.id), approval: 'APPROVED' }
          : { approved: false, reason: String(r?.error || 'the card was declined').slice(0, 200) };
      } else {
        onState(t('till.card.waitingGuest'));
        const gaveUp = () => signal?.aborted === true;
        outcome = await cloudPayment({
          invoke: async (command, args) => {
            const answer = await this.invoke(command, args);
            // The request's reference is kept at once: after a restart it is read again.
            if (command === 'teya_create_payment') this.save({ ...entry, requestId: cloudPaymentState(answer).id });
            return answer;
          },
          account: this.account(settings),
          request: { storeId: settings.teyaStoreId, terminalId: settings.teyaTerminalId, amountMinor: charged,
            currency: settings.currency, merchantReference: entry.id },
          pollMs: 1000,
          wait: (ms) => new Promise((resolve) => {
            const timer = setTimeout(resolve, ms);
            signal?.addEventListener('abort', () => { clearTimeout(timer); resolve(); }, { once: true });
          }),
          now: () => (gaveUp() ? Infinity : Date.now()),
          onRetry: (text) => onState(`${t('till.card.waitingService')} (${text})`),
        });
        if (outcome.approved) outcome.approval = 'SUCCESSFUL';
        else if (gaveUp()) {
          outcome.reason = 'given up before the card service confirmed. If the guest\'s card shows a charge, check the card '
            + 'service: an approval that arrives later is recorded when the till next checks';
          // Kept, so a late approval is still found by `resume`.
          this.save({ ...this.read().find((e) => e.id === entry.id), givenUp: true });
          return outcome;
        }
      }
    } catch (e) {
      outcome = { approved: false, reason: `the card payment could not be started (${errorText(e)})` };
    }
    if (!outcome.approved) {
      this.drop(entry);
      return outcome;
    }
    // Approved: kept as such before anything else, then stored.
    const approved = { ...this.read().find((e) => e.id === entry.id), approved: true, transaction: outcome.transaction,
      approval: outcome.approval };
    this.save(approved);
    onState(t('till.card.approved'));
    return { approved: true, recorded: await this.record(approved) };
  }

  account(settings) {
    return { accessToken: '', baseUrl: settings.teyaBaseUrl, clientId: settings.teyaClientId, clientSecret: settings.teyaClientSecret };
  }

  async record(entry) {
    const rows = paymentRows({ ...entry, cardReference: entry.transaction, approval: entry.approval });
    const answers = [];
    for (const payment of rows) answers.push(await this.invoke('record_payment', { payment }));
    this.drop(entry);
    return answers;
  }

  // Card payments a restart (or a give-up) left: {recorded: [entry], waiting: [entry], failed: [{entry, error}]}.
  async resume() {
    const out = { recorded: [], waiting: [], failed: [] };
    for (const entry of this.read()) {
      try {
        if (!entry.approved && entry.method === 'card_cloud' && entry.requestId) {
          const read = cloudPaymentState(await this.invoke('teya_get_payment',
            { ...this.account(this.settings()), paymentRequestId: entry.requestId }));
          if (read.state === 'approved') {
            Object.assign(entry, { approved: true, transaction: entry.requestId, approval: read.status });
            this.save(entry);
          } else if (read.state === 'failed') {
            this.drop(entry);
            continue;
          }
        }
        if (entry.approved) {
          await this.record(entry);
          out.recorded.push(entry);
        } else out.waiting.push(entry);
      } catch (e) {
        out.failed.push({ entry, error: errorText(e) });
      }
    }
    return out;
  }
}

// The pay screen for one amount. `orders`: the ticket's orders with what is due on each
// ({orderId, remainingMinor}); `suggested`: the part to pay. `record(rows)` stores cash and
// separate-machine payments; card payments go through `cards`. Resolves {method, paid, change}
// once a payment is stored, or null when staff leave Pay.
export function payScreen({ title, orders, suggested, money, settings, cards, record, staff, station, onTender = () => {} }) {
  const dueMinor = orders.reduce((s, o) => s + o.remainingMinor, 0);
  return dialog(t('till.pay.title', { title, amount: money(dueMinor) }), (close) => {
    let method = 'cash';
    let busy = false;
    const currency = settings.currency;
    // Amount, tip and the cash handed over, typed in the station's locale; each shows what it read.
    const amount = moneyInput({ id: 'pay-amount', currency, value: suggested ?? dueMinor, label: t('till.pay.amountNow'), onChange: () => refresh() });
    const tip = moneyInput({ id: 'pay-tip', currency, optional: true, label: t('till.pay.tip'), onChange: () => refresh() });
    const given = moneyInput({ id: 'pay-tendered', currency, optional: true, label: t('till.pay.given'), onChange: () => refresh() });
    const tendered = el('output.tendered', { id: 'tendered' }, money(0));
    const outcomeText = el('p.change', { id: 'change-due' }, '');
    const state = el('p.card-state', { id: 'card-state', role: 'status' }, '');
    const confirm = el('button.primary.big', { type: 'button', id: 'confirm-payment' }, '');
    const giveUp = el('button.big', { type: 'button', id: 'card-give-up', hidden: true }, t('till.pay.giveUp'));
    const leave = el('button', { type: 'button', id: 'leave-pay', onclick: () => close(null) }, t('till.pay.leave'));
    // A failure in plain words, the underlying reason folded away.
    const fail = (text, details) => {
      state.dataset.state = 'failed';
      state.replaceChildren(text, el('details.host-text', {}, el('summary', {}, t('common.details')), el('pre', {}, details)));
    };
    let abort = null;
    // A text that cannot be read stops the payment with its reason; it is never taken as zero.
    const read = () => {
      const refused = [amount.read(), tip.read(), method === 'cash' ? given.read() : { ok: true }].find((r) => !r.ok);
      if (refused) return { ok: false, amount: 0, tip: 0, change: 0, charged: 0, error: refused.message };
      const handed = method === 'cash' ? given.read() : null;
      return paymentOutcome({ dueMinor, amountMinor: amount.read().minor, method,
        tenderedMinor: handed && !handed.empty ? handed.minor : null, tipMinor: tip.read().minor });
    };
    const cardMethod = settings.cardPayment === 'terminal' ? 'card_terminal' : 'card_cloud';
    const refresh = () => {
      const r = read();
      tendered.textContent = money(r.charged);
      outcomeText.dataset.state = r.ok ? 'ok' : 'short';
      outcomeText.textContent = !r.ok ? r.error
        : [r.change ? t('till.pay.changeDue', { amount: money(r.change) }) : '', r.tip ? t('till.pay.tipAmount', { amount: money(r.tip) }) : '',
          r.rest ? t('till.pay.restAfter', { amount: money(r.rest) }) : t('till.pay.inFull')].filter(Boolean).join(' · ');
      confirm.disabled = busy || !r.ok;
      confirm.textContent = method === 'cash' ? t('till.pay.cashReceived') : method === 'card' ? t('till.pay.chargeCard', { amount: money(r.charged) })
        : t('till.pay.record', { method: methodName(method) });
      for (const b of tabs.querySelectorAll('button')) b.setAttribute('aria-pressed', String(b.dataset.method === method));
      keypad.hidden = method !== 'cash';
      onTender({ total: r.amount, tendered: r.charged, change: r.change });
    };
    const noCard = !['terminal', 'teya'].includes(settings.cardPayment);
    const tabs = el('div.pay-methods', { role: 'group', 'aria-label': t('till.pay.how') },
      ...[['cash', 'cash'], ['card', 'card_cloud'], ['card_external', 'card_external'], ['voucher', 'voucher']]
        .map(([m, name]) => el('button.chip', { type: 'button', id: `method-${m}`, dataset: { method: m },
          disabled: m === 'card' && noCard, title: m === 'card' && noCard ? t('till.pay.noCard') : '',
          onclick: () => { method = m; refresh(); } }, methodName(name))));
    const keypad = el('div.pay-cash', {},
      el('label.field', { htmlFor: 'pay-tendered' }, el('span', {}, t('till.pay.given')), given.node),
      el('div.quick', {}, ...quickTenders(amount.read().minor || dueMinor).map((a) =>
        el('button.quick-amount', { type: 'button', onclick: () => given.set(a) }, money(a)))),
      moneyKeypad(given, { backspaceLabel: t('till.pay.backspace') }));
    const tipRow = el('label.field', { htmlFor: 'pay-tip' }, el('span', {}, t('till.pay.tip')), tip.node);
    confirm.addEventListener('click', async () => {
      const r = read();
      if (!r.ok) return;
      busy = true;
      refresh();
      const id = `P${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}`.toUpperCase();
      let allocations;
      try {
        allocations = allocate(r.amount, orders);
      } catch (e) {
        outcomeText.textContent = errorText(e);
        busy = false;
        refresh();
        return;
      }
      try {
        if (method === 'card') {
          abort = new AbortController();
          giveUp.hidden = false;
          leave.disabled = true;
          const done = await cards.run({ id, method: cardMethod, allocations, amountMinor: r.amount, tipMinor: r.tip, staff, station },
            { onState: (text) => { state.textContent = text; }, signal: abort.signal });
          giveUp.hidden = true;
          leave.disabled = false;
          if (!done.approved) {
            fail(t('errors.card'), done.reason);
            busy = false;
            refresh();
            return;
          }
          close({ method: cardMethod, paid: r.amount, tip: r.tip, change: 0 });
          return;
        }
        await record(paymentRows({ id, allocations, method, tipMinor: r.tip, changeMinor: r.change, staff, station }));
        close({ method, paid: r.amount, tip: r.tip, change: r.change, tendered: r.charged });
      } catch (e) {
        fail(t('till.pay.notRecorded'), errorText(e));
        giveUp.hidden = true;
        leave.disabled = false;
        busy = false;
        refresh();
      }
    });
    giveUp.addEventListener('click', () => abort?.abort());
    refresh();
    return el('div.pay', {},
      el('label.field', { htmlFor: 'pay-amount' }, el('span', {}, t('till.pay.amountNow')), amount.node),
      tabs, tipRow, keypad,
      // Touch screens have no tooltip: why the card button is greyed is said on the screen.
      el('div.pay-side', {}, tendered, outcomeText, state,
        noCard ? el('p.hint.card-why', { id: 'card-why' }, t('till.pay.noCard')) : null, confirm, giveUp, leave));
  }, { wide: true });
}
