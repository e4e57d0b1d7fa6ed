#!/usr/bin/env python3
"""Shared floor soak: two tills and two tablets add lines to the same tables at random.

Four headless hosts on loopback holding one station key: till A (which runs the station
network), till B, tablet C and tablet D, each with a station client here that proves itself
through its own host, as the pages do. Each station opens orders in its own store for two of
eight tables and announces them (with itself as owner). Then, for `--seconds`, every station adds
a line to a random table every 0.1-0.3 s while it is up:
  - to its own order: appended in its own store (`add_order_lines`) and announced;
  - to another station's order: asked of the owner as `order_change` (kept pending here and sent
    again at every connection until the owner answers `order_change_done`, as the till page
    does); the owner appends it in its store, once per change id, announces the order and
    answers.
Every `--restart-every` seconds one of B, C and D is killed (SIGKILL, its client with it) and
started again on the same data 2 s later; what it had pending survives, as the page's storage
does.

Figures: lines asked and added, lines lost (asked, never in the owner's store), lines doubled
(more than once there), stores that disagree with what the others last heard of their orders,
and the time from a tablet's line to a till hearing the order with it (median, p99).

Usage: bench/shared_floor_soak.py [--exe build/quorvane-pos] [--seconds 180]
Needs python3-websockets (Debian). Nothing leaves loopback.
"""

import argparse
import asyncio
import json
import os
import random
import secrets
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from failover_soak import Host, Station, free_port  # noqa: E402

TABLES = range(1, 9)


