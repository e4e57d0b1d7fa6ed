// Health: printers, devices, the station network, the cloud sync and this machine as cards a
// manager reads at a glance: an icon, a name, a state word in its colour, when it was last seen
// and the one action that helps. The host's own answers stay folded under Details for support.

import { invoke } from '../shared/bridge.js';
import { formatNumber, formatTime, locale, t } from '../shared/i18n.js';
import { banner, busy, confirmDialog, el, hostText } from '../shared/widgets.js';
import { sendAll } from './queues.js';

// ok: working; attention: works but wants a look; down: not working; off: not there (an
// optional device); unknown: this machine could not tell.
export const State = Object.freeze({ OK: 'ok', ATTENTION: 'attention', DOWN: 'down', OFF: 'off', UNKNOWN: 'unknown' });

const HEARD_WINDOW_MS = 30000;
// Stations remembered for "Stations heard": many more than a restaurant runs, so a link that
// makes up names cannot grow the list without end.
export const HEARD_LIMIT = 32;

// Notes that `source` was heard at `at` in `heard` (name -> time, longest ago first).
export function noteHeard(heard, source, at, limit = HEARD_LIMIT) {
  heard.delete(source);
  heard.set(source, at);
  if (heard.size > limit) heard.delete(heard.keys().next().value);
}

// "12 s ago", "3 min ago" in the station's language.
export function ago(at, now = Date.now()) {
  const s = Math.max(0, Math.round((now - at) / 1000));
  const rtf = new Intl.RelativeTimeFormat(locale(), { numeric: 'auto' });
  if (s < 60) return rtf.format(-s, 'second');
  if (s < 3600) return rtf.format(-Math.floor(s / 60), 'minute');
  return formatTime(at);
}

// The host's refusal counters in words; only the kinds that happened.
const REFUSAL_KINDS = ['refusedConnections', 'refusedProofs', 'refusedByRole', 'refusedByRate', 'refusedMalformed',
  'closedIdle', 'closedOversized'];
export function standingCounts(counters = {}) {
  const parts = REFUSAL_KINDS.filter((k) => counters[k] > 0)
    .map((k) => t(`health.refused.${k}`, { count: counters[k] }));
  return parts.length ? parts.join(' · ') : t('health.refused.none');
}

// A station that says it holds an older menu than this console's: it has not heard the last
// change yet (offline, or not paired).
export function oldCopy(ctx, name) {
  const theirs = ctx.menuCopies?.get(name);
  const ours = ctx.catalogue?.version ?? 0;
  return Number.isSafeInteger(theirs) && theirs < ours ? t('health.network.oldMenu', { theirs, ours }) : '';
}

// A host answer that may be a list, one record, or {printers: [...]} (one printer is an object).
function asList(value, key) {
  if (Array.isArray(value)) return value;
  if (value && Array.isArray(value[key])) return value[key];
  if (value && typeof value === 'object' && ('Name' in value || 'name' in value)) return [value];
  return [];
}

const hostError = (value) => (value && typeof value === 'object' && typeof value.error === 'string' ? value.error : null);

// Windows reports a printer's state as a number or a word; CUPS as idle/printing/stopped.
const PRINTER_STATES = new Map([
  ...[0, 9, 10, 11, 14, 15, 16, 17, 25, 'normal', 'idle', 'printing', 'busy', 'ioactive', 'processing', 'waiting',
    'warmingup', 'initialization', 'powersave'].map((k) => [k, [State.OK, 'ready']]),
  ...[1, 'paused'].map((k) => [k, [State.ATTENTION, 'paused']]),
  ...[4, 'paperjam'].map((k) => [k, [State.DOWN, 'paperJam']]),
  ...[5, 'paperout'].map((k) => [k, [State.DOWN, 'paperOut']]),
  ...[6, 7, 20, 21, 'manualfeed', 'paperproblem', 'userintervention'].map((k) => [k, [State.ATTENTION, 'needsHand']]),
  ...[18, 'tonerlow'].map((k) => [k, [State.ATTENTION, 'lowInk']]),
  ...[23, 'dooropen'].map((k) => [k, [State.DOWN, 'coverOpen']]),
  ...[8, 'offline', 13, 'notavailable'].map((k) => [k, [State.DOWN, 'offline']]),
  ...[2, 19, 22, 'error', 'stopped', 'notoner', 'outofmemory'].map((k) => [k, [State.DOWN, 'error']]),
  ...['rejecting'].map((k) => [k, [State.ATTENTION, 'rejecting']]),
]);

