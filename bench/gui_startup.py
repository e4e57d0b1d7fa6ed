#!/usr/bin/env python3
"""Start-up time and memory of the window host, side by side with WebKitGTK's MiniBrowser.

Both load the same page (ui/index.html and its assets) under a private Xvfb with a window
manager, alternating run by run. Measured per run:

- start-up: from process start to the page's load event, as the page reports it: the host's page
  through its bridge (the host prints "[startup] page load finished in window main" when
  QRN_STARTUP_PROBE is set), MiniBrowser's copy of the page through a fetch to a loopback
  listener of this script;
- resident memory (VmRSS) of the browser process itself and of its web and network processes, a
  moment after the load, and the browser process's private memory (USS: pages no other process
  shares).

Usage: bench/gui_startup.py [--exe build/quorvane-pos] [--runs 10]
"""

import argparse
import http.server
import os
import pathlib
import shutil
import socketserver
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
ROOT = pathlib.Path(__file__).resolve().parent.parent
SETTLE_S = 1.0  # memory is read this long after the load event


def start_x(size="1280x1024"):
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp",
                             "-screen", "0", size + "x24"], pass_fds=(write,),
                            stderr=subprocess.DEVNULL)
    os.close(write)
    display = ":" + os.read(read, 64).decode().strip()
    os.close(read)
    env = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1")
    env.pop("WAYLAND_DISPLAY", None)
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                               capture_output=True, text=True)
        if "window id" in probe.stdout:
            break
        time.sleep(0.05)
    return xvfb, wm, env


def descendants(pid):
    children = {}
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        children.setdefault(ppid, []).append(int(entry.name))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def rss_kib(pid):
    try:
        for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def private_kib(pid):
    """Pages of the process's own (not shared with any other process): its unique set size."""
    total = 0
    try:
        for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith(("Private_Clean:", "Private_Dirty:")):
                total += int(line.split()[1])
    except OSError:
        pass
    return total


def memory(pid):
    web = net = 0
    for child in descendants(pid):
        try:
            cmd = pathlib.Path(f"/proc/{child}/cmdline").read_bytes().split(b"\0")[0].decode()
        except OSError:
            continue
        if cmd.endswith("WebKitWebProcess"):
            web += rss_kib(child)
        elif cmd.endswith("WebKitNetworkProcess"):
            net += rss_kib(child)
    return rss_kib(pid) / 1024, web / 1024, net / 1024, private_kib(pid) / 1024


def stop(process):
    process.terminate()
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def run_host(exe, env, home):
    env = dict(env, QRN_STARTUP_PROBE="1", XDG_DATA_HOME=str(home / "share"),
               XDG_CACHE_HOME=str(home / "cache"), XDG_CONFIG_HOME=str(home / "config"),
               QRN_SKIP_REMOTE_SYNC="1")
    start = time.perf_counter()
    host = subprocess.Popen([exe, "--mode=pos"], env=env, cwd=home, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    seen = []
    for line in host.stderr:
        if line.startswith("[startup] page load finished"):
            break
        seen.append(line)
    else:
        raise RuntimeError("the host ended before its page loaded:\n" + "".join(seen))
    elapsed = time.perf_counter() - start
    threading.Thread(target=lambda: host.stderr.read(), daemon=True).start()
    time.sleep(SETTLE_S)
    mem = memory(host.pid)
    stop(host)
    return elapsed, mem


class LoadListener(socketserver.TCPServer):
    allow_reuse_address = True

    def __init__(self):
        self.loaded = threading.Event()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.loaded.set()
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()

            def log_message(self, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)


def minibrowser_page(work, port):
    page_dir = work / "page"
    shutil.copytree(ROOT / "ui", page_dir)
    index = page_dir / "index.html"
    probe = (f"<script>addEventListener('load', () => fetch('http://127.0.0.1:{port}/loaded'),"
             " { once: true });</script>")
    index.write_text(index.read_text().replace("</head>", probe + "</head>", 1))
    return index.as_uri()


def run_minibrowser(url, listener, env, home):
    env = dict(env, XDG_DATA_HOME=str(home / "share"), XDG_CACHE_HOME=str(home / "cache"),
               XDG_CONFIG_HOME=str(home / "config"))
    listener.loaded.clear()
    start = time.perf_counter()
    browser = subprocess.Popen([MINIBROWSER, url], env=env, cwd=home,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not listener.loaded.wait(60):
        stop(browser)
        raise RuntimeError("MiniBrowser did not report its load")
    elapsed = time.perf_counter() - start
    time.sleep(SETTLE_S)
    mem = memory(browser.pid)
    stop(browser)
    return elapsed, mem


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default=str(ROOT / "build" / "quorvane-pos"))
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    args.exe = str(pathlib.Path(args.exe).resolve())

    xvfb, wm, env = start_x()
    listener = LoadListener()
    threading.Thread(target=listener.serve_forever, daemon=True).start()
    results = {"quorvane-pos": [], "MiniBrowser": []}
    try:
        with tempfile.TemporaryDirectory() as tmp:
            work = pathlib.Path(tmp)
            url = minibrowser_page(work, listener.server_address[1])
            # One unmeasured run of each warms the page cache for both alike.
            run_host(args.exe, env, pathlib.Path(tempfile.mkdtemp(dir=work)))
            run_minibrowser(url, listener, env, pathlib.Path(tempfile.mkdtemp(dir=work)))
            for _ in range(args.runs):
                results["quorvane-pos"].append(
                    run_host(args.exe, env, pathlib.Path(tempfile.mkdtemp(dir=work))))
                results["MiniBrowser"].append(
                    run_minibrowser(url, listener, env, pathlib.Path(tempfile.mkdtemp(dir=work))))
    finally:
        listener.shutdown()
        stop(wm)
        stop(xvfb)

    print(f"{args.runs} runs each, alternating; medians")
    print(f"{'':14}{'start-up ms':>12}{'host RSS MB':>13}{'host USS MB':>13}{'web RSS MB':>12}"
          f"{'net RSS MB':>12}")
    medians = {}
    for name, runs in results.items():
        ms = statistics.median(r[0] for r in runs) * 1000
        host = statistics.median(r[1][0] for r in runs)
        web = statistics.median(r[1][1] for r in runs)
        net = statistics.median(r[1][2] for r in runs)
        own = statistics.median(r[1][3] for r in runs)
        medians[name] = (ms, host, web, net, own)
        print(f"{name:14}{ms:12.0f}{host:13.1f}{own:13.1f}{web:12.1f}{net:12.1f}")
    ours, peer = medians["quorvane-pos"], medians["MiniBrowser"]
    print(f"ratio start-up quorvane-pos / MiniBrowser: {ours[0] / peer[0]:.2f}")
    print(f"ratio host RSS quorvane-pos / MiniBrowser: {ours[1] / peer[1]:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
