#!/usr/bin/env python3
"""The daemon's figures, measured from outside: scripts/bench.sh runs this.

Live: the daemon (debug level 0) against the simulated unit at 9600 baud.
Three runs go side by side, each in its own station root with its own
simulator: a plain one for the times, CPU, memory and bytes written, and two
under strace -c -f with the counting allocator preloaded, stopped after
WARMUP + 1 and after WARMUP + CYCLES + 1 cycles. Their difference is what
CYCLES steady cycles cost, start-up and exit cancelled out.

Replay: the plain run's trace log, its steady part repeated, stands in for
the port. Timed short and long replays (their difference again) give the
cycles per second; a short and a long one under strace and the allocator
give the counts.

Exchange times come from the simulator's own log: a command's exchange lasts
until the next command arrives, and its minimum under the receive algorithm
is the unit's turnaround, the first byte, 50 ms after each read that returns
data (reads fall 50 ms apart from the first byte on, so an answer still on
the wire takes more of them) and the 50 ms before the next write.

Never fails on a figure: it prints them.
"""

import argparse
import ctypes
import math
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_storage  # noqa: E402

# The package's links of the live layout.
TMPFILES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../debian/plim.tmpfiles")

PR_SET_CHILD_SUBREAPER = 36

# The receive algorithm's fixed pauses (link/serial.cpp).
PRE_SEND_MS = 50.0
BURST_GAP_MS = 50.0

# Bounds, each far above what a sound run needs.
SIM_START_S = 5.0
PIDFILE_S = 10.0
FIRST_CYCLE_S = 60.0
CYCLE_S = 30.0          # one cycle, a silent command or two included
DAEMON_STOP_S = 30.0
REPLAY_S = 300.0
POLL_S = 0.002          # looks at the simulator's log this often

SEND_S = "SerSend:  [S!]"


class BenchError(Exception):
    pass


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise BenchError("prctl(PR_SET_CHILD_SUBREAPER) failed")


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


