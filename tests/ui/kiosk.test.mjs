// The kiosk's rules: when card payment counts as set up, what a cloud payment's answer means,
// the idle reset, and the order a paid cart becomes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { closedText, failedPaymentText, kioskOrder, kioskTicket } from '../../ui/kiosk/flow.js';
import { cloudPayment, cloudPaymentState, paymentReadiness } from '../../ui/shared/card-payment.js';
import { CATALOGUES, setLanguage } from '../../ui/shared/i18n.js';
import { IdleTimer } from '../../ui/shared/idle.js';
import { addProduct } from '../../ui/shared/orders.js';
import { DEFAULTS, normalise } from '../../ui/shared/settings.js';

const teya = { cardPayment: 'teya', teyaBaseUrl: 'https://pay.test', teyaStoreId: 's', teyaTerminalId: 't',
  teyaClientId: 'c', teyaClientSecret: 'x' };

// A host that has exactly the given commands; a built command refuses the empty arguments.
const host = (commands, calls = []) => async (command, args) => {
  calls.push([command, args]);
  if (!commands.includes(command)) throw `command ${command} not found`;
  throw `invalid args for command ${command}`;
};

// Every language has its own words for `text` (a missing entry would show its key or English).
function inEachLanguage(text, label) {
  const words = Object.keys(CATALOGUES).map((lang) => {
    setLanguage(lang);
    const s = text();
    assert.doesNotMatch(s, /^kiosk\./, `${lang}: ${label}`);
    return s;
  });
  setLanguage('en');
  assert.equal(new Set(words).size, words.length, `${label}: one text for two languages`);
  return words;
}

test('card payment is ready only with its commands on the host and its settings complete', async () => {
  const cases = [
    // [settings, host commands, ready, reason, host words under Details]
    [{ cardPayment: 'none' }, ['process_terminal_payment'], false, 'noMethod'],
    [{ cardPayment: 'terminal', terminalId: '04B8_0202' }, [], false, 'notBuilt', /process_terminal_payment not found/],
    [{ cardPayment: 'terminal', terminalId: '' }, ['process_terminal_payment'], false, 'noTerminal'],
    [{ cardPayment: 'terminal', terminalId: '04B8_0202' }, ['process_terminal_payment'], true, undefined],
    [teya, ['teya_create_payment'], false, 'notBuilt', /teya_get_payment not found/],
    [{ ...teya, teyaStoreId: '' }, ['teya_create_payment', 'teya_get_payment'], false, 'accountIncomplete'],
    [{ ...teya, teyaClientSecret: '' }, ['teya_create_payment', 'teya_get_payment'], false, 'secretNeeded'],
    [teya, ['teya_create_payment', 'teya_get_payment'], true, undefined],
  ];
  const texts = new Set();
  for (const [settings, commands, ready, reason, details] of cases) {
    const calls = [];
    const r = await paymentReadiness(settings, host(commands, calls));
    const label = JSON.stringify([settings, commands]);
    assert.equal(r.ready, ready, label);
    assert.equal(r.reason, reason, label);
    if (details) assert.match(r.details, details, label);
    if (!ready) texts.add(inEachLanguage(() => closedText(r.reason), reason).join());
    // Asking costs nothing: every probe carries no arguments, so nothing is charged.
    for (const [, args] of calls) assert.deepEqual(args, {});
  }
  assert.equal(texts.size, 5, 'each reason says its own thing');
});

test('a cloud payment answer reads as approved, failed or still pending', () => {
  const cases = [
    [{ id: 'pr-1', status: 'NEW' }, 'pending'],
    [{ id: 'pr-1', status: 'IN_PROGRESS' }, 'pending'],
    [{ id: 'pr-1', status: 'successful' }, 'approved'],
    [{ payment_request_id: 'pr-2', state: 'COMPLETED' }, 'approved'],
    [{ id: 'pr-1', status: 'CANCELLED' }, 'failed'],
    [{ id: 'pr-1', status: 'Declined' }, 'failed'],
    [{ id: 'pr-1', status: { status: 'EXPIRED' } }, 'failed'],
    [null, 'pending'],
    ['SUCCESSFUL', 'pending'],
  ];
  for (const [answer, state] of cases) assert.equal(cloudPaymentState(answer).state, state, JSON.stringify(answer));
  assert.equal(cloudPaymentState({ payment_request_id: 'pr-2' }).id, 'pr-2');
  assert.equal(cloudPaymentState({}).id, null);
});

