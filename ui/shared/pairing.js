// Pairing and the closed station network as the pages see it. A station joins the till once
// with a 6-digit code the till shows (and its QR code); from then on its host proves, at every
// connection, that it was paired. Keys and secrets stay in the hosts: the page only relays the
// hub's challenge to its host and the answer back.

import { errorText, invoke, isMissingCommand } from './bridge.js';
import { t } from './i18n.js';
import { StationLink, candidateUrls, hostAuth, refusalText, stationUrl } from './station-net.js';
import { askStaffPin } from './staff-pin.js';
import { banner, busy, confirmDialog, dialog, el } from './widgets.js';

const ROLES = ['till', 'tablet', 'kiosk', 'kitchen', 'customer_display', 'console'];
// What staff may pair from the till, the most usual first.
const PAIRING_ROLES = ['kitchen', 'tablet', 'kiosk', 'customer_display', 'till', 'console'];
// A station's role in the station's language.
export const roleWords = (role) => (ROLES.includes(role) ? t(`console.pairing.role.${role}`) : String(role));

// What a code field may hold: the six digits (spaces allowed) or the text of the till's QR code,
// "QRN-PAIR:<address>:<port>:<code>", as a 2D scanner types it. Null when it is neither.
export function parsePairingText(text) {
  const raw = String(text ?? '').trim();
  const qr = /^QRN-PAIR:(.+):(\d{1,5}):(\d{6})$/.exec(raw);
  if (qr) {
    const port = Number(qr[2]);
    if (port < 1 || port > 65535) return null;
    return { address: qr[1].replace(/^\[(.*)\]$/, '$1'), port, code: qr[3] };
  }
  const digits = raw.replace(/[\s-]/g, '');
  return /^\d{6}$/.test(digits) ? { code: digits } : null;
}

// The QR code the host made ({size, rows: ['0101…']}) as an SVG image with its quiet zone.
export function qrSvg(qr, pixels = 220) {
  const ns = 'http://www.w3.org/2000/svg';
  const size = Number(qr?.size) || 0;
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', `-4 -4 ${size + 8} ${size + 8}`);
  svg.setAttribute('width', String(pixels));
  svg.setAttribute('height', String(pixels));
  svg.setAttribute('role', 'img');
  svg.setAttribute('aria-label', t('console.pairing.qr'));
  svg.classList.add('pair-qr');
  let d = '';
  (qr?.rows ?? []).slice(0, size).forEach((row, y) => {
    for (let x = 0; x < Math.min(size, row.length); x += 1) if (row[x] === '1') d += `M${x} ${y}h1v1h-1z`;
  });
  const back = document.createElementNS(ns, 'rect');
  Object.entries({ x: -4, y: -4, width: size + 8, height: size + 8, fill: '#fff' }).forEach(([k, v]) => back.setAttribute(k, v));
  const path = document.createElementNS(ns, 'path');
  path.setAttribute('d', d);
  path.setAttribute('fill', '#000');
  svg.append(back, path);
  return svg;
}

// A status line: what happened in the station's language, the host's words under Details.
function tell(node, text, error) {
  node.replaceChildren(text, el('details.host-text', {}, el('summary', {}, t('common.details')), el('pre', {}, errorText(error))));
}

// This host's standing, or null where the host has no closed network (an older host).
export async function stationIdentity() {
  try {
    return await invoke('get_station_network_identity');
  } catch (e) {
    return isMissingCommand(e) ? null : { error: errorText(e) };
  }
}