def wait_until(done, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if done():
            return
        time.sleep(0.01)
    if not done():
        raise BenchError("timed out waiting for " + what)


# ---------------------------------------------------------------- /proc

def cpu_ns(pid):
    """CPU time of the process so far (user + system, every thread), in nanoseconds."""
    return bench_storage.cpu_ns_all_threads(pid)


def proc_io(pid):
    out = {}
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            k, v = line.split(":")
            out[k.strip()] = int(v)
    return out


def proc_status_kb(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def sample(pid, fs=None):
    return {
        "device": fs.device_bytes() if fs else None,
        "t": time.monotonic(),
        "cpu_ns": cpu_ns(pid),
        "io": proc_io(pid),
        "rss": proc_status_kb(pid, "VmRSS"),
        "hwm": proc_status_kb(pid, "VmHWM"),
    }


def reap(pid, seconds):
    """Waits for our (re-parented) child `pid`; returns (exit info, io, cpu, rusage)."""
    end = time.monotonic() + seconds
    while True:
        try:
            r = os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT | os.WNOHANG)
        except ChildProcessError:
            r = None  # its parent (the starting process) has not yet left it to us
        if r is not None and r.si_pid == pid:
            break
        if time.monotonic() > end:
            raise BenchError(f"process {pid} did not end")
        time.sleep(0.005)
    io = proc_io(pid)
    cpu = cpu_ns(pid)
    _, status, rusage = os.wait4(pid, 0)
    return status, io, cpu, rusage


# ---------------------------------------------------------------- station

class Station:
    """A station root: every fixed path of the daemon lands below it, on a
    file system of its own where one can be made (bench_storage)."""

    def __init__(self, work, name, conf, layout="ext4", tmpfiles=None):
        self.root = os.path.join(work, name)
        if os.path.exists(self.root):
            raise BenchError(self.root + " exists already")
        self.fs = bench_storage.StationFs(self.root, layout, tmpfiles or TMPFILES)
        self.home = os.path.join(self.root, "home/zoduzev")
        for d in ("home/zoduzev/conf", "tmp", "mnt", "dev"):
            os.makedirs(os.path.join(self.root, d), exist_ok=True)
        shutil.copy(conf, os.path.join(self.home, "conf/VUXTVLPlim.conf"))
        with open(os.path.join(self.home, "version"), "w") as f:
            f.write("1.0\n")
        # No phone to push to, no network to announce on.
        for script in ("sendPushBullet", "sendzeroconf.lua"):
            p = os.path.join(self.home, script)
            with open(p, "w") as f:
                f.write("#!/bin/sh\nexit 0\n")
            os.chmod(p, 0o755)
        self.pidfile = os.path.join(self.root, "tmp/plimpid")
        self.line = os.path.join(self.root, "dev/ttySIM")
        # The benchmark's own files (the simulator's log, the daemon's output,
        # the counts) beside the root, so the station's device counts only
        # what the daemon writes.
        self.files = self.root + ".files"
        os.makedirs(self.files)
        self.simlog = os.path.join(self.files, "sim.log")
        self.env = dict(os.environ, PLIM_ROOT=self.root, **self.fs.env())

    @property
    def trace(self):
        # A daemon that knows no live layout writes its log in /tmp.
        live = os.path.join(self.home, "live/zelvar.log")
        return live if os.path.exists(live) else os.path.join(self.root, "tmp/zelvar.log")

    def remove(self):
        self.fs.remove()
        shutil.rmtree(self.files, ignore_errors=True)

    def daemon_pid(self):
        wait_until(lambda: os.path.exists(self.pidfile) and open(self.pidfile).read().strip(),
                   PIDFILE_S, "the pid file in " + self.root)
        return int(open(self.pidfile).read().strip())

    def count_in_trace(self, text):
        try:
            with open(self.trace, "rb") as f:
                return f.read().count(text.encode())
        except OSError:
            return 0


def traced(argv, station, tag, shim):
    """argv under strace -c -f, with the counting allocator in the traced processes."""
    out = os.path.join(station.files, tag + ".strace")
    alloc = os.path.join(station.files, tag + ".alloc")
    return ["strace", "-f", "-c", "-o", out, "-E", "LD_PRELOAD=" + shim,
            "-E", "PLIM_ALLOC_COUNT=" + alloc] + argv, out, alloc


def parse_strace(path):
    calls = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) < 5 or not re.match(r"^[\d.]+$", fields[0]) or fields[-1] == "total":
                continue
            name = fields[-1]
            if len(fields) >= 6:
                n, err = int(fields[3]), int(fields[4])
            else:
                n, err = int(fields[3]), 0
            calls[name] = (n, err)
    return calls


def parse_alloc(prefix):
    """The counts of the process that allocated most (the daemon, not the
    parent that exits after the fork, nor a shell it started)."""
    best = None
    d = os.path.dirname(prefix)
    for name in os.listdir(d):
        if not name.startswith(os.path.basename(prefix) + "."):
            continue
        counts = {"sizes": {}}
        with open(os.path.join(d, name)) as f:
            for line in f:
                parts = line.split()
                if parts[0] == "size":
                    counts["sizes"][parts[1]] = int(parts[2])
                else:
                    counts[parts[0]] = int(parts[1])
        if best is None or counts.get("malloc", 0) > best.get("malloc", 0):
            best = counts
    if best is None:
        raise BenchError("no allocation counts under " + prefix)
    return best


def allocations(c):
    return c.get("malloc", 0) + c.get("calloc", 0) + c.get("aligned", 0)


# ---------------------------------------------------------------- live

class SimLog:
    """Follows the simulator's log as it grows."""

    def __init__(self, path):
        self.path = path
        self.pos = 0
        self.partial = ""
        self.lines = []

    def poll(self):
        try:
            with open(self.path) as f:
                f.seek(self.pos)
                chunk = f.read()
                self.pos = f.tell()
        except OSError:
            return []
        text = self.partial + chunk
        parts = text.split("\n")
        self.partial = parts.pop()
        new = []
        for p in parts:
            t, _, rest = p.partition(" ")
            kind, _, body = rest.partition(" ")
            try:
                new.append((float(t), kind, body))
            except ValueError:
                continue
        self.lines.extend(new)
        return new