export function printerState(status) {
  const key = typeof status === 'number' ? status : String(status ?? '').toLowerCase().replace(/[\s_-]/g, '');
  return PRINTER_STATES.get(key) ?? [State.UNKNOWN, 'unknown'];
}

const WORDS = {
  [State.OK]: 'health.state.ok',
  [State.ATTENTION]: 'health.state.attention',
  [State.DOWN]: 'health.state.down',
  [State.OFF]: 'health.state.off',
  [State.UNKNOWN]: 'health.state.unknown',
};
// A card model; `word` is the state word shown (the state's own word unless a sharper one fits).
function model(fields) {
  return { facts: [], actions: [], note: '', seen: null, details: null, ...fields,
    word: fields.word ?? t(WORDS[fields.state]) };
}
const fact = (label, value) => (value === null || value === undefined || value === '' ? null : [label, String(value)]);
const facts = (...list) => list.filter(Boolean);

// The printers this machine has installed, the two ports the stations print on, and the print
// service. `printers`, `queue`, `spooler`: the local agent's answers (null: not asked yet).
export function printerCards({ printers, queue, spooler }, settings, checkedAt) {
  const cards = [];
  const jobsOf = new Map(asList(queue, 'printers').map((q) => [q.name, Number(q.jobCount) || 0]));
  const chosen = [
    ['receipts', settings.receiptPrinterPort || 'USB001'],
    ['kitchen', settings.kitchenPrinterPort || ''],
  ].filter(([, port]) => port);
  const usesOf = (port) => chosen.filter(([, p]) => p === port).map(([use]) => t(`health.printer.use.${use}`));
  const listed = asList(printers?.printers, 'printers');
  for (const [i, p] of listed.entries()) {
    const [state, why] = printerState(p.PrinterStatus ?? p.printerStatus ?? p.Status);
    const jobs = jobsOf.get(p.Name) ?? 0;
    const stuck = state === State.OK && jobs > 0;
    cards.push(model({
      id: `printer-${i}`, group: 'printers', icon: 'printer', name: String(p.Name ?? t('health.printer.unnamed')),
      state: stuck ? State.ATTENTION : state, word: t(`health.printer.state.${stuck ? 'jobsWaiting' : why}`),
      note: usesOf(p.PortName).join(' · '),
      seen: state === State.UNKNOWN ? null : checkedAt,
      facts: facts(fact(t('health.printer.port'), p.PortName), fact(t('health.printer.driver'), p.DriverName),
        jobs ? fact(t('health.printer.waiting'), t('health.printer.jobs', { count: jobs })) : null),
      actions: [{ key: 'testPage', label: t('health.action.testPage'), port: p.PortName }],
    }));
  }
  // A chosen port no installed printer uses (raw USB, a network printer): known only by a test page.
  for (const [use, port] of chosen) {
    if (listed.some((p) => p.PortName === port) || cards.some((c) => c.port === port)) continue;
    cards.push(model({
      id: `printer-${use}`, group: 'printers', icon: 'printer', name: t(`health.printer.chosen.${use}`), port,
      state: State.UNKNOWN, note: t('health.printer.testToKnow'),
      facts: facts(fact(t('health.printer.port'), port), fact(t('health.printer.prints'), usesOf(port).join(' · '))),
      actions: [{ key: 'testPage', label: t('health.action.testPage'), port }],
    }));
  }
  if (spooler) {
    const failed = hostError(spooler.spooler);
    const status = String(spooler.spooler?.status ?? '').toLowerCase();
    const waiting = [...jobsOf.values()].reduce((a, b) => a + b, 0);
    const state = failed ? State.UNKNOWN : status === 'running' ? State.OK : status ? State.DOWN : State.UNKNOWN;
    cards.push(model({
      id: 'spooler-card', group: 'printers', icon: 'queue', name: t('health.spooler.name'), state,
      word: state === State.OK ? t('health.spooler.running') : state === State.DOWN ? t('health.spooler.stopped') : undefined,
      note: failed ? t('health.spooler.noAnswer') : state === State.DOWN ? t('health.spooler.restartHint') : '',
      seen: failed ? null : checkedAt,
      facts: facts(waiting ? fact(t('health.printer.waiting'), t('health.printer.jobs', { count: waiting })) : null,
        hostError(printers?.printers) && !failed ? fact(t('health.spooler.list'), t('health.spooler.listFailed')) : null),
      actions: [
        { key: 'restartSpooler', label: t('health.action.restartSpooler'), danger: true },
        waiting ? { key: 'clearQueue', label: t('health.action.clearQueue'), danger: true } : null,
      ].filter(Boolean),
      details: failed ?? hostError(printers?.printers),
    }));
  }
  return cards;
}

