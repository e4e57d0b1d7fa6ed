// The manager PIN as the stations ask for it. The host keeps it (a slow hash, never in the
// page's storage) and judges every try, slowing down wrong ones; a page only hands it what staff
// typed. Where no PIN is kept yet, staff choose one the first time a station asks.

import { errorText, invoke } from './bridge.js';
import { busy, dialog, el } from './widgets.js';

export const PIN_PATTERN = /^\d{4,12}$/;

// Fields and a keypad that end in a PIN the host accepted: `onAccepted(pin)`. `lead` says what
// the PIN opens.
export function pinForm({ lead, onAccepted }) {
  const form = el('form.stack.pin-form', { id: 'pin-form' });
  const field = (id, label) => {
    const input = el('input', { type: 'password', id, inputMode: 'numeric', autocomplete: 'off', maxLength: 12 });
    return { input, node: el('label.field', { htmlFor: id }, el('span', {}, label), input) };
  };
  const pin = field('pin-input', 'Manager PIN');
  const again = field('pin-repeat', 'The same PIN again');
  const status = el('p.hint', { id: 'pin-status', role: 'status' }, '');
  const submit = el('button.primary', { type: 'submit', id: 'pin-ok' }, 'OK');
  let target = pin.input;
  for (const f of [pin, again]) f.input.addEventListener('focus', () => { target = f.input; });
  const press = (key) => {
    if (key === '⌫') target.value = target.value.slice(0, -1);
    else if (target.value.length < 12) target.value += key;
    target.focus();
  };
  const keys = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '⌫', '0'].map((k) =>
    el('button.key', { type: 'button', dataset: { key: k }, 'aria-label': k === '⌫' ? 'Delete' : k, onclick: () => press(k) }, k));
  let choosing = false;

  form.append(el('div.stack.pin-fields', {}, el('p', { id: 'pin-lead' }, lead), pin.node, again.node, status),
    el('div.keypad.pin-pad', {}, ...keys, submit));
  const say = (text, kind = 'info') => {
    status.textContent = text;
    status.dataset.kind = kind;
  };
  again.node.hidden = true;
  submit.disabled = true;

  invoke('get_staff_pin_status').then((s) => {
    choosing = !s.set;
    if (choosing) {
      pin.node.querySelector('span').textContent = 'Choose the manager PIN (4 to 12 digits)';
      again.node.hidden = false;
      say('No manager PIN is set on this station yet. Staff choose it now; from then on it opens the staff screens.');
    } else if (s.waitSeconds > 0) {
      say(`Too many wrong PINs: try again in ${s.waitSeconds} s.`, 'danger');
    }
    form.dataset.mode = choosing ? 'choose' : 'enter';
    submit.disabled = false;
    pin.input.focus();
  }, (e) => {
    say(`The PIN cannot be checked on this machine: ${errorText(e)}`, 'danger');
  });

  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const text = pin.input.value.trim();
    if (choosing && !PIN_PATTERN.test(text)) {
      say('The PIN is 4 to 12 digits.', 'danger');
      return;
    }
    if (choosing && text !== again.input.value.trim()) {
      say('The two PINs differ: type the same PIN twice.', 'danger');
      again.input.value = '';
      again.input.focus();
      return;
    }
    await busy(submit, async () => {
      try {
        await invoke(choosing ? 'set_staff_pin' : 'verify_staff_pin', { pin: text });
        onAccepted(text);
      } catch (err) {
        say(`${errorText(err)}.`, 'danger');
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
export function askStaffPin({ lead = 'Staff only: enter the manager PIN.', signal } = {}) {
  return dialog('Manager PIN', (close) => pinForm({ lead, onAccepted: close }), { wide: true, signal });
}

// The console's change of PIN: the current one, then the new one twice.
export function changePinDialog() {
  return dialog('Change the manager PIN', (close) => {
    const form = el('form.stack', { id: 'change-pin' });
    const input = (id, label) => el('label.field', { htmlFor: id }, el('span', {}, label),
      el('input', { type: 'password', id, name: id, inputMode: 'numeric', autocomplete: 'off', maxLength: 12 }));
    const status = el('p.hint', { id: 'change-pin-status', role: 'status' }, '');
    const submit = el('button.primary', { type: 'submit', id: 'change-pin-ok' }, 'Change PIN');
    form.append(input('pin-current', 'Current PIN'), input('pin-new', 'New PIN (4 to 12 digits)'),
      input('pin-new-again', 'The new PIN again'), status, el('div.actions', {}, submit));
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      const [current, next, again] = ['pin-current', 'pin-new', 'pin-new-again'].map((n) => form.elements[n].value.trim());
      if (!PIN_PATTERN.test(next)) {
        status.textContent = 'The new PIN is 4 to 12 digits.';
        return;
      }
      if (next !== again) {
        status.textContent = 'The two new PINs differ.';
        return;
      }
      await busy(submit, async () => {
        try {
          await invoke('set_staff_pin', { pin: next, currentPin: current });
          close(true);
        } catch (err) {
          status.textContent = `${errorText(err)}.`;
        }
      });
    });
    return form;
  });
}

// A screen over everything until the PIN is given: resolves once the host accepted it.
export function lockScreen({ title, lead }) {
  return new Promise((resolve) => {
    const screen = el('div.lock-screen', { id: 'staff-lock', role: 'dialog', 'aria-modal': 'true' });
    screen.append(el('section.lock-box', {}, el('h1', {}, title), pinForm({ lead, onAccepted: () => {
      screen.remove();
      resolve();
    } })));
    document.body.append(screen);
  });
}