class LiveRun:
    """The daemon against its own simulator until `stop_after` + 1 cycles are done."""

    def __init__(self, args, name, stop_after, sample_at=(), tracer=None, peers=None, layout="live"):
        self.args = args
        self.station = Station(args.work, name, args.conf, layout)
        self.stop_after = stop_after
        self.sample_at = set(sample_at)
        self.tracer = tracer
        self.peers = peers
        self.samples = {}
        self.peer_samples = {}
        self.error = None
        self.thread = threading.Thread(target=self._run, name=name)

    def start(self):
        self.thread.start()

    def join(self):
        self.thread.join()
        if self.error:
            raise self.error

    def _run(self):
        try:
            self._run_inner()
        except BaseException as e:  # reported by join
            self.error = e if isinstance(e, BenchError) else BenchError(f"{self.thread.name}: {e!r}")

    def _run_inner(self):
        st = self.station
        sim = subprocess.Popen(
            [self.args.unitsim, "--link", st.line, "--log", st.simlog, "--baud", "9600", "--log-answers"],
            stdin=subprocess.DEVNULL, stdout=open(os.path.join(st.files, "sim.out"), "w"),
            stderr=subprocess.STDOUT, env=st.env)
        self.daemon = None
        parent = None
        try:
            wait_until(lambda: os.path.lexists(st.line), SIM_START_S, "the simulator's line")
            argv = [self.args.plim, "run", "s=" + st.line, "d=0"]
            if self.tracer:
                argv, self.strace_out, self.alloc_prefix = traced(argv, st, self.tracer, self.args.shim)
            parent = subprocess.Popen(argv, cwd=st.root, env=st.env, stdin=subprocess.DEVNULL,
                                      stdout=open(os.path.join(st.files, "daemon.out"), "w"),
                                      stderr=open(os.path.join(st.files, "daemon.err"), "w"))
            self.daemon = st.daemon_pid()
            log = SimLog(st.simlog)
            sends = 0
            deadline = time.monotonic() + FIRST_CYCLE_S
            while sends < self.stop_after + 1:
                for t, kind, body in log.poll():
                    if kind == "cmd" and body == "S!":
                        sends += 1
                        deadline = time.monotonic() + CYCLE_S
                        # The S! of cycle k is the (k+1)-th: the daemon now
                        # waits for its answer, so nothing is half done.
                        if sends - 1 in self.sample_at:
                            self.samples[sends - 1] = sample(self.daemon, st.fs)
                            self.samples[sends - 1]["trace_size"] = os.path.getsize(st.trace)
                            if self.peers:
                                self.peer_samples[sends - 1] = self.peers.sample()
                if time.monotonic() > deadline:
                    raise BenchError(f"{self.thread.name}: no cycle within {CYCLE_S:.0f} s "
                                     f"(at {sends}); see {st.root}")
                if not alive(self.daemon):
                    raise BenchError(f"{self.thread.name}: the daemon died; see {st.root}")
                time.sleep(POLL_S)
            # The cycle under way is finished, then the daemon ends.
            os.kill(self.daemon, signal.SIGHUP)
            self.exit_status, self.exit_io, self.exit_cpu, self.rusage = reap(self.daemon, DAEMON_STOP_S)
            parent.wait(timeout=DAEMON_STOP_S)
            log.poll()
            self.log = log.lines
            self.cycles_done = st.count_in_trace("Updating data files")
        finally:
            if self.daemon and alive(self.daemon):
                os.kill(self.daemon, signal.SIGKILL)
            if parent and parent.poll() is None:
                parent.kill()
                parent.wait()
            sim.terminate()
            try:
                sim.wait(timeout=5)
            except subprocess.TimeoutExpired:
                sim.kill()
                sim.wait()


