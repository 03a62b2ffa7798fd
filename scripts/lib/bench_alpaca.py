#!/usr/bin/env python3
"""plim-alpaca's figures, measured from outside: scripts/bench.sh runs this.

The server answers `issafe` from a record rewritten in place once a second,
as the daemon does. One client on loopback asks on a fresh connection per
request, as observatory clients do; with --peers, Debian's lighttpd serves a
file of the same size as the answer to the same client, in batches taken in
turn with the server's, so both are measured in the same minutes.

Figures per server: CPU per request (user + system of every thread, from
/proc/PID/task/*/schedstat), latency at the median and the 99th percentile
(connect to the last byte), system calls per request (strace -c -f attached
for one batch), resident memory and threads after the run.

Then plim-alpaca under a flood: FLOOD_SLOW connections from one address
sending a header byte every 2 s and FLOOD_IDLE idle ones from many others,
each reopened when the server closes it, while 100 ordinary requests come
from another address: the slowest of them, and the memory meanwhile.

Never fails on a figure: it prints them.
"""

import argparse
import os
import re
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

import bench_storage

START_S = 10.0
FLOOD_SLOW = 200
FLOOD_IDLE = 3000
FLOOD_PER_ADDRESS = 30
FLOOD_REQUESTS = 100
DRIP_S = 2.0
RECORD_SIZE = 384
SM = "/api/v1/safetymonitor/0/"


class BenchError(Exception):
    pass


def status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_record(path, now):
    b = bytearray(RECORD_SIZE)
    struct.pack_into("<q", b, 0, now)
    struct.pack_into("<i", b, 136, 1)  # safe
    with open(path, "r+b" if os.path.exists(path) else "wb") as f:
        f.write(bytes(b))


def fetch(port, path):
    """One request on a fresh connection: (seconds, status line, body)."""
    t = time.perf_counter()
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    try:
        s.sendall(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % path.encode())
        reply = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
    finally:
        s.close()
    seconds = time.perf_counter() - t
    head, _, body = reply.partition(b"\r\n\r\n")
    return seconds, head.split(b"\r\n", 1)[0], body


