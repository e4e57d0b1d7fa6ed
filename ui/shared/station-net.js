// The station network as the pages see it: the message types the stations exchange, and a
// WebSocket client that reconnects by itself and reports its link state.
//
// Every message is the host's envelope {message_type, data, source, timestamp}. The host makes
// "new_order" and "order_status_update"; the rest are the interface's own and ride in the same
// envelope, so an older station ignores what it does not know.

import { t } from './i18n.js';

export const MessageType = Object.freeze({
  // till -> all (host broadcast, kept for replay): data is the order. A tablet or kiosk sends it
  // as a client; the till announces it again through the host, so it is kept for replay too.
  NEW_ORDER: 'new_order',
  // till -> all (host broadcast): data is {order_id, status}. A tablet sends "served" as a client
  // when it takes payment for its own order.
  ORDER_STATUS_UPDATE: 'order_status_update',
  // kitchen -> till: data is {order_id, status: 'ready'}; the till stores and re-broadcasts it.
  ORDER_BUMP: 'order_bump',
  // kitchen -> till: data is {order_id, status: 'preparing'}; a bumped ticket back on the screen.
  ORDER_RECALL: 'order_recall',
  // kitchen -> till: data is {order_id, lines: [item index], status: 'ready'|'preparing'}; some
  // lines of an order bumped (or brought back) by a kitchen station. The order's owner keeps
  // them and announces the order again with its service record.
  ITEM_BUMP: 'item_bump',
  // kitchen -> till on connecting: asks for KITCHEN_SETUP.
  KITCHEN_SETUP_REQUEST: 'kitchen_setup_request',
  // till -> all: data is {version, stations: [{id, name}], courses}, so a kitchen display can be
  // set to its stations.
  KITCHEN_SETUP: 'kitchen_setup',
  // any -> all, every few seconds: keeps each link's silence measurable. Data: null, or
  // {catalogue: the version of the menu and floor this station holds}.
  HEARTBEAT: 'station_heartbeat',
  // till or console -> all: the restaurant's menu and floor, whole, with {version, editor}; the
  // hub hands the newest to every station that connects.
  CATALOGUE: 'catalogue',
  // any till or tablet -> the order's owner: {change_id, order_id, owner, kind: 'add_lines' |
  // 'pay', items, service_lines, payment, by}; the hub keeps it until the owner answers.
  ORDER_CHANGE: 'order_change',
  // the owner -> all: {change_id, order_id, ok, error?}, once the change is applied (or refused).
  ORDER_CHANGE_DONE: 'order_change_done',
  // hub -> station on connecting: data is {nonce, restaurant_id, hub_id}. The station answers
  // with STATION_PROOF (made by its own host) and hears nothing until the hub's WELCOME, whose
  // proof its host checks in turn.
  STATION_CHALLENGE: 'station_challenge',
  STATION_PROOF: 'station_proof',
  STATION_WELCOME: 'station_welcome',
  // hub -> all, every second: data is {hub_id, hub_name, roster_version}. Says who serves, and
  // its silence says the hub is gone.
  HUB_HEARTBEAT: 'hub_heartbeat',
  // hub -> all when it changes (and in the welcome): data is {version, candidates, removed}:
  // the tills that take over, in order, kept by each station's host.
  HUB_ROSTER: 'hub_roster',
});

// A hub that says it is alive every second is gone after this much silence.
export const HUB_SILENCE_MS = 3000;

// The addresses to try, in order: the hub candidates (this host's own entry through loopback),
// then the address in the settings when it is not among them.
export function candidateUrls(candidates, ownId, fallbackUrl) {
  const urls = (Array.isArray(candidates) ? candidates : []).map((c) =>
    stationUrl(c.stationId === ownId ? '127.0.0.1' : c.address, c.port));
  if (fallbackUrl && !urls.includes(fallbackUrl)) urls.push(fallbackUrl);
  return urls;
}

