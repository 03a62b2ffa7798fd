#!/usr/bin/env python3
"""plim-mqtt's figures beside plim-alpaca's, measured from outside:
scripts/bench.sh runs this.

A record in a scratch PLIM_ROOT is rewritten in place once a second, as the
daemon does; a private mosquitto takes plim-mqtt's messages and a
mosquitto_sub counts them. Two phases of --seconds each, both programs
running on the same record meanwhile:
  idle:  the readings stand still (only the record's time moves), so
         plim-mqtt repeats its state once a minute; nobody asks plim-alpaca;
  cycle: a reading changes every cycle, so plim-mqtt publishes every cycle;
         plim-alpaca answers one issafe a second.
Figures per program and phase: CPU per minute (user + system of every
thread), resident memory at the end, and for plim-mqtt the messages the
broker passed on. Never fails on a figure: it prints them.
"""

import argparse
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_alpaca import RECORD_SIZE, SM, fetch, free_port, status  # noqa: E402
from bench_storage import cpu_ns_all_threads as cpu_ns  # noqa: E402

START_S = 10.0


def write_record(path, now, temp_pc):
    """A clear night of unit 4242: every verdict safe, humidity, pressure and
    an anemometer fitted."""
    b = bytearray(RECORD_SIZE)
    struct.pack_into("<q", b, 0, now)
    b[8:8 + 22] = b"Serial: 4242, FW: 5.88"
    struct.pack_into("<iiii", b, 88, -2240, -2240, 0, 3000)  # sky, raw, score, rain
    struct.pack_into("<d", b, 104, 65536.0)
    struct.pack_into("<iiiii", b, 112, 4, 6, temp_pc, 55, 137)  # wind, gust, temp, hum, dew
    struct.pack_into("<iiiii", b, 132, -1, 1, 1, 1, 1)  # switch, safe, present x3
    struct.pack_into("<dd", b, 152, 1013.25, 1013.25)
    struct.pack_into("<q", b, 184, 65536)
    struct.pack_into("<iiiiii", b, 192, 1, 1, 1, 1, 1, 1)
    with open(path, "r+b" if os.path.exists(path) else "wb") as f:
        f.write(bytes(b))


def wait_port(port, what):
    end = time.monotonic() + START_S
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit(f"bench_mqtt: {what} did not start")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--mqtt", required=True)
    ap.add_argument("--alpaca", required=True)
    ap.add_argument("--seconds", type=int, default=60)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="plim-bench-mqtt-")
    os.chmod(work, 0o755)
    procs = []
    stop = threading.Event()
    changing = threading.Event()
    try:
        home = os.path.join(work, "home", "zoduzev")
        os.makedirs(home)
        record = os.path.join(home, "tvldata")
        write_record(record, int(time.time()), 1000)

        def daemon():
            n = 0
            while not stop.wait(1.0):
                n += 1
                write_record(record, int(time.time()), 1000 + (n % 50 if changing.is_set() else 0))
        threading.Thread(target=daemon, daemon=True).start()

        bport = free_port()
        conf = os.path.join(work, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write(f"listener {bport} 127.0.0.1\nallow_anonymous true\npersistence false\n")
        broker = subprocess.Popen(["mosquitto", "-c", conf], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        procs.append(broker)
        wait_port(bport, "mosquitto")
        counted = os.path.join(work, "messages")
        out = open(counted, "w")
        procs.append(subprocess.Popen(["mosquitto_sub", "-p", str(bport), "-t", "plim/#", "-F", "%t"],
                                      stdout=out, stderr=subprocess.DEVNULL))
        env = dict(os.environ, PLIM_ROOT=work)
        mqtt = subprocess.Popen([args.mqtt, "--host", "127.0.0.1", "--port", str(bport)], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(mqtt)
        aport = free_port()
        alpaca = subprocess.Popen([args.alpaca, "--port", str(aport), "--no-discovery", "--user",
                                   "root"], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        procs.append(alpaca)
        wait_port(aport, "plim-alpaca")
        with socket.create_connection(("127.0.0.1", aport), timeout=10) as c:
            c.sendall(b"PUT %sconnected HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                      b"Content-Length: 14\r\n\r\nConnected=True" % SM.encode())
            c.recv(4096)
        time.sleep(3)  # both settled: connected, discovery sent

        rows = []
        for phase in ("idle", "cycle"):
            if phase == "cycle":
                changing.set()
            sent0 = sum(1 for _ in open(counted))
            c0 = {p.pid: cpu_ns(p.pid) for p in (mqtt, alpaca)}
            end = time.monotonic() + args.seconds
            while time.monotonic() < end:
                if phase == "cycle":
                    fetch(aport, SM + "issafe")
                time.sleep(1.0)
            per_min = 60.0 / args.seconds
            sent = (sum(1 for _ in open(counted)) - sent0) * per_min
            for name, p in (("plim-mqtt", mqtt), ("plim-alpaca", alpaca)):
                cpu = (cpu_ns(p.pid) - c0[p.pid]) / 1e6 * per_min
                rows.append((phase, name, f"{cpu:.1f} ms", f"{status(p.pid, 'VmRSS')} kB",
                             f"{sent:.0f}" if p is mqtt else "-"))
        head = ("phase", "program", "CPU per minute", "resident", "messages per minute")
        widths = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
        print(f"== plim-mqtt {args.mqtt} beside plim-alpaca, {args.seconds} s a phase")
        print("  ".join(h.ljust(widths[i]) for i, h in enumerate(head)).rstrip())
        print("  ".join("-" * w for w in widths))
        for r in rows:
            print("  ".join(c.ljust(widths[i]) for i, c in enumerate(r)).rstrip())
        for phase in ("idle", "cycle"):
            m, a = [r for r in rows if r[0] == phase]
            cm, ca = float(m[2].split()[0]), float(a[2].split()[0])
            rm, ra = int(m[3].split()[0]), int(a[3].split()[0])
            print(f"ratios plim-mqtt / plim-alpaca, {phase}: CPU {cm / ca if ca else float('nan'):.2f}, "
                  f"resident {rm / ra:.2f}")
    finally:
        stop.set()
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