// A link to the till that proves this station, and offers pairing when the till refuses it.
// `banners`: where the "not paired" notice goes; `settings()`: the current settings (address);
// `onPaired({stationId, role, name, address, port})`: the station keeps the till's address.
export async function stationLink({ settings, banners, source, onPaired, ...options }) {
  const identity = await stationIdentity();
  // A host that cannot say who this station is keeps the link closed: never taken for an open
  // network.
  const unreadable = Boolean(identity?.error);
  const closed = Boolean(identity && !identity.open);
  // Never paired: the bar says so rather than "Reconnecting" to a till it never had.
  let unpaired = closed && !unreadable && !identity.paired && !identity.keyHolder;
  let notice = null;
  const fallback = () => stationUrl(settings().serverAddress, settings().serverPort);
  const urlsOf = (candidates) => candidateUrls(candidates, identity?.stationId, fallback());
  let current = identity?.candidates ?? [];
  let version = Number(identity?.candidatesVersion ?? 0);
  const link = new StationLink({
    urls: urlsOf(identity?.candidates),
    source,
    auth: identity && !unreadable ? hostAuth(invoke) : null,
    authRequired: closed,
    // With tills to fall back on, the next one is tried sooner.
    retryMs: identity?.candidates?.length > 1 ? 1000 : 2000,
    ...options,
    onState: (s) => options.onState?.(unpaired && s.state !== 'live' ? { ...s, state: 'unpaired', reason: null, since: null } : s),
    // The list of hub candidates from the hub (it came over the proven link): kept by this
    // station's host when newer, and used at once unless older than the one in use.
    onRoster(roster) {
      if (!(Number(roster?.version) >= version)) return;
      version = Number(roster.version);
      current = (roster?.candidates ?? []).map((c) => ({ stationId: c.station_id,
        name: c.name, address: c.address, port: c.port }));
      link.setUrls(urlsOf(current));
      options.onRoster?.(current);
      invoke('save_hub_roster', { roster }).catch(() => {});
    },
    // No candidate took the link: this station's host may know a newer list than this page.
    onRound() {
      stationIdentity().then((me) => {
        if (!me?.candidates || !(Number(me.candidatesVersion) > version)) return;
        version = Number(me.candidatesVersion);
        current = me.candidates;
        link.setUrls(urlsOf(current));
      });
    },
    onRefused(why) {
      options.onRefused?.(why);
      if (notice?.isConnected) return;
      notice = banner(banners, { kind: 'danger', key: 'pairing', text: refusalText(why),
        action: { label: t('console.pairing.pairNow'), run: () => openPairing() } });
    },
  });
  async function openPairing() {
    const paired = await pairingDialog(settings());
    if (!paired) return;
    unpaired = false;
    notice?.remove();
    onPaired?.(paired);
    link.reconnect(stationUrl(paired.address, paired.port));
  }
  if (unreadable) {
    notice = banner(banners, { kind: 'danger', key: 'pairing', text: t('console.pairing.identityFailed'),
      details: identity.error });
    return { link, identity, openPairing, retarget: () => {} };
  }
  link.start();
  // A station that has never been paired asks at once (the till itself holds the key).
  if (closed && !identity.paired && !identity.keyHolder) queueMicrotask(openPairing);
  // After the settings changed: the candidates first, then the till address of the settings.
  const retarget = () => link.setUrls(urlsOf(current));
  return { link, identity, openPairing, retarget };
}

// The joining station's side: address, port and the code shown on the till.
export function pairingDialog(settings) {
  return dialog(t('console.pairing.title'), (close) => {
    const form = el('form.stack.pair-form', { id: 'pair-form' });
    const code = el('input', { type: 'text', id: 'pair-code', name: 'code', inputMode: 'numeric', autocomplete: 'off',
      placeholder: '123 456', maxLength: 80, required: true });
    // The till's address as it shows it on its Stations screen (or in its QR code); this
    // machine's own loopback is never the till of a station that joins over the network.
    const known = String(settings.serverAddress ?? '').trim();
    const address = el('input', { type: 'text', id: 'pair-address', name: 'address', autocomplete: 'off',
      value: /^(127\.|localhost$|::1$)/.test(known) ? '' : known, placeholder: t('console.pairing.addressExample') });
    const port = el('input', { type: 'text', id: 'pair-port', name: 'port', inputMode: 'numeric', value: String(settings.serverPort ?? 8765) });
    const name = el('input', { type: 'text', id: 'pair-name', name: 'name', value: settings.stationName ?? '', maxLength: 40,
      placeholder: t('console.pairing.nameExample') });
    const status = el('p.hint', { id: 'pair-status', role: 'status' },
      t('console.pairing.howTo'));
    const submit = el('button.primary', { type: 'submit', id: 'pair-submit' }, t('console.pairing.pair'));
    // A scanned QR code fills in the till's address too.
    code.addEventListener('input', () => {
      const read = parsePairingText(code.value);
      if (read?.address) {
        address.value = read.address;
        port.value = String(read.port);
        code.value = read.code;
      }
    });
    form.append(
      el('label.field', { htmlFor: 'pair-code' }, el('span', {}, t('console.pairing.code')), code),
      el('div.row', {},
        el('label.field', { htmlFor: 'pair-address' }, el('span', {}, t('console.pairing.tillAddress')), address),
        el('label.field', { htmlFor: 'pair-port' }, el('span', {}, t('console.pairing.port')), port)),
      el('label.field', { htmlFor: 'pair-name' }, el('span', {}, t('console.pairing.stationName')), name),
      status, el('div.actions', {}, submit));
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      const read = parsePairingText(code.value);
      if (!read) {
        status.textContent = t('console.pairing.codeDigits');
        code.focus();
        return;
      }
      if (!address.value.trim()) {
        status.textContent = t('console.pairing.addressNeeded');
        address.focus();
        return;
      }
      await busy(submit, async () => {
        status.textContent = t('console.pairing.pairing');
        try {
          const till = { address: address.value.trim(), port: Number(port.value) || 8765 };
          const paired = await invoke('pair_with_till', { ...till, code: read.code, name: name.value.trim() });
          close({ ...paired, ...till });
        } catch (err) {
          tell(status, t('console.pairing.failed'), err);
        }
      });
    });
    setTimeout(() => code.focus(), 0);
    return form;
  });
}

