// Card payments as the till and the kiosk take them: which card road is set up on this host, what
// a cloud payment's state means, and a cloud payment followed until the service says it is paid.

import { errorText, isMissingCommand } from './bridge.js';

// The commands each card road needs on the host.
export const PAYMENT_COMMANDS = Object.freeze({
  terminal: ['process_terminal_payment'],
  teya: ['teya_create_payment', 'teya_get_payment'],
});

// Whether the card road chosen in the settings can take a payment here. `invoke` is the
// bridge; a command is asked with no arguments, which a built command refuses before doing any
// work and a missing one answers with "command X not found".
// Answers {ready: true, method} or {ready: false, reason, details}: `reason` one of the
// kiosk.closed texts (the till says the same of its settings), `details` the host's words where it gave some.
export async function paymentReadiness(settings, invoke) {
  const method = settings.cardPayment;
  if (method !== 'terminal' && method !== 'teya') return { ready: false, reason: 'noMethod' };
  for (const command of PAYMENT_COMMANDS[method]) {
    try {
      await invoke(command, {});
    } catch (e) {
      if (isMissingCommand(e)) return { ready: false, reason: 'notBuilt', details: errorText(e) };
    }
  }
  if (method === 'terminal' && !settings.terminalId) return { ready: false, reason: 'noTerminal' };
  if (method === 'teya' && (!settings.teyaBaseUrl || !settings.teyaStoreId || !settings.teyaTerminalId
    || !settings.teyaClientId)) {
    return { ready: false, reason: 'accountIncomplete' };
  }
  if (method === 'teya' && !settings.teyaClientSecret) return { ready: false, reason: 'secretNeeded' };
  return { ready: true, method };
}

const APPROVED = new Set(['SUCCESSFUL', 'SUCCEEDED', 'SUCCESS', 'COMPLETED', 'APPROVED', 'CAPTURED', 'PAID']);
const FAILED = new Set(['CANCELLED', 'CANCELED', 'FAILED', 'DECLINED', 'EXPIRED', 'REJECTED', 'ERROR', 'ABORTED']);

// A cloud payment request as the service answers it: {state: 'approved'|'failed'|'pending', id}.
export function cloudPaymentState(answer) {
  const a = answer && typeof answer === 'object' ? answer : {};
  const raw = a.status ?? a.state ?? a.payment_status ?? '';
  const status = String(typeof raw === 'object' ? raw?.status ?? '' : raw).toUpperCase();
  const id = a.id ?? a.payment_request_id ?? a.paymentRequestId ?? null;
  const state = APPROVED.has(status) ? 'approved' : FAILED.has(status) ? 'failed' : 'pending';
  return { state, id: id == null ? null : String(id), status };
}

// A card payment through the cloud card service. It counts as approved only when the host's answer
// to a read of this very payment request says so: never from the answer to its creation (the
// guest has not yet paid then), nor from anything the page holds.
//   invoke: the bridge · account: {accessToken, baseUrl, clientId, clientSecret}
//   request: {storeId, terminalId, amountMinor, currency, merchantReference}
//   onRetry(text): a read failed and is asked again · wait(ms), now(): injectable for tests
// Answers {approved: true, transaction} or {approved: false, reason, reference, details}:
// `reason` is 'notStarted', 'declined' or 'timeout' (see failedPaymentText).
export async function cloudPayment({ invoke, account, request, pollMs = 2000, waitMs = 180000,
  wait = (ms) => new Promise((r) => setTimeout(r, ms)), now = () => Date.now(), onRetry = () => {} }) {
  const created = cloudPaymentState(await invoke('teya_create_payment', { ...account, ...request }));
  const { id } = created;
  if (!id) return { approved: false, reason: 'notStarted', details: 'the card service gave no payment reference' };
  let status = created.state === 'failed' ? created : { state: 'pending' };
  const until = now() + waitMs;
  while (status.state === 'pending' && now() < until) {
    await wait(pollMs);
    try {
      const read = cloudPaymentState(await invoke('teya_get_payment', { ...account, paymentRequestId: id }));
      // An answer about another request says nothing of this one.
      if (read.id === null || read.id === id) status = read;
    } catch (e) {
      // A lost answer is asked again: the payment may still complete on the terminal.
      onRetry(errorText(e));
    }
  }
  if (status.state === 'approved') return { approved: true, transaction: id };
  if (status.state === 'failed') return { approved: false, reason: 'declined', reference: id, details: status.status };
  return { approved: false, reason: 'timeout', reference: id };
}