const DEVICES = ['pos_terminal', 'card_reader', 'barcode_scanner', 'scale', 'cash_drawer', 'printer'];
const DEVICE_ICONS = { pos_terminal: 'card', card_reader: 'card', barcode_scanner: 'barcode', scale: 'scale', cash_drawer: 'drawer', printer: 'printer' };
const CONNECTIONS = ['usb', 'serial', 'network', 'bluetooth', 'printer-port'];
// The host's default names for a device it did not find: the kind's own word says it better.
const DEFAULT_NAMES = new Set(['Printer', 'Cash Drawer', 'Card Reader', 'Barcode Scanner', 'Digital Scale']);

// The devices check_hardware_status reports (null: this host has none of that kind to report):
// a card for each one found, and one card naming those not found.
export function deviceCards(hardware, checkedAt) {
  const kinds = DEVICES.filter((key) => hardware?.[key]);
  const missing = kinds.filter((key) => !hardware[key].connected);
  const cards = kinds.filter((key) => hardware[key].connected).map((key) => {
    const d = hardware[key];
    const state = d.status === 'ready' ? State.OK : d.status === 'needs_driver' ? State.ATTENTION : State.UNKNOWN;
    const connection = CONNECTIONS.includes(d.connection) ? t(`health.device.via.${d.connection.replace('-', '')}`) : d.connection;
    const own = d.name && !DEFAULT_NAMES.has(d.name) ? d.name : '';
    const actions = [];
    if (key === 'cash_drawer') actions.push({ key: 'openDrawer', label: t('health.action.openDrawer') });
    if (key === 'printer') actions.push({ key: 'testPage', label: t('health.action.testPage'), port: '' });
    actions.push({ key: 'scan', label: t('health.action.scanAgain') });
    return model({
      id: `device-${key.replace('_', '-')}`, group: 'devices', icon: DEVICE_ICONS[key], name: t(`health.device.kind.${key}`),
      state, word: state === State.OK ? t('health.device.ready') : state === State.ATTENTION ? t('health.device.needsDriver') : undefined,
      note: state === State.ATTENTION ? t('health.device.driverHint') : own,
      seen: checkedAt,
      facts: facts(
        own && state !== State.OK ? fact(t('health.device.model'), own) : null,
        fact(t('health.device.connection'), connection),
        fact(t('health.device.driver'), d.driver === 'RJ11' ? t('health.device.rj11') : d.driver),
        d.paper_level != null ? fact(t('health.device.paper'), `${formatNumber(Number(d.paper_level))} %`) : null,
        d.last_print ? fact(t('health.device.lastPrint'), d.last_print) : null,
        d.last_opened ? fact(t('health.device.lastOpened'), d.last_opened) : null,
        Array.isArray(d.supported_cards) ? fact(t('health.device.cards'), d.supported_cards.join(', ')) : null,
        d.scan_mode === 'continuous' ? fact(t('health.device.mode'), t('health.device.continuous')) : null),
      actions,
    });
  });
  if (missing.length) {
    cards.push(model({
      id: 'devices-missing', group: 'devices', icon: 'plug', name: t('health.device.missingName'), state: State.OFF,
      note: missing.map((key) => t(`health.device.kind.${key}`)).join(' · '),
      facts: [[t('health.device.whatToDo'), t('health.device.notFound')]],
      actions: [{ key: 'scan', label: t('health.action.scanAgain') }],
    }));
  }
  return cards;
}

// The link's reason ("the till does not answer at …") as a sentence of its own.
const sentence = (text) => (text ? `${text.charAt(0).toLocaleUpperCase(locale())}${text.slice(1)}.` : '');

