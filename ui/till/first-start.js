// A new till's first start: the restaurant's name, language, currency and VAT, the manager PIN,
// the other stations, the receipt and kitchen printers, then the sample menu. Only a till that was never set up and has no menu
// is asked (a till in use before this set-up existed has its menu).

import { invoke } from '../shared/bridge.js';
import { CURRENCIES, LANGUAGES, formatCurrency, language, locale, setLanguage, t } from '../shared/i18n.js';
import { printerAdvice, printTestPage } from '../shared/printing.js';
import { stationsDialog } from '../shared/pairing.js';
import { sampleKitchen, sampleProducts, sampleTables, sampleTag } from '../shared/sample.js';
import { DEFAULTS, PRINTER_CHARSETS, loadSettings, saveSettings } from '../shared/settings.js';
import { PIN_PATTERN } from '../shared/staff-pin.js';
import { busy, el, hostText } from '../shared/widgets.js';

const STEPS = ['restaurant', 'pin', 'stations', 'printers', 'sample'];

// A network printer's address: dotted IPv4, with a port or without.
const NETWORK_ADDRESS = /^(tcp:\/\/)?(\d{1,3}\.){3}\d{1,3}(:\d{1,5})?$/i;

// The printers this till finds: its installed printers (CUPS queues on Linux, the spooler's on
// Windows) and the USB printers the kernel drives (Linux /dev/usb/lp*). [{port, name}]
export async function foundPrinters(call = invoke) {
  const [installed, ports] = await Promise.all([call('list_windows_printers').catch(() => []),
    call('scan_printer_ports').catch(() => [])]);
  const out = [];
  const seen = new Set();
  for (const p of Array.isArray(installed) ? installed : []) {
    if (!p?.port || seen.has(p.port)) continue;
    seen.add(p.port);
    out.push({ port: String(p.port), name: String(p.name ?? p.port) });
  }
  for (const port of Array.isArray(ports) ? ports : []) {
    if (typeof port !== 'string' || !port.startsWith('/dev/usb/lp') || seen.has(port)) continue;
    seen.add(port);
    out.push({ port, name: t('setup.printers.usb', { device: port.slice(port.lastIndexOf('/') + 1) }) });
  }
  return out.slice(0, 12);
}

// `onSampleLoaded`: how the till takes in the sample menu once it is stored. After the set-up
// the page starts again, drawn in the language and currency chosen. Staff who started empty are
// not asked again.
export async function firstStart(settings, onSampleLoaded) {
  if (settings.setupDone) return;
  await setupScreen(settings, onSampleLoaded);
  location.reload();
}

async function loadSample(lang, currency) {
  const saved = [];
  for (const p of sampleProducts(lang, currency)) saved.push(await invoke('save_product', { product: p }).catch(() => null));
  for (const table of sampleTables(lang)) await invoke('save_table', { table }).catch(() => {});
  // A kitchen set up in the console before stays as it is.
  const kitchen = await invoke('get_kitchen_setup').catch(() => null);
  if (!Number(kitchen?.version)) {
    await invoke('save_kitchen_setup', { setup: sampleKitchen(saved.filter(Boolean), lang, currency), version: 0 }).catch(() => {});
  }
}

const symbolOf = (currency) => new Intl.NumberFormat(locale(), { style: 'currency', currency, currencyDisplay: 'narrowSymbol' })
  .formatToParts(0).find((part) => part.type === 'currency')?.value ?? currency;

