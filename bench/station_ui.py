#!/usr/bin/env python3
"""The station interface measured in the real window, under a private Xvfb with a window manager.

1. Ticket latency: a till and a kitchen display as two host processes on loopback, side by side
   on the screen. The till sends N takeaway orders, one at a time, each by clicks inside its page;
   the till's page stamps the send tap and when the host answered the order's save, the kitchen's
   page when the message arrived, and an observer put into the kitchen's page by this script the
   frame after the new card went in (the same stamp for any kitchen page, so an earlier one built
   with --old-kitchen-exe is measured alike, in the same run). Same machine, same clock. Median
   and p99 of the whole and of its parts: store write (tap -> save answered), network (save
   answered -> message at the kitchen), kitchen paint (message -> the frame after the card).
   The kitchen bumps its oldest card whenever more than OPEN_TICKETS are open, as a cook would.
2. Taps from an empty till to a sent 3-item order on a table, counted by the till's page (every
   pointer press on a button), with real WebDriver clicks.
3. Start to a usable screen: from asking WebDriver for the session (which starts the host) to the
   till's page saying it is ready (menu, tables and open orders drawn), side by side with the
   earlier minimal page (built into another executable with -DQRN_UI_DIR=<its folder>) to its
   load event; alternating runs.

Usage: bench/station_ui.py [--exe build/quorvane-pos] [--old-exe build-oldui/quorvane-pos]
                           [--old-kitchen-exe <an earlier build>] [--orders 200] [--runs 10]
                           [--only latency|taps|start] [--pin]
"""

import argparse
import json
import pathlib
import secrets
import shutil
import socket
import statistics
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

from gui_startup import start_x

ROOT = pathlib.Path(__file__).resolve().parent.parent
OPEN_TICKETS = 12  # cards on the kitchen screen during the latency run
READY = "return document.documentElement.dataset.ready === 'true'"
# Stamps, for each order's first card, the first task after the frame that drew it; and, to see
# where the kitchen's part goes, when its script had put the card in (the observer runs right
# after it) and when that frame began.
PAINT_PROBE = """
  if (!globalThis.benchDrawn) {
    globalThis.benchDrawn = {};
    globalThis.benchSteps = {};
    const seen = new Set();
    new MutationObserver(() => {
      const inserted = Date.now();
      for (const card of document.querySelectorAll('.ticket-card')) {
        const id = card.dataset.orderId;
        const tap = qrnKitchen.board.orders.get(id)?.order.tap_ms;
        if (seen.has(id) || !Number.isFinite(tap)) continue;
        seen.add(id);
        requestAnimationFrame(() => {
          const frame = Date.now();
          setTimeout(() => {
            benchDrawn[id] = Date.now() - tap;
            benchSteps[id] = [inserted - tap, frame - tap];
          });
        });
      }
    }).observe(document.getElementById('tickets'), { childList: true, subtree: true });
  }"""


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def stop(processes):
    for p in processes:
        if p.pid > 0 and p.poll() is None:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()


