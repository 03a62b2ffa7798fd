"""Programs that share the board with the daemon, measured in the same
minutes on the same machine: Debian's gpsd reading NMEA from a
pseudo-terminal at 10 lines a second, and NUT's nutdrv_qx polling a scripted
UPS on another once a second. Used by bench_run.py --peers.
"""

import datetime
import functools
import os
import select
import socket
import subprocess
import threading
import time
import tty

import bench_storage

NMEA_PER_S = 10
NUT_POLL_S = 1
START_S = 10.0   # each peer at work within this


def cpu_ns(pid):
    """Every thread's CPU: the main thread's alone undercounts threaded programs."""
    return bench_storage.cpu_ns_all_threads(pid)


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return None


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def nmea(body):
    check = functools.reduce(lambda a, ch: a ^ ord(ch), body, 0)
    return f"${body}*{check:02X}\r\n".encode()


class Pty:
    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.name = os.ttyname(self.slave)

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


class Peers:
    def __init__(self, work):
        self.work = os.path.join(work, "peers")
        os.makedirs(self.work, exist_ok=True)
        self.stopping = threading.Event()
        self.lines = 0   # NMEA lines written
        self.polls = 0   # status queries answered
        self.procs = {}
        self.threads = []

    # -- the GPS receiver: an RMC and a GGA sentence in turn, fixed position
    def _feed(self, pty):
        n = 0
        due = time.monotonic()
        while not self.stopping.is_set():
            now = datetime.datetime.now(datetime.timezone.utc)
            hms = now.strftime("%H%M%S") + f".{now.microsecond // 100000}0"
            if n % 2 == 0:
                body = f"GPRMC,{hms},A,4807.038,N,01131.000,E,000.4,084.4,{now.strftime('%d%m%y')},003.1,W"
            else:
                body = f"GPGGA,{hms},4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"
            try:
                os.write(pty.master, nmea(body))
                self.lines += 1
            except OSError:
                pass
            n += 1
            # gpsd may probe the receiver; what it writes goes nowhere.
            while select.select([pty.master], [], [], 0)[0]:
                try:
                    os.read(pty.master, 4096)
                except OSError:
                    break
            due += 1.0 / NMEA_PER_S
            time.sleep(max(0.0, due - time.monotonic()))

    # -- the UPS: Megatec answers to the driver's queries; others echoed,
    #    as such a UPS does with a query it does not know
    def _answer(self, pty):
        buf = b""
        while not self.stopping.is_set():
            if not select.select([pty.master], [], [], 0.2)[0]:
                continue
            try:
                buf += os.read(pty.master, 1024)
            except OSError:
                continue
            while b"\r" in buf:
                query, _, buf = buf.partition(b"\r")
                if query == b"Q1":
                    reply = b"(230.0 230.0 230.0 015 50.0 13.6 25.0 00001001\r"
                    self.polls += 1
                elif query == b"F":
                    reply = b"#230.0 002 12.00 50.0\r"
                elif query == b"I":
                    reply = b"#BenchUPS        Model-1    1.0       \r"
                else:
                    reply = query + b"\r"
                try:
                    os.write(pty.master, reply)
                except OSError:
                    pass

    def start(self):
        self.gps_pty, self.ups_pty = Pty(), Pty()
        for target, pty in ((self._feed, self.gps_pty), (self._answer, self.ups_pty)):
            t = threading.Thread(target=target, args=(pty,), daemon=True)
            t.start()
            self.threads.append(t)
        log = open(os.path.join(self.work, "gpsd.log"), "w")
        self.procs["gpsd"] = subprocess.Popen(
            ["gpsd", "-N", "-n", "-b", "-S", str(free_port()), self.gps_pty.name],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        state = os.path.join(self.work, "nut-state")
        os.makedirs(state, exist_ok=True)
        log = open(os.path.join(self.work, "nutdrv_qx.log"), "w")
        self.procs["nutdrv_qx"] = subprocess.Popen(
            [self.driver(), "-s", "bench", "-x", "port=" + self.ups_pty.name, "-x", "protocol=megatec",
             "-i", str(NUT_POLL_S), "-F", "-u", "root"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=dict(os.environ, NUT_STATEPATH=state))
        end = time.monotonic() + START_S
        while time.monotonic() < end and self.polls < 2:
            time.sleep(0.1)
        for name, p in self.procs.items():
            if p.poll() is not None:
                raise RuntimeError(f"{name} ended at once; see {self.work}")

    @staticmethod
    def driver():
        for d in ("/lib/nut", "/usr/lib/nut"):
            p = os.path.join(d, "nutdrv_qx")
            if os.path.exists(p):
                return p
        raise RuntimeError("nutdrv_qx not found")

    def sample(self):
        out = {"t": time.monotonic(), "lines": self.lines, "polls": self.polls}
        for name, p in self.procs.items():
            out[name] = (cpu_ns(p.pid), status_kb(p.pid, "VmRSS"), status_kb(p.pid, "VmHWM"))
        return out

    def rows(self, a, b):
        rows = []
        for name, unit, key in (("gpsd", "NMEA line", "lines"), ("nutdrv_qx", "status poll", "polls")):
            units = b[key] - a[key]
            cpu = (b[name][0] - a[name][0]) / 1e6
            rows.append((name, unit, units, f"{cpu / units:.3f} ms" if units else "-",
                         f"{cpu / 10.0 / (b['t'] - a['t']):.3f}" if b.get("t") else "-",
                         f"{b[name][1]} kB", f"{b[name][2]} kB"))
        return rows

    def stop(self):
        self.stopping.set()
        for p in self.procs.values():
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        for t in self.threads:
            t.join(timeout=2)
        for pty in (getattr(self, "gps_pty", None), getattr(self, "ups_pty", None)):
            if pty:
                pty.close()