// The link to the till, this station's standing, the stations heard and what was refused.
export function networkCard({ link, identity, net, ip, heard = [], where, now, refused = false }) {
  const notPaired = identity && !identity.error && !identity.open && !identity.paired && !identity.keyHolder;
  const state = link.state === 'live' ? State.OK : link.state === 'down' ? State.DOWN : State.ATTENTION;
  const standing = !identity || identity.error ? t('health.network.standing.unknown')
    : identity.open ? t('health.network.standing.open')
      : identity.keyHolder ? t('health.network.standing.keyHolder')
        : identity.paired ? t('health.network.standing.paired', { name: identity.name || identity.role })
          : t('health.network.standing.notPaired');
  const stations = heard.map(({ name, at, old }) => `${name} (${ago(at, now)})${old}`).join(' · ');
  return model({
    id: 'network-card', group: 'network', icon: 'network', name: t('health.network.name'), state,
    word: t(`health.network.state.${link.state === 'live' ? 'live' : link.state === 'down' ? 'down' : 'connecting'}`),
    note: state === State.OK ? t('health.network.liveNote', { where }) : sentence(link.reason) || t('health.network.downNote', { where }),
    seen: state === State.OK ? now : link.since ?? null,
    facts: facts(fact(t('health.network.thisMachine'), ip ?? t('health.notKnown')), fact(t('health.network.till'), where),
      fact(t('health.network.standing.label'), standing),
      fact(t('health.network.heard'), stations || t('health.network.noneHeard')),
      net?.running ? fact(t('health.network.refusedLabel'), standingCounts(net.counters)) : null),
    actions: notPaired || (refused && state !== State.OK)
      ? [{ key: 'pair', label: t('health.action.pair') }]
      : state === State.OK ? [] : [{ key: 'reconnect', label: t('health.action.reconnect') }],
  });
}

// The cloud sync queue, and whether this machine reaches the internet at all.
export function syncCard(status, internet, checkedAt) {
  if (!status) {
    return model({ id: 'cloud-card', group: 'network', icon: 'cloud', name: t('health.sync.name'), state: State.UNKNOWN,
      note: t('health.sync.noAnswer'), actions: [{ key: 'refresh', label: t('health.action.refresh') }] });
  }
  const state = status.failed > 0 ? State.DOWN : status.total > 0 ? State.ATTENTION : State.OK;
  return model({
    id: 'cloud-card', group: 'network', icon: 'cloud', name: t('health.sync.name'), state,
    word: t(`health.sync.state.${state}`),
    note: state === State.DOWN ? t('health.sync.failedNote', { count: status.failed })
      : state === State.ATTENTION ? t('health.sync.waitingNote', { count: status.total }) : t('health.sync.clearNote'),
    seen: checkedAt,
    facts: facts(fact(t('health.sync.waiting'), formatNumber(status.total ?? 0)),
      status.pending ? fact(t('health.sync.due'), formatNumber(status.pending)) : null,
      status.failed ? fact(t('health.sync.outOfTries'), formatNumber(status.failed)) : null,
      internet ? fact(t('health.sync.internet'), internet) : null),
    actions: status.total > 0 ? [{ key: 'sendNow', label: t('health.action.sendNow') }] : [],
  });
}

// The internet as the agent's network check and the metrics' round trip see it.
export function internetWords(network, ping) {
  if (Number.isFinite(ping)) return t('health.sync.answers', { ms: Math.round(ping) });
  if (!network || hostError(network)) return null;
  if (network.dnsResolves) return t('health.sync.reaches');
  return network.hasDefaultRoute ? t('health.sync.noNames') : t('health.sync.noRoute');
}

const FULL = 90;
// Processor, memory, disk and system of this machine (sizes in GB, as the host gives them).
export function machineCard(m) {
  if (!m) return null;
  const gb = (v) => formatNumber(Number(v) || 0, undefined, { maximumFractionDigits: 1 });
  const pct = (v) => `${formatNumber(Math.round(Number(v) || 0))} %`;
  const worries = [];
  if (m.disk?.usage >= FULL) worries.push(t('health.machine.diskFull', { free: gb(m.disk.free) }));
  if (m.memory?.usage >= FULL) worries.push(t('health.machine.memoryFull'));
  const missing = Array.isArray(m.drivers?.missing) ? m.drivers.missing : [];
  if (missing.length) worries.push(t('health.machine.faulty', { names: missing.map((d) => d.device_name).join(', ') }));
  const at = new Date(m.timestamp);
  return model({
    id: 'machine-card', group: 'machine', icon: 'computer', name: t('health.machine.name'),
    state: worries.length ? State.ATTENTION : State.OK,
    word: worries.length ? undefined : t('health.machine.fine'),
    note: worries.join(' '),
    seen: Number.isNaN(at.getTime()) ? null : at,
    facts: facts(
      m.cpu ? fact(t('health.machine.cpu'), t('health.machine.cpuValue', { usage: pct(m.cpu.usage), count: m.cpu.cores })) : null,
      m.memory ? fact(t('health.machine.memory'), t('health.machine.ofGb', { used: gb(m.memory.used), total: gb(m.memory.total) })) : null,
      m.disk ? fact(t('health.machine.disk'), t('health.machine.freeGb', { free: gb(m.disk.free), total: gb(m.disk.total) })) : null,
      m.os ? fact(t('health.machine.system'), [m.os.name, m.os.version].filter(Boolean).join(' ')) : null),
    actions: [{ key: 'refresh', label: t('health.action.refresh') }],
  });
}

