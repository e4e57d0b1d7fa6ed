#!/usr/bin/env python3
"""Headless bridge figures: time from exec to the first answer, median round trip of 10 000
pipelined calls, and the resident memory of an idle host.

Usage: bench/headless_bench.py [path/to/quorvane-pos] [runs]"""
import json, os, statistics, subprocess, sys, tempfile, threading, time

exe = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build", "quorvane-pos")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
data = tempfile.mkdtemp(prefix="qrn-bench-")
env = dict(os.environ, XDG_DATA_HOME=data, QRN_SKIP_REMOTE_SYNC="1")


def start():
    return subprocess.Popen([exe, "--headless"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env, bufsize=0)


def first_answer_ms():
    t0 = time.perf_counter()
    p = start()
    p.stdin.write(b'{"id":0,"cmd":"get_app_version"}\n')
    p.stdout.readline()
    t1 = time.perf_counter()
    p.stdin.close(); p.wait()
    return (t1 - t0) * 1000


def pipelined(n=10000, chunk=50):
    """Writes the calls in chunks of `chunk` lines (one write and one time stamp per chunk) while
    a reader stamps every reply; keeps the client's own overhead out of the round trips."""
    p = start()
    sent = [0.0] * n
    got = [0.0] * n

    def reader():
        fd = p.stdout.fileno()
        buf = b""
        seen = 0
        while seen < n:
            block = os.read(fd, 1 << 16)
            if not block:
                break
            now = time.perf_counter()
            buf += block
            *lines, buf = buf.split(b"\n")
            for line in lines:
                got[int(line[6:line.index(b",")])] = now
                seen += 1

    r = threading.Thread(target=reader); r.start()
    t0 = time.perf_counter()
    fd = p.stdin.fileno()
    for base in range(0, n, chunk):
        data = b"".join(b'{"id":%d,"cmd":"get_app_version"}\n' % i for i in range(base, min(n, base + chunk)))
        now = time.perf_counter()
        for i in range(base, min(n, base + chunk)):
            sent[i] = now
        os.write(fd, data)
    r.join()
    total = time.perf_counter() - t0
    p.stdin.close(); p.wait()
    rtts = sorted((g - s) * 1000 for s, g in zip(sent, got))
    return statistics.median(rtts), rtts[int(0.99 * n)], n / total


def idle_rss_kib():
    p = start()
    p.stdin.write(b'{"id":0,"cmd":"get_app_version"}\n'); p.stdout.readline()
    time.sleep(1.0)
    with open(f"/proc/{p.pid}/status") as f:
        rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
    p.stdin.close(); p.wait()
    return rss


starts = [first_answer_ms() for _ in range(runs)]
pipes = [pipelined() for _ in range(max(1, runs // 2))]
rss = [idle_rss_kib() for _ in range(3)]
print(f"exec to first answer: median {statistics.median(starts):.1f} ms over {runs} runs")
print(f"10000 pipelined calls: median round trip {statistics.median(p[0] for p in pipes):.2f} ms, "
      f"p99 {statistics.median(p[1] for p in pipes):.2f} ms, {statistics.median(p[2] for p in pipes):.0f} calls/s")
print(f"idle headless host resident memory: median {statistics.median(rss) / 1024:.1f} MiB")