def exchanges(log, first_cycle, cycles):
    """Measured and minimum exchange times (ms) of the commands from the S!
    of `first_cycle` up to the S! `cycles` later."""
    cmds = []
    answer_of = {}
    for t, kind, body in log:
        if kind == "cmd":
            cmds.append((t, body))
        elif kind == "answer" and cmds:
            n, first, last = body.split()
            answer_of[len(cmds) - 1] = (int(n), float(first), float(last))
    s_index = [i for i, (_, c) in enumerate(cmds) if c == "S!"]
    i0, i1 = s_index[first_cycle], s_index[first_cycle + cycles]
    periods = [(cmds[s_index[k + 1]][0] - cmds[s_index[k]][0]) * 1000.0
               for k in range(first_cycle, first_cycle + cycles)]
    starts = set(s_index)
    out = []
    for i in range(i0, i1):
        if i not in answer_of:
            continue  # an unanswered command is a time-out, not an exchange
        n, first, last = answer_of[i]
        measured = (cmds[i + 1][0] - cmds[i][0]) * 1000.0
        reads = 1 + math.ceil((last - first) / BURST_GAP_MS - 1e-9)
        minimum = first + BURST_GAP_MS * reads + PRE_SEND_MS
        # What no read pattern can beat: the whole answer taken in one read.
        byte_ms = (last - first) / (n - 1) if n > 1 else 0.0
        one_read = PRE_SEND_MS + first + (last - first + byte_ms) + BURST_GAP_MS
        # The last exchange of a cycle runs on into the publication step (a
        # relay command may open the next cycle instead of S!).
        crosses = i + 1 in starts or cmds[i + 1][1] in ("G!", "H!")
        out.append((cmds[i][1], n, measured, minimum, one_read, crosses))
    return periods, out, i1 - i0


def live(args, peers):
    w, n = args.warmup, args.cycles
    plain = LiveRun(args, "live", w + n, sample_at=(w, w + n), peers=peers)
    # The same daemon with every file on the image, for what the storage
    # takes without the live layout.
    ext4 = LiveRun(args, "live-ext4", w + n, sample_at=(w, w + n), layout="ext4")
    short = LiveRun(args, "live-short", w, tracer="short")
    long_ = LiveRun(args, "live-long", w + n, tracer="long")
    runs = (plain, ext4, short, long_)
    for r in runs:
        r.start()
    for r in runs:
        r.join()

    a, b = plain.samples[w], plain.samples[w + n]
    periods, ex, commands = exchanges(plain.log, w, n)
    res = {
        "cycles": n,
        "commands_per_cycle": commands / n,
        "period_mean": statistics.mean(periods),
        "period_median": statistics.median(periods),
        "cpu_ms": (b["cpu_ns"] - a["cpu_ns"]) / 1e6 / n,
        "wchar": (b["io"]["wchar"] - a["io"]["wchar"]) / n,
        "write_bytes": (b["io"]["write_bytes"] - a["io"]["write_bytes"]) / n,
        "rss_final": b["rss"],
        "rss_peak": max(b["hwm"] or 0, plain.rusage.ru_maxrss),
        "trace_growth": (b["trace_size"] - a["trace_size"]) / n,
        "exchanges": ex,
        "wall_s": b["t"] - a["t"],
    }
    res["cpu_pct"] = (b["cpu_ns"] - a["cpu_ns"]) / 1e9 / res["wall_s"] * 100.0
    res["syscalls"] = diff_calls(parse_strace(short.strace_out), parse_strace(long_.strace_out), n)
    res["allocs"] = diff_allocs(parse_alloc(short.alloc_prefix), parse_alloc(long_.alloc_prefix), n)
    res["recording"] = plain.station.trace
    res["peer_samples"] = (plain.peer_samples.get(w), plain.peer_samples.get(w + n))
    res["storage"] = storage_figures(plain, ext4, w, n, res["period_mean"])
    return res


