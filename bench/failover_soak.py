#!/usr/bin/env python3
"""Failover soak: the till that serves the station network is killed again and again.

Four host processes on loopback, all headless and holding one station key: till A and till B
(hub candidates, in that order), a tablet and a kitchen. Each has a station client here that
proves itself through its own host's bridge, as the pages do:
  - the tills and the tablet take orders (one every 0.3 s each, while they are up), apply the
    kitchen's bumps to their own orders, confirm them, and serve them a moment later; like the
    till page, each announces its open orders again whenever it is back on the network;
  - the kitchen keeps one ticket per order id, bumps each ticket, and sends the bump again every
    2 s until the owner confirms it.
Then, `--kills` times: the till that serves is killed with SIGKILL (its client dies with it), and
brought back 2 s later (it stands by and joins as a station).

Figures: time from each kill to the kitchen receiving again (median, p99), orders lost (created
but never on the kitchen), tickets doubled (an order shown again after it was served), bumps
lost (sent but never confirmed by the owner), and moments with two tills serving at once (both
asked every 100 ms through GET /hub).

Usage: bench/failover_soak.py [--exe build/quorvane-pos] [--kills 50]
Needs python3-websockets (Debian). Nothing leaves loopback.
"""

import argparse
import asyncio
import json
import os
import secrets
import signal
import socket
import statistics
import sys
import tempfile
import time
import urllib.request

import websockets


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Host:
    """A headless host spoken to through its JSON-lines bridge."""

    def __init__(self, exe, mode, data, key):
        self.exe, self.mode, self.data, self.key = exe, mode, data, key
        self.proc = None
        self.next_id = 0
        self.waiting = {}

    async def start(self):
        env = dict(os.environ, XDG_DATA_HOME=self.data, QRN_SKIP_REMOTE_SYNC="1",
                   QRN_STATION_KEY=self.key, QRN_ROUTE_PROBE_IP="127.0.0.1")
        self.proc = await asyncio.create_subprocess_exec(
            self.exe, "--headless", f"--mode={self.mode}", env=env,
            stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE,
            stderr=asyncio.subprocess.DEVNULL, limit=1 << 22)
        self.reader = asyncio.create_task(self.read_replies(self.proc))

    async def read_replies(self, proc):
        while True:
            line = await proc.stdout.readline()
            if not line:
                break
            if not line.startswith(b'{"id"'):
                continue
            reply = json.loads(line)
            future = self.waiting.pop(reply.get("id"), None)
            if future and not future.done():
                future.set_result(reply)
        for future in self.waiting.values():
            if not future.done():
                future.set_exception(ConnectionError("host gone"))
        self.waiting.clear()

    async def call(self, cmd, args=None, timeout=10):
        if not self.alive():
            raise ConnectionError("host gone")
        self.next_id += 1
        future = asyncio.get_running_loop().create_future()
        self.waiting[self.next_id] = future
        line = json.dumps({"id": self.next_id, "cmd": cmd, "args": args or {}}) + "\n"
        self.proc.stdin.write(line.encode())
        reply = await asyncio.wait_for(future, timeout)
        if "error" in reply:
            raise RuntimeError(f"{cmd}: {reply['error']}")
        return reply["ok"]

    def alive(self):
        return self.proc is not None and self.proc.returncode is None

    async def kill(self):
        if self.alive() and self.proc.pid > 0:  # our own child, by its own pid
            os.kill(self.proc.pid, signal.SIGKILL)
        if self.proc:
            await self.proc.wait()


class Station:
    """A station client that proves itself through its host, has its host seal and open every
    later frame (as a page does) and follows the hub candidates."""

    def __init__(self, name, host, ports, on_message, on_open=None):
        self.name, self.host, self.ports = name, host, ports
        self.on_message, self.on_open = on_message, on_open
        self.ws = None
        self.link = None  # the host's sealed link
        self.sending = asyncio.Lock()
        self.welcomes = []  # times of every welcome
        self.task = None

    def start(self):
        self.task = asyncio.create_task(self.run())

    async def stop(self):
        if self.task:
            self.task.cancel()
            try:
                await self.task
            except (asyncio.CancelledError, Exception):
                pass
        self.ws = None

    async def run(self):
        while True:
            for port in self.ports:
                try:
                    await self.session(port)
                except (OSError, asyncio.TimeoutError, websockets.WebSocketException,
                        RuntimeError, ConnectionError, KeyError, ValueError):
                    pass
                self.ws = None
            await asyncio.sleep(0.2)

    async def session(self, port):
        async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=2,
                                      close_timeout=1, max_size=1 << 20) as ws:
            challenge = json.loads(await asyncio.wait_for(ws.recv(), 2))
            if challenge.get("message_type") != "station_challenge":
                return
            data = challenge["data"]
            answer = await self.host.call("answer_station_challenge",
                                          {"nonce": data["nonce"], "restaurantId": data["restaurant_id"]})
            await ws.send(envelope("station_proof", answer, self.name))
            welcome_text = await asyncio.wait_for(ws.recv(), 2)
            welcome = json.loads(welcome_text)
            if welcome.get("message_type") != "station_welcome":
                return
            opened = await self.host.call("open_station_link", {
                "nonce": data["nonce"], "clientNonce": answer["client_nonce"],
                "welcome": welcome_text})
            self.link = opened["link"]
            self.ws = ws
            self.welcomes.append(time.monotonic())
            if self.on_open:
                await self.on_open()
            last = time.monotonic()
            while True:
                try:
                    text = await asyncio.wait_for(ws.recv(), 0.5)
                except asyncio.TimeoutError:
                    if time.monotonic() - last > 3:  # the hub beats every second
                        return
                    continue
                last = time.monotonic()
                heard = await self.host.call("open_station_frames",
                                             {"link": self.link, "frames": [text]})
                if heard.get("fault"):
                    raise RuntimeError(heard["fault"])
                for plain in heard["texts"]:
                    await self.on_message(json.loads(plain))

    async def send(self, message_type, data):
        ws = self.ws
        if ws is None:
            return False
        try:
            async with self.sending:  # sealed in the order they go out
                sealed = await self.host.call("seal_station_frames", {
                    "link": self.link, "texts": [envelope(message_type, data, self.name)]})
                await ws.send(sealed[0])
            return True
        except (websockets.WebSocketException, RuntimeError, KeyError):
            return False


