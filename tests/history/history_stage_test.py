"""plim-history staging its minutes (on the live tmpfs in the package) and
moving them to the database on storage every few minutes, beside a recorder
writing every minute straight to storage, both on the same daemon: once the
staging one is killed with minutes staged, every reader (plim-history
export and nights, plim-alpaca's exports, plots and nights) answers from
its database and stage exactly what the direct one's database holds; a
move cut short between its two commits (the rows in both) doubles nothing,
neither for the readers nor once the next start has moved them."""

import json
import os
import signal
import sqlite3
import sys
import time
import unittest

from history_harness import FAKETIME, SRC, Recorder, Station, fake_clock_env, rows, run_history, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "alpaca"))
import alpaca_harness  # noqa: E402

SPEED = 20
READINGS_S = 30
FLUSH_MINUTES = 2
# Minutes the staging recorder has moved to storage before its kill: the
# start's move and two of its own at least.
STORED_BEFORE_KILL = 2 * FLUSH_MINUTES + 1
EVENT_COLUMNS = "time, kind, value, detail"


def held(db, sql, *args):
    try:
        return rows(db, sql, *args)
    except sqlite3.OperationalError:  # no schema yet
        return []


def minutes(db):
    return [m["minute"] for m in held(db, "SELECT minute FROM minutes ORDER BY minute")]