// Line icons drawn here, so every machine shows them (emoji fonts are not everywhere).
const ICONS = {
  printer: 'M6 9V3h12v6M6 18H4a1 1 0 0 1-1-1v-7a1 1 0 0 1 1-1h16a1 1 0 0 1 1 1v7a1 1 0 0 1-1 1h-2M6 14h12v7H6z',
  queue: 'M4 6h16M4 12h16M4 18h10',
  card: 'M2 6h20v12H2zM2 10h20M6 15h4',
  barcode: 'M3 5v14M6 5v14M8 5v14M11 5v14M15 5v14M17 5v14M21 5v14',
  scale: 'M12 4v16M6 20h12M4 7h16M4 7l-3 7h6zM20 7l-3 7h6z',
  drawer: 'M3 4h18v16H3zM3 12h18M10 16h4',
  network: 'M9 3h6v5H9zM12 8v4M5 16v-4h14v4M3 16h4v5H3zM10 16h4v5h-4zM17 16h4v5h-4z',
  cloud: 'M7 19a5 5 0 0 1-.5-10A6 6 0 0 1 18 10a4.5 4.5 0 0 1 0 9z',
  computer: 'M3 4h18v12H3zM8 20h8M12 16v4',
  plug: 'M9 2v5M15 2v5M6 7h12v4a6 6 0 0 1-12 0zM12 17v5',
};
function icon(name) {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  for (const [k, v] of Object.entries({ viewBox: '0 0 24 24', width: '28', height: '28', fill: 'none', stroke: 'currentColor',
    'stroke-width': '1.8', 'stroke-linejoin': 'round', 'stroke-linecap': 'round', 'aria-hidden': 'true', class: 'health-icon' })) svg.setAttribute(k, v);
  const path = document.createElementNS(ns, 'path');
  path.setAttribute('d', ICONS[name] ?? ICONS.computer);
  svg.append(path);
  return svg;
}

// A card model as a node; `act(action, button)` runs its actions.
export function healthCard(m, act) {
  const seen = m.seen ? el('p.seen', {}, t(m.state === State.OK ? 'health.seenAt' : 'health.lastSeen',
    { time: formatTime(m.seen) })) : null;
  return el('article.health-card', { id: m.id, dataset: { state: m.state } },
    el('header', {}, icon(m.icon), el('h3', {}, m.name),
      el('span.health-state', { dataset: { state: m.state } }, m.word)),
    m.note ? el('p.health-note', {}, m.note) : null, seen,
    m.facts.length ? el('dl.health-facts', {}, ...m.facts.flatMap(([k, v]) => [el('dt', {}, k), el('dd', {}, v)])) : null,
    m.details ? el('details.host-text', {}, el('summary', {}, t('common.details')), el('pre', {}, m.details)) : null,
    m.actions.length ? el('div.actions', {}, ...m.actions.map((a) => el(`button${a.danger ? '.danger' : ''}`, {
      type: 'button', dataset: { action: a.key }, onclick: (e) => act(a, e.currentTarget) }, a.label))) : null);
}

const GROUPS = ['network', 'printers', 'devices', 'machine'];