// The set-up over the whole screen, one step at a time; resolves once it is saved.
function setupScreen(settings, onSampleLoaded) {
  document.head.append(el('link', { rel: 'stylesheet', href: 'till/first-start.css' }));
  const draft = {
    restaurantName: settings.restaurantName === DEFAULTS.restaurantName ? '' : settings.restaurantName,
    language: language(),
    currency: CURRENCIES.includes(settings.currency) ? settings.currency : DEFAULTS.currency,
    vatPercent: settings.vatPercent,
  };
  let step = 0;
  let pinKept = null; // whether the host keeps a manager PIN: read on the PIN step
  let paired = 0;
  let found = null; // the printers found: read on the printers step
  // Each printer: what was chosen (a found printer's port, 'network' or none), the address typed,
  // the character set (most Turkish receipt printers print PC857; UTF-8 where nothing says so).
  const printers = Object.fromEntries(['receipt', 'kitchen'].map((role) => [role, {
    choice: '', address: '', charset: draft.language === 'tr' ? 'pc857' : 'utf-8', note: null }]));
  const screen = el('div.first-start', { id: 'first-start', role: 'dialog', 'aria-modal': 'true' });
  document.body.append(screen);

  return new Promise((resolve) => {
    const status = el('p.hint', { id: 'setup-status', role: 'status' });
    const say = (text, details) => {
      status.replaceChildren(text, details ? el('details.host-text', {}, el('summary', {}, t('common.details')), el('pre', {}, details)) : '');
      status.dataset.kind = text ? 'danger' : '';
    };
    const go = (to) => {
      step = to;
      draw();
    };

    // Each step: its fields, and what Next does (false: stay, the status says why), or buttons of
    // its own instead of Next.
    const steps = {
      restaurant() {
        const name = el('input', { type: 'text', id: 'setup-name', value: draft.restaurantName, maxLength: 80,
          autocomplete: 'off', placeholder: t('setup.restaurant.namePlaceholder') });
        name.addEventListener('input', () => { draft.restaurantName = name.value; });
        const vat = el('input', { type: 'number', id: 'setup-vat', min: 0, max: 100, step: 1, inputMode: 'numeric',
          value: String(draft.vatPercent) });
        vat.addEventListener('input', () => { draft.vatPercent = vat.value; });
        const choose = (kind, value, label) => el('button.chip', { type: 'button', dataset: { [kind]: value },
          'aria-pressed': String(draft[kind] === value), onclick: () => {
            draft[kind] = value;
            if (kind === 'language') setLanguage(value);
            draw();
          } }, label);
        const group = (label, ...choices) => el('fieldset.field', {}, el('legend', {}, label), el('div.choices', {}, ...choices));
        setTimeout(() => { if (!name.value) name.focus(); }, 0);
        return {
          body: [
            el('label.field', { htmlFor: 'setup-name' }, el('span', {}, t('setup.restaurant.name')), name),
            group(t('settings.language'), ...LANGUAGES.map((l) => choose('language', l, t(`settings.languages.${l}`)))),
            group(t('settings.currency'), ...CURRENCIES.map((c) => choose('currency', c, `${symbolOf(c)} ${c}`))),
            el('div.row.vat-row', {},
              el('label.field', { htmlFor: 'setup-vat' }, el('span', {}, t('settings.vatPercent')), vat),
              el('p.hint.preview', { id: 'setup-preview' },
                t('setup.restaurant.preview', { price: formatCurrency(12.5, draft.currency) }))),
          ],
          next() {
            draft.restaurantName = draft.restaurantName.trim();
            if (!draft.restaurantName) {
              say(t('setup.restaurant.nameMissing'));
              name.focus();
              return false;
            }
            const v = Number(draft.vatPercent);
            if (!Number.isInteger(v) || v < 0 || v > 100) {
              say(t('setup.restaurant.vatInvalid'));
              vat.focus();
              return false;
            }
            draft.vatPercent = v;
            return true;
          },
        };
      },

      pin() {
        if (pinKept === null) {
          invoke('get_staff_pin_status').then((s) => { pinKept = Boolean(s.set); }, (e) => {
            pinKept = false;
            say(t('setup.pin.unreadable'), hostText(e));
          }).then(() => { if (STEPS[step] === 'pin') draw(); });
          return { body: [el('p.hint', {}, '…')], next: () => false };
        }
        const lead = el('p', {}, t('setup.pin.lead'));
        if (pinKept) return { body: [lead, el('p', { id: 'setup-pin-kept' }, t('setup.pin.kept'))], next: () => true };
        const field = (id, label) => el('label.field', { htmlFor: id }, el('span', {}, label),
          el('input', { type: 'password', id, inputMode: 'numeric', autocomplete: 'off', maxLength: 12 }));
        const fields = [field('setup-pin', t('setup.pin.pin')), field('setup-pin-again', t('setup.pin.again'))];
        const [pin, again] = fields.map((f) => f.querySelector('input'));
        let target = pin;
        for (const input of [pin, again]) input.addEventListener('focus', () => { target = input; });
        const press = (key) => {
          if (key === '⌫') target.value = target.value.slice(0, -1);
          else if (target.value.length < 12) target.value += key;
          if (key !== '⌫' && target === pin && pin.value.length >= 4 && !again.value) target = again;
          target.focus();
        };
        const keys = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '⌫', '0'].map((k) => el('button.key', { type: 'button',
          dataset: { key: k }, 'aria-label': k === '⌫' ? t('setup.pin.delete') : k, onclick: () => press(k) }, k));
        setTimeout(() => pin.focus(), 0);
        return {
          body: [lead, el('div.pin-step', {}, el('div.stack', {}, ...fields), el('div.keypad.setup-keypad', {}, ...keys))],
          async next() {
            if (!PIN_PATTERN.test(pin.value)) {
              say(t('setup.pin.invalid'));
              return false;
            }
            if (pin.value !== again.value) {
              say(t('setup.pin.differ'));
              again.value = '';
              again.focus();
              return false;
            }
            try {
              await invoke('set_staff_pin', { pin: pin.value });
            } catch (e) {
              say(t('setup.pin.failed'), hostText(e));
              return false;
            }
            pinKept = true;
            return true;
          },
        };
      },

      stations() {
        const pair = el('button', { type: 'button', id: 'setup-pair', onclick: async () => {
          await stationsDialog();
          paired = (await invoke('list_paired_stations').catch(() => [])).length;
          draw();
        } }, t('setup.stations.pair'));
        return {
          body: [
            el('p', {}, t('setup.stations.lead')),
            el('div.actions', {}, pair),
            paired ? el('p', { id: 'setup-paired' }, t('setup.stations.paired', { count: paired })) : null,
          ],
          next: () => true,
          nextLabel: paired ? t('setup.next') : t('setup.later'),
        };
      },

      printers() {
        if (found === null) {
          found = 'looking';
          foundPrinters().then((list) => { found = list; }).then(() => { if (STEPS[step] === 'printers') draw(); });
        }
        if (found === 'looking') return { body: [el('p.hint', { id: 'setup-printers-looking' }, t('setup.printers.looking'))], next: () => false };
        const portOf = (role) => {
          const p = printers[role];
          return p.choice === 'network' ? p.address.trim().replace(/^tcp:\/\//i, '') : p.choice;
        };
        const group = (role) => {
          const p = printers[role];
          const chip = (value, label) => el('button.chip', { type: 'button', dataset: { printer: role, port: value },
            'aria-pressed': String(p.choice === value), onclick: () => {
              p.choice = value;
              p.note = null;
              draw();
              if (value === 'network') document.getElementById(`setup-${role}-address`)?.focus();
            } }, label);
          const address = p.choice === 'network' ? el('label.field', { htmlFor: `setup-${role}-address` },
            el('span', {}, t('setup.printers.address')),
            el('input', { type: 'text', id: `setup-${role}-address`, value: p.address, inputMode: 'decimal', autocomplete: 'off',
              maxLength: 60, oninput: (e) => { p.address = e.currentTarget.value; } })) : null;
          const charset = el('select', { id: `setup-${role}-charset`, onchange: (e) => { p.charset = e.currentTarget.value; } },
            PRINTER_CHARSETS.map((c) => el('option', { value: c, selected: c === p.charset }, t(`printing.charsets.${c}`))));
          const test = el('button', { type: 'button', id: `setup-${role}-test`, disabled: !p.choice, onclick: async (e) => {
            const port = portOf(role);
            if (p.choice === 'network' && !NETWORK_ADDRESS.test(port)) {
              say(t('setup.printers.addressInvalid'));
              return;
            }
            say('');
            await busy(e.currentTarget, async () => {
              try {
                await printTestPage({ which: role, port, charset: p.charset, settings: { restaurantName: draft.restaurantName } });
                p.note = { ok: true, text: t('setup.printers.testSent', { printer: port }) };
              } catch (err) {
                p.note = { ok: false, text: `${t('setup.printers.testFailed')} ${printerAdvice(hostText(err))}`, details: hostText(err) };
              }
            });
            draw();
          } }, t('setup.printers.test'));
          const note = p.note ? el('p.hint', { id: `setup-${role}-note`, dataset: { kind: p.note.ok ? 'ok' : 'danger' } }, p.note.text,
            p.note.details ? el('details.host-text', {}, el('summary', {}, t('common.details')), el('pre', {}, p.note.details)) : '') : null;
          return el('fieldset.field.printer-choice', { id: `setup-${role}-printer` }, el('legend', {}, t(`setup.printers.${role}`)),
            el('div.choices', {}, chip('', t(role === 'kitchen' ? 'setup.printers.kitchenNone' : 'setup.printers.none')),
              ...found.map((f) => chip(f.port, f.name)), chip('network', t('setup.printers.network'))),
            address,
            p.choice ? el('div.row.printer-row', {}, el('label.field', { htmlFor: `setup-${role}-charset` },
              el('span', {}, t('printing.charset')), charset), test) : null,
            note);
        };
        return {
          body: [
            el('p', {}, t('setup.printers.lead')),
            el('p.hint', { id: 'setup-printers-found' }, found.length ? t('setup.printers.found', { count: found.length }) : t('setup.printers.noneFound')),
            group('receipt'),
            group('kitchen'),
          ],
          next() {
            for (const role of ['receipt', 'kitchen']) {
              if (printers[role].choice === 'network' && !NETWORK_ADDRESS.test(portOf(role))) {
                say(t('setup.printers.addressInvalid'));
                document.getElementById(`setup-${role}-address`)?.focus();
                return false;
              }
            }
            Object.assign(draft, {
              receiptPrinterPort: portOf('receipt'),
              kitchenPrinterPort: portOf('kitchen'),
              receiptPrinterCharset: printers.receipt.choice ? printers.receipt.charset : DEFAULTS.receiptPrinterCharset,
              kitchenPrinterCharset: printers.kitchen.choice ? printers.kitchen.charset : DEFAULTS.kitchenPrinterCharset,
            });
            return true;
          },
        };
      },

      sample() {
        const finish = (load) => async (e) => {
          await busy(e.currentTarget, async () => {
            saveSettings({ ...loadSettings(), ...draft, setupDone: true });
            if (load) {
              say('');
              status.textContent = t('setup.sample.loading');
              await loadSample(draft.language, draft.currency);
              await onSampleLoaded();
            }
          });
          screen.remove();
          resolve();
        };
        return {
          body: [el('p', {}, t('setup.sample.lead', { tag: sampleTag(draft.language) }))],
          actions: [
            el('button', { type: 'button', id: 'start-empty', onclick: finish(false) }, t('setup.sample.empty')),
            el('button.primary', { type: 'button', id: 'load-sample', onclick: finish(true) }, t('setup.sample.load')),
          ],
        };
      },
    };

    function draw() {
      const name = STEPS[step];
      const current = steps[name]();
      screen.dataset.step = name;
      const next = current.next && el('button.primary', { type: 'submit', id: 'setup-next' }, current.nextLabel ?? t('setup.next'));
      const form = el('form.setup-box', {},
        el('header', {},
          el('p.hint', { id: 'setup-progress' }, t('setup.progress', { step: step + 1, count: STEPS.length })),
          el('h1', {}, t(`setup.${name}.heading`))),
        step === 0 ? el('p', {}, t('setup.restaurant.lead')) : null,
        el('div.stack', {}, ...current.body),
        status,
        el('div.actions.setup-actions', {},
          step > 0 ? el('button', { type: 'button', id: 'setup-back', onclick: () => { say(''); go(step - 1); } }, t('setup.back')) : null,
          el('span.spacer'), ...(current.actions ?? [next])));
      form.addEventListener('submit', async (e) => {
        e.preventDefault();
        if (!next) return;
        say('');
        if (await busy(next, async () => current.next())) go(step + 1);
      });
      screen.replaceChildren(form);
    }
    draw();
  });
}