class Floor:
    """One station's side: its own orders (the truth, in its store) and the others' as heard."""

    def __init__(self, name, stats):
        self.name, self.stats = name, stats
        self.host = self.station = None
        self.station_id = None
        self.own = {}  # order id -> table
        self.heard = {}  # order id -> {"owner", "table", "items"} as last announced
        self.pending = {}  # change id -> change, until the owner answers (or, its own, is stored)
        self.relays = False
        self.locks = {}
        self.count = 0

    def lock(self, order_id):
        return self.locks.setdefault(order_id, asyncio.Lock())

    async def open_orders(self, tables):
        for table in tables:
            order = {"id": "", "table_number": table, "status": "pending", "total": 0,
                     "items": [{"product_id": f"open:{self.name}:{table}", "quantity": 1, "line_total": 0}]}
            created = await self.host.call("create_order_local_first", {"order": order})
            self.own[created["order_id"]] = table

    async def announce(self, order_id):
        stored = await self.stored_order(order_id)
        if stored:
            await self.station.send("new_order", {**stored, "owner": self.station_id, "status": "pending"})

    async def stored_order(self, order_id):
        for o in await self.host.call("get_orders"):
            if o["id"] == order_id:
                return o
        return None

    async def on_open(self):
        for order_id in list(self.own):
            async with self.lock(order_id):
                await self.announce(order_id)
        for change in list(self.pending.values()):
            if change["order_id"] in self.own:
                await self.add_own(change)
            else:
                await self.station.send("order_change", change)

    async def on_message(self, m):
        kind, data = m.get("message_type"), m.get("data") or {}
        # The till that runs the network announces the others' orders again through its host, as
        # the till's page does, so a station that connects later hears each in the replay.
        if (kind == "new_order" and self.relays and m.get("origin") != self.station_id
                and data.get("owner") != self.station_id):
            await self.host.call("broadcast_order", {"order": data, "source": "pos"})
        if kind == "new_order" and isinstance(data.get("id"), str) and data["id"] not in self.own:
            self.heard[data["id"]] = {"owner": data.get("owner"), "table": data.get("table_number"),
                                      "items": [i.get("product_id") for i in data.get("items", [])]}
            if self.name in ("a", "b"):
                now = time.monotonic()
                for line in self.heard[data["id"]]["items"]:
                    asked = self.stats["asked_at"].get(line)
                    if asked and line.split(":")[1] in ("c", "d") and (self.name, line) not in self.stats["heard"]:
                        self.stats["heard"].add((self.name, line))
                        self.stats["latency"].append(now - asked)
        elif kind == "order_change" and data.get("order_id") in self.own:
            await self.apply(data)
        elif kind == "order_change_done":
            self.pending.pop(data.get("change_id"), None)

    async def apply(self, change):
        order_id = change["order_id"]
        async with self.lock(order_id):
            stored = await self.host.call("add_order_lines", {
                "orderId": order_id, "changeId": change["change_id"], "items": change["items"]})
            if stored["applied"]:
                await self.announce(order_id)
            await self.station.send("order_change_done", {"change_id": change["change_id"],
                                                          "order_id": order_id, "ok": True})

    async def add_line(self):
        table = random.choice(TABLES)
        order_id = next((o for o, t in self.own.items() if t == table), None)
        owner = self.station_id
        if order_id is None:
            order_id = next((o for o, h in self.heard.items() if h["table"] == table), None)
            if order_id is None:
                return
            owner = self.heard[order_id]["owner"]
        self.count += 1
        line = f"line:{self.name}:{self.count}"
        change = {"change_id": f"{self.name}-{self.count}", "order_id": order_id, "owner": owner,
                  "kind": "add_lines", "items": [{"product_id": line, "quantity": 1, "line_total": 1.0}],
                  "by": self.name}
        self.stats["asked"][line] = order_id
        self.stats["asked_at"][line] = time.monotonic()
        # Kept until stored (as the page keeps a ticket's unsent lines), also across a restart.
        self.pending[change["change_id"]] = change
        if order_id in self.own:
            await self.add_own(change)
        else:
            await self.station.send("order_change", change)

    async def add_own(self, change):
        # Announced under the order's lock, so the others hear its versions in order.
        async with self.lock(change["order_id"]):
            await self.host.call("add_order_lines", {"orderId": change["order_id"], "changeId": change["change_id"],
                                                     "items": change["items"]})
            self.pending.pop(change["change_id"], None)
            await self.announce(change["order_id"])


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default=os.path.join(os.path.dirname(__file__), "..", "build", "quorvane-pos"))
    parser.add_argument("--seconds", type=float, default=180)
    parser.add_argument("--restart-every", type=float, default=15)
    args = parser.parse_args()
    exe = os.path.abspath(args.exe)
    key = secrets.token_hex(32)
    work = tempfile.mkdtemp(prefix="qrn-floor-soak-")
    port = free_port()
    stats = {"asked": {}, "asked_at": {}, "heard": set(), "latency": []}
    modes = {"a": "pos", "b": "pos", "c": "tablet", "d": "tablet"}
    floors = {name: Floor(name, stats) for name in modes}
    for name, floor in floors.items():
        floor.host = Host(exe, modes[name], os.path.join(work, name), key)
        await floor.host.start()
    await floors["a"].host.call("start_local_websocket_server",
                                {"port": port, "deviceName": "a", "deviceType": "pos"})
    floors["a"].relays = True

    def connect(floor):
        floor.station = Station(floor.name, floor.host, [port], floor.on_message, floor.on_open)
        floor.station.start()

    for i, (name, floor) in enumerate(floors.items()):
        floor.station_id = (await floor.host.call("get_station_network_identity"))["stationId"]
        await floor.open_orders([t for t in TABLES if t % 4 == i])
        connect(floor)
    await asyncio.sleep(2)

    adding = True

    async def keep_adding(floor):
        while adding:
            await asyncio.sleep(random.uniform(0.1, 0.3))
            if floor.station.ws is not None:
                try:
                    await floor.add_line()
                except (ConnectionError, RuntimeError, asyncio.TimeoutError):
                    pass  # its host is being restarted
    adders = [asyncio.create_task(keep_adding(f)) for f in floors.values()]

    restarts = 0
    started = time.monotonic()
    while time.monotonic() - started < args.seconds:
        await asyncio.sleep(args.restart_every)
        victim = floors[random.choice("bcd")]
        try:
            await asyncio.wait_for(victim.station.stop(), 5)
        except asyncio.TimeoutError:
            print(f"{victim.name}: its client did not stop within 5 s", file=sys.stderr)
        await victim.host.kill()
        await asyncio.sleep(2)
        await victim.host.start()
        connect(victim)
        restarts += 1
        print(f"restart {restarts}: {victim.name}", file=sys.stderr)

    adding = False
    await asyncio.gather(*adders)
    for _ in range(300):  # every pending change answered, or 30 s
        if not any(f.pending for f in floors.values()):
            break
        await asyncio.sleep(0.1)
    await asyncio.sleep(2)  # the last announcements arrive

    lines_in_store = {}
    disagreements = 0
    for floor in floors.values():
        for order in await floor.host.call("get_orders"):
            if order["id"] not in floor.own:
                continue
            items = [i["product_id"] for i in order["items"]]
            for line in items:
                lines_in_store[line] = lines_in_store.get(line, 0) + 1
            for other in floors.values():
                if other is not floor and other.heard.get(order["id"], {}).get("items") != items:
                    disagreements += 1
    asked = list(stats["asked"])
    lost = [line for line in asked if lines_in_store.get(line, 0) == 0]
    doubled = [line for line, n in lines_in_store.items() if n > 1]
    latency = sorted(stats["latency"])
    p99 = latency[min(len(latency) - 1, int(0.99 * len(latency)))] if latency else None
    print(json.dumps({
        "seconds": args.seconds,
        "restarts": restarts,
        "lines_asked": len(asked),
        "lines_asked_of_another_owner": sum(1 for line, o in stats["asked"].items()
                                            if o not in floors[line.split(":")[1]].own),
        "lines_lost": len(lost),
        "lines_doubled": len(doubled),
        "still_pending": sum(len(f.pending) for f in floors.values()),
        "views_disagreeing_with_the_owner": disagreements,
        "tablet_line_to_till_ms": {"median": round(statistics.median(latency) * 1000, 1) if latency else None,
                                   "p99": round(p99 * 1000, 1) if latency else None,
                                   "samples": len(latency)},
    }, indent=1))
    if lost:
        print("lost:", lost[:20], file=sys.stderr)
    if doubled:
        print("doubled:", doubled[:20], file=sys.stderr)
    for floor in floors.values():
        await floor.station.stop()
        await floor.host.kill()


if __name__ == "__main__":
    asyncio.run(main())
