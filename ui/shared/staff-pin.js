// The manager PIN as the stations ask for it. The host keeps it (a slow hash, never in the
// page's storage) and judges every try, slowing down wrong ones; a page only hands it what staff
// typed. Where no PIN is kept yet, staff choose one the first time a station asks.

import { errorText, invoke } from './bridge.js';
import { t } from './i18n.js';
import { busy, dialog, el } from './widgets.js';

export const PIN_PATTERN = /^\d{4,12}$/;

// The host's refusal of a PIN in the station's language; its own words go under Details.
export function pinRefusal(error) {
  const text = errorText(error);
  if (text === 'Wrong PIN') return { text: t('console.pin.wrong') };
  if (/^(Wrong PIN:|Too many wrong PINs)/.test(text)) return { text: t('console.pin.wait'), details: text };
  return { text: t('console.pin.failed'), details: text };
}

// A status line that says what happened, with the host's words folded under Details.
function say(status, { text, details }, kind = 'info') {
  status.dataset.kind = kind;
  status.replaceChildren(text, details ? el('details.host-text', {}, el('summary', {}, t('common.details')), el('pre', {}, details)) : '');
}

// Fields and a keypad that end in a PIN the host accepted: `onAccepted(pin)`. `lead` says what
// the PIN opens; `onReady()` once the prompt knows whether a PIN is kept.
export function pinForm({ lead, onAccepted, onReady }) {
  const form = el('form.stack.pin-form', { id: 'pin-form' });
  const field = (id, label) => {
    const input = el('input', { type: 'password', id, inputMode: 'numeric', autocomplete: 'off', maxLength: 12 });
    return { input, node: el('label.field', { htmlFor: id }, el('span', {}, label), input) };
  };
  const pin = field('pin-input', t('console.pin.label'));
  const again = field('pin-repeat', t('console.pin.again'));
  const status = el('p.hint', { id: 'pin-status', role: 'status' }, '');
  const submit = el('button.primary', { type: 'submit', id: 'pin-ok' }, t('console.pin.ok'));
  let target = pin.input;
  for (const f of [pin, again]) f.input.addEventListener('focus', () => { target = f.input; });
  const press = (key) => {
    if (key === '⌫') target.value = target.value.slice(0, -1);
    else if (target.value.length < 12) target.value += key;
    target.focus();
  };
  const keys = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '⌫', '0'].map((k) =>
    el('button.key', { type: 'button', dataset: { key: k }, 'aria-label': k === '⌫' ? t('console.pin.delete') : k, onclick: () => press(k) }, k));
  let choosing = false;

  form.append(el('div.stack.pin-fields', {}, el('p', { id: 'pin-lead' }, lead), pin.node, again.node, status),
    el('div.keypad.pin-pad', {}, ...keys, submit));
  const tell = (text, kind) => say(status, { text }, kind);
  again.node.hidden = true;
  submit.disabled = true;

  invoke('get_staff_pin_status').then((s) => {
    choosing = !s.set;
    if (choosing) {
      pin.node.querySelector('span').textContent = t('console.pin.choose');
      again.node.hidden = false;
      tell(t('console.pin.noneYet'));
    } else if (s.waitSeconds > 0) {
      tell(t('console.pin.waitSeconds', { count: s.waitSeconds }), 'danger');
    }
    form.dataset.mode = choosing ? 'choose' : 'enter';
    submit.disabled = false;
    pin.input.focus();
    onReady?.();
  }, (e) => {
    say(status, { text: t('console.pin.cannotCheck'), details: errorText(e) }, 'danger');
    onReady?.();
  });

  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const text = pin.input.value.trim();
    if (choosing && !PIN_PATTERN.test(text)) {
      tell(t('console.pin.digits'), 'danger');
      return;
    }
    // A new PIN typed on the keypad: OK moves the keypad on to the repeat field.
    if (choosing && !again.input.value) {
      tell(t('console.pin.repeatNow'));
      again.input.focus();
      return;
    }
    if (choosing && text !== again.input.value.trim()) {
      tell(t('console.pin.differ'), 'danger');
      again.input.value = '';
      again.input.focus();
      return;
    }
    await busy(submit, async () => {
      try {
        await invoke(choosing ? 'set_staff_pin' : 'verify_staff_pin', { pin: text });
        onAccepted(text);
      } catch (err) {
        say(status, pinRefusal(err), 'danger');
        pin.input.value = '';
        again.input.value = '';
        pin.input.focus();
      }
    });
  });
  return form;
}

// Asks for the PIN in a dialog: resolves with it once the host accepted it, or null when staff
// close the dialog (or `signal` aborts, e.g. an idle kiosk).
export function askStaffPin({ lead = t('console.pin.staffOnly'), signal } = {}) {
  return dialog(t('console.pin.label'), (close) => pinForm({ lead, onAccepted: close }), { wide: true, signal });
}

// The console's change of PIN: the current one, then the new one twice.
export function changePinDialog() {
  return dialog(t('console.pin.changeTitle'), (close) => {
    const form = el('form.stack', { id: 'change-pin' });
    const input = (id, label) => el('label.field', { htmlFor: id }, el('span', {}, label),
      el('input', { type: 'password', id, name: id, inputMode: 'numeric', autocomplete: 'off', maxLength: 12 }));
    const status = el('p.hint', { id: 'change-pin-status', role: 'status' }, '');
    const submit = el('button.primary', { type: 'submit', id: 'change-pin-ok' }, t('console.pin.change'));
    form.append(input('pin-current', t('console.pin.current')), input('pin-new', t('console.pin.new')),
      input('pin-new-again', t('console.pin.newAgain')), status, el('div.actions', {}, submit));
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      const [current, next, again] = ['pin-current', 'pin-new', 'pin-new-again'].map((n) => form.elements[n].value.trim());
      if (!PIN_PATTERN.test(next)) {
        say(status, { text: t('console.pin.digits') }, 'danger');
        return;
      }
      if (next !== again) {
        say(status, { text: t('console.pin.differ') }, 'danger');
        return;
      }
      await busy(submit, async () => {
        try {
          await invoke('set_staff_pin', { pin: next, currentPin: current });
          close(true);
        } catch (err) {
          say(status, pinRefusal(err), 'danger');
        }
      });
    });
    return form;
  });
}

// A screen over everything until the PIN is given: resolves once the host accepted it.
export function lockScreen({ title, lead, onReady }) {
  return new Promise((resolve) => {
    const screen = el('div.lock-screen', { id: 'staff-lock', role: 'dialog', 'aria-modal': 'true' });
    screen.append(el('section.lock-box', {}, el('h1', {}, title), pinForm({ lead, onReady, onAccepted: () => {
      screen.remove();
      resolve();
    } })));
    document.body.append(screen);
  });
}