class Station:
    """One host process driven through its own WebKitWebDriver."""

    def __init__(self, env, exe, data, args, cpus=None):
        data.mkdir(parents=True, exist_ok=True)
        env = dict(env, XDG_DATA_HOME=str(data / "share"), XDG_CACHE_HOME=str(data / "cache"),
                   XDG_CONFIG_HOME=str(data / "config"))
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": str(exe), "args": ["--automation"] + args}}}}
        # A session that does not come up (the machine's other WebDriver users can get in the
        # way) is tried again with a fresh driver.
        for attempt in range(3):
            port = free_port()
            # `cpus`: the host, its web process and its driver kept to these processors, as if
            # the station ran on a computer of its own.
            pin = ["taskset", "-c", cpus] if cpus else []
            self.driver = subprocess.Popen(pin + ["WebKitWebDriver", f"--port={port}"], env=env,
                                           cwd=data, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
            self.base = f"http://127.0.0.1:{port}"
            for _ in range(200):
                try:
                    urllib.request.urlopen(self.base + "/status", timeout=1)
                    break
                except OSError:
                    time.sleep(0.05)
            self.asked = time.monotonic()
            try:
                self.session = self.call("POST", "/session", caps, timeout=30)["sessionId"]
                return
            except (OSError, RuntimeError):
                stop([self.driver])
                if attempt == 2:
                    raise

    def call(self, method, path, body=None, timeout=120):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, method=method, data=data,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as reply:
                return json.loads(reply.read()).get("value")
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{path}: {e.read().decode()}") from None

    def js(self, script, *args):
        # The driver now and then answers "unknown error" without running the script (seen on
        # a loaded machine): asked again.
        for attempt in range(5):
            try:
                return self.call("POST", f"/session/{self.session}/execute/sync",
                                 {"script": script, "args": list(args)})
            except RuntimeError as e:
                if attempt == 4 or "unknown error" not in str(e):
                    raise
                time.sleep(0.2)

    def click(self, css):
        for attempt in range(20):
            try:
                found = self.call("POST", f"/session/{self.session}/element",
                                  {"using": "css selector", "value": css})
                element = next(iter(found.values()))
                self.call("POST", f"/session/{self.session}/element/{element}/click", {})
                return
            except RuntimeError:
                if attempt == 19:
                    raise
                time.sleep(0.1)

    def wait(self, script, limit=60.0, poll=0.01):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            try:
                if self.js(script):
                    return time.monotonic()
            except RuntimeError:
                pass
            time.sleep(poll)
        raise RuntimeError("timed out waiting for: " + script)

    def rect(self, x, y, width, height):
        # A window that is still being mapped refuses; it is placed once it is there.
        for _ in range(50):
            try:
                self.call("POST", f"/session/{self.session}/window/rect",
                          {"x": x, "y": y, "width": width, "height": height})
                return
            except RuntimeError:
                time.sleep(0.1)

    def close(self):
        # Ending the session closes the host's window (a till's page may not close it itself).
        try:
            self.call("DELETE", f"/session/{self.session}", timeout=30)
        except (OSError, RuntimeError):
            pass
        stop([self.driver])


def till_with_sample(env, exe, data, port, cpus=None):
    till = Station(env, exe, data, ["--mode=pos", f"--server-port={port}"], cpus)
    till.rect(0, 0, 1024, 768)
    # A new till asks for its set-up first: a name and the manager PIN, then the sample menu,
    # after which the page starts again.
    till.wait("return !!document.querySelector('#first-start, .table-tile')")
    if till.js("return !!document.getElementById('first-start')"):
        till.js("""
            const name = document.getElementById('setup-name');
            name.value = 'Bench Kitchen';
            name.dispatchEvent(new Event('input'));
            document.getElementById('setup-next').click();""")
        till.wait("return !!document.getElementById('setup-pin')")
        till.js("""
            for (const id of ['setup-pin', 'setup-pin-again']) document.getElementById(id).value = '2468';
            document.getElementById('setup-next').click();""")
        till.wait("return document.getElementById('first-start')?.dataset.step === 'stations'")
        till.js("document.getElementById('setup-next').click()")
        till.wait("return !!document.getElementById('load-sample')")
        till.js("window.qrnBeforeSetup = true; document.getElementById('load-sample').click()")
        till.wait("return !window.qrnBeforeSetup && !!document.querySelector('.table-tile')")
    return till


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, round(p / 100 * (len(ordered) - 1)))]


def latency(env, till_exe, kitchen_exe, work, orders, pin=False):
    """Per order, ms from the tap: card painted, message heard, save answered, card put in,
    the frame begun."""
    port = free_port()
    till = till_with_sample(env, till_exe, work / "till", port, "0" if pin else None)
    kitchen = None
    try:
        kitchen = Station(env, kitchen_exe, work / "kitchen", ["--mode=kitchen", f"--server-port={port}"],
                          "1" if pin else None)
        kitchen.rect(1024, 0, 896, 768)
        kitchen.wait("return document.getElementById('link')?.dataset.state === 'live'")
        kitchen.js(PAINT_PROBE)
        for i in range(orders):
            till.js("""
                document.getElementById('takeaway').click();
                document.querySelector('.product[data-name="Burger"]').click();
                document.querySelector('.product[data-name="Cola"]').click();
                document.getElementById('send').click();""")
            # Stamped in the page: asking less often keeps the driver's scripts from taking the
            # kitchen's main thread from the frame being measured.
            kitchen.wait(f"return Object.keys(benchDrawn).length >= {i + 1}", 30, 0.05)
            # The cook keeps up: at most OPEN_TICKETS cards on the screen, the oldest bumped.
            kitchen.wait(f"""if (qrnKitchen.board.tickets().length <= {OPEN_TICKETS}) return true;
                document.querySelector(".ticket-card[data-slot='1'] .bump")?.click();""", 10)
            if (i + 1) % 50 == 0:
                print(f"  {i + 1} orders", flush=True)
        drawn = kitchen.js("return benchDrawn")
        steps = kitchen.js("return benchSteps")
        heard = kitchen.js("return qrnKitchen.stats.heard")
        till.wait(f"return qrnTill.stats.sends.length >= {orders}", 30)
        saved = {s["id"]: s["saveMs"] for s in till.js("return qrnTill.stats.sends")}
        return [(drawn[id], heard[id], saved[id], *steps[id])
                for id in drawn if id in heard and id in saved]
    finally:
        if kitchen:
            kitchen.close()
        till.close()


def report_latency(name, rows):
    def figures(values):
        return f"{statistics.median(values):6.0f} {percentile(values, 99):6.0f}"
    whole = [r[0] for r in rows]
    print(f"{name}: {len(rows)} orders, {OPEN_TICKETS} cards open on the kitchen screen")
    print("                                      median    p99   (ms)")
    print(f"  tap -> card painted on the kitchen  {figures(whole)}   max {max(whole):.0f}")
    print(f"    store write (tap -> save answered) {figures([r[2] for r in rows])}")
    print(f"    network (answered -> kitchen hears) {figures([r[1] - r[2] for r in rows])}")
    print(f"    kitchen paint (heard -> painted)    {figures([r[0] - r[1] for r in rows])}")
    print(f"      script (heard -> card put in)     {figures([r[3] - r[1] for r in rows])}")
    print(f"      wait (card put in -> frame)        {figures([r[4] - r[3] for r in rows])}")
    print(f"      frame (style, layout, paint)       {figures([r[0] - r[4] for r in rows])}")


