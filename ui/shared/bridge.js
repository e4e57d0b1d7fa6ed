// The host's commands, as promises. window.__QRN__.invoke(command, args) rejects with the host's
// error text; outside the host (a plain browser, unit tests) every call rejects with one clear text.

export const NO_HOST = 'no host bridge in this page';

export function invoke(command, args = {}) {
  const bridge = globalThis.__QRN__;
  if (!bridge) return Promise.reject(NO_HOST);
  return bridge.invoke(command, args);
}

// True when the host answered that it has no such command (a facility not built on this host).
export function isMissingCommand(error) {
  return typeof error === 'string' && / not found$/.test(error) && error.startsWith('command ');
}

// Error texts reach the page as strings; anything else is turned into one.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}