@unittest.skipIf(FAKETIME is None, "libfaketime is not installed")
class StagingTest(unittest.TestCase):
    def setUp(self):
        self.station = Station()
        self.servers = []
        self.recorders = []
        st = self.station
        st.start_sim()
        self.daemon_started = time.time()
        st.env.update(fake_clock_env(SPEED, 0))
        st.start_daemon()
        st.wait_record(lambda r: r["safe"] == 1, READINGS_S, "a safe record")
        self.direct = os.path.join(st.root, "direct.sqlite")
        self.db = os.path.join(st.root, "stored.sqlite")
        self.stage = os.path.join(st.root, "stage.sqlite")

    def tearDown(self):
        try:
            for s in self.servers:
                s.stop()
            for r in self.recorders:
                r.stop(signal.SIGKILL)
        finally:
            self.station.close()

    def clock(self):
        return fake_clock_env(SPEED, round((time.time() - self.daemon_started) * (SPEED - 1)))

    def record(self, *options):
        r = Recorder(self.station.root, *options, env=self.clock())
        self.recorders.append(r)
        return r

    def staged_args(self):
        return ["--db", self.db, "--stage", self.stage]

    def export(self, db_args, a, b):
        r = run_history(self.station.root, "export", "--from", str(a), "--to", str(b), "--format", "json",
                        *db_args)
        self.assertEqual(r.returncode, 0, r.stderr)
        return json.loads(r.stdout)

    def nights(self, db_args):
        r = run_history(self.station.root, "nights", "--last", "2", *db_args, env=self.clock())
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def serve(self, db, stage):
        s = alpaca_harness.Alpaca(self.station.root, "--history-db", db, "--history-stage", stage)
        self.servers.append(s)
        return s

    def answers(self, server, a, b):
        out = {}
        for path in ("/history.json", "/history.csv", "/dashboard/plot.json"):
            status, body, _ = server.get(path, **{"from": a, "to": b})
            self.assertEqual(status, 200, (path, body))
            out[path] = body
        status, body, _ = server.get("/dashboard/nights.json")
        self.assertEqual(status, 200, body)
        out["nights"] = body
        return out

    def merged(self):
        """A copy of the database with the staged rows stored in it by hand,
        as a finished move would leave it."""
        path = os.path.join(self.station.root, "merged.sqlite")
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(path + suffix):
                os.remove(path + suffix)
        con = sqlite3.connect(path)
        con.execute("ATTACH ? AS stored", (self.db,))
        con.execute("ATTACH ? AS stage", (self.stage,))
        with open(os.path.join(SRC, "history", "schema.sql")) as f:
            con.executescript(f.read())
        con.execute("INSERT INTO minutes SELECT * FROM stored.minutes")
        con.execute("INSERT INTO events (%s) SELECT %s FROM stored.events ORDER BY id"
                    % (EVENT_COLUMNS, EVENT_COLUMNS))
        con.execute("INSERT INTO minutes SELECT * FROM stage.minutes WHERE minute NOT IN "
                    "(SELECT minute FROM minutes)")
        con.execute("INSERT INTO events (%s) SELECT %s FROM stage.events AS s WHERE NOT EXISTS "
                    "(SELECT 1 FROM main.events AS e WHERE e.time = s.time AND e.kind = s.kind AND "
                    "e.value IS s.value AND e.detail IS s.detail) ORDER BY id" % (EVENT_COLUMNS, EVENT_COLUMNS))
        con.commit()
        con.close()
        return path

    def assertReadersAgree(self, a, b, what, ends_at_b=True):
        """Every reader of the stored and staged minutes answers for [a, b)
        what the same reader answers from the direct recorder's database,
        and for whole nights what it answers once the staged rows are
        stored."""
        none = self.stage + ".none"
        staged, direct = self.staged_args(), ["--db", self.direct, "--stage", none]
        want = self.export(direct, a, b)
        self.assertEqual(self.export(staged, a, b), want, what + ": plim-history export")
        merged = self.merged()
        self.assertEqual(self.nights(staged), self.nights(["--db", merged, "--stage", none]),
                         what + ": plim-history nights")
        got = self.answers(self.serve(self.db, self.stage), a, b)
        expected = self.answers(self.serve(self.direct, none), a, b)
        expected["nights"] = self.answers(self.serve(merged, none), a, b)["nights"]
        # The extent is the database's (the direct one went on); the time
        # of the answer is the clock's.
        if ends_at_b:
            self.assertEqual(got["/dashboard/plot.json"]["last"], b - 60, what + ": the last minute held")
        for answer in (got, expected):
            for key in ("first", "last", "now", "status"):
                answer["/dashboard/plot.json"].pop(key, None)
            answer["nights"].pop("now", None)
            answer["nights"].pop("status", None)
        for path in got:
            self.assertEqual(got[path], expected[path], "%s: plim-alpaca %s" % (what, path))
        self.assertEqual([m["minute"] for m in got["/history.json"]["minutes"]],
                         list(range(a, b, 60)), what + ": the window's minutes")
        for s in self.servers:
            s.stop()
        self.servers = []

    def test_staged_minutes_read_as_stored_and_moved_once(self):
        direct = self.record("--db", self.direct, "--flush-minutes", "0")
        staging = self.record(*self.staged_args(), "--flush-minutes", str(FLUSH_MINUTES))
        # Two moves and more, then rain: its events staged.
        wait_until(lambda: len(minutes(self.db)) >= STORED_BEFORE_KILL, 90, "minutes moved to storage")
        self.station.control("set rainfreq 1000")
        wait_until(lambda: held(self.stage, "SELECT * FROM events WHERE kind = 'rain'"), 60,
                   "the rain's events staged")
        self.assertEqual(staging.stop(signal.SIGKILL), -signal.SIGKILL)
        stored, staged = minutes(self.db), minutes(self.stage)
        self.assertTrue(staged and stored and min(staged) > max(stored), (stored, staged))
        self.assertFalse(os.path.exists(self.direct + "-stage"), "the direct recorder stages nothing")
        self.assertEqual(minutes(self.stage + ".none"), [])
        # The direct recorder has written every minute the other has.
        last = staged[-1]
        wait_until(lambda: minutes(self.direct) and minutes(self.direct)[-1] > last, 30,
                   "the direct recorder past the staged minutes")
        # The window both saw whole: after the later one's first minute.
        a = max(minutes(self.direct)[0], stored[0]) + 60
        b = last + 60
        self.assertGreaterEqual((b - a) // 60, STORED_BEFORE_KILL)
        self.assertReadersAgree(a, b, "minutes staged")

        # A move cut short after its first commit: the staged rows are in
        # the database too.
        con = sqlite3.connect(self.db)
        con.execute("ATTACH ? AS stage", (self.stage,))
        con.execute("INSERT OR REPLACE INTO main.minutes SELECT * FROM stage.minutes")
        con.execute("INSERT INTO main.events (%s) SELECT %s FROM stage.events ORDER BY id"
                    % (EVENT_COLUMNS, EVENT_COLUMNS))
        con.commit()
        con.close()
        self.assertReadersAgree(a, b, "a move cut short")

        # The next start moves them again: nothing doubled, the stage empty.
        restarted = self.record(*self.staged_args(), "--flush-minutes", str(FLUSH_MINUTES))
        wait_until(lambda: not minutes(self.stage) and "recording" in restarted.errors(), 30,
                   "the stage moved at the start")
        self.assertEqual(restarted.stop(), 0, restarted.errors())
        self.assertEqual(direct.stop(), 0, direct.errors())
        self.assertEqual(held(self.stage, "SELECT * FROM events"), [])
        self.assertReadersAgree(a, b, "moved at the start", ends_at_b=False)
        events = held(self.db, "SELECT %s FROM events ORDER BY id" % EVENT_COLUMNS)
        self.assertEqual(len(events), len({tuple(e.values()) for e in events}), "an event doubled")
        for db in (self.db, self.stage, self.direct):
            con = sqlite3.connect(db)
            self.assertEqual(con.execute("PRAGMA integrity_check").fetchall(), [("ok",)], db)
            con.close()


if __name__ == "__main__":
    unittest.main()
