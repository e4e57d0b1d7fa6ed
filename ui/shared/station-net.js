// The station network as the pages see it: the message types the stations exchange, and a
// WebSocket client that reconnects by itself and reports its link state.
//
// Every message is the host's envelope {message_type, data, source, timestamp}. The host makes
// "new_order" and "order_status_update"; the rest are the interface's own and ride in the same
// envelope, so an older station ignores what it does not know.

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
  // any -> all, every few seconds: keeps each link's silence measurable.
  HEARTBEAT: 'station_heartbeat',
});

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

// One client of a station server. Calls onMessage(envelope) for every message, onOpen() after
// each (re)connect and onState({state, reason, since}) when the link state changes.
export class StationLink {
  constructor({ url, source, onMessage, onHeartbeat, onOpen, onState, retryMs = 2000, heartbeatMs = 5000,
    silentAfterMs = 15000, downAfterMs = 5000, WebSocketClass = globalThis.WebSocket }) {
    Object.assign(this, { url, source, onMessage, onHeartbeat, onOpen, onState, retryMs, heartbeatMs,
      silentAfterMs, downAfterMs, WebSocketClass });
    this.socket = null;
    this.open = false;
    this.lastHeard = 0;
    this.lastSent = 0;
    this.lostSince = Date.now();
    this.reason = 'connecting';
    this.state = null;
    this.stopped = true;
  }

  start() {
    this.stopped = false;
    this.connect();
    this.ticker = setInterval(() => this.tick(), 1000);
  }

  stop() {
    this.stopped = true;
    clearInterval(this.ticker);
    clearTimeout(this.retry);
    if (this.socket) this.socket.close();
  }

  setUrl(url) {
    if (url === this.url) return;
    this.url = url;
    if (this.socket) this.socket.close();
  }

  connect() {
    if (this.stopped) return;
    let socket;
    try {
      socket = new this.WebSocketClass(this.url);
    } catch (e) {
      this.lost(`bad address ${this.url}`);
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      if (socket !== this.socket) return;
      this.open = true;
      this.lastHeard = Date.now();
      this.reason = '';
      this.sendHeartbeat();
      this.update();
      this.onOpen?.();
    };
    socket.onmessage = (event) => {
      if (socket !== this.socket) return;
      this.lastHeard = Date.now();
      const message = parseEnvelope(event.data);
      if (message && message.message_type !== MessageType.HEARTBEAT) this.onMessage?.(message);
      else if (message) this.onHeartbeat?.(message);
      this.update();
    };
    socket.onclose = () => {
      if (socket !== this.socket) return;
      this.socket = null;
      this.lost(this.open ? 'the till closed the link' : `the till does not answer at ${this.url}`);
    };
    socket.onerror = () => {};
  }

  lost(reason) {
    if (this.open || this.lostSince == null) this.lostSince = Date.now();
    this.open = false;
    this.reason = reason;
    this.update();
    clearTimeout(this.retry);
    if (!this.stopped) this.retry = setTimeout(() => this.connect(), this.retryMs);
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

  sendHeartbeat() {
    this.send(MessageType.HEARTBEAT, null);
  }

  tick() {
    const now = Date.now();
    if (this.open && now - this.lastSent >= this.heartbeatMs) this.sendHeartbeat();
    if (this.open && now - this.lastHeard > this.silentAfterMs * 2) {
      // Silent for too long: the connection is as good as gone; start again.
      const s = this.socket;
      this.socket = null;
      s?.close();
      this.lost('the till went silent');
      return;
    }
    this.update();
  }

  update() {
    const state = linkState({
      open: this.open, lastHeardMs: this.lastHeard, lostSinceMs: this.lostSince,
      nowMs: Date.now(), silentAfterMs: this.silentAfterMs, downAfterMs: this.downAfterMs,
    });
    if (state === LinkState.LIVE) this.lostSince = null;
    else if (this.lostSince == null) this.lostSince = this.lastHeard + this.silentAfterMs;
    if (state !== this.state || this.reasonShown !== this.reason) {
      this.state = state;
      this.reasonShown = this.reason;
      this.onState?.({ state, reason: this.reason, since: this.lostSince });
    }
  }
}
