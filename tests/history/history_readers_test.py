"""The recorder's database read by programs that may not write beside it:
plim-alpaca (its home is read-only to it in the package) and plim-history's
own export, each run in a mount namespace where the station's home is a
read-only bind mount. After the recorder stopped cleanly, and after another
writer closed the database and took its -wal file away, both still answer
with the rows the database holds, read back with sqlite3 outside."""

import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import time
import unittest

from history_harness import (FAKETIME, HISTORY, Recorder, Station, fake_clock_env, launch, rows,
                             wait_until)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "alpaca"))
import alpaca_harness  # noqa: E402

SPEED = 20
READINGS_S = 30
MINUTES = 2


def read_only(directory, argv):
    """argv run with `directory` read-only to it (and to nothing else)."""
    script = ('mount --bind "$0" "$0" && mount -o remount,ro,bind "$0" "$0" && '
              'if touch "$0/.writable" 2>/dev/null; then echo "still writable" >&2; exit 99; fi; '
              'exec "$@"')
    return ["unshare", "-m", "--propagation", "private", "sh", "-c", script, directory] + argv


def can_unshare():
    if os.geteuid() != 0:
        return False
    return subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0


@unittest.skipIf(FAKETIME is None, "libfaketime is not installed")
@unittest.skipUnless(can_unshare(), "a read-only bind mount needs root and mount namespaces")
class ReadOnlyReadersTest(unittest.TestCase):
    def setUp(self):
        self.station = Station()
        self.alpaca = None
        st = self.station
        st.start_sim()
        started = time.time()
        st.env.update(fake_clock_env(SPEED, 0))
        st.start_daemon()
        st.wait_record(lambda r: r["safe"] == 1, READINGS_S, "a safe record")
        self.started = started
        self.db = os.path.join(st.home, "history.sqlite")
        self.stage = os.path.join(st.home, "live", "history-stage.sqlite")

    def record(self, stop, layout=None):
        """The recorder run until it has written MINUTES minutes more, then stopped."""
        env = fake_clock_env(SPEED, round((time.time() - self.started) * (SPEED - 1)))
        if layout:
            os.makedirs(os.path.dirname(self.stage), exist_ok=True)
            env["PLIM_LAYOUT"] = layout
        target = len(self.held()) + MINUTES
        recorder = Recorder(self.station.root, env=env)
        try:
            wait_until(lambda: len(self.held()) >= target, 60, "minutes written")
        finally:
            status = recorder.stop(stop)
        self.assertEqual(status, 0 if stop == signal.SIGTERM else -stop, recorder.errors())

    def tearDown(self):
        try:
            if self.alpaca is not None:
                self.alpaca.stop()
        finally:
            self.station.close()

    def held(self):
        """The minutes stored and staged, read from copies: a reader of the
        databases themselves would make the -wal and -shm files the test
        needs absent."""
        copy = os.path.join(self.station.root, "copy")
        out = {}
        for db in (self.db, self.stage):
            shutil.rmtree(copy, ignore_errors=True)
            os.mkdir(copy)
            for suffix in ("", "-wal"):
                if os.path.exists(db + suffix):
                    shutil.copy(db + suffix, os.path.join(copy, "history.sqlite" + suffix))
            try:
                for r in rows(os.path.join(copy, "history.sqlite"), "SELECT * FROM minutes"):
                    out.setdefault(r["minute"], r)
            except sqlite3.DatabaseError:  # none, no schema yet, or copied amid a write
                pass
        return [out[m] for m in sorted(out)]

    def assertSameRows(self, got, want, what):
        """The rows, to the precision an export writes its numbers in."""
        self.assertEqual([g["minute"] for g in got], [w["minute"] for w in want], what)
        for g, w in zip(got, want):
            differ = {k: (v, g.get(k)) for k, v in w.items()
                      if not (g.get(k) == v or (isinstance(v, float) and isinstance(g.get(k), (int, float))
                                                and abs(g[k] - v) <= 1e-6 * max(1.0, abs(v))))}
            self.assertEqual(differ, {}, "%s: minute %d" % (what, w["minute"]))

    def readers_answer(self, what):
        want = self.held()
        self.assertGreaterEqual(len(want), MINUTES, what)
        a, b = want[0]["minute"], want[-1]["minute"] + 60
        home = self.station.home

        r = subprocess.run(read_only(home, launch(HISTORY) + ["export", "--from", str(a), "--to", str(b),
                                                              "--format", "json"]),
                           env=dict(os.environ, PLIM_ROOT=self.station.root), capture_output=True,
                           text=True, timeout=60, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, "%s: plim-history export: %s" % (what, r.stderr))
        self.assertSameRows(json.loads(r.stdout)["minutes"], want, what)

        plain = alpaca_harness.launch
        alpaca_harness.launch = lambda program: read_only(home, plain(program))
        try:
            self.alpaca = alpaca_harness.Alpaca(self.station.root)
        finally:
            alpaca_harness.launch = plain
        status, body, _ = self.alpaca.get("/history.json", **{"from": a, "to": b})
        self.assertEqual(status, 200, "%s: %s" % (what, body))
        self.assertSameRows(body["minutes"], want, what)
        status, nights, _ = self.alpaca.get("/dashboard/nights.json")
        self.assertEqual(status, 200, "%s: %s" % (what, nights))
        self.alpaca.stop()
        self.alpaca = None

    def test_read_after_a_clean_stop_and_after_another_writer(self):
        self.record(signal.SIGTERM)
        # The recorder keeps its -wal and -shm files at its clean stop.
        for suffix in ("-wal", "-shm"):
            self.assertTrue(os.path.exists(self.db + suffix), "%s kept at the stop" % suffix)
        self.readers_answer("the recorder stopped")
        # Someone's sqlite3 (here Python's) opens and closes it: SQLite then
        # checkpoints and removes both files.
        con = sqlite3.connect(self.db)
        con.execute("PRAGMA user_version = 0")
        con.close()
        self.assertFalse(os.path.exists(self.db + "-wal"))
        self.readers_answer("another writer removed the -wal file")


    def test_staged_minutes_read_after_a_kill_and_a_clean_stop(self):
        # Killed with minutes staged in the live directory: they are read
        # from there, read-only, with the stored ones.
        self.record(signal.SIGKILL, layout="live")
        staged = rows(self.stage, "SELECT minute FROM minutes")
        self.assertGreaterEqual(len(staged), MINUTES, "minutes staged")
        self.readers_answer("minutes staged")
        # Stopped cleanly, it moves them to storage; the stage's files stay.
        self.record(signal.SIGTERM, layout="live")
        for suffix in ("-wal", "-shm"):
            self.assertTrue(os.path.exists(self.stage + suffix), "the stage's %s kept" % suffix)
        self.assertEqual(rows(self.stage, "SELECT minute FROM minutes"), [])
        self.readers_answer("minutes moved")


if __name__ == "__main__":
    unittest.main()