def envelope(message_type, data, source):
    return json.dumps({"message_type": message_type, "data": data, "source": source,
                       "timestamp": "2026-12-15T12:00:00+00:00"})


class Owner:
    """A till or tablet: its orders, the truth about them, and its station."""

    def __init__(self, name, stats):
        self.name, self.stats = name, stats
        self.orders = {}  # id -> status
        self.count = 0
        self.station = None

    async def take_order(self):
        self.count += 1
        order_id = f"{self.name}-{self.count}"
        self.orders[order_id] = "pending"
        self.stats["created"].add(order_id)
        await self.announce(order_id)

    async def announce(self, order_id):
        await self.station.send("new_order", {"id": order_id, "status": self.orders[order_id],
                                              "items": [{"product_name": "Soup", "quantity": 1}]})

    async def on_open(self):
        for order_id, status in list(self.orders.items()):
            if status != "served":
                await self.announce(order_id)

    async def on_message(self, m):
        data = m.get("data") or {}
        if m.get("message_type") == "order_bump" and data.get("order_id") in self.orders:
            order_id = data["order_id"]
            if self.orders[order_id] == "pending":
                self.orders[order_id] = "ready"
            await self.station.send("order_status_update", {"order_id": order_id, "status": "ready"})
            await self.announce(order_id)
            asyncio.get_running_loop().call_later(1.0, lambda: asyncio.ensure_future(self.serve(order_id)))

    async def serve(self, order_id):
        if self.orders.get(order_id) != "ready":
            return
        if await self.station.send("order_status_update", {"order_id": order_id, "status": "served"}):
            self.orders[order_id] = "served"


class Kitchen:
    def __init__(self, stats):
        self.stats = stats
        self.tickets = {}  # id -> time first seen
        self.served = set()
        self.owed = {}  # id -> time of the last bump sent
        self.station = None

    async def on_message(self, m):
        data = m.get("data") or {}
        kind = m.get("message_type")
        if kind == "new_order" and isinstance(data.get("id"), str):
            order_id, status = data["id"], str(data.get("status", "pending")).lower()
            if order_id in self.served:
                if status == "pending":
                    self.stats["doubled"].add(order_id)
                return
            self.stats["seen"].add(order_id)
            if order_id not in self.tickets and status == "pending":
                self.tickets[order_id] = time.monotonic()
        elif kind == "order_status_update":
            order_id, status = data.get("order_id"), str(data.get("status", "")).lower()
            if status == "ready" and order_id in self.owed:
                del self.owed[order_id]
                self.stats["confirmed"].add(order_id)
            if status == "served":
                self.served.add(order_id)
                self.tickets.pop(order_id, None)

    async def work(self):
        while True:
            await asyncio.sleep(0.2)
            now = time.monotonic()
            for order_id, seen in list(self.tickets.items()):
                due = self.owed.get(order_id)
                if order_id in self.stats["confirmed"]:
                    continue
                if (due is None and now - seen > 0.3) or (due is not None and now - due > 2):
                    if await self.station.send("order_bump", {"order_id": order_id, "status": "ready"}):
                        self.owed[order_id] = now
                        self.stats["bumped"].add(order_id)