export function healthSection(ctx) {
  const known = { printers: null, queue: null, spooler: null, hardware: null, metrics: null, sync: null,
    network: null, ip: null, identity: null, net: null, at: {} };
  const groups = Object.fromEntries(GROUPS.map((g) => [g, el('div.health-grid', { id: `health-${g}` })]));
  const where = `${ctx.settings.serverAddress}:${ctx.settings.serverPort}`;
  // What an action did, in the banner under the bar (seen wherever the card is on the page).
  const tell = (kind, text, details) => banner(ctx.notices, { kind, text, details, key: 'health', timeoutMs: kind === 'ok' ? 8000 : 0 });

  function heard(now) {
    return [...ctx.heard].filter(([, at]) => now - at < HEARD_WINDOW_MS)
      .map(([name, at]) => ({ name, at, old: oldCopy(ctx, name) }));
  }
  function draw(which = GROUPS) {
    const now = Date.now();
    const cards = {
      printers: () => (known.spooler ? printerCards(known, ctx.settings, known.at.printers) : []),
      devices: () => deviceCards(known.hardware, known.at.hardware),
      network: () => [networkCard({ link: ctx.link, identity: known.identity, net: known.net, ip: known.ip, heard: heard(now), where, now, refused: ctx.refused }),
        syncCard(known.sync, internetWords(known.network, known.metrics?.network?.ping), known.at.sync)],
      machine: () => [machineCard(known.metrics)].filter(Boolean),
    };
    for (const g of which) groups[g].replaceChildren(...cards[g]().map((m) => healthCard(m, act)));
  }

  const agent = (action) => invoke('local_agent_run', { action }).then((r) => r.data, () => null);
  async function loadPrinters() {
    const [printers, queue, spooler] = await Promise.all([agent('list_printers'), agent('get_print_queue_status'),
      agent('get_spooler_status')]);
    Object.assign(known, { printers, queue, spooler: spooler ?? { spooler: { error: t('health.spooler.noAgent') } } });
    known.at.printers = new Date();
  }
  async function loadHardware() {
    known.hardware = await invoke('check_hardware_status', { full: true }).catch(() => null);
    known.at.hardware = new Date();
  }
  async function loadMachine() {
    const [metrics, network] = await Promise.all([invoke('get_system_metrics').catch(() => null), agent('get_network_status')]);
    Object.assign(known, { metrics, network: network?.network ?? null });
  }
  async function loadSync() {
    known.sync = await invoke('get_sync_queue_status').catch(() => null);
    known.at.sync = new Date();
    if (known.sync) ctx.onSync?.(known.sync);
  }
  async function loadNetwork() {
    const [ip, identity, net] = await Promise.all([invoke('get_local_ip_address').catch(() => null),
      invoke('get_station_network_identity').catch(() => null), invoke('get_station_network_status').catch(() => null)]);
    Object.assign(known, { ip, identity, net });
  }
  const step = (load) => load().then(draw);

  // What each card's button does; the card is drawn again with what the host answers then.
  async function act(action, button) {
    const failed = (text) => (e) => tell('danger', text, hostText(e));
    await busy(button, async () => {
      switch (action.key) {
        case 'testPage':
          await invoke('print_test_page', action.port ? { printerPort: action.port } : {})
            .then(() => tell('ok', t('health.done.testPage', { port: action.port || 'USB001' })), failed(t('common.testPageFailed')));
          return;
        case 'openDrawer':
          await invoke('open_cash_drawer', ctx.settings.receiptPrinterPort ? { printerPort: ctx.settings.receiptPrinterPort } : {})
            .then(() => tell('ok', t('health.done.drawer')), failed(t('health.failed.drawer')));
          return;
        case 'restartSpooler':
        case 'clearQueue': {
          const name = action.key === 'restartSpooler' ? 'restart_spooler' : 'clear_print_queue';
          if (!(await confirmDialog(t('common.confirmTitle'), t(`health.confirm.${action.key}`), { danger: true }))) return;
          const r = await invoke('local_agent_run_mutation', { action: name }).catch((e) => ({ success: false, error: hostText(e) }));
          if (r.success) tell('ok', t(`health.done.${action.key}`));
          else tell('danger', t('health.failed.repair'), r.error);
          await step(loadPrinters);
          return;
        }
        case 'scan':
          await step(loadHardware);
          return;
        case 'sendNow':
          await sendAll().then((sent) => tell('ok', t('health.done.sent', { count: sent })), failed(t('console.sync.sendFailed')));
          await step(loadSync);
          return;
        case 'pair':
          await ctx.openPairing?.();
          return;
        case 'reconnect':
          ctx.reconnect?.();
          return;
        default:
          await Promise.all([step(loadMachine), step(loadSync), step(loadNetwork)]);
      }
    });
  }

  draw();
  // The link and the stations heard change by themselves: their card is drawn again.
  ctx.onLink = () => draw(['network']);
  const ticker = setInterval(() => draw(['network']), 5000);
  ctx.onLeave(() => clearInterval(ticker));
  ctx.loading?.(Promise.all([loadPrinters, loadHardware, loadMachine, loadSync, loadNetwork].map(step)));
  return [...GROUPS.flatMap((g) => [el('h2.health-group', {}, t(`health.group.${g}`)), groups[g]])];
}
