"""A station client written with Python's websockets library, driven by foreign_client_test.

Connects to ws://127.0.0.1:<port>/, prints "connected", waits for the first message (printed as
"got <json>"), sends an envelope of its own and prints its echo as "echo <json>".
"""
import asyncio
import json
import sys

import websockets


async def main(port):
    async with websockets.connect(f"ws://127.0.0.1:{port}/") as ws:
        print("connected", flush=True)
        first = await asyncio.wait_for(ws.recv(), 10)
        print("got " + first, flush=True)
        await ws.send(json.dumps({
            "message_type": "table_call",
            "data": None,
            "source": "python-station",
            "timestamp": "2024-05-01T10:00:00+00:00",
        }))
        echo = await asyncio.wait_for(ws.recv(), 10)
        print("echo " + echo, flush=True)


asyncio.run(main(int(sys.argv[1])))