def storage_figures(plain, ext4, w, n, period_ms):
    """Bytes reaching each station's block device per cycle and per day."""
    out = {}
    for layout, run in (("live", plain), ("ext4", ext4)):
        a, b = run.samples[w], run.samples[w + n]
        per_cycle = None if a["device"] is None else (b["device"] - a["device"]) / n
        out[layout] = {
            "where": run.station.fs.where(),
            "device_per_cycle": per_cycle,
            "device_per_day": None if per_cycle is None else per_cycle * 86400e3 / period_ms,
            "page_cache_per_cycle": (b["io"]["write_bytes"] - a["io"]["write_bytes"]) / n,
        }
    return out


def diff_calls(short, long_, cycles):
    out = {}
    for name in set(short) | set(long_):
        s = short.get(name, (0, 0))
        l = long_.get(name, (0, 0))
        out[name] = ((l[0] - s[0]) / cycles, (l[1] - s[1]) / cycles)
    return out


def diff_allocs(short, long_, cycles):
    out = {k: (long_.get(k, 0) - short.get(k, 0)) / cycles
           for k in ("malloc", "calloc", "realloc", "aligned", "free", "bytes")}
    out["allocations"] = (allocations(long_) - allocations(short)) / cycles
    sizes = {}
    for size in set(short["sizes"]) | set(long_["sizes"]):
        d = long_["sizes"].get(size, 0) - short["sizes"].get(size, 0)
        if d:
            sizes[size] = d / cycles
    out["sizes"] = sizes
    return out


# ---------------------------------------------------------------- replay

def build_recordings(trace, warmup, cycles_wanted, work):
    """Recordings of about the given numbers of cycles: the first cycles of
    the live run's trace log, then its steady cycles over and over."""
    with open(trace, "rb") as f:
        lines = f.read().split(b"\n")
    first = next(i for i, l in enumerate(lines) if b"SerSend:" in l)
    starts = [i for i, l in enumerate(lines) if SEND_S.encode() in l]
    complete = sum(1 for l in lines if b"Updating data files" in l)
    # One whole schedule: the five-cycle commands come round every fifth cycle.
    period = 5
    a = max(1, warmup)
    if complete < a + period:
        raise BenchError("the live run is too short to record a replay")
    b = a + period
    head = lines[first:starts[b]]
    block = lines[starts[a]:starts[b]]
    block_cycles = b - a
    out = {}
    for name, want in cycles_wanted.items():
        repeat = max(1, math.ceil((want - b) / block_cycles))
        path = os.path.join(work, f"recording-{name}.log")
        with open(path, "wb") as f:
            f.write(b"\n".join(head + block * repeat) + b"\n")
        out[name] = path
    return out


def replay_once(args, recording, name, tracer=None, layout="live"):
    st = Station(args.work, name, args.conf, layout)
    argv = [args.plim, "run", "s=" + recording, "d=0"]
    strace_out = alloc_prefix = None
    if tracer:
        argv, strace_out, alloc_prefix = traced(argv, st, tracer, args.shim)
    t0 = time.monotonic()
    parent = subprocess.Popen(argv, cwd=st.root, env=st.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL,
                              stderr=open(os.path.join(st.files, "daemon.err"), "w"))
    pid = None
    try:
        pid = st.daemon_pid()
        status, io, cpu, rusage = reap(pid, REPLAY_S)
        wall = time.monotonic() - t0
        parent.wait(timeout=DAEMON_STOP_S)
    finally:
        if pid and alive(pid):
            os.kill(pid, signal.SIGKILL)
        if parent.poll() is None:
            parent.kill()
            parent.wait()
    cycles = st.count_in_trace("Updating data files")
    stalled = st.count_in_trace("Sleeping 5 seconds before reconnect")
    if stalled:
        raise BenchError(f"replay {name} lost step with the recording; see {st.root}")
    res = {"cycles": cycles, "wall": wall, "cpu": cpu / 1e9, "io": io, "maxrss": rusage.ru_maxrss,
           "status": status, "root": st.root, "where": st.fs.where()}
    if tracer:
        res["calls"] = parse_strace(strace_out)
        res["alloc"] = parse_alloc(alloc_prefix)
    if not args.keep:
        st.remove()
    return res


