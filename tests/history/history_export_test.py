"""plim-history export and nights on a small database made here: the CSV
and JSON hold exactly the rows of the span (NULL as empty, a reason with
quotes and a line break intact), and the night's line sums the minutes of
noon to noon, or of dusk to dawn when the place is given."""

import csv
import io
import json
import os
import shutil
import sqlite3
import tempfile
import time
import unittest

from history_harness import FAKETIME, SRC, Recorder, fake_clock_env, rows, run_history, wait_until

ENV = {"TZ": "UTC"}
READINGS = ("sky_temp_c", "temp_c", "humidity_pct", "dew_point_c", "pressure_hpa", "wind_kmh",
            "gust_kmh", "sky_quality_mpsas", "light", "rain_freq", "cloud_cover_pct")
REASON = 'rain, "heavy"\nthen wind'


class ExportNightsTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="plim-history-export-")
        home = os.path.join(self.root, "home", "zoduzev")
        os.makedirs(home)
        self.db = os.path.join(home, "history.sqlite")
        con = sqlite3.connect(self.db)
        with open(os.path.join(SRC, "history", "schema.sql")) as f:
            con.executescript(f.read())
        # Yesterday's night, noon to noon UTC, every minute: rain 02:00 to
        # 02:30 (unsafe), the rest safe but 20:00 to 21:00 (cloudy).
        now = int(time.time())
        self.noon = now - now % 86400 - 86400 + 12 * 3600
        if self.noon + 86400 > now:
            self.noon -= 86400
        self.rain, self.safe = 0, 0
        for i in range(1440):
            m = self.noon + 60 * i
            hour = time.gmtime(m).tm_hour
            rain = hour == 2 and time.gmtime(m).tm_min < 30
            cloudy = hour == 20
            safe = not (rain or cloudy)
            row = {"minute": m, "samples": 6, "stale_samples": 0, "safe_seconds": 60 if safe else 0,
                   "safe_worst": int(safe), "clouds_worst": 2 if cloudy else 1,
                   "rain_worst": 2 if rain else 1, "wind_worst": 1, "light_worst": 1,
                   "hum_worst": 1, "pressure_worst": 0}
            for r in READINGS:
                if r != "sky_quality_mpsas":
                    row.update({r + "_min": i * 0.5, r + "_mean": i * 0.5 + 0.25,
                                r + "_max": i * 0.5 + 0.5, r + "_unknown": i % 3})
            con.execute("INSERT INTO minutes (%s) VALUES (%s)" % (
                ", ".join(row), ", ".join("?" * len(row))), list(row.values()))
            self.rain += rain
            self.safe += safe
        con.execute("INSERT INTO events (time, kind, value, detail) VALUES (?, 'safe', 0, ?)",
                    (self.noon + 14 * 3600, REASON))
        con.commit()
        con.close()

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def test_export_csv_and_json(self):
        frm, to = self.noon + 600, self.noon + 15 * 3600
        r = run_history(self.root, "export", "--from", str(frm), "--to", str(to), env=ENV)
        self.assertEqual(r.returncode, 0, r.stderr)
        got = list(csv.DictReader(io.StringIO(r.stdout)))
        want = rows(self.db, "SELECT * FROM minutes WHERE minute >= ? AND minute < ? ORDER BY minute", frm, to)
        self.assertEqual(len(got), len(want))
        self.assertEqual(list(got[0]), list(want[0]))
        for g, w in zip(got, want):
            for k, v in w.items():
                self.assertEqual(g[k], "" if v is None else ("%d" % v if isinstance(v, int) else g[k]), k)
                if isinstance(v, float):
                    self.assertAlmostEqual(float(g[k]), v, 9)
        # Local dates (UTC here) are taken too; JSON carries the events.
        day = time.strftime("%Y-%m-%d %H:%M", time.gmtime(frm))
        r = run_history(self.root, "export", "--from", day, "--to", str(to), "--format", "json", env=ENV)
        self.assertEqual(r.returncode, 0, r.stderr)
        j = json.loads(r.stdout)
        self.assertEqual([m["minute"] for m in j["minutes"]], [w["minute"] for w in want])
        self.assertIsNone(j["minutes"][0]["sky_quality_mpsas_mean"])
        self.assertEqual(j["events"], [{"time": self.noon + 14 * 3600, "kind": "safe", "value": 0,
                                        "detail": REASON}])
        for bad in (["--from", "1000"], ["--from", "2000", "--to", "1000"], ["--from", "yesterday", "--to", "1"]):
            r = run_history(self.root, "export", *bad, env=ENV)
            self.assertEqual(r.returncode, 105, (bad, r.stderr))

    def test_nights(self):
        r = run_history(self.root, "nights", "--last", "2", env=ENV)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(len(lines), 2)
        night = lines[0]
        self.assertTrue(night.startswith(time.strftime("%Y-%m-%d 12:00-12:00", time.gmtime(self.noon))), night)
        self.assertIn("recorded 24.0 h, safe %.1f h" % (self.safe / 60.0), night)
        self.assertIn("clouds 23.0 h, rain %.1f h," % ((1440 - self.rain) / 60.0), night)
        self.assertIn("pressure 0.0 h; rain %d min;" % self.rain, night)
        # After the rain to noon, longer than 21:00 to the rain.
        self.assertTrue(night.endswith("longest safe 9.5 h (02:30-12:00)"), night)
        self.assertIn("recorded 0.0 h", lines[1])

        # At 40 degrees north the night is dusk to dawn, and only its minutes count.
        r = run_history(self.root, "nights", "--last", "2", "--latitude", "40", "--longitude", "0", env=ENV)
        self.assertEqual(r.returncode, 0, r.stderr)
        night = r.stdout.splitlines()[0]
        span = night.split()[1]
        dusk, dawn = [int(x[:2]) * 60 + int(x[3:]) for x in span.split("-")]
        self.assertTrue(17 * 60 <= dusk <= 22 * 60 and 2 * 60 <= dawn <= 7 * 60, night)
        hours = ((dawn - dusk) % 1440) / 60.0
        self.assertIn("recorded %.1f h" % hours, night)
        # The longest safe stretch between dusk and dawn, whatever the season.
        best, run, start, best_start = 0, 0, None, None
        for i in range((dawn - dusk) % 1440):
            m = (dusk + i) % 1440
            safe = not (m // 60 == 20 or (m // 60 == 2 and m % 60 < 30))
            if safe:
                start = m if run == 0 else start
                run += 1
                if run > best:
                    best, best_start = run, start
            else:
                run = 0
        end = (best_start + best) % 1440
        self.assertTrue(night.endswith("longest safe %.1f h (%02d:%02d-%02d:%02d)" % (
            best / 60.0, best_start // 60, best_start % 60, end // 60, end % 60)), night)
        r = run_history(self.root, "nights", "--latitude", "40", env=ENV)
        self.assertEqual(r.returncode, 105, "a latitude alone")

    @unittest.skipIf(FAKETIME is None, "libfaketime is not installed")
    def test_retention(self):
        # Kept a day: what is older goes (minutes and the event) at the first
        # minute written, the last day's minutes stay. No daemon: the
        # recorder writes minutes of stale looks, a gap.
        recent = int(time.time()) - 3600
        con = sqlite3.connect(self.db)
        con.execute("INSERT INTO minutes (minute, samples, stale_samples, safe_seconds) VALUES (?, 1, 0, 60)",
                    (recent - recent % 60,))
        con.execute("INSERT INTO events (time, kind, value) VALUES (?, 'stale', 1)", (self.noon - 3 * 86400,))
        con.commit()
        con.close()
        rec = Recorder(self.root, "--keep-days", "1", "--record", os.path.join(self.root, "none"),
                       env=dict(fake_clock_env(20, 0), **ENV))
        try:
            wait_until(lambda: rows(self.db, "SELECT min(minute) AS m FROM minutes")[0]["m"] > self.noon,
                       20, "the old rows dropped")
        finally:
            self.assertEqual(rec.stop(), 0, rec.errors())
        day_ago = time.time() - 86400
        left = rows(self.db, "SELECT minute, samples, stale_samples FROM minutes ORDER BY minute")
        self.assertTrue(day_ago - 300 <= left[0]["minute"] <= day_ago + 300, (left[0], day_ago))
        self.assertEqual(len([m for m in left if m["minute"] <= self.noon + 86400]),
                         (self.noon + 86400 - left[0]["minute"]) // 60, "the last day's minutes kept")
        self.assertIn(recent - recent % 60, [m["minute"] for m in left])
        self.assertTrue(any(m["samples"] == 0 and m["stale_samples"] > 0 for m in left), left[-3:])
        self.assertEqual(rows(self.db, "SELECT time FROM events WHERE time < ?", day_ago - 300), [])
        self.assertEqual(len(rows(self.db, "SELECT time FROM events WHERE kind = 'safe'")),
                         int(self.noon + 14 * 3600 >= left[0]["minute"]))


if __name__ == "__main__":
    unittest.main()
