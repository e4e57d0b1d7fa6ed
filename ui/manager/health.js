// Health: hardware status and device scan, the local agent's checks and repairs, system
// metrics, and the station network. Each card stands alone and says when a facility is missing.

import { invoke } from '../shared/bridge.js';
import { el } from '../shared/widgets.js';
import { card, jsonView, run, table } from './cards.js';

const REPAIRS = new Set(['restart_spooler', 'clear_print_queue']);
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

const REFUSAL_WORDS = {
  refusedConnections: 'connections over a limit', refusedProofs: 'connections without a valid pairing',
  refusedByRole: 'messages a station\'s role may not send', refusedByRate: 'messages over the rate',
  refusedMalformed: 'unreadable messages', closedIdle: 'silent connections closed',
  closedOversized: 'oversized messages',
};

// The host's refusal counters in words; only the kinds that happened.
export function standingCounts(counters = {}) {
  const parts = Object.entries(REFUSAL_WORDS).filter(([k]) => counters[k] > 0)
    .map(([k, words]) => `${counters[k]} ${words}`);
  return parts.length ? parts.join(' · ') : 'Nothing refused.';
}

// A station that says it holds an older menu than this console's: it has not heard the last
// change yet (offline, or not paired).
export function oldCopy(ctx, name) {
  const theirs = ctx.menuCopies?.get(name);
  const ours = ctx.catalogue?.version ?? 0;
  return Number.isSafeInteger(theirs) && theirs < ours ? ` (old menu: version ${theirs} of ${ours})` : '';
}

export function healthSection(ctx) {
  const hardware = card('Hardware', { id: 'hardware-card', actions: [
    el('button', { type: 'button', id: 'hardware-status', onclick: (e) => status(e.currentTarget) }, 'Check status'),
    el('button', { type: 'button', id: 'device-scan', onclick: (e) => scan(e.currentTarget) }, 'Scan devices')] });
  const agent = card('Diagnostics', { id: 'agent-card' });
  const metrics = card('System', { id: 'metrics-card', actions: [
    el('button', { type: 'button', onclick: (e) => loadMetrics(e.currentTarget) }, 'Refresh')] });
  const network = card('Station network', { id: 'network-card', actions: [
    el('button', { type: 'button', onclick: (e) => loadNetwork(e.currentTarget) }, 'Refresh')] });

  async function status(button) {
    const r = await run(hardware, () => invoke('check_hardware_status', { full: true }),
      { facility: 'The hardware check', doing: 'Checking the hardware', advice: 'Try again in a moment.' }, button);
    if (r !== undefined) hardware.fill(jsonView(r));
  }

  async function scan(button) {
    const list = await run(hardware, () => invoke('scan_hardware_devices'),
      { facility: 'The device scan', doing: 'Scanning devices', advice: 'Try again in a moment.' }, button);
    if (!list) return;
    hardware.fill(table(['Device', 'Kind', 'Connection', 'Driver'], list.map((d) => [
      `${d.vendor_name ?? ''} ${d.product_name ?? d.name ?? ''}`.trim(), d.device_type ?? '', d.connection_type ?? '',
      d.driver_status ?? '']), { empty: 'No devices found.' }));
  }

  async function loadAgent() {
    const actions = await run(agent, () => invoke('local_agent_list_actions'),
      { facility: 'The diagnostics agent', doing: 'Listing diagnostics', advice: 'Restart the station.' });
    if (!actions) return;
    const out = el('div.agent-out', { id: 'agent-out' });
    agent.fill(el('div.actions', {}, ...actions.map((a) => el(`button${REPAIRS.has(a) ? '.danger' : ''}`, {
      type: 'button', dataset: { action: a }, onclick: (e) => runAction(a, out, e.currentTarget),
    }, a.replaceAll('_', ' ')))), out);
  }

  async function runAction(action, out, button) {
    const repair = REPAIRS.has(action);
    if (repair && !globalThis.confirm?.(`Run the repair "${action.replaceAll('_', ' ')}"? Printing stops for a moment.`)) return;
    const r = await run(agent, () => invoke(repair ? 'local_agent_run_mutation' : 'local_agent_run', { action }),
      { facility: 'The diagnostics agent', doing: action, advice: 'Try again.' }, button);
    if (r === undefined) return;
    agent.status(r.success ? 'ok' : 'danger', `${action}: ${r.success ? 'done' : r.error ?? 'failed'}`);
    out.replaceChildren(jsonView(r.data));
  }

  async function loadMetrics(button) {
    const m = await run(metrics, () => invoke('get_system_metrics'),
      { facility: 'System metrics', doing: 'Reading system metrics', advice: 'Try Refresh.' }, button);
    if (m !== undefined) metrics.fill(jsonView(m));
  }

  const linkText = el('span', { id: 'network-link' });
  const stations = el('div', { id: 'network-stations' });
  const addressLine = el('span', { id: 'network-address' }, '…');
  const where = `${ctx.settings.serverAddress}:${ctx.settings.serverPort}`;
  const drawLink = (s) => {
    linkText.textContent = s.state === 'live' ? `Live — the till at ${where} answers`
      : `${s.state === 'down' ? 'No link' : 'Reconnecting'} to the till at ${where}${s.reason ? ` — ${s.reason}` : ''}`;
    linkText.dataset.state = s.state;
  };
  drawLink(ctx.link);
  ctx.onLink = drawLink;
  const drawStations = () => {
    const now = Date.now();
    const recent = [...ctx.heard].filter(([, at]) => now - at < HEARD_WINDOW_MS).map(([name]) => name);
    stations.textContent = recent.length ? recent.map((name) => name + oldCopy(ctx, name)).join(' · ')
      : 'No station heard in the last 30 s.';
  };
  const ticker = setInterval(drawStations, 2000);
  ctx.onLeave(() => clearInterval(ticker));

  const standing = el('span', { id: 'network-standing' }, '…');
  const refusals = el('span', { id: 'network-refusals' }, '—');
  async function loadNetwork(button) {
    const ip = await run(network, () => invoke('get_local_ip_address'),
      { facility: 'The local address', doing: 'Reading this machine\'s address', advice: 'Check the network cable or Wi-Fi.' }, button);
    if (ip !== undefined) addressLine.textContent = ip;
    const me = await invoke('get_station_network_identity').catch(() => null);
    standing.textContent = !me ? 'Unknown on this host'
      : me.open ? 'Open network: any station on the LAN hears and speaks'
        : me.keyHolder ? 'Holds the station key (runs or may run the network)'
          : me.paired ? `Paired as ${me.name || me.role} (${me.role})` : 'Not paired with a till';
    const net = await invoke('get_station_network_status').catch(() => null);
    refusals.textContent = net?.running ? standingCounts(net.counters) : 'This machine does not run the network.';
    drawStations();
  }
  network.fill(el('dl.json', {},
    el('dt', {}, 'This machine'), el('dd', {}, addressLine),
    el('dt', {}, 'Link to the till'), el('dd', {}, linkText),
    el('dt', {}, 'This station'), el('dd', {}, standing),
    el('dt', {}, 'Stations heard'), el('dd', {}, stations),
    el('dt', {}, 'Refused here'), el('dd', {}, refusals)));

  loadAgent();
  loadMetrics();
  loadNetwork();
  status();
  return [network.node, hardware.node, agent.node, metrics.node];
}
