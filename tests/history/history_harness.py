"""plim-history for its tests: the recorder beside the real daemon on the
simulated unit (tests/support/station_harness.py), on the daemon's fast
clock, and the records as a reader outside sees them, for the rows and
events to be checked against."""

import glob
import json
import os
import signal
import sqlite3
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from station_harness import (BIN, SRC, Station, launch, read_record, read_text,  # noqa: E402,F401
                             wait_until)

HISTORY = os.path.join(BIN, "history", "plim-history")
FAKETIME = (glob.glob("/usr/lib/*/faketime/libfaketime.so.1") or [None])[0]
STOP_S = 10         # the recorder writing its last minute on SIGTERM
WATCH_EVERY_S = 0.01  # far under a cycle of the daemon (about half a second)

READINGS = ("sky_temp_c", "temp_c", "humidity_pct", "dew_point_c", "pressure_hpa", "wind_kmh",
            "gust_kmh", "sky_quality_mpsas", "light", "rain_freq", "cloud_cover_pct")
CONDITIONS = (("clouds", "cloudsSafe"), ("rain", "rainSafe"), ("wind", "windSafe"),
              ("light", "lightSafe"), ("hum", "humSafe"), ("pressure", "pressureSafe"))


def fake_clock_env(speed, offset):
    env = {"LD_PRELOAD": FAKETIME, "FAKETIME": "%+d x%d" % (offset, speed),
           # Serial time-outs and the safety delay keep the real monotonic clock.
           "FAKETIME_DONT_FAKE_MONOTONIC": "1"}
    asan = os.environ.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
    return env


def run_history(root, *args, env=None, timeout=60):
    e = dict(os.environ, PLIM_ROOT=root)
    e.update(env or {})
    return subprocess.run(launch(HISTORY) + list(args), env=e, capture_output=True, text=True,
                          timeout=timeout, stdin=subprocess.DEVNULL)


class Recorder:
    """plim-history run below a station root."""

    def __init__(self, root, *options, env=None):
        self.root = root
        self.err_path = os.path.join(root, "history-%d.err" % time.monotonic_ns())
        e = dict(os.environ, PLIM_ROOT=root)
        e.update(env or {})
        with open(self.err_path, "w") as err:
            self.proc = subprocess.Popen(launch(HISTORY) + ["run"] + list(options), env=e,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=err, start_new_session=True)

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(STOP_S)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode

    def errors(self):
        return read_text(self.err_path)


class Watcher:
    """Every record the daemon publishes, each once, with the status file of
    its cycle when it could be read with it."""

    def __init__(self, station):
        self.station = station
        self.records = []
        self.status = {}
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        status_path = os.path.join(self.station.home, "vux_status.json")
        last = None
        while not self._stop.is_set():
            try:
                r = read_record(self.station.record_path)
            except OSError:
                r = None
            if r and r["time"] != last and r["time"] > 0:
                last = r["time"]
                self.records.append(r)
                # The daemon writes the status right after the record.
                for _ in range(20):
                    try:
                        with open(status_path) as f:
                            s = json.load(f)
                    except (OSError, ValueError):
                        s = None
                    if s and s.get("dataGMTTime") == r["time"]:
                        self.status[r["time"]] = s
                        break
                    time.sleep(0.002)
            time.sleep(WATCH_EVERY_S)

    def stop(self):
        self._stop.set()
        self._thread.join(5)


def rows(db_path, sql, *args):
    con = sqlite3.connect("file:%s?mode=ro" % db_path, uri=True)
    try:
        con.row_factory = sqlite3.Row
        return [dict(r) for r in con.execute(sql, args)]
    finally:
        con.close()
