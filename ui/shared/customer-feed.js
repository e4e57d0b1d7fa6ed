// The till's window feeds the customer windows of the same host: they share the page's origin,
// so a BroadcastChannel carries each change, and the last state is kept for a window that opens
// later.

const CHANNEL = 'qrn-customer-display';
const LAST_KEY = 'qrn.customer.last';
let channel = null;

function open() {
  if (!channel && typeof BroadcastChannel === 'function') channel = new BroadcastChannel(CHANNEL);
  return channel;
}

export function publishToCustomer(state) {
  const message = { ...state, at: Date.now() };
  try {
    localStorage.setItem(LAST_KEY, JSON.stringify(message));
  } catch { /* storage full: the live message still goes */ }
  open()?.postMessage(message);
}

export function subscribeAsCustomer(onState) {
  try {
    const last = JSON.parse(localStorage.getItem(LAST_KEY) ?? 'null');
    if (last) onState(last);
  } catch { /* nothing saved */ }
  open()?.addEventListener('message', (e) => onState(e.data));
  // Where BroadcastChannel is missing, storage events carry the same messages.
  addEventListener('storage', (e) => {
    if (e.key !== LAST_KEY || !e.newValue || channel) return;
    try {
      onState(JSON.parse(e.newValue));
    } catch { /* ignore a damaged value */ }
  });
}
