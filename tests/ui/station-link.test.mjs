// The station link's side of the closed network: it answers the till's challenge through its
// host, hears nothing until the till has proved itself and its host has opened the first sealed
// frame, has every later frame sealed and opened by its host in order, and says why when the till
// refuses it.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MessageType, StationLink, envelope } from '../../ui/shared/station-net.js';
import { parsePairingText } from '../../ui/shared/pairing.js';

class FakeSocket {
  static last = null;
  constructor(url) {
    this.url = url;
    this.sent = [];
    FakeSocket.last = this;
  }
  send(text) { this.sent.push(text); }
  close() { this.closed = true; }
  // What the till does:
  open() { this.onopen(); }
  say(type, data) { this.onmessage({ data: JSON.stringify(envelope(type, data, 'hub')) }); }
  // A frame as the till seals it (for the stand-in host below).
  sealed(n, type, data) { this.onmessage({ data: `H${n}|${JSON.stringify(envelope(type, data, 'hub'))}` }); }
  refuse(reason) { this.onclose({ code: 1008, reason }); }
}

const tick = () => new Promise((resolve) => setImmediate(resolve));

// The host's side of a sealed link, standing in: frames from the till must come as H<n>| in order,
// frames to it go out as S<n>|; calls are slow, and never more than one each way at once.
function standInHost({ prove, openLink }) {
  const host = { inFlight: { seal: 0, open: 0 }, most: 0, closed: [] };
  let sent = 0, heard = 0;
  const call = async (name, body) => {
    host.most = Math.max(host.most, ++host.inFlight[name]);
    await tick();
    host.inFlight[name] -= 1;
    return body();
  };
  host.auth = {
    prove,
    openLink,
    seal: (link, texts) => call('seal', () => texts.map((text) => `S${sent++}|${text}`)),
    open: (link, frames) => call('open', () => {
      const texts = [];
      for (const frame of frames) {
        const at = frame.indexOf('|');
        if (frame.slice(0, at) !== `H${heard}`) return { texts, fault: 'a frame out of order' };
        heard += 1;
        texts.push(frame.slice(at + 1));
      }
      return { texts };
    }),
    closeLink: async (link) => { host.closed.push(link); },
  };
  return host;
}

function closedLink({ prove, openLink }) {
  const heard = [];
  const refused = [];
  let opened = 0;
  const host = standInHost({ prove, openLink });
  const link = new StationLink({
    url: 'ws://till/', source: 'kitchen', WebSocketClass: FakeSocket, authRequired: true,
    auth: host.auth, retryMs: 60_000,
    onMessage: (m) => heard.push(m.data?.id ?? m.message_type),
    onOpen: () => { opened += 1; },
    onRefused: (why) => refused.push(why),
  });
  link.start();
  return { link, host, socket: FakeSocket.last, heard, refused, opened: () => opened };
}

const settle = async () => { for (let i = 0; i < 20; i += 1) await tick(); };