def replay_timed(args, rec, layout):
    """Cycles per second of the replays in one layout: long minus short."""
    timed = {"short": [], "long": []}
    for k in range(args.replay_runs):
        for name in ("short", "long"):
            timed[name].append(replay_once(args, rec[name], f"replay-{layout}-{name}-{k}", layout=layout))

    def med(name, key):
        return statistics.median(r[key] for r in timed[name])

    dc = med("long", "cycles") - med("short", "cycles")
    res = {
        "cycles": dc,
        "cycles_per_s": dc / (med("long", "wall") - med("short", "wall")),
        "cpu_ms": (med("long", "cpu") - med("short", "cpu")) * 1000.0 / dc,
        "whole_cycles_per_s": med("long", "cycles") / med("long", "wall"),
        "rss_peak": max(r["maxrss"] for r in timed["long"]),
        "wchar": (statistics.median(r["io"]["wchar"] for r in timed["long"]) -
                  statistics.median(r["io"]["wchar"] for r in timed["short"])) / dc,
        "write_bytes": (statistics.median(r["io"]["write_bytes"] for r in timed["long"]) -
                        statistics.median(r["io"]["write_bytes"] for r in timed["short"])) / dc,
        "where": timed["long"][0]["where"],
    }
    return res


def replay(args, recording_trace):
    rec = build_recordings(recording_trace, args.warmup,
                           {"short": args.replay_cycles // 5, "long": args.replay_cycles,
                            "counted-short": 30, "counted-long": 30 + args.cycles},
                           args.work)
    res = replay_timed(args, rec, "live")
    res["ext4"] = replay_timed(args, rec, "ext4")
    res["period_us"] = 1e6 / res["cycles_per_s"]
    cs = replay_once(args, rec["counted-short"], "replay-counted-short", tracer="short")
    cl = replay_once(args, rec["counted-long"], "replay-counted-long", tracer="long")
    n = cl["cycles"] - cs["cycles"]
    if n <= 0:
        raise BenchError("the counted replays ran the same number of cycles")
    res["syscalls"] = diff_calls(cs["calls"], cl["calls"], n)
    res["allocs"] = diff_allocs(cs["alloc"], cl["alloc"], n)
    res["counted_cycles"] = n
    return res


# ---------------------------------------------------------------- table

def fmt(v, pattern):
    return "-" if v is None else format(v, pattern)


def storage_rows(row, storage):
    """What reaches the block device: the stations' own counters."""
    for layout, text in (("live", "live layout (as packaged)"), ("ext4", "every file on the image")):
        f = storage[layout]
        if f["device_per_cycle"] is None:
            row(f"bytes to the block device per cycle, {text}",
                "- (not root: no image of its own; see the page-cache figure)", "")
            continue
        row(f"bytes to the block device per cycle, {text}", f"{f['device_per_cycle']:.0f}", "")
        row(f"  per day at this cycle period", f"{f['device_per_day'] / 1e6:.3f} MB", "",
            "< 1 MB" if layout == "live" else "")