// The till's side: the paired stations (remove one) and a code to pair another.
export function stationsDialog() {
  return dialog(t('console.pairing.stations'), () => {
    const list = el('ul.plain.paired', { id: 'paired-stations' });
    const codeBox = el('div.pair-code', { id: 'pair-code-box', hidden: true });
    const status = el('p.hint', { id: 'stations-status', role: 'status' });
    let timer = null;
    let known = null; // station ids listed so far: a new one was just paired

    async function refresh() {
      if (!list.isConnected && timer) {
        clearInterval(timer);
        return;
      }
      let stations;
      try {
        stations = await invoke('list_paired_stations');
      } catch (e) {
        tell(status, t('console.pairing.readFailed'), e);
        return;
      }
      const fresh = known ? stations.filter((s) => !known.has(s.stationId)) : [];
      if (fresh.length) {
        status.textContent = t('console.pairing.paired', { names: fresh.map((s) => s.name).join(', ') });
        codeBox.hidden = true;
      }
      known = new Set(stations.map((s) => s.stationId));
      list.replaceChildren(...(stations.length ? stations.map(row)
        : [el('li.hint', {}, t('console.pairing.none'))]));
    }
    function row(s) {
      return el('li.paired-row', { dataset: { station: s.stationId } },
        el('span.light', { dataset: { state: s.connected ? 'live' : 'down' }, title: t(s.connected ? 'console.pairing.connected' : 'console.pairing.notConnected') }),
        el('strong', {}, s.name), el('span.hint', {}, roleWords(s.role)),
        el('span.spacer'),
        el('button.danger', { type: 'button', onclick: async (e) => {
          const button = e.currentTarget;
          if (!(await confirmDialog(t('console.pairing.remove'), t('console.pairing.confirmRemove', { name: s.name }), { danger: true }))) return;
          await busy(button, () => invoke('remove_paired_station', { stationId: s.stationId })
            .then(refresh, (err) => tell(status, t('console.pairing.notRemoved'), err)));
        } }, t('console.pairing.remove')));
    }
    // Staff say what the new device is before its code shows: the device may join only as that.
    function chooseRole() {
      codeBox.classList.remove('expired');
      codeBox.replaceChildren(el('div.stack', {},
        el('p', {}, t('console.pairing.whatDevice')),
        el('div.row.wrap.pair-roles', {}, ...PAIRING_ROLES.map((role) => el('button', {
          type: 'button', id: `pair-role-${role}`, dataset: { role },
          onclick: (e) => newCode(e, role) }, roleWords(role))))));
      codeBox.hidden = false;
    }
    async function newCode(e, role) {
      await busy(e.currentTarget, async () => {
        try {
          showCode(await invoke('create_pairing_code', { role }));
        } catch (err) {
          tell(status, t('console.pairing.codeFailed'), err);
        }
      });
    }
    // A till asking to join waits for staff here: it will hold the restaurant's key.
    const request = el('div.pair-request.stack', { id: 'pair-request', hidden: true });
    let asking = null;
    async function checkRequest() {
      const wants = await invoke('get_pairing_request').catch(() => null);
      if ((wants?.stationId ?? null) === asking) return;
      asking = wants?.stationId ?? null;
      request.hidden = !wants;
      if (!wants) return request.replaceChildren();
      const answer = (allow) => async (e) => {
        await busy(e.currentTarget, () => invoke('answer_pairing_request', { stationId: wants.stationId, allow })
          .catch((err) => tell(status, t('console.pairing.notAnswered'), err)));
        request.hidden = true;
      };
      request.replaceChildren(
        el('p', {}, el('strong', {}, t('console.pairing.tillAsks', { name: wants.name, address: wants.address }))),
        el('p.hint', {}, t('console.pairing.tillAsksHint')),
        el('div.actions', {},
          el('button.danger', { type: 'button', id: 'pair-refuse', onclick: answer(false) }, t('console.pairing.refuseTill')),
          el('button.primary', { type: 'button', id: 'pair-allow', onclick: answer(true) }, t('console.pairing.allowTill'))));
    }
    async function replaceKey(e) {
      // The event's target is gone once the dialogs have been answered: keep the button.
      const button = e.currentTarget;
      if (!(await confirmDialog(t('console.pairing.replaceKey'), t('console.pairing.confirmReplaceKey'), { danger: true }))) return;
      const pin = await askStaffPin({ lead: t('console.pairing.replaceKeyPin') });
      if (!pin) return;
      await busy(button, () => invoke('replace_station_key', { pin }).then(
        () => { status.textContent = t('console.pairing.keyReplaced'); },
        (err) => tell(status, t('console.pairing.keyNotReplaced'), err)));
    }
    function showCode(made) {
      const until = Date.now() + made.expiresInSeconds * 1000;
      const left = el('span.hint', { id: 'pair-code-left' });
      const tick = () => {
        const s = Math.max(0, Math.round((until - Date.now()) / 1000));
        left.textContent = s ? t('console.pairing.validFor', { time: `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}` })
          : t('console.pairing.expired');
        if (!s) codeBox.classList.add('expired');
      };
      codeBox.classList.remove('expired');
      codeBox.replaceChildren(
        el('div.stack', {},
          el('p', {}, t('console.pairing.codeFor', { role: roleWords(made.role) })),
          el('p', {}, t('console.pairing.enterCode')),
          el('output.pair-digits', { id: 'pair-digits' }, `${made.code.slice(0, 3)} ${made.code.slice(3)}`),
          left, el('p.hint', {}, t('console.pairing.addressIs', { address: made.qrText.replace(/:\d{6}$/, '').replace(/^QRN-PAIR:/, '') }))),
        qrSvg(made.qr));
      codeBox.hidden = false;
      tick();
      const ticker = setInterval(() => (codeBox.isConnected ? tick() : clearInterval(ticker)), 1000);
    }
    refresh();
    checkRequest();
    timer = setInterval(() => { refresh(); checkRequest(); }, 1000);
    return el('div.stack', {},
      el('p.hint', {}, t('console.pairing.only')),
      list, status, request, codeBox,
      el('div.actions', {},
        el('button', { type: 'button', id: 'replace-key', onclick: replaceKey }, t('console.pairing.replaceKey')),
        el('button.primary', { type: 'button', id: 'pair-station', onclick: chooseRole }, t('console.pairing.pairStation'))),
      takeOverSection());
  }, { wide: true });
}