test('a cloud payment is approved only by the host\'s read of that same payment request', async () => {
  // A scripted host: the answer to the creation, then one answer per read (an Error is a lost one).
  const pay = async (created, reads) => {
    let clock = 0;
    let asked = 0;
    const invoke = async (command) => {
      if (command === 'teya_create_payment') return created;
      const next = reads[asked++] ?? { id: 'pr-1', status: 'IN_PROGRESS' };
      if (next instanceof Error) throw next.message;
      return next;
    };
    const outcome = await cloudPayment({ invoke, account: {}, request: {}, pollMs: 1000, waitMs: 5000,
      wait: async (ms) => { clock += ms; }, now: () => clock });
    return { ...outcome, asked };
  };
  const made = { id: 'pr-1', status: 'NEW' };
  const cases = [
    // [created, reads, approved, reads asked, reason]
    [{ id: 'pr-1', status: 'APPROVED' }, [], false, 5, 'timeout'],
    [made, [{ id: 'pr-1', status: 'IN_PROGRESS' }, { id: 'pr-1', status: 'SUCCESSFUL' }], true, 2, null],
    [made, [{ id: 'pr-2', status: 'SUCCESSFUL' }], false, 5, 'timeout'],
    [made, [new Error('lost'), { status: 'COMPLETED' }], true, 2, null],
    [made, [{ id: 'pr-1', status: 'DECLINED' }], false, 1, 'declined'],
    [{ id: 'pr-1', status: 'CANCELLED' }, [], false, 0, 'declined'],
    [{ status: 'NEW' }, [], false, 0, 'notStarted'],
  ];
  for (const [created, reads, approved, asked, reason] of cases) {
    const r = await pay(created, reads);
    const label = JSON.stringify([created, reads]);
    assert.equal(r.approved, approved, label);
    assert.equal(r.asked, asked, label);
    if (approved) assert.equal(r.transaction, 'pr-1');
    else assert.equal(r.reason, reason, label);
  }
});

test('a guest reads why the card did not pay in the kiosk\'s language, never the service\'s words', () => {
  const failures = [
    { reason: 'declined', reference: 'pr-1', details: 'DECLINED' },
    { reason: 'notStarted', details: 'the card service gave no payment reference' },
    { reason: 'timeout', reference: 'pr-9' },
  ];
  const seen = failures.map((f) => {
    const words = inEachLanguage(() => failedPaymentText(f), f.reason);
    for (const w of words) assert.ok(!f.details || !w.includes(f.details), `${f.reason}: ${w}`);
    return words[0];
  });
  assert.equal(new Set(seen).size, failures.length);
  // After a lost confirmation the guest needs the reference to show staff.
  assert.match(seen[2], /pr-9/);
});

test('the idle timer resets after the set time, restarts on a touch and never fires while paying', () => {
  let now = 0;
  const timers = [];
  const setTimer = (fn, ms) => { const t = { at: now + ms, fn, live: true }; timers.push(t); return t; };
  const clearTimer = (t) => { if (t) t.live = false; };
  const advance = (ms) => {
    now += ms;
    for (const t of timers.filter((x) => x.live && x.at <= now)) { t.live = false; t.fn(); }
  };
  let resets = 0;
  const idle = new IdleTimer({ timeoutMs: 90000, onIdle: () => { resets += 1; }, setTimer, clearTimer });
  idle.touch();
  advance(60000);
  idle.touch();
  advance(60000);
  assert.equal(resets, 0, 'a touch starts the count again');
  advance(30000);
  assert.equal(resets, 1);
  idle.touch();
  idle.pause();
  advance(600000);
  assert.equal(resets, 1, 'no reset during a payment');
  idle.resume();
  advance(90000);
  assert.equal(resets, 2);
});

test('a paid cart becomes a paid kiosk order and a kitchen ticket that says eat in or take away', () => {
  const burger = { id: 'p1', name: 'Burger', price: 12, category: 'Mains' };
  const cola = { id: 'p2', name: 'Cola', price: 2.5, category: 'Drinks' };
  const lines = addProduct(addProduct(addProduct([], burger), burger), cola);
  const order = kioskOrder({ lines, eatIn: false, name: 'Sam' });
  assert.equal(order.total, 26.5);
  assert.equal(order.source, 'kiosk');
  assert.equal(order.payment_status, 'paid');
  assert.equal(order.order_type, 'takeaway');
  assert.equal(order.table_number, null);
  assert.equal(order.customer_name, 'Sam');
  const settings = normalise({ ...DEFAULTS });
  const ticket = kioskTicket({ orderNumber: 'K-7', callNumber: 512, lines, eatIn: true, settings, now: new Date(2026, 0, 2, 12, 5) });
  assert.equal(ticket.template, 'KITCHEN');
  assert.equal(ticket.order_type, 'dine_in');
  assert.equal(ticket.banner, 'No. 512');
  assert.deepEqual(ticket.items.map((i) => [i.name, i.quantity]), [['Burger', 2], ['Cola', 1]]);
  const receipt = kioskTicket({ template: 'KIOSK', orderNumber: 'K-7', callNumber: 512, name: 'Sam', lines, eatIn: false, settings });
  assert.deepEqual([receipt.banner, receipt.customer_name, receipt.payment_method, receipt.order_type], ['No. 512', 'Sam', 'Card', 'takeaway']);
});

