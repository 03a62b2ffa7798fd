"""What plim-history costs the storage card a day, written straight to
storage every minute and staged in memory with a move to storage every
--flush-minutes.

Each recorder writes its database on an ext4 image of its own on a loop
device (bench_storage.StationFs), so the device's counter belongs to it; the
staging database is on a tmpfs, as the package's live directory is. Beside
the real daemon on the simulated unit (the tests' station harness), whose
files are elsewhere. Figures per day: /proc/PID/io write_bytes (the pages
the recorder dirtied) and the device's written sectors after syncfs (ext4's
journal included: what the card takes).

The direct recorder runs on the real clock: the kernel writes a dirty page
back about 30 s after it was dirtied, so a commit a minute on a faster clock
would be merged in the page cache and counted too low. The staging recorder
runs with its daemon on a faster clock (libfaketime), so that an hour of
staged minutes moves every minute of real time (at most 60 times faster,
and never less than 40 real seconds between moves): still past the
write-back delay, each move is counted whole, and the run covers several
moves. The figures are scaled by the seconds of each one's own
clock. Needs root (loop device, tmpfs) and libfaketime.

  bench_history_storage.py BINARY_DIR [--seconds S] [--flush-minutes N]
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
src = os.path.abspath(os.path.join(here, "..", ".."))
sys.path.insert(0, here)
import bench_storage  # noqa: E402

DAY = 86400
# The staging recorder's clock: as fast as leaves 40 real seconds between
# two moves (past the write-back delay), at most an hour a real minute.
MOVE_REAL_S = 40
MAX_SPEED = 60
SETTLE_S = 45       # past the kernel's write-back delay before the first count
START_S = 30


def proc_write_bytes(pid):
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            if line.startswith("write_bytes:"):
                return int(line.split()[1])
    return 0


def wait_for(check, timeout, what):
    end = time.monotonic() + timeout
    while not check():
        if time.monotonic() > end:
            raise SystemExit(f"bench_history_storage: timed out waiting for {what}")
        time.sleep(0.2)


class Case:
    """A station (simulator and daemon) and one recorder on its image."""

    def __init__(self, harness, work, label, speed, flush_minutes):
        self.label, self.speed, self.flush = label, speed, flush_minutes
        self.station = harness["Station"]()
        self.station.start_sim()
        self.started = time.time()
        if speed > 1:
            self.station.env.update(harness["fake_clock_env"](speed, 0))
        self.station.start_daemon()
        self.station.wait_record(lambda r: r["safe"] == 1, START_S, "a safe record")
        self.fs = bench_storage.StationFs(os.path.join(work, label), "plain", None)
        self.stage_dir = os.path.join(work, label + "-live")
        os.makedirs(self.stage_dir)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16M", "tmpfs", self.stage_dir], check=True)
        self.db = os.path.join(self.fs.root, "history.sqlite")
        env = dict(os.environ, PLIM_ROOT=self.station.root)
        if speed > 1:
            offset = round((time.time() - self.started) * (speed - 1))
            env.update(harness["fake_clock_env"](speed, offset))
        self.err = open(os.path.join(work, label + ".err"), "w")
        self.proc = subprocess.Popen(
            [harness["HISTORY"], "run", "--db", self.db, "--stage",
             os.path.join(self.stage_dir, "history-stage.sqlite"), "--flush-minutes", str(flush_minutes)],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.err)

    def fake_now(self):
        return self.started + (time.time() - self.started) * self.speed

    def mark(self):
        return (self.fake_now(), proc_write_bytes(self.proc.pid), self.fs.device_bytes())

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.err.close()
        self.station.close()
        subprocess.run(["umount", self.stage_dir], check=False)
        self.fs.remove()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin")
    ap.add_argument("--seconds", type=int, default=360, help="real seconds counted (default 360)")
    ap.add_argument("--flush-minutes", type=int, default=60)
    args = ap.parse_args()
    if not bench_storage.can_mount():
        print("   (the history's storage figures need root: a loop device and a tmpfs)")
        return 0
    os.environ["PLIM_BINARY_DIR"] = os.path.abspath(args.bin)
    os.environ.setdefault("PLIM_SOURCE_DIR", src)
    sys.path.insert(0, os.path.join(src, "tests", "history"))
    import history_harness as hh
    if hh.FAKETIME is None:
        print("   (the history's storage figures need libfaketime)")
        return 0
    harness = {"Station": hh.Station, "fake_clock_env": hh.fake_clock_env, "HISTORY": hh.HISTORY}
    work = tempfile.mkdtemp(prefix="plim-bench-history-")
    cases = []
    try:
        cases = [Case(harness, work, "direct", 1, 0),
                 Case(harness, work, "staged", max(1, min(MAX_SPEED, args.flush_minutes * 60 // MOVE_REAL_S)),
                      args.flush_minutes)]
        for c in cases:
            wait_for(lambda: os.path.exists(c.db), START_S, c.label + "'s database")
        time.sleep(SETTLE_S)
        begin = [c.mark() for c in cases]
        time.sleep(args.seconds)
        end = [c.mark() for c in cases]
        load = os.getloadavg()[0]
        print(f"   {args.seconds} s of real time, load {load:.1f}; per day of each recorder's clock:")
        for c, (t0, w0, d0), (t1, w1, d1) in zip(cases, begin, end):
            per_day = DAY / (t1 - t0)
            how = ("a commit a minute to storage" if c.flush == 0 else
                   f"staged on a tmpfs, moved every {c.flush} min (clock x{c.speed}: "
                   f"{(t1 - t0) / 3600:.1f} h, {int((t1 - t0) / 60 / c.flush)} moves)")
            device = f"{(d1 - d0) * per_day / 1e6:.2f} MB at the device" if d0 is not None else "no device"
            print(f"   {c.label:>7}: {(w1 - w0) * per_day / 1e6:6.2f} MB write_bytes, {device}  ({how})")
    finally:
        for c in cases:
            c.close()
        bench_storage.release_all()
        subprocess.run(["rm", "-rf", work], check=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