// Which tills take over the network, in order, when the one that serves it stops: this till
// first, then the paired tills staff tick (reached at the address they connect from, on this
// till's port).
function takeOverSection() {
  const box = el('fieldset.take-over', { id: 'take-over' }, el('legend', {}, t('console.pairing.takeOver')));
  const note = el('p.hint', { role: 'status' });
  (async () => {
    const [me, net, stations, ip] = await Promise.all([
      invoke('get_station_network_identity'), invoke('get_station_network_status'),
      invoke('list_paired_stations').catch(() => []), invoke('get_local_ip_address').catch(() => '127.0.0.1')]);
    const chosen = new Set((me.candidates ?? []).map((c) => c.stationId));
    const tills = stations.filter((s) => s.role === 'till');
    if (!tills.length) {
      box.append(el('p.hint', {}, t('console.pairing.noTill')));
      return;
    }
    const boxes = tills.map((x) => el('input', { type: 'checkbox', dataset: { station: x.stationId },
      checked: chosen.has(x.stationId), disabled: !x.address && !chosen.has(x.stationId) }));
    tills.forEach((x, i) => box.append(el('label.field.check', {}, el('span', {},
      x.address ? `${x.name} (${x.address})` : t('console.pairing.connectOnce', { name: x.name })), boxes[i])));
    if (net.serving && (me.candidates ?? []).length > 1) {
      box.append(el('div.actions', {}, el('button', { type: 'button', id: 'hand-over', onclick: async (e) => {
        await busy(e.currentTarget, () => invoke('hand_over_hub').then(
          () => { note.textContent = t('console.pairing.handingOver'); },
          (err) => tell(note, t('console.pairing.notHandedOver'), err)));
      } }, t('console.pairing.handOver'))));
    }
    box.append(el('div.actions', {}, el('button', { type: 'button', id: 'save-take-over', onclick: async (e) => {
      const known = new Map((me.candidates ?? []).map((c) => [c.stationId, c]));
      const candidates = [{ stationId: me.stationId, name: me.name || t('console.pairing.role.till'), address: ip, port: net.port }];
      tills.forEach((x, i) => {
        if (!boxes[i].checked) return;
        const address = x.address ?? known.get(x.stationId)?.address;
        if (address) candidates.push({ stationId: x.stationId, name: x.name, address, port: net.port });
      });
      await busy(e.currentTarget, () => invoke('set_hub_candidates', { candidates }).then(
        () => { note.textContent = t('console.pairing.willTakeOver', { count: candidates.length - 1 }); },
        (err) => tell(note, t('console.pairing.notSaved'), err)));
    } }, t('common.save'))), note);
  })().catch((e) => { const p = el('p.hint', {}); tell(p, t('console.pairing.notAvailable'), e); box.append(p); });
  return box;
}
