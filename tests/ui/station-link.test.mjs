// The station link's side of the closed network: it answers the till's challenge through its
// host, hears nothing until the till has proved itself, and says why when the till refuses it.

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
  send(text) { this.sent.push(JSON.parse(text)); }
  close() { this.closed = true; }
  // What the till does:
  open() { this.onopen(); }
  say(type, data) { this.onmessage({ data: JSON.stringify(envelope(type, data, 'hub')) }); }
  refuse(reason) { this.onclose({ code: 1008, reason }); }
}

const tick = () => new Promise((resolve) => setImmediate(resolve));

function closedLink({ prove, checkHub }) {
  const heard = [];
  const refused = [];
  let opened = 0;
  const link = new StationLink({
    url: 'ws://till/', source: 'kitchen', WebSocketClass: FakeSocket, authRequired: true,
    auth: { prove, checkHub }, retryMs: 60_000,
    onMessage: (m) => heard.push(m.data?.id ?? m.message_type),
    onOpen: () => { opened += 1; },
    onRefused: (why) => refused.push(why),
  });
  link.start();
  return { link, socket: FakeSocket.last, heard, refused, opened: () => opened };
}

test('a paired station hears the replay only after both proofs, and in order', async () => {
  const asked = [];
  const t = closedLink({
    prove: async (challenge) => { asked.push(challenge.nonce); return { station_id: 's', role: 'kitchen', client_nonce: 'c1', proof: 'p' }; },
    checkHub: async (nonce, clientNonce, hubProof) => nonce === 'n1' && clientNonce === 'c1' && hubProof === 'h',
  });
  t.socket.open();
  t.socket.say(MessageType.NEW_ORDER, { id: 'too-early' });  // before any proof: never heard
  t.socket.say(MessageType.STATION_CHALLENGE, { nonce: 'n1', restaurant_id: 'r' });
  await tick();
  assert.deepEqual(asked, ['n1']);
  assert.equal(t.socket.sent.length, 1);
  assert.equal(t.socket.sent[0].message_type, MessageType.STATION_PROOF);
  assert.equal(t.link.send(MessageType.HEARTBEAT, null), false);  // nothing goes out before the welcome

  t.socket.say(MessageType.STATION_WELCOME, { hub_proof: 'h' });
  t.socket.say(MessageType.NEW_ORDER, { id: 'o1' });  // arrives while the host checks the till
  t.socket.say(MessageType.NEW_ORDER, { id: 'o2' });
  await tick();
  assert.deepEqual(t.heard, ['o1', 'o2']);
  assert.equal(t.opened(), 1);
  assert.equal(t.link.open, true);
  t.link.stop();
});

test('refusals say what staff should do', async () => {
  const cases = [
    { what: 'till removed the station', run: (s) => s.refuse('removed'), why: 'removed' },
    { what: 'till does not know the station', run: (s) => s.refuse('unpaired'), why: 'unpaired' },
    { what: 'host holds no pairing', prove: async () => { throw 'This station is not paired with the till yet'; }, why: 'unpaired' },
    { what: 'till cannot prove itself', checkHub: async () => false, why: 'hub' },
  ];
  for (const c of cases) {
    const t = closedLink({
      prove: c.prove ?? (async () => ({ client_nonce: 'c', proof: 'p' })),
      checkHub: c.checkHub ?? (async () => true),
    });
    t.socket.open();
    if (c.run) c.run(t.socket);
    else {
      t.socket.say(MessageType.STATION_CHALLENGE, { nonce: 'n' });
      await tick();
      t.socket.say(MessageType.STATION_WELCOME, { hub_proof: 'x' });
      t.socket.say(MessageType.NEW_ORDER, { id: 'o1' });
      await tick();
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