// Why the till refused this station (the close frame's reason): the reasons it gives.
export const REFUSALS = Object.freeze(['unpaired', 'removed', 'role', 'hub']);
// A refusal in words staff can act on, in the station's language.
export const refusalText = (why) => t(`console.link.refused.${REFUSALS.includes(why) ? why : 'unpaired'}`);
// "127.0.0.1:8765" of "ws://127.0.0.1:8765/": what staff recognise as the till's address.
const addressOf = (url) => String(url ?? '').replace(/^ws:\/\//, '').replace(/\/$/, '');

// The proofs a station gives and checks, made by its own host: the page never holds a key.
export function hostAuth(invoke) {
  return {
    prove: (challenge) => invoke('answer_station_challenge', {
      nonce: String(challenge?.nonce ?? ''), restaurantId: String(challenge?.restaurant_id ?? ''),
    }),
    // A new secret sealed for this station (after the key was replaced) goes to its host as is.
    checkHub: (nonce, clientNonce, hubProof, secretUpdate) => invoke('check_station_hub', {
      nonce, clientNonce, hubProof: String(hubProof ?? ''),
      ...(secretUpdate && typeof secretUpdate === 'object' ? { secretUpdate } : {}),
    }),
  };
}

// Statuses after which an order is off the kitchen screen for good.
export const FINISHED = new Set(['served', 'cancelled']);

export function envelope(type, data, source) {
  return { message_type: type, data, source, timestamp: new Date().toISOString() };
}

// A text frame from the network, or null when it is not an envelope (bounded: a station never
// sends more than this).
export function parseEnvelope(text, maxBytes = 1 << 20) {
  if (typeof text !== 'string' || text.length > maxBytes) return null;
  let m;
  try {
    m = JSON.parse(text);
  } catch {
    return null;
  }
  if (!m || typeof m !== 'object' || typeof m.message_type !== 'string') return null;
  return m;
}

export function stationUrl(address, port) {
  const host = String(address || '127.0.0.1').trim();
  const bracketed = host.includes(':') && !host.startsWith('[') ? `[${host}]` : host;
  return `ws://${bracketed}:${Number(port) || 8765}/`;
}

export const LinkState = Object.freeze({ LIVE: 'live', CONNECTING: 'connecting', DOWN: 'down' });

// Link state from the facts the client keeps; pure, so it can be tested without a socket.
// `downAfterMs`: how long without a link before it counts as lost (red).
export function linkState({ open, lastHeardMs, lostSinceMs, nowMs, silentAfterMs, downAfterMs }) {
  if (open && nowMs - lastHeardMs <= silentAfterMs) return LinkState.LIVE;
  const since = open ? lastHeardMs + silentAfterMs : lostSinceMs;
  if (since == null || nowMs - since < downAfterMs) return LinkState.CONNECTING;
  return LinkState.DOWN;
}

const REFUSED_RETRY_MS = 15000;
const CONNECT_TIMEOUT_MS = 2000;

// Messages that arrive between the hub's welcome and the host's check of its proof wait here.
const MAX_WAITING = 1000;

// One client of a station server. Calls onMessage(envelope) for every message, onOpen() after
// each (re)connect and onState({state, reason, since}) when the link state changes.
// With `auth` ({prove, checkHub}) the link answers the hub's challenge; with `authRequired` it
// counts as open only once the hub has proved itself too (the closed network), and onRefused(why)
// tells the station when the till turned it away (one of REFUSALS).
//
// With several `urls` (the hub candidates) the link tries them in order: a candidate that stands
// by ("standby") or does not answer passes the turn to the next at once; after a whole round it
// waits `retryMs`, after onRound(). onHub({id, name}) says which station serves; onRoster(data)
// hands over a new list of candidates.
export class StationLink {
  constructor({ url, urls, source, onMessage, onHeartbeat, onOpen, onState, onRefused, onHub, onRoster,
    onRound, heartbeatData = null, auth = null, authRequired = false, retryMs = 2000, heartbeatMs = 5000, silentAfterMs = 15000,
    downAfterMs = 5000, WebSocketClass = globalThis.WebSocket }) {
    Object.assign(this, { source, onMessage, onHeartbeat, onOpen, onState, onRefused, onHub, onRoster,
      onRound, heartbeatData, auth, authRequired, retryMs, heartbeatMs, silentAfterMs, downAfterMs, WebSocketClass });
    this.urls = urls?.length ? [...urls] : [url];
    this.index = 0;
    this.url = this.urls[0];
    this.hub = null; // {id, name} of the station that serves, once known
    this.hubBeats = false; // the hub says it is alive every second
    this.refused = null;
    this.socket = null;
    this.open = false;
    this.lastHeard = 0;
    this.lastSent = 0;
    this.lostSince = Date.now();
    this.reason = t('console.link.connecting');
    this.state = null;
    this.stopped = true;
  }

  start() {
    this.stopped = false;
    this.connect();
    this.ticker = setInterval(() => this.tick(), 1000);
  }

  // After a pairing: try again at once (the old socket's events are ignored from now on).
  reconnect(url = this.url) {
    this.setUrls([url, ...this.urls.filter((u) => u !== url)], { quiet: true });
    this.refused = null;
    clearTimeout(this.retry);
    const old = this.socket;
    this.socket = null;
    old?.close();
    if (this.open) this.lost(t('console.link.connectingAgain'));
    clearTimeout(this.retry);
    this.connect();
  }

  stop() {
    this.stopped = true;
    clearInterval(this.ticker);
    clearTimeout(this.connectTimer);
    clearTimeout(this.retry);
    if (this.socket) this.socket.close();
  }

  setUrl(url) {
    this.setUrls([url]);
  }

  // A new list of candidates: the link moves only when the one it uses is no longer listed.
  setUrls(urls, { quiet = false } = {}) {
    const list = (urls ?? []).filter(Boolean);
    if (!list.length || list.join(' ') === this.urls.join(' ')) return;
    this.urls = list;
    const at = list.indexOf(this.url);
    this.index = at >= 0 ? at : 0;
    if (at < 0) {
      this.url = list[0];
      if (!quiet && this.socket) this.socket.close();
    }
  }

  connect() {
    if (this.stopped) return;
    let socket;
    try {
      socket = new this.WebSocketClass(this.url);
    } catch (e) {
      this.lost(t('console.link.badAddress', { address: addressOf(this.url) }));
      return;
    }
    this.socket = socket;
    // A candidate whose machine is gone (no refusal, no answer) is given up on after a moment.
    clearTimeout(this.connectTimer);
    this.connectTimer = setTimeout(() => {
      if (socket !== this.socket || this.connected) return;
      this.socket = null;
      socket.close();
      this.next(t('console.link.noAnswer', { address: addressOf(this.url) }));
    }, CONNECT_TIMEOUT_MS);
    this.proving = null; // {nonce, clientNonce} while the proof is under way
    this.waiting = null; // messages held until the hub's proof is checked
    socket.onopen = () => {
      if (socket !== this.socket) return;
      this.connected = true;
      this.lastHeard = Date.now();
      if (!this.authRequired) this.opened();
      else {
        this.reason = t('console.link.proving');
        this.update();
      }
    };
    socket.onmessage = (event) => {
      if (socket !== this.socket) return;
      this.lastHeard = Date.now();
      const message = parseEnvelope(event.data);
      if (!message) return;
      if (message.message_type === MessageType.STATION_CHALLENGE) this.answer(socket, message.data);
      else if (message.message_type === MessageType.STATION_WELCOME) this.welcomed(socket, message.data);
      else if (message.message_type === MessageType.HUB_HEARTBEAT) {
        if (this.open) this.heardHub(message.data);
      } else if (message.message_type === MessageType.HUB_ROSTER) {
        if (this.open) this.onRoster?.(message.data);
      } else if (this.waiting) {
        if (this.waiting.length < MAX_WAITING) this.waiting.push(message);
      } else if (this.open) this.dispatch(message);
      this.update();
    };
    socket.onclose = (event) => {
      if (socket !== this.socket) return;
      this.socket = null;
      this.connected = false;
      const why = event?.code === 1008 && REFUSALS.includes(event.reason) ? event.reason : null;
      if (why) this.refuse(why);
      else if (this.open) this.lost(this.hub ? t('console.link.closedBy', { name: this.hub.name }) : t('console.link.closed'), 0);
      else this.next(t(event?.reason === 'standby' ? 'console.link.standsBy' : 'console.link.noAnswer', { address: addressOf(this.url) }));
    };
    socket.onerror = () => {};
  }

  opened() {
    this.open = true;
    this.refused = null;
    this.reason = '';
    this.sendHeartbeat();
    this.update();
    this.onOpen?.();
  }

  dispatch(message) {
    if (message.message_type !== MessageType.HEARTBEAT) this.onMessage?.(message);
    else this.onHeartbeat?.(message);
  }

  // The hub's challenge: the host makes the answer; a host that cannot (not paired, another
  // restaurant's till) leaves the link refused.
  async answer(socket, challenge) {
    if (!this.auth) return;
    try {
      const proof = await this.auth.prove(challenge);
      if (socket !== this.socket) return;
      this.proving = { nonce: String(challenge?.nonce ?? ''), clientNonce: proof.client_nonce };
      this.waiting = [];
      socket.send(JSON.stringify(envelope(MessageType.STATION_PROOF, proof, this.source)));
    } catch {
      if (socket !== this.socket) return;
      this.refuse('unpaired');
    }
  }

  async welcomed(socket, data) {
    if (!this.proving) return;
    const { nonce, clientNonce } = this.proving;
    this.proving = null;
    const ok = await this.auth.checkHub(nonce, clientNonce, data?.hub_proof, data?.secret_update).catch(() => false);
    if (socket !== this.socket) return;
    if (!ok) {
      this.refuse('hub');
      return;
    }
    const waiting = this.waiting ?? [];
    this.waiting = null;
    if (data?.hub_id) this.heardHub({ hub_id: data.hub_id, hub_name: data.hub_name });
    if (data?.roster) this.onRoster?.(data.roster);
    if (!this.open) this.opened();
    for (const message of waiting) this.dispatch(message);
  }

  // The link is over: its socket is let go first, so its close says nothing more.
  refuse(why) {
    const socket = this.socket;
    this.socket = null;
    socket?.close();
    this.refused = why;
    this.onRefused?.(why);
    this.lost(refusalText(why));
  }

  heardHub(data) {
    this.hubBeats = true;
    const hub = { id: String(data?.hub_id ?? ''), name: String(data?.hub_name ?? '').slice(0, 40) || 'Till' };
    if (hub.id !== this.hub?.id || hub.name !== this.hub?.name) {
      this.hub = hub;
      this.onHub?.(hub);
      this.update(true);
    }
  }

  // This candidate did not take the link: the next one at once, a pause after a whole round.
  next(reason) {
    this.index = (this.index + 1) % this.urls.length;
    this.url = this.urls[this.index];
    // A whole round without a hub: the host may know a newer list of candidates by now.
    if (this.index === 0) this.onRound?.();
    this.lost(reason, this.index === 0 ? undefined : 0);
  }

  // `wait`: how long before the next try (a lost hub: at once, from the first candidate).
  lost(reason, wait) {
    if (this.open || this.lostSince == null) this.lostSince = Date.now();
    const wasOpen = this.open;
    this.open = false;
    if (wasOpen && this.urls.length > 1) {
      this.index = 0;
      this.url = this.urls[0];
    }
    this.reason = reason;
    this.update();
    clearTimeout(this.retry);
    // A refused station tries again now and then (the till may have been set right), but not
    // every few seconds: pairing it calls reconnect().
    const pause = this.refused ? Math.max(this.retryMs, REFUSED_RETRY_MS) : (wait ?? this.retryMs);
    if (!this.stopped) this.retry = setTimeout(() => this.connect(), pause);
  }

  // Looking for the hub again after it went silent: what the link light shows meanwhile.
  get takingOver() {
    return !this.open && this.hubBeats && this.urls.length > 1 && !this.refused;
  }

  send(type, data) {
    if (!this.open || !this.socket) return false;
    try {
      this.socket.send(JSON.stringify(envelope(type, data, this.source)));
      this.lastSent = Date.now();
      return true;
    } catch {
      return false;
    }
  }

  // A heartbeat may carry what others should know of this station (the menu copy it holds).
  sendHeartbeat() {
    this.send(MessageType.HEARTBEAT, this.heartbeatData?.() ?? null);
  }

  tick() {
    const now = Date.now();
    if (this.open && now - this.lastSent >= this.heartbeatMs) this.sendHeartbeat();
    // A hub that beats every second is gone after a few seconds of silence; others get longer.
    const silence = this.hubBeats ? HUB_SILENCE_MS : this.silentAfterMs * 2;
    if (this.open && now - this.lastHeard > silence) {
      // Silent for too long: the connection is as good as gone; start again.
      const s = this.socket;
      this.socket = null;
      s?.close();
      this.lost(t('console.link.silent'));
      return;
    }
    this.update();
  }

  update(force = false) {
    const state = linkState({
      open: this.open, lastHeardMs: this.lastHeard, lostSinceMs: this.lostSince,
      nowMs: Date.now(), silentAfterMs: this.hubBeats ? HUB_SILENCE_MS : this.silentAfterMs,
      downAfterMs: this.downAfterMs,
    });
    if (state === LinkState.LIVE) this.lostSince = null;
    else if (this.lostSince == null) this.lostSince = this.lastHeard + this.silentAfterMs;
    const takingOver = this.takingOver;
    if (force || state !== this.state || this.reasonShown !== this.reason || takingOver !== this.takingOverShown) {
      this.state = state;
      this.reasonShown = this.reason;
      this.takingOverShown = takingOver;
      // Which till serves is news only where another may take over.
      const hub = this.open && this.urls.length > 1 ? this.hub : null;
      this.onState?.({ state, reason: this.reason, since: this.lostSince, hub, takingOver });
    }
  }
}