test('kiosk settings: idle time held in range, unknown payment roads fall back to none', () => {
  assert.equal(normalise({ ...DEFAULTS, kioskIdleSeconds: 2 }).kioskIdleSeconds, DEFAULTS.kioskIdleSeconds);
  assert.equal(normalise({ ...DEFAULTS, kioskIdleSeconds: '45' }).kioskIdleSeconds, 45);
  assert.equal(normalise({ ...DEFAULTS, cardPayment: 'cash' }).cardPayment, 'none');
});

// A storage like the web view's, in memory.
class MemoryStorage {
  constructor() { this.map = new Map(); }
  getItem(k) { return this.map.has(k) ? this.map.get(k) : null; }
  setItem(k, v) { this.map.set(k, String(v)); }
}

test('an approved payment ends in one stored order, whatever fails on the way', async () => {
  const { PaidOrders } = await import('../../ui/kiosk/flow.js');
  const burger = { id: 'p1', name: 'Burger', price: 12, category: 'Mains' };
  const storage = new MemoryStorage();
  let failures = 2;
  let linkUp = false;
  const created = [];
  const printed = [];
  const services = [];
  const invoke = async (command, args) => {
    if (failures > 0) { failures -= 1; throw 'Failed to create order: database is locked'; }
    if (command === 'save_order_service') {
      services.push(args);
      return { orderId: args.orderId, callNumber: 499 + services.length, service: args.service };
    }
    assert.equal(command, 'create_order_local_first');
    created.push(args.order);
    await new Promise((r) => setTimeout(r, 5));
    return { order_id: `id-${created.length}`, order_number: `K${created.length}` };
  };
  const announced = [];
  const paid = new PaidOrders({
    invoke, storage, retryDelayMs: 1,
    // Kitchen tickets print where a kitchen printer is set.
    settings: () => normalise({ ...DEFAULTS, kitchenPrinterPort: '127.0.0.60' }),
    announce: (order) => { announced.push(order); return linkUp; },
    print: async (doc) => { printed.push(doc); },
  });
  const entry = { reference: 'R1', lines: addProduct([], burger), eatIn: true, transaction: 'T1' };
  // Two busy answers from the store, then it takes the order; a reconnect meanwhile adds nothing.
  await Promise.all([paid.add(entry), paid.complete(entry), paid.flush()]);
  assert.equal(created.length, 1);
  assert.equal(created[0].payment_status, 'paid');
  assert.equal(entry.order.number, 'K1');
  // Its call number, from the kiosk's own range, on the kitchen ticket and the announced order.
  assert.deepEqual([services.length, services[0].callNumbers, entry.order.call], [1, { first: 500, last: 999 }, 500]);
  assert.equal(printed.length, 1);
  assert.equal(printed[0].banner, 'No. 500');
  assert.equal(announced[0].call_number, 500);
  // No link to the till: the order waits in the outbox until it can be announced.
  assert.deepEqual(paid.read().map((e) => [e.reference, e.announced, e.printed]), [['R1', false, true]]);
  linkUp = true;
  await paid.flush();
  assert.deepEqual(paid.read(), []);
  assert.equal(created.length, 1, 'never stored twice');
  assert.equal(printed.length, 1, 'never printed twice');

  // A store that refuses for good: the paid order stays kept, to be stored on a later try.
  failures = 99;
  const second = { reference: 'R2', lines: addProduct([], burger), eatIn: false, transaction: 'T2' };
  await paid.add(second);
  assert.equal(second.order, undefined);
  assert.deepEqual(paid.read().map((e) => e.reference), ['R2']);
  failures = 0;
  await paid.flush();
  assert.deepEqual(paid.read(), []);
  assert.equal(created.length, 2);
});