def hub_state(port):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/hub", timeout=0.5) as r:
            return json.loads(r.read()).get("serving", False)
    except Exception:
        return False


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default=os.path.join(os.path.dirname(__file__), "..", "build", "quorvane-pos"))
    parser.add_argument("--kills", type=int, default=50)
    args = parser.parse_args()
    exe = os.path.abspath(args.exe)
    key = secrets.token_hex(32)
    work = tempfile.mkdtemp(prefix="qrn-soak-")
    port = {"a": free_port(), "b": free_port()}
    ports = [port["a"], port["b"]]
    stats = {k: set() for k in ("created", "seen", "doubled", "bumped", "confirmed")}

    hosts = {name: Host(exe, mode, os.path.join(work, name), key)
             for name, mode in (("a", "pos"), ("b", "pos"), ("tablet", "tablet"), ("kitchen", "kitchen"))}
    for h in hosts.values():
        await h.start()
    ids = {}
    for name in ("a", "b"):
        await hosts[name].call("start_local_websocket_server",
                               {"port": port[name], "deviceName": name, "deviceType": "pos"})
        ids[name] = (await hosts[name].call("get_station_network_identity"))["stationId"]
    roster = await hosts["a"].call("set_hub_candidates", {"candidates": [
        {"stationId": ids[n], "name": f"Till {n.upper()}", "address": "127.0.0.1", "port": port[n]}
        for n in ("a", "b")]})
    for name in ("b", "tablet", "kitchen"):
        await hosts[name].call("save_hub_roster", {"roster": roster})

    owners = {name: Owner(name, stats) for name in ("a", "b", "tablet")}
    for name, owner in owners.items():
        owner.station = Station(name, hosts[name], ports, owner.on_message, owner.on_open)
        owner.station.start()
    kitchen = Kitchen(stats)
    kitchen.station = Station("kitchen", hosts["kitchen"], ports, kitchen.on_message)
    kitchen.station.start()
    kitchen_work = asyncio.create_task(kitchen.work())

    ordering = True

    async def take_orders():
        while ordering:
            await asyncio.sleep(0.3)
            for owner in owners.values():
                if owner.station.ws is not None:
                    await owner.take_order()
    orders_task = asyncio.create_task(take_orders())

    # Until the rosters are in, each till served a network of its own: start from one hub.
    loop = asyncio.get_running_loop()
    for _ in range(100):
        states = await asyncio.gather(*(loop.run_in_executor(None, hub_state, p) for p in ports))
        if sum(states) == 1:
            break
        await asyncio.sleep(0.1)

    both_serving = 0
    watching = True

    async def watch():
        nonlocal both_serving
        loop = asyncio.get_running_loop()
        while watching:
            states = await asyncio.gather(*(loop.run_in_executor(None, hub_state, p) for p in ports))
            if all(states):
                both_serving += 1
            await asyncio.sleep(0.1)
    watcher = asyncio.create_task(watch())

    downtimes = []
    await asyncio.sleep(3)
    for k in range(args.kills):
        loop = asyncio.get_running_loop()
        serving = await asyncio.gather(*(loop.run_in_executor(None, hub_state, port[n]) for n in ("a", "b")))
        victim = "a" if serving[0] else "b" if serving[1] else None
        if victim is None:
            await asyncio.sleep(1)
            continue
        welcomes = len(kitchen.station.welcomes)
        killed = time.monotonic()
        await owners[victim].station.stop()
        await hosts[victim].kill()
        while len(kitchen.station.welcomes) == welcomes and time.monotonic() - killed < 15:
            await asyncio.sleep(0.02)
        downtimes.append(kitchen.station.welcomes[-1] - killed if len(kitchen.station.welcomes) > welcomes else 15.0)
        await asyncio.sleep(max(0.0, 2 - (time.monotonic() - killed)))
        await hosts[victim].start()
        await hosts[victim].call("start_local_websocket_server",
                                 {"port": port[victim], "deviceName": victim, "deviceType": "pos"})
        owners[victim].station = Station(victim, hosts[victim], ports, owners[victim].on_message,
                                         owners[victim].on_open)
        owners[victim].station.start()
        await asyncio.sleep(3)
        print(f"kill {k + 1}: till {victim.upper()}, kitchen back after {downtimes[-1]:.2f} s",
              file=sys.stderr)

    ordering = False
    await orders_task
    await asyncio.sleep(12)  # everything settles: re-announces, bumps, confirmations
    watching = False
    await watcher
    kitchen_work.cancel()

    lost_orders = stats["created"] - stats["seen"]
    lost_bumps = stats["bumped"] - stats["confirmed"]
    downtimes.sort()
    p99 = downtimes[min(len(downtimes) - 1, int(0.99 * len(downtimes)))] if downtimes else 0
    print(json.dumps({
        "kills": len(downtimes),
        "kill_to_kitchen_receiving_s": {"median": round(statistics.median(downtimes), 2) if downtimes else None,
                                        "p99": round(p99, 2), "max": round(max(downtimes), 2) if downtimes else None},
        "orders_created": len(stats["created"]),
        "orders_lost": len(lost_orders),
        "tickets_doubled": len(stats["doubled"]),
        "bumps_sent": len(stats["bumped"]),
        "bumps_lost": len(lost_bumps),
        "moments_with_two_hubs": both_serving,
    }, indent=1))
    if lost_orders:
        print("lost orders:", sorted(lost_orders)[:20], file=sys.stderr)
    if lost_bumps:
        print("lost bumps:", sorted(lost_bumps)[:20], file=sys.stderr)
    for s in [o.station for o in owners.values()] + [kitchen.station]:
        await s.stop()
    for h in hosts.values():
        await h.kill()


if __name__ == "__main__":
    asyncio.run(main())
