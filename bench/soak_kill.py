#!/usr/bin/env python3
"""Kill-and-restart soak of the store (a bench, not a CI test).

Starts the headless host again and again on one data folder, feeds it a steady stream of work
(orders created, statuses changed, print jobs recorded and marked, orders reported synced) while
its sync worker pushes queued items to a loopback backend that honours Idempotency-Key, and kills
it with SIGKILL at a random moment. After each kill it checks the database file:

  integrity          PRAGMA integrity_check is ok
  answered missing   every write the host answered is there (orders, statuses, printed jobs,
                     reported syncs)
  create items       an order never reported synced has exactly one `create` item, or none
                     when the backend has it (pushed, then the item deleted)
  shared numbers     no two orders share an order number
  two keys, one order  no order reached the backend under two different Idempotency-Keys (a
                     backend that honours the key would then have created it twice)
It also reports how many repeated posts of one key the backend absorbed.

Usage: bench/soak_kill.py path/to/quorvane-pos [cycles (1000)] [seconds limit]
Prints the cycle count reached, answered writes and each invariant's violation count.
"""
import http.server
import json
import os
import random
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import uuid

exe = sys.argv[1]
cycles = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
time_limit = float(sys.argv[3]) if len(sys.argv) > 3 else float("inf")


class Backend(http.server.BaseHTTPRequestHandler):
    keys = {}  # Idempotency-Key -> posts carrying it
    orders = {}  # entity id -> the keys it was posted under
    lock = threading.Lock()

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        key = self.headers.get("Idempotency-Key", "")
        with Backend.lock:
            Backend.keys[key] = Backend.keys.get(key, 0) + 1
            try:
                Backend.orders.setdefault(json.loads(body)["id"], set()).add(key)
            except Exception:
                pass
        self.send_response(201)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Backend)
threading.Thread(target=server.serve_forever, daemon=True).start()

home = tempfile.mkdtemp(prefix="qrn-soak-")
db_path = os.path.join(home, "com.quorvane.pos", "quorvane.local.sqlite")
env = dict(os.environ, XDG_DATA_HOME=home, QRN_SKIP_REMOTE_SYNC="false",
           QRN_BACKEND_BASE="http://127.0.0.1:%d" % server.server_address[1])

answered = {"orders": set(), "ready": set(), "printed": set(), "synced": set()}
violations = {k: 0 for k in ("integrity", "answered missing", "create items", "shared numbers",
                             "two keys, one order")}
answered_writes = 0
modes = set()  # journal modes the store was found in
rng = random.Random(15)


def one_cycle(n):
    global answered_writes
    proc = subprocess.Popen([exe, "--headless"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env, text=True, bufsize=1)
    pending = {}  # request id -> (kind, value)
    stop = threading.Event()

    def read_replies():
        global answered_writes
        for line in proc.stdout:
            if not line.startswith('{"id"'):
                continue
            reply = json.loads(line)
            kind, value = pending.pop(reply["id"], (None, None))
            if kind and "ok" in reply:
                answered_writes += 1
                if kind == "order":
                    answered["orders"].add(value)
                elif kind == "ready":
                    answered["ready"].add(value)
                elif kind == "printed":
                    answered["printed"].add(value)
                elif kind == "synced":
                    answered["synced"].add(value)
                elif kind == "job":
                    send("printed", "mark_print_job_printed", {"id": reply["ok"]}, reply["ok"])

    seq = [0]

    def send(kind, cmd, args, value):
        seq[0] += 1
        rid = "%d-%d" % (n, seq[0])
        pending[rid] = (kind, value)
        try:
            proc.stdin.write(json.dumps({"id": rid, "cmd": cmd, "args": args}) + "\n")
            proc.stdin.flush()
        except (BrokenPipeError, ValueError):
            stop.set()

    reader = threading.Thread(target=read_replies, daemon=True)
    reader.start()
    deadline = time.monotonic() + rng.uniform(0.05, 0.6)
    while time.monotonic() < deadline and not stop.is_set():
        oid = str(uuid.uuid4())
        send("order", "create_order_local_first",
             {"order": {"id": oid, "items": [{"product_id": "p", "quantity": 1}], "total": 5.0,
                        "status": "Pending"}}, oid)
        if answered["orders"]:
            old = rng.choice(sorted(answered["orders"]))
            send("ready", "update_order_status", {"orderId": old, "status": "Ready"}, old)
            send("job", "enqueue_print_job", {"orderId": old, "payload": "{}"}, old)
            if rng.random() < 0.3:
                send("synced", "mark_sync_entity_synced", {"entityId": old}, old)
        time.sleep(0.005)
    if proc.pid > 0 and proc.poll() is None:
        os.kill(proc.pid, signal.SIGKILL)  # our own child, by its pid
    proc.wait()
    reader.join(timeout=5)


def check():
    if not os.path.exists(db_path):
        return
    con = sqlite3.connect(db_path)
    try:
        modes.add(con.execute("PRAGMA journal_mode").fetchone()[0])
        if con.execute("PRAGMA integrity_check").fetchone()[0] != "ok":
            violations["integrity"] += 1
        ids = {r[0] for r in con.execute("SELECT id FROM orders")}
        violations["answered missing"] += len(answered["orders"] - ids)
        ready = {r[0] for r in con.execute("SELECT id FROM orders WHERE status = 'ready'")}
        violations["answered missing"] += len(answered["ready"] - ready)
        printed = {r[0] for r in con.execute("SELECT id FROM print_jobs WHERE status = 'printed'")}
        violations["answered missing"] += len(answered["printed"] - printed)
        creates = {}
        for (eid,) in con.execute("SELECT entity_id FROM sync_queue WHERE action = 'create'"):
            creates[eid] = creates.get(eid, 0) + 1
        with Backend.lock:
            pushed = set(Backend.orders)
            violations["two keys, one order"] = sum(1 for k in Backend.orders.values() if len(k) > 1)
        for oid, synced_at in con.execute("SELECT id, synced_at FROM orders"):
            count = creates.get(oid, 0)
            if oid in answered["synced"] or synced_at is not None:
                ok = count == 0
            elif oid in pushed:
                ok = count <= 1
            else:
                ok = count == 1
            violations["create items"] += 0 if ok else 1
        violations["shared numbers"] += con.execute(
            "SELECT COUNT(*) FROM (SELECT order_number FROM orders GROUP BY order_number "
            "HAVING COUNT(*) > 1)").fetchone()[0]
    finally:
        con.close()


start = time.monotonic()
done = 0
for n in range(cycles):
    if time.monotonic() - start > time_limit:
        break
    one_cycle(n)
    check()
    done += 1
    if done % 50 == 0:
        print("cycle %d, answered writes %d, violations %s" % (done, answered_writes, violations),
              flush=True)

print("cycles: %d (of %d asked) in %.0f s" % (done, cycles, time.monotonic() - start))
print("answered writes: %d (orders %d); journal mode: %s"
      % (answered_writes, len(answered["orders"]), ", ".join(sorted(modes))))
print("orders the backend received: %d; repeated posts absorbed by the key: %d"
      % (len(Backend.orders), sum(c - 1 for c in Backend.keys.values())))
for name, count in violations.items():
    print("  %-18s %d" % (name, count))
server.shutdown()
