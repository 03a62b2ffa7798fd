"""plim-history killed (SIGKILL) again and again beside the running daemon on
a fast clock: the database passes its integrity check after every kill, a
restart goes on from what is held (no minute twice, no event repeated), and
each run loses at most the minute in progress. Then a full disk under the
database: the minutes are kept in memory and written once there is room.
PLIM_HISTORY_KILLS sets the number of kills (scripts/history-killloop.sh
runs many)."""

import os
import random
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import time
import unittest

from history_harness import FAKETIME, Recorder, Station, fake_clock_env, rows, wait_until
from station_harness import EMULATOR

SPEED = 20
KILLS = int(os.environ.get("PLIM_HISTORY_KILLS", "10"))
RUN_S = (1.0, 5.0)      # real seconds a recorder runs before its kill: 20 to 100 fake
READINGS_S = 30
# Fake seconds from a minute's end until it is written: the first record of
# the next minute (a cycle is about ten fake seconds here, twice that under
# the emulator) and a look.
WRITE_SLACK = 25 * (2 if EMULATOR else 1)
FULL_DISK_KB = 1024


def minutes_held(db):
    """The minutes held; none while the recorder is still making the schema."""
    try:
        return rows(db, "SELECT minute FROM minutes")
    except sqlite3.OperationalError:
        return []


def events_held(db):
    try:
        return rows(db, "SELECT time, kind, value, detail FROM events ORDER BY id")
    except sqlite3.OperationalError:
        return []


def integrity(db):
    con = sqlite3.connect(db)
    try:
        return con.execute("PRAGMA integrity_check").fetchall()
    finally:
        con.close()


def fill(mnt):
    """The rest of the file system taken by a filler: writes fail. Its path."""
    filler = os.path.join(mnt, "filler")
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        while os.write(fd, b"\0" * 4096) > 0:
            pass
    except OSError:
        pass
    finally:
        os.close(fd)
    return filler


@unittest.skipIf(FAKETIME is None, "libfaketime is not installed")
class CrashTest(unittest.TestCase):
    # The recorder's layout and options (the staging variant sets its own).
    LAYOUT = {}
    OPTIONS = ()
    REFUSAL = "kept in memory"

    def setUp(self):
        self.station = Station()
        self.db = os.path.join(self.station.home, "history.sqlite")
        self.stage = os.path.join(self.station.home, "live", "history-stage.sqlite")
        self.recorder = None
        self.mounted = None
        st = self.station
        st.start_sim()
        self.daemon_started = time.time()
        st.env.update(fake_clock_env(SPEED, 0))
        st.start_daemon()
        st.wait_record(lambda r: r["safe"] == 1, READINGS_S, "a safe record")

    def tearDown(self):
        try:
            if self.recorder is not None:
                self.recorder.stop(signal.SIGKILL)
            if self.mounted:
                subprocess.run(["umount", "-l", self.mounted], check=False)
        finally:
            self.station.close()

    def fake_now(self):
        d0 = self.daemon_started
        return d0 + (time.time() - d0) * SPEED

    def start(self, *options):
        offset = round((time.time() - self.daemon_started) * (SPEED - 1))
        env = fake_clock_env(SPEED, offset)
        env.update(self.LAYOUT)
        self.recorder = Recorder(self.station.root, *self.OPTIONS, *options, env=env)
        return self.fake_now()

    def databases(self, db):
        return [p for p in (db, self.stage) if os.path.exists(p)]

    def held(self, db):
        """Minutes stored and staged."""
        return {m["minute"] for p in self.databases(db) for m in minutes_held(p)}

    def test_killed_again_and_again(self):
        db = self.db
        rng = random.Random(25)
        runs = []
        for _ in range(KILLS):
            began = self.start()
            time.sleep(rng.uniform(*RUN_S))
            killed = self.fake_now()
            self.recorder.stop(signal.SIGKILL)
            self.assertEqual(self.recorder.proc.returncode, -signal.SIGKILL)
            runs.append((began, killed))
            for p in self.databases(db):
                self.assertEqual(integrity(p), [("ok",)], "%s after kill %d" % (p, len(runs)))
        # A last run that ends cleanly.
        began = self.start()
        time.sleep(RUN_S[1])
        ended = self.fake_now()
        self.assertEqual(self.recorder.stop(), 0, self.recorder.errors())
        runs.append((began, ended))
        for p in self.databases(db):
            self.assertEqual(integrity(p), [("ok",)], p)

        held = self.held(db)
        # Every minute a run saw whole (it started before the minute and was
        # killed well after its end) is held: only the minute in progress is
        # ever lost.
        for began, killed in runs:
            m = int(began) - int(began) % 60 + 60
            while m + 60 + WRITE_SLACK <= killed:
                self.assertIn(m, held, "a minute of the run %r" % ((began, killed),))
                m += 60
        self.assertGreater(len(held), KILLS // 3, "minutes recorded")
        # Restarts go on from the events held: no change written twice.
        events = [e for p in self.databases(db) for e in events_held(p)]
        last = {}
        for e in events:
            if e["kind"] != "safe":
                self.assertNotEqual(last.get(e["kind"]), e["value"], e)
            last[e["kind"]] = e["value"]
        self.assertTrue(any(e["kind"] == "safe" for e in events))

    def small_disk(self, mnt):
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk" % FULL_DISK_KB, "tmpfs", mnt],
                           capture_output=True, text=True)
        if r.returncode != 0:
            self.skipTest("cannot mount a tmpfs: " + r.stderr)
        self.mounted = mnt

    @unittest.skipIf(os.geteuid() != 0, "mounting a small file system needs root")
    def test_full_disk(self):
        mnt = tempfile.mkdtemp(prefix="plim-history-full-")
        self.small_disk(mnt)
        db = os.path.join(mnt, "history.sqlite")
        began = self.start("--db", db)
        wait_until(lambda: os.path.exists(db) and minutes_held(db), 30, "a first minute written")
        filler = fill(mnt)
        full_from = self.fake_now()
        wait_until(lambda: self.REFUSAL in self.recorder.errors(), 20, "the refusal told")
        time.sleep(6)  # two fake minutes and more refused
        full_to = self.fake_now()
        os.remove(filler)
        wait_until(lambda: "written again" in self.recorder.errors(), 20, "the minutes written again")
        ended = self.fake_now()
        self.assertEqual(self.recorder.stop(), 0, self.recorder.errors())
        for p in self.databases(db):
            self.assertEqual(integrity(p), [("ok",)], p)
        # All on the small disk once it had room (staged ones moved at the stop).
        held = {m["minute"] for m in minutes_held(db)}
        m = int(began) - int(began) % 60 + 60
        while m + 60 + WRITE_SLACK <= ended:
            self.assertIn(m, held, "minute %d (disk full %d to %d)" % (m, full_from, full_to))
            m += 60
        self.assertTrue(any(full_from <= m < full_to for m in held), "minutes of the full disk")


if __name__ == "__main__":
    unittest.main()