def taps(env, exe, work):
    till = till_with_sample(env, exe, work / "taps", free_port())
    try:
        before = till.js("return qrnTill.stats.taps")
        number_before = till.js("return qrnTill.state.orders.length")
        for css in (".table-tile[data-table='5']", ".product[data-name='Burger']",
                    ".product[data-name='Fries']", ".product[data-name='Cola']", "#send"):
            till.click(css)
        till.wait(f"return qrnTill.state.orders.length === {number_before + 1}")
        items = till.js("return qrnTill.state.orders.at(-1).items.length")
        return till.js("return qrnTill.stats.taps") - before, items
    finally:
        till.close()


def start_up(env, exe, data, ready):
    station = Station(env, exe, data, ["--mode=pos", f"--server-port={free_port()}"])
    try:
        done = station.wait(ready, 60, 0.005)
        return (done - station.asked) * 1000
    finally:
        station.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default=str(ROOT / "build/quorvane-pos"))
    parser.add_argument("--old-exe", default=str(ROOT / "build-oldui/quorvane-pos"))
    parser.add_argument("--old-kitchen-exe",
                        help="an earlier build whose kitchen is measured beside this one's")
    parser.add_argument("--orders", type=int, default=200)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--only", choices=("latency", "taps", "start"))
    parser.add_argument("--pin", action="store_true",
                        help="till on processor 0, kitchen on processor 1 (two computers' worth)")
    args = parser.parse_args()
    # The drivers run in the stations' own folders.
    for name in ("exe", "old_exe", "old_kitchen_exe"):
        if getattr(args, name):
            setattr(args, name, str(pathlib.Path(getattr(args, name)).resolve()))

    xvfb, wm, env = start_x("1920x780")
    processes = [xvfb, wm]
    work = pathlib.Path(tempfile.mkdtemp(prefix="qrn-ui-bench-"))
    (work / "asound.conf").write_text("pcm.!default { type null }\n")
    # Both stations hold one key, as a scripted install would (no pairing); English, pounds;
    # every check and tone stays on this machine.
    env.update(QRN_SKIP_REMOTE_SYNC="1", QRN_STATION_KEY=secrets.token_hex(32), LC_ALL="C.UTF-8",
               LANGUAGE="en_GB", QRN_PING_TARGET="127.0.0.1", QRN_DNS_CHECK_HOST="localhost",
               CUPS_SERVER=str(work / "no-cups.sock"), ALSA_CONFIG_PATH=str(work / "asound.conf"))
    try:
        if args.only in (None, "latency"):
            print("load average before:", open("/proc/loadavg").read().split()[:3], flush=True)
            kitchens = [("this kitchen", args.exe)]
            if args.old_kitchen_exe:
                kitchens.insert(0, ("earlier kitchen", args.old_kitchen_exe))
            results = {}
            for name, exe in kitchens:
                # Both with this build's till, so only the kitchen differs.
                results[name] = latency(env, args.exe, exe, work / name.replace(" ", "-"), args.orders, args.pin)
            for name, rows in results.items():
                report_latency(name, rows)
            if len(results) == 2:
                old, new = ([r[0] for r in rows] for rows in results.values())
                print(f"this / earlier kitchen, tap -> painted: median"
                      f" {statistics.median(new) / statistics.median(old):.2f},"
                      f" p99 {percentile(new, 99) / percentile(old, 99):.2f}")
            print("load average after:", open("/proc/loadavg").read().split()[:3])

        if args.only in (None, "taps"):
            count, items = taps(env, args.exe, work)
            print(f"taps from an empty till to a sent {items}-item order on a table: {count}")
        if args.only not in (None, "start"):
            return

        new_data = work / "start-new"
        till_with_sample(env, args.exe, new_data, free_port()).close()
        new_ms, old_ms = [], []
        have_old = pathlib.Path(args.old_exe).exists()
        for _ in range(args.runs):
            new_ms.append(start_up(env, args.exe, new_data, READY))
            if have_old:
                old_ms.append(start_up(env, args.old_exe, work / "start-old",
                                       "return document.readyState === 'complete' && "
                                       "document.getElementById('version')?.textContent === '1.2.20'"))
        line = f"start to a usable screen over {args.runs} runs: till median {statistics.median(new_ms):.0f} ms"
        if old_ms:
            line += (f", earlier minimal page median {statistics.median(old_ms):.0f} ms"
                     f" (ratio {statistics.median(new_ms) / statistics.median(old_ms):.2f})")
        else:
            line += f" (no earlier page at {args.old_exe})"
        print(line)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        stop(processes)


if __name__ == "__main__":
    main()
