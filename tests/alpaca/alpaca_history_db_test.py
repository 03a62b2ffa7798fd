"""plim-alpaca reading the recorder's history database, with the clients
scripts use (urllib, csv, json) and the rows read back with sqlite3: the
exports equal the minute rows of their range, the nights view tells each
unsafe stretch and what made it so, the plots step through any range, and
a database absent, locked, damaged or replaced by a FIFO is said, never
waited on."""

import csv
import io
import os
import sqlite3
import threading
import time
import unittest

from alpaca_harness import Alpaca, Station
import history_fixture as fx

NIGHTS = 3
WEEK_S = 7 * 24 * 3600


def db_rows(path, a, b):
    db = sqlite3.connect(path)
    db.row_factory = sqlite3.Row
    rows = [dict(r) for r in db.execute("SELECT * FROM minutes WHERE minute >= ? AND minute < ? ORDER BY minute", (a, b))]
    db.close()
    return rows


class HistoryDbTest(unittest.TestCase):
    def setUp(self):
        self.station = Station()
        self.db_path = os.path.join(self.station.home, "history.sqlite")
        self.alpaca = None

    def tearDown(self):
        try:
            if self.alpaca is not None:
                self.alpaca.stop()
        finally:
            self.station.close()

    def serve(self):
        self.alpaca = Alpaca(self.station.root)

    def test_exports_equal_the_minute_rows(self):
        start, rows, events = fx.build(self.db_path, NIGHTS)
        self.serve()
        rainy = fx.night_start(start + 36 * 3600)  # the second night
        a, b = fx.at(rainy, 0, 0), fx.at(rainy, 6, 0)
        want = db_rows(self.db_path, a, b)
        self.assertEqual(len(want), 360)

        status, text, headers = self.alpaca.get("/history.csv", **{"from": a, "to": b})
        self.assertEqual(status, 200, text)
        self.assertTrue(headers["Content-Type"].startswith("text/csv"))
        got = list(csv.DictReader(io.StringIO(text)))
        self.assertEqual([int(r["minute"]) for r in got], [r["minute"] for r in want])
        for g, w in zip(got, want):
            self.assertEqual(set(g), set(w))
            for k, v in w.items():
                if v is None:
                    self.assertEqual(g[k], "", (k, g["minute"]))
                else:
                    self.assertAlmostEqual(float(g[k]), v, places=6, msg=(k, g["minute"]))

        status, body, _ = self.alpaca.get("/history.json", **{"from": a, "to": b})
        self.assertEqual(status, 200, body)
        self.assertEqual(body["minutes"], want)
        self.assertEqual([(e["time"], e["kind"], e["value"], e["detail"]) for e in body["events"]],
                         [e for e in events if a <= e[0] < b])
        self.assertIn((fx.at(rainy, 2, 14), "safe", 0, "rain"),
                      [(e["time"], e["kind"], e["value"], e["detail"]) for e in body["events"]])

        # The same range in the local clock's words.
        iso = time.strftime("%Y-%m-%dT%H:%M", time.localtime(a))
        status, body2, _ = self.alpaca.get("/history.json", **{"from": iso, "to": b})
        self.assertEqual(body2["minutes"], want)

        # Refused, with a line that says why: bounded, whole, in order.
        for params, why in (
                ({"from": a, "to": a + WEEK_S + 60}, "at most 7 days"),
                ({"from": "yesterday", "to": b}, "from must be"),
                ({"from": a, "to": "2026-02-31"}, "to must be"),
                ({"from": b, "to": a}, "later than from"),
                ({"from": "1" * 13, "to": b}, "from must be")):
            for path in ("/history.csv", "/history.json"):
                status, text, _ = self.alpaca.get(path, **params)
                self.assertEqual(status, 400, (path, params, text))
                self.assertIn(why, text)

    def test_nights_tell_each_unsafe_stretch_and_why(self):
        start, rows, _ = fx.build(self.db_path, NIGHTS)
        self.serve()
        status, body, _ = self.alpaca.get("/dashboard/nights.json", count=NIGHTS)
        self.assertEqual(status, 200)
        self.assertTrue(body["available"], body)
        nights = body["nights"]
        self.assertEqual(len(nights), NIGHTS)
        self.assertEqual(nights[0]["from"], start)
        for n, following in zip(nights, nights[1:]):
            self.assertEqual(n["to"], following["from"])
            self.assertEqual(time.localtime(n["from"]).tm_hour, 12)
            self.assertEqual(len(n["minutes"]), (n["to"] - n["from"]) // 60)
            # Hours safe, from the rows themselves.
            safe = sum(r["safe_seconds"] for t, r in rows.items() if n["from"] <= t < n["to"])
            self.assertAlmostEqual(n["safeHours"], safe / 3600.0)
            clear = sum(1 for t, r in rows.items() if n["from"] <= t < n["to"] and r["clouds_worst"] == 1)
            self.assertAlmostEqual(n["clearHours"], clear / 60.0)

        rainy = nights[1]
        at = lambda h, m: (fx.at(rainy["from"], h, m) - rainy["from"]) // 60
        self.assertEqual(rainy["minutes"][at(2, 13)], "S")
        self.assertEqual(set(rainy["minutes"][at(2, 14):at(2, 36)]), {"U"})
        self.assertEqual(rainy["minutes"][at(2, 36)], "S")
        stretch = [s for s in rainy["stretches"] if s["from"] == fx.at(rainy["from"], 2, 14)]
        self.assertEqual(len(stretch), 1, rainy["stretches"])
        s = stretch[0]
        self.assertEqual(s["to"], fx.at(rainy["from"], 2, 36))
        self.assertEqual(s["conditions"], [{"name": "rain", "from": fx.at(rainy["from"], 2, 14),
                                            "to": fx.at(rainy["from"], 2, 31)}])
        self.assertEqual(s["waiting"], {"from": fx.at(rainy["from"], 2, 31), "to": fx.at(rainy["from"], 2, 36)})
        self.assertEqual(s["said"], "rain")
        # Daylight is a stretch of its own, from noon to 17:00.
        day = rainy["stretches"][0]
        self.assertEqual((day["from"], day["to"]), (rainy["from"], fx.at(rainy["from"], 17, 0)))
        self.assertEqual([c["name"] for c in day["conditions"]], ["daylight"])

        # The stale minutes are a gap: neither safe nor unsafe.
        stale = nights[0]
        g = lambda h, m: (fx.at(stale["from"], h, m) - stale["from"]) // 60
        self.assertEqual(set(stale["minutes"][g(3, 0):g(3, 20)]), {"-"})
        self.assertEqual(stale["minutes"][g(3, 20)], "S")

        for bad in ("0", "63", "x"):
            self.assertEqual(self.alpaca.get("/dashboard/nights.json", count=bad)[0], 400)

    def test_plots_step_through_any_range(self):
        start, rows, _ = fx.build(self.db_path, NIGHTS)
        self.serve()
        # A night, minute by minute.
        a = fx.night_start(start + 36 * 3600)
        b = a + 24 * 3600
        status, p, _ = self.alpaca.get("/dashboard/plot.json", **{"from": a, "to": b})
        self.assertEqual((status, p["source"], p["step"]), (200, "database", 60))
        want = [t for t in sorted(rows) if a <= t < b and rows[t]["samples"] > 0]
        minutes = sorted(t for t in rows if a <= t < b)
        self.assertEqual(p["t"], minutes)
        i = p["t"].index(want[100])
        r = rows[want[100]]
        self.assertAlmostEqual(p["series"]["sky"]["mean"][i], r["sky_temp_c_mean"])
        self.assertAlmostEqual(p["series"]["wind"]["max"][i], r["wind_kmh_max"] / 3.6)

        # Everything held, at most 1500 points: steps of whole minutes, each
        # the least minimum, the mean of means and the largest maximum.
        a, b = start, max(rows) + 60
        p = self.alpaca.get("/dashboard/plot.json", **{"from": a, "to": b})[1]
        step = p["step"]
        self.assertEqual(step % 60, 0)
        self.assertLessEqual((b - a) / step, 1500)
        self.assertEqual(p["first"], start)
        for i in (0, len(p["t"]) // 2, len(p["t"]) - 1):
            t0 = p["t"][i]
            inside = [rows[t] for t in rows if t0 <= t < t0 + step]
            known = [r for r in inside if r["temp_c_mean"] is not None]
            self.assertAlmostEqual(p["series"]["ambient"]["min"][i], min(r["temp_c_min"] for r in known))
            self.assertAlmostEqual(p["series"]["ambient"]["max"][i], max(r["temp_c_max"] for r in known))
            self.assertAlmostEqual(p["series"]["ambient"]["mean"][i],
                                   sum(r["temp_c_mean"] for r in known) / len(known))
            self.assertAlmostEqual(p["safe"][i], sum(r["safe_seconds"] for r in inside) / (60.0 * len(inside)))
        self.assertIsNone(p["minutesPerStep"], "a few nights are read whole")

        # A long span is read at a few minutes of each step, never whole:
        # points only where minutes are, each a minute's own values.
        a = start - 97 * 24 * 3600
        p = self.alpaca.get("/dashboard/plot.json", **{"from": a, "to": b})[1]
        steps = -(-(b - a) // p["step"])
        self.assertGreaterEqual(p["minutesPerStep"], 1)
        self.assertLessEqual(p["minutesPerStep"] * steps, 9000, "a bounded number of minutes read")
        self.assertTrue(p["t"])
        self.assertGreaterEqual(min(p["t"]), start - p["step"])
        skies = {r["sky_temp_c_mean"] for r in rows.values() if r["sky_temp_c_mean"] is not None}
        for v in p["series"]["sky"]["mean"]:
            self.assertGreaterEqual(v, min(skies))
            self.assertLessEqual(v, max(skies))

    def test_absent_locked_damaged_or_fifo_is_said(self):
        self.serve()

        def answers():
            plot = self.alpaca.get("/dashboard/plot.json")[1]
            nights = self.alpaca.get("/dashboard/nights.json")[1]
            export = self.alpaca.get("/history.csv")
            return plot, nights, export

        plot, nights, (status, text, _) = answers()
        self.assertEqual(plot["source"], "ring")
        self.assertIn("no history database at " + self.db_path, plot["status"])
        self.assertFalse(nights["available"])
        self.assertEqual(status, 503)
        self.assertIn("is plim-history running?", text)

        # Another program holding the database whole (a rollback journal's
        # exclusive lock: a shell, a backup): busy, said at once.
        fx.build(self.db_path, 1, journal="DELETE")
        holder = sqlite3.connect(self.db_path, isolation_level=None)
        holder.execute("BEGIN EXCLUSIVE")
        try:
            started = time.monotonic()
            plot, nights, (status, text, _) = answers()
            self.assertLess(time.monotonic() - started, 3)
            self.assertFalse(nights["available"])
            self.assertIn("busy", nights["status"])
            self.assertEqual(plot["source"], "ring")
            self.assertEqual(status, 503)
        finally:
            holder.execute("COMMIT")
            holder.close()
        self.assertTrue(answers()[1]["available"], "readable again once released")

        # Not a database at all, then a FIFO planted at the name.
        os.remove(self.db_path)
        for suffix in ("-wal", "-shm"):
            if os.path.exists(self.db_path + suffix):
                os.remove(self.db_path + suffix)
        with open(self.db_path, "wb") as f:
            f.write(b"not a database, " * 256)
        nights = answers()[1]
        self.assertFalse(nights["available"])
        self.assertIn("cannot be read", nights["status"])
        os.remove(self.db_path)
        os.mkfifo(self.db_path)
        done = []
        t = threading.Thread(target=lambda: done.append(answers()))
        t.start()
        t.join(10)
        self.assertTrue(done, "a FIFO at the name held the server")
        self.assertIn("not a regular file", done[0][1]["status"])
        # The devices answer throughout.
        self.assertEqual(self.alpaca.get("/api/v1/safetymonitor/0/issafe")[0], 200)


if __name__ == "__main__":
    unittest.main()
