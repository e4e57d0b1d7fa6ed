// The kiosk's own rules, kept apart from the screen so they can be tested: why it takes no orders,
// what a guest reads when the card did not pay, and the order a paid cart becomes (the card
// payment itself is in shared/card-payment.js, which the till uses too).

import { t } from '../shared/i18n.js';
import { ticketTotals, toMajor } from '../shared/money.js';
import { receiptDocument, toStoreOrder } from '../shared/orders.js';
import { printsKitchenTickets } from '../shared/printing.js';
import { EMPTY_SETUP, newService, parseCallRange } from '../shared/service.js';

// A kiosk's call numbers unless its settings give others: apart from the till's 1 to 499.
export const KIOSK_CALL_NUMBERS = Object.freeze({ first: 500, last: 999 });

// Why the kiosk takes no orders, in the station's language.
export function closedText(reason) {
  switch (reason) {
    case 'noMethod': return t('kiosk.closed.noMethod');
    case 'notBuilt': return t('kiosk.closed.notBuilt');
    case 'noTerminal': return t('kiosk.closed.noTerminal');
    case 'accountIncomplete': return t('kiosk.closed.accountIncomplete');
    case 'secretNeeded': return t('kiosk.closed.secretNeeded');
    default: return t('kiosk.closed.checking');
  }
}

// What a guest reads when the card did not pay: never the terminal's or the service's own words.
export function failedPaymentText({ reason, reference }) {
  switch (reason) {
    case 'timeout': return t('kiosk.payFailed.timeout', { reference: reference ?? '—' });
    case 'notStarted': return t('kiosk.payFailed.notStarted');
    default: return t('kiosk.payFailed.declined');
  }
}

// The store order of a paid kiosk cart.
export function kioskOrder({ lines, eatIn, name = '' }) {
  return {
    ...toStoreOrder({ lines, tableNumber: null, orderType: eatIn ? 'dine_in' : 'takeaway', staff: null }),
    source: 'kiosk',
    payment_method: 'card',
    payment_status: 'paid',
    customer_name: name || null,
  };
}

// The kitchen ticket of a kiosk order, or the guest's receipt (`template` "KIOSK"): the order
// type says eat in or take away, the call number is the title.
export function kioskTicket({ template = 'KITCHEN', orderNumber, callNumber = null, name = '', lines, eatIn, settings, now }) {
  return {
    ...receiptDocument({ template, orderNumber, tableNumber: null, lines, settings, now, callNumber, customerName: name,
      orderType: eatIn ? 'dine_in' : 'takeaway', payment: template === 'KITCHEN' ? null : { method: 'Card' } }),
    source: 'kiosk',
  };
}

// The amount the card is asked for, in minor units and in the host's decimal form.
export function amountDue(lines, settings) {
  const { total } = ticketTotals(lines, { vatPercent: settings.vatPercent });
  return { minor: total, major: toMajor(total) };
}

// Paid orders not yet stored or not yet told to the kitchen, kept across a restart.
export const OUTBOX_KEY = 'qrn.kiosk.outbox';

// What becomes of approved payments: each is written to the outbox before anything else, then
// stored, announced on the station network and printed for the kitchen. A step that is done is
// remembered, so a retry after a failure or a restart does only what is left; the entry leaves
// the outbox when all is done. An approved payment therefore always ends in a stored order.
//   invoke: the bridge · announce(order) → true when sent · print(doc, order) → resolves
export class PaidOrders {
  constructor({ invoke, announce, print, settings, setup = () => EMPTY_SETUP, storage = globalThis.localStorage,
    retryDelayMs = 500 }) {
    Object.assign(this, { invoke, announce, print, settings, setup, storage, retryDelayMs });
    this.inFlight = new Set();
  }

  read() {
    try {
      const list = JSON.parse(this.storage?.getItem(OUTBOX_KEY) ?? '[]');
      return Array.isArray(list) ? list : [];
    } catch {
      return [];
    }
  }

  write(list) {
    this.storage?.setItem(OUTBOX_KEY, JSON.stringify(list));
  }

  save(entry) {
    this.write(this.read().map((e) => (e.reference === entry.reference ? entry : e)));
  }

  // An approved payment: kept first, then finished as far as it goes now.
  async add(entry) {
    this.write([...this.read(), entry]);
    await this.complete(entry);
    return entry;
  }

  async flush() {
    for (const entry of this.read()) await this.complete(entry);
  }

  // One run per order at a time: a reconnect during a payment must not store it twice.
  async complete(entry) {
    if (this.inFlight.has(entry.reference)) return;
    this.inFlight.add(entry.reference);
    try {
      await this.finish(entry);
    } finally {
      this.inFlight.delete(entry.reference);
    }
  }

  async finish(entry) {
    const settings = this.settings();
    const retry = async (step) => {
      for (let attempt = 0; attempt < 3; attempt += 1) {
        try {
          await step();
          return;
        } catch (e) {
          entry.error = String(e?.message ?? e);
          if (attempt < 2) await new Promise((r) => setTimeout(r, this.retryDelayMs));
        }
      }
    };
    if (!entry.order) {
      await retry(async () => {
        const created = await this.invoke('create_order_local_first', { order: kioskOrder(entry) });
        entry.order = { id: created.order_id, number: created.order_number, createdAt: new Date().toISOString() };
        this.save(entry);
      });
    }
    if (!entry.order) return;
    // The call number the guest waits for. Without it (the store refused three times) the order
    // still goes to the kitchen, known by its order number.
    if (entry.order.call === undefined) {
      await retry(async () => {
        const record = await this.invoke('save_order_service', { orderId: entry.order.id,
          service: newService(entry.lines, { setup: this.setup() }),
          callNumbers: parseCallRange(settings.callNumbers) ?? KIOSK_CALL_NUMBERS });
        entry.order.call = record.callNumber;
        entry.order.service = record.service;
      });
      entry.order.call ??= null;
      this.save(entry);
    }
    const { order } = entry;
    const ticket = (template) => kioskTicket({ template, orderNumber: order.number, callNumber: order.call, name: entry.name,
      lines: entry.lines, eatIn: entry.eatIn, settings });
    if (!entry.announced) {
      entry.announced = this.announce({ ...kioskOrder(entry), id: order.id, order_number: order.number,
        call_number: order.call, service: order.service ?? null, status: 'pending',
        total: amountDue(entry.lines, settings).major, created_at: order.createdAt }) === true;
      this.save(entry);
    }
    // A failed print stays in the print-job list for the manager console to print again.
    if (!entry.printed && printsKitchenTickets(settings)) {
      await this.print(ticket('KITCHEN'), order);
      entry.printed = true;
      this.save(entry);
    }
    if (!entry.receipted && settings.receiptPrinterPort) {
      await this.print(ticket('KIOSK'), order);
      entry.receipted = true;
      this.save(entry);
    }
    if (entry.announced && (entry.printed || !printsKitchenTickets(settings)) && (entry.receipted || !settings.receiptPrinterPort)) {
      this.write(this.read().filter((e) => e.reference !== entry.reference));
    }
  }
}
