// The peer of the fan-out benchmark: a relay with the npm `ws` package doing the station
// network's job without its log lines: every text message that is a complete envelope is
// re-encoded and sent to every connected client, the sender included.
'use strict';
const { WebSocketServer, WebSocket } = require('ws');

const port = Number(process.argv[2] || 0);
const wss = new WebSocketServer({ host: '127.0.0.1', port, maxPayload: 1024 * 1024 });

wss.on('listening', () => {
  process.stdout.write(`listening ${wss.address().port}\n`);
});

wss.on('connection', (socket) => {
  socket.on('message', (data, isBinary) => {
    if (isBinary) return;
    let message;
    try {
      message = JSON.parse(data.toString());
    } catch {
      return;
    }
    if (message === null || typeof message !== 'object' ||
        typeof message.message_type !== 'string' || !('data' in message) ||
        typeof message.source !== 'string' || typeof message.timestamp !== 'string') {
      return;
    }
    const text = JSON.stringify({
      message_type: message.message_type,
      data: message.data,
      source: message.source,
      timestamp: message.timestamp,
    });
    for (const client of wss.clients) {
      if (client.readyState === WebSocket.OPEN) client.send(text);
    }
  });
});

process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