test('a paired station hears the replay only after both proofs and its first sealed frame, in order', async () => {
  const asked = [];
  const t = closedLink({
    prove: async (challenge) => { asked.push(challenge.nonce); return { station_id: 's', role: 'kitchen', client_nonce: 'c1', proof: 'p' }; },
    openLink: async (nonce, clientNonce, welcome) => {
      await tick();
      if (nonce !== 'n1' || clientNonce !== 'c1' || JSON.parse(welcome).data.hub_proof !== 'h') throw new Error('The till did not prove itself');
      return { link: 'L1' };
    },
  });
  t.socket.open();
  t.socket.say(MessageType.NEW_ORDER, { id: 'too-early' });  // before any proof: never heard
  t.socket.say(MessageType.STATION_CHALLENGE, { nonce: 'n1', restaurant_id: 'r' });
  await tick();
  assert.deepEqual(asked, ['n1']);
  assert.equal(t.socket.sent.length, 1);
  assert.equal(JSON.parse(t.socket.sent[0]).message_type, MessageType.STATION_PROOF);
  assert.equal(t.link.send(MessageType.HEARTBEAT, null), false);  // nothing goes out before the welcome

  t.socket.say(MessageType.STATION_WELCOME, { hub_proof: 'h', hub_id: 'till-1', hub_name: 'Till', roster: { version: 2 } });
  // Sealed frames that arrive while the host checks the till, then more while it opens them.
  t.socket.sealed(0, MessageType.HUB_HEARTBEAT, { hub_id: 'till-1', hub_name: 'Till' });
  t.socket.sealed(1, MessageType.NEW_ORDER, { id: 'o1' });
  assert.equal(t.opened(), 0);  // the welcome counts once the first sealed frame has opened
  await settle();
  t.socket.sealed(2, MessageType.NEW_ORDER, { id: 'o2' });
  t.socket.sealed(3, MessageType.NEW_ORDER, { id: 'o3' });
  await settle();
  assert.deepEqual(t.heard, ['o1', 'o2', 'o3']);
  assert.equal(t.opened(), 1);
  assert.equal(t.link.open, true);
  assert.deepEqual(t.link.hub, { id: 'till-1', name: 'Till' });

  // What the station sends goes out sealed by its host, in order (the heartbeat on opening first).
  assert.equal(t.link.send(MessageType.ORDER_BUMP, { order_id: 'o1' }), true);
  assert.equal(t.link.send(MessageType.ORDER_BUMP, { order_id: 'o2' }), true);
  await settle();
  const out = t.socket.sent.slice(1);
  assert.deepEqual(out.map((f) => f.split('|')[0]), ['S0', 'S1', 'S2']);
  assert.deepEqual(out.map((f) => JSON.parse(f.slice(f.indexOf('|') + 1)).data?.order_id ?? null), [null, 'o1', 'o2']);
  assert.equal(t.host.most, 1, 'one call to the host at a time each way');

  // A frame the host refuses (here one heard again) ends the link; nothing after it is heard.
  t.socket.sealed(3, MessageType.NEW_ORDER, { id: 'again' });
  t.socket.sealed(4, MessageType.NEW_ORDER, { id: 'o4' });
  await settle();
  assert.deepEqual(t.heard, ['o1', 'o2', 'o3']);
  assert.equal(t.link.open, false);
  assert.equal(t.socket.closed, true);
  assert.deepEqual(t.refused, []);  // not a refusal: the link is made again
  t.link.stop();
});

test('refusals say what staff should do', async () => {
  const cases = [
    { what: 'till removed the station', run: (s) => s.refuse('removed'), why: 'removed' },
    { what: 'till does not know the station', run: (s) => s.refuse('unpaired'), why: 'unpaired' },
    { what: 'host holds no pairing', prove: async () => { throw 'This station is not paired with the till yet'; }, why: 'unpaired' },
    { what: 'till cannot prove itself', openLink: async () => { throw new Error('The till did not prove itself'); }, why: 'hub' },
  ];
  for (const c of cases) {
    const t = closedLink({
      prove: c.prove ?? (async () => ({ client_nonce: 'c', proof: 'p' })),
      openLink: c.openLink ?? (async () => ({ link: 'L' })),
    });
    t.socket.open();
    if (c.run) c.run(t.socket);
    else {
      t.socket.say(MessageType.STATION_CHALLENGE, { nonce: 'n' });
      await tick();
      t.socket.say(MessageType.STATION_WELCOME, { hub_proof: 'x' });
      t.socket.sealed(0, MessageType.NEW_ORDER, { id: 'o1' });
      await settle();
    }
    assert.deepEqual(t.refused, [c.why], c.what);
    assert.deepEqual(t.heard, [], c.what);
    assert.equal(t.link.open, false, c.what);
    assert.equal(t.link.refused, c.why, c.what);
    t.link.stop();
  }
});

test('a pairing code field takes the digits or the QR text of the till', () => {
  const cases = [
    ['123456', { code: '123456' }],
    [' 123 456 ', { code: '123456' }],
    ['123-456', { code: '123456' }],
    ['QRN-PAIR:192.168.1.20:8765:004217', { address: '192.168.1.20', port: 8765, code: '004217' }],
    ['QRN-PAIR:[fe80::1]:8765:004217', { address: 'fe80::1', port: 8765, code: '004217' }],
    ['QRN-PAIR:till:70000:004217', null],
    ['12345', null],
    ['1234567', null],
    ['abcdef', null],
    [null, null],
  ];
  for (const [text, expected] of cases) assert.deepEqual(parsePairingText(text), expected, String(text));
});