def print_table(L, R, peers_out, args):
    rows = []

    def row(figure, live_v, replay_v, budget=""):
        rows.append((figure, live_v, replay_v, budget))

    ex = L["exchanges"]
    meas = sum(e[2] for e in ex)
    mins = sum(e[3] for e in ex)
    one = sum(e[4] for e in ex)
    row("cycles measured", f"{L['cycles']}", f"{R['cycles']:.0f}")
    row("commands per cycle (command copies)", f"{L['commands_per_cycle']:.1f}", "")
    row("cycle period, mean", f"{L['period_mean']:.1f} ms", f"{R['period_us']:.0f} us")
    row("cycle period, median", f"{L['period_median']:.1f} ms", "")
    ratios = sorted(e[2] / e[3] for e in ex)
    row("exchange time / minimum of the receive algorithm",
        f"{meas / mins:.4f} (median {statistics.median(ratios):.4f}, {len(ex)} exchanges)", "", "<= 1.02")
    for label, part in (("  within a cycle", [e for e in ex if not e[5]]),
                        ("  the last, across the publication step", [e for e in ex if e[5]])):
        if part:
            pm, pn = sum(e[2] for e in part), sum(e[3] for e in part)
            pr = sorted(e[2] / e[3] for e in part)
            row(label, f"{pm / pn:.4f} (median {statistics.median(pr):.4f}, {len(part)}, "
                       f"{(pm - pn) / len(part):.1f} ms over the minimum on average)", "")
    slow = sorted(ex, key=lambda e: -e[2] / e[3])[:3]
    row("  slowest exchanges: command bytes measured/minimum ms",
        ", ".join(f"{e[0]} {e[1]} {e[2]:.0f}/{e[3]:.0f}" for e in slow), "")
    row("  mean exchange: measured / minimum",
        f"{meas / len(ex):.1f} / {mins / len(ex):.1f} ms", "")
    row("exchange time / one-read bound (50+turnaround+wire+50)", f"{meas / one:.4f}", "")
    row("CPU per cycle (user + system)", f"{L['cpu_ms']:.3f} ms ({L['cpu_pct']:.3f} % of a core)",
        f"{R['cpu_ms']:.3f} ms", "<= 0.5 ms")
    per_exchange = L["cpu_ms"] / L["commands_per_cycle"]
    row("CPU per exchange (a cycle's CPU / its commands)", f"{per_exchange:.3f} ms",
        f"{R['cpu_ms'] / L['commands_per_cycle']:.3f} ms", "<= nutdrv_qx per poll")
    ls, rs = L["syscalls"], R["syscalls"]
    lt = sum(v[0] for v in ls.values())
    rt = sum(v[0] for v in rs.values())
    le = sum(v[1] for v in ls.values())
    re_ = sum(v[1] for v in rs.values())
    row("system calls per cycle", f"{lt:.1f} ({le:.1f} failed)", f"{rt:.1f} ({re_:.1f} failed)", "<= 120")
    def cell(v):
        if abs(v[0]) < 0.05:
            return "-"
        return f"{v[0]:.1f}" + (f" ({v[1]:.1f} failed)" if abs(v[1]) >= 0.05 else "")

    # Kinds below half a call a cycle come from a shell started now and then
    # (the announcement every two minutes): summed into one row.
    rare_l, rare_r = [0.0, 0.0], [0.0, 0.0]
    for name in sorted(set(ls) | set(rs), key=lambda k: (-ls.get(k, (0, 0))[0], -rs.get(k, (0, 0))[0], k)):
        lv, rv = ls.get(name, (0, 0)), rs.get(name, (0, 0))
        if abs(lv[0]) < 0.5 and abs(rv[0]) < 0.5:
            for acc, v in ((rare_l, lv), (rare_r, rv)):
                acc[0] += v[0]
                acc[1] += v[1]
            continue
        row("  " + name, cell(lv), cell(rv))
    if abs(rare_l[0]) >= 0.05 or abs(rare_r[0]) >= 0.05:
        row("  others, each below 0.5", cell(rare_l), cell(rare_r))
    la, ra = L["allocs"], R["allocs"]
    row("allocations per cycle (malloc+calloc / free)",
        f"{la['allocations']:.1f} / {la['free']:.1f}", f"{ra['allocations']:.1f} / {ra['free']:.1f}",
        f"command copies only ({L['commands_per_cycle']:.1f})")
    row("  bytes allocated per cycle", f"{la['bytes']:.0f}", f"{ra['bytes']:.0f}")
    top = sorted(la["sizes"].items(), key=lambda kv: -kv[1])[:6]
    row("  by size (live): bytes x count", ", ".join(f"{s}x{c:.1f}" for s, c in top) or "-", "")
    row("peak resident memory", f"{L['rss_peak']} kB", f"{R['rss_peak']} kB", "<= 2560 kB")
    row("final resident memory", f"{L['rss_final']} kB", "")
    row("bytes written per cycle (write calls)", f"{L['wchar']:.0f}", f"{R['wchar']:.0f}")
    row("bytes written per cycle (page cache: /proc/PID/io write_bytes)", f"{L['write_bytes']:.0f}",
        f"{R['write_bytes']:.0f}")
    storage_rows(row, L["storage"])
    row("trace log growth per cycle", f"{L['trace_growth']:.0f} bytes", "")
    for key, res, budget in (("live", R, ">= 2000"), ("ext4", R["ext4"], ">= 1500")):
        row(f"replay: cycles per second, {key} layout", "",
            f"{res['cycles_per_s']:.0f} (whole run {res['whole_cycles_per_s']:.0f})", budget)
    print_where = [("replay, live layout", R["where"]), ("replay, ext4 layout", R["ext4"]["where"])]

    head = ("figure", "live (9600 baud)", "replay", "budget")
    widths = [max(len(r[i]) for r in rows + [head]) for i in range(4)]
    print(f"== daemon {args.plim}")
    for label, layout in (("live", "live"), ("live-ext4", "ext4")):
        print(f"   station {label}: {L['storage'][layout]['where']}")
    for label, where in print_where:
        print(f"   {label}: {where}")
    print("  ".join(h.ljust(widths[i]) for i, h in enumerate(head)).rstrip())
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print("  ".join(c.ljust(widths[i]) for i, c in enumerate(r)).rstrip())
    if peers_out:
        print()
        print("== beside the daemon, in the same minutes")
        head = ("program", "unit of work", "units", "CPU per unit", "CPU % of a core", "resident now", "peak")
        widths = [max(len(str(r[i])) for r in peers_out + [head]) for i in range(len(head))]
        print("  ".join(str(h).ljust(widths[i]) for i, h in enumerate(head)).rstrip())
        print("  ".join("-" * w for w in widths))
        for r in peers_out:
            print("  ".join(str(c).ljust(widths[i]) for i, c in enumerate(r)).rstrip())


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--plim", required=True)
    ap.add_argument("--unitsim", required=True)
    ap.add_argument("--shim", required=True)
    ap.add_argument("--conf", required=True)
    ap.add_argument("--cycles", type=int, default=40)
    ap.add_argument("--warmup", type=int, default=5)
    ap.add_argument("--replay-cycles", type=int, default=2000)
    ap.add_argument("--replay-runs", type=int, default=3)
    ap.add_argument("--peers", action="store_true")
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--work")
    args = ap.parse_args()
    for p in ("plim", "unitsim", "shim", "conf"):
        setattr(args, p, os.path.abspath(getattr(args, p)))
    if args.cycles < 5 or args.cycles % 5:
        ap.error("--cycles must be a multiple of 5 (whole schedules)")
    become_subreaper()
    own_work = args.work is None
    args.work = args.work or tempfile.mkdtemp(prefix="plim-bench-")
    peers = None
    try:
        if args.peers:
            import bench_peers
            peers = bench_peers.Peers(args.work)
            peers.start()
        L = live(args, peers)
        peers_out = None
        if peers:
            a, b = L["peer_samples"]
            peers_out = peers.rows(a, b)
            n = L["cycles"]
            cpu_unit = L["cpu_ms"]
            peers_out.insert(0, ("plim (this daemon)", "cycle", n, f"{cpu_unit:.3f} ms",
                                 f"{L['cpu_pct']:.3f}", f"{L['rss_final']} kB", f"{L['rss_peak']} kB"))
            exchanges_n = round(n * L["commands_per_cycle"])
            peers_out.insert(1, ("plim (this daemon)", "exchange", exchanges_n,
                                 f"{cpu_unit / L['commands_per_cycle']:.3f} ms", "", "", ""))
            peers.stop()
            peers = None
        R = replay(args, L["recording"])
        print_table(L, R, peers_out, args)
    except BenchError as e:
        print(f"bench: {e}", file=sys.stderr)
        return 1
    finally:
        if peers:
            peers.stop()
        bench_storage.release_all(keep_images=args.keep)
        if own_work and not args.keep:
            shutil.rmtree(args.work, ignore_errors=True)
        elif args.keep:
            print(f"== kept {args.work}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