class Server:
    def __init__(self, name, argv, port, path, env=None, cwd=None):
        self.name, self.port, self.path = name, port, path
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, env=env, cwd=cwd)
        end = time.monotonic() + START_S
        while True:
            try:
                if fetch(port, path)[1].startswith(b"HTTP/1.1 200"):
                    break
            except OSError:
                pass
            if time.monotonic() > end or self.proc.poll() is not None:
                self.stop()
                raise BenchError(f"{name} did not answer {path} on port {port}")
            time.sleep(0.05)
        self.latencies = []
        self.cpu = 0
        self.requests = 0

    def batch(self, n):
        before = bench_storage.cpu_ns_all_threads(self.proc.pid)
        for _ in range(n):
            seconds, line, _ = fetch(self.port, self.path)
            if not line.startswith(b"HTTP/1.1 200"):
                raise BenchError(f"{self.name} answered {line!r}")
            self.latencies.append(seconds)
        self.cpu += bench_storage.cpu_ns_all_threads(self.proc.pid) - before
        self.requests += n

    def syscalls(self, n, work):
        """System calls per request over `n` requests, strace attached to every thread."""
        out = os.path.join(work, self.name + ".strace")
        tracer = subprocess.Popen(["strace", "-f", "-c", "-o", out, "-p", str(self.proc.pid)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)  # attached
        for _ in range(n):
            fetch(self.port, self.path)
        tracer.send_signal(signal.SIGINT)
        tracer.wait(timeout=10)
        calls = {}
        with open(out) as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 5 and re.match(r"^[\d.]+$", fields[0]) and fields[-1] != "total":
                    calls[fields[-1]] = int(fields[3])
        return sum(calls.values()) / n, {k: v / n for k, v in calls.items()}

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def flood(port, pid):
    """The slowest of FLOOD_REQUESTS ordinary answers, the most connections
    held and the peak memory while the flood goes on."""
    import resource
    import selectors
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, FLOOD_SLOW + FLOOD_IDLE + 512), hard))
    sel = selectors.DefaultSelector()
    stop = threading.Event()
    sources = [("127.0.0.2", True)] * FLOOD_SLOW + [
        ("127.0.%d.%d" % (3 + n // FLOOD_PER_ADDRESS // 250, 1 + n // FLOOD_PER_ADDRESS % 250), False)
        for n in range(FLOOD_IDLE)]
    due = list(sources)

    def run():
        while not stop.is_set():
            while due:
                source, slow = due.pop()
                c = socket.socket()
                c.setblocking(False)
                c.bind((source, 0))
                c.connect_ex(("127.0.0.1", port))
                sel.register(c, selectors.EVENT_READ, [source, slow, time.monotonic() + DRIP_S])
            for key, _ in sel.select(timeout=0.05):
                try:
                    gone = key.fileobj.recv(4096) == b""
                except BlockingIOError:
                    gone = False
                except OSError:
                    gone = True
                if gone:
                    sel.unregister(key.fileobj)
                    key.fileobj.close()
                    due.append(tuple(key.data[:2]))
            now = time.monotonic()
            for key in list(sel.get_map().values()):
                if key.data[1] and now >= key.data[2]:
                    key.data[2] = now + DRIP_S
                    try:
                        key.fileobj.send(b"G")
                    except OSError:
                        pass
        for key in list(sel.get_map().values()):
            key.fileobj.close()

    t = threading.Thread(target=run, daemon=True)
    t.start()
    try:
        time.sleep(3)
        worst, rss, held = 0.0, 0, 0
        for _ in range(FLOOD_REQUESTS):
            worst = max(worst, fetch(port, SM + "issafe")[0])
            rss = max(rss, status(pid, "VmRSS") or 0)
            held = max(held, len(os.listdir(f"/proc/{pid}/fd")))
            time.sleep(0.05)
        return worst, held, rss
    finally:
        stop.set()
        t.join(10)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--alpaca", required=True)
    ap.add_argument("--requests", type=int, default=2000)
    ap.add_argument("--batch", type=int, default=200)
    ap.add_argument("--peers", action="store_true")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="plim-bench-alpaca-")
    servers = []
    stop = threading.Event()
    try:
        home = os.path.join(work, "home", "zoduzev")
        os.makedirs(home)
        record = os.path.join(home, "tvldata")
        write_record(record, int(time.time()))

        def daemon():  # the record rewritten in place once a second
            while not stop.wait(1.0):
                write_record(record, int(time.time()))
        writer = threading.Thread(target=daemon, daemon=True)
        writer.start()

        port = free_port()
        alpaca = Server("plim-alpaca", [args.alpaca, "--port", str(port), "--no-discovery",
                                        "--user", "root"], port, SM + "issafe",
                        env=dict(os.environ, PLIM_ROOT=work))
        servers.append(alpaca)
        with socket.create_connection(("127.0.0.1", port), timeout=10) as c:
            c.sendall(b"PUT %sconnected HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                      b"Content-Length: 14\r\n\r\nConnected=True" % SM.encode())
            if not c.recv(4096).startswith(b"HTTP/1.1 200"):
                raise BenchError("plim-alpaca did not take Connected=True")
        body = fetch(port, SM + "issafe")[2]
        if args.peers:
            docs = os.path.join(work, "www")
            os.makedirs(docs)
            with open(os.path.join(docs, "issafe"), "wb") as f:
                f.write(body)  # the answer's size, byte for byte
            lport = free_port()
            conf = os.path.join(work, "lighttpd.conf")
            with open(conf, "w") as f:
                f.write(f'server.document-root = "{docs}"\nserver.port = {lport}\n'
                        f'server.bind = "127.0.0.1"\nserver.errorlog = "{work}/lighttpd.err"\n')
            servers.append(Server("lighttpd", ["lighttpd", "-D", "-f", conf], lport, "/issafe"))
        done = 0
        while done < args.requests:
            n = min(args.batch, args.requests - done)
            for s in servers:
                s.batch(n)
            done += n
        rows = []
        for s in servers:
            total, calls = s.syscalls(min(500, args.requests), work)
            top = ", ".join(f"{k} {v:.1f}" for k, v in sorted(calls.items(), key=lambda kv: -kv[1])[:6])
            lat = sorted(s.latencies)
            rows.append((s.name, str(s.requests), f"{s.cpu / s.requests / 1000:.0f} us",
                         f"{statistics.median(lat) * 1000:.3f} ms",
                         f"{lat[int(len(lat) * 0.99)] * 1000:.3f} ms", f"{total:.1f} ({top})",
                         f"{status(s.proc.pid, 'VmRSS')} kB", str(status(s.proc.pid, "Threads"))))
        head = ("server", "requests", "CPU per request", "latency p50", "p99",
                "system calls per request", "resident", "threads")
        widths = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
        print(f"== plim-alpaca {args.alpaca}: issafe, {len(body)}-byte answers, a connection each")
        print("  ".join(h.ljust(widths[i]) for i, h in enumerate(head)).rstrip())
        print("  ".join("-" * w for w in widths))
        for r in rows:
            print("  ".join(c.ljust(widths[i]) for i, c in enumerate(r)).rstrip())
        worst, held, rss = flood(alpaca.port, alpaca.proc.pid)
        print(f"under {FLOOD_SLOW} slow connections from one address and {FLOOD_IDLE} idle ones "
              f"from {FLOOD_IDLE // FLOOD_PER_ADDRESS} others: slowest of {FLOOD_REQUESTS} "
              f"ordinary answers {worst * 1000:.1f} ms (goal < 1000), up to {held} descriptors "
              f"open, resident up to {rss} kB")
        if len(rows) == 2:
            a, l = servers
            print(f"ratios plim-alpaca / lighttpd: CPU {a.cpu / a.requests / (l.cpu / l.requests):.2f}, "
                  f"p50 {statistics.median(a.latencies) / statistics.median(l.latencies):.2f} "
                  "(goal <= 1.5 each)")
    except BenchError as e:
        print(f"bench: {e}", file=sys.stderr)
        return 1
    finally:
        stop.set()
        for s in servers:
            s.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
