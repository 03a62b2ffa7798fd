"""plim-history import of CSV logs the daemon itself wrote (its dome files,
gathered cycle after cycle on a fast clock, with decimal points and with
decimal commas), imported twice without doubling; and a log with broken
lines, each told with its line number, the others still imported."""

import os
import shutil
import tempfile
import time
import unittest

from history_harness import FAKETIME, Station, fake_clock_env, rows, run_history
from station_harness import EMULATOR  # noqa: E402

SPEED = 20
# Real seconds: four fake minutes of cycles; an emulated daemon's cycles
# take about twice as long, and the test needs as many of them.
GATHER_S = 12 * (3 if EMULATOR else 1)
READINGS_S = 30
FIELDS = ("Date", "Time", "Cloud Condition", "Rain Condition", "Brightness Condition", "Cloud Value",
          "Cloud Sensor Temperature", "Rain Value", "Brightness Value", "Ambient Temperature",
          "Rain Heating Percentage", "Rain Sensor Temperature", "Heating Status", "Switch Status",
          "Read Cycle", "Timeout Errors", "Safe Status", "Wind Condition", "Wind Value",
          "Rel hum Condition", "RH Value", "Raw IR reading", "Rel. pressure", "Abs pressure")


def fields(line):
    return dict(zip(FIELDS, line.rstrip("\r\n")[1:-1].split('","')))


def minute_of(f):
    t = time.mktime(time.strptime(f["Date"] + " " + f["Time"], "%Y-%m-%d %H:%M:%S"))
    return int(t) - int(t) % 60


@unittest.skipIf(FAKETIME is None, "libfaketime is not installed")
class ImportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        """The daemon's dome files, a line a cycle, over a few fake minutes."""
        st = Station()
        try:
            st.start_sim()
            st.env.update(fake_clock_env(SPEED, 0))
            st.start_daemon()
            st.wait_record(lambda r: r["wind"] >= 0, READINGS_S, "a record with every reading")
            cls.point, cls.comma, cls.header = [], [], None
            end = time.monotonic() + GATHER_S
            while time.monotonic() < end:
                for name, out in (("scopedome.csv", cls.point), ("scopedomec.csv", cls.comma)):
                    try:
                        with open(os.path.join(st.home, name), newline="") as f:
                            text = f.read()
                    except OSError:
                        continue
                    lines = text.splitlines(keepends=True)
                    if len(lines) != 2 or not lines[1].endswith("\r\n"):
                        continue  # caught while rewritten in place
                    cls.header = lines[0]
                    if not out or out[-1] != lines[1]:
                        out.append(lines[1])
                time.sleep(0.02)
        finally:
            st.close()

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="plim-history-import-")
        os.makedirs(os.path.join(self.root, "home", "zoduzev"))
        self.db = os.path.join(self.root, "home", "zoduzev", "history.sqlite")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def write(self, name, lines):
        path = os.path.join(self.root, name)
        with open(path, "w", newline="") as f:
            f.write(self.header + "".join(lines))
        return path

    def minutes(self):
        return {m["minute"]: m for m in rows(self.db, "SELECT * FROM minutes")}

    def test_daemon_logs_imported_once(self):
        self.assertGreater(len(self.point), 15, "lines gathered")
        usb = self.write("userdata.csv", self.point)
        r = run_history(self.root, "import", usb)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        by_minute = {}
        for line in self.point:
            f = fields(line)
            by_minute.setdefault(minute_of(f), []).append(f)
        self.assertIn("%d lines, %d minutes, %d new, 0 already held, 0 malformed" % (
            len(self.point), len(by_minute), len(by_minute)), r.stdout)
        got = self.minutes()
        self.assertEqual(sorted(got), sorted(by_minute))
        for m, lines in by_minute.items():
            row = got[m]
            self.assertEqual(row["samples"], len(lines))
            ambient = [float(f["Ambient Temperature"]) for f in lines]
            self.assertAlmostEqual(row["temp_c_mean"], sum(ambient) / len(ambient), 6)
            self.assertEqual((row["temp_c_min"], row["temp_c_max"]), (min(ambient), max(ambient)))
            sky = [float(f["Cloud Value"]) for f in lines]
            self.assertEqual((row["sky_temp_c_min"], row["sky_temp_c_max"]), (min(sky), max(sky)))
            rh = [float(f["RH Value"].rstrip("%")) for f in lines]
            self.assertEqual(row["humidity_pct_max"], max(rh))
            self.assertEqual(row["pressure_hpa_max"], max(float(f["Abs pressure"]) for f in lines))
            safe = [f["Safe Status"] == "Safe" for f in lines]
            self.assertEqual(row["safe_worst"], int(all(safe)))
            self.assertEqual(row["safe_seconds"], 60 * sum(safe) // len(safe))
            self.assertEqual(row["clouds_worst"], 0, "the log carries no verdicts")

        # Again, and the same minutes with decimal commas: nothing doubled.
        r = run_history(self.root, "import", usb, self.write("scopedomec.csv", self.comma))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("0 new, %d already held" % len(by_minute), r.stdout.splitlines()[0])
        self.assertIn(" 0 new, ", r.stdout.splitlines()[1])
        self.assertEqual(self.minutes(), got)

        # The comma file alone reads as the point file.
        os.remove(self.db)
        r = run_history(self.root, "import", self.write("c.csv", self.comma))
        self.assertEqual(r.returncode, 0, r.stderr)
        comma = self.minutes()
        self.assertEqual(sorted(comma), sorted(got))
        for m in got:
            self.assertAlmostEqual(comma[m]["sky_temp_c_mean"], got[m]["sky_temp_c_mean"], 6)

    def test_broken_lines_told_and_passed_over(self):
        good = self.point[:6]
        f = fields(good[0])
        broken = [
            ('"2026-12-30","22:00:00"\r\n', "fields"),                      # cut short
            (good[1].replace('","', '",', 1), "field 2 is not quoted"),     # a quote lost
            (good[1].replace(f["Date"], "2026-13-45"), "no date and time"),
            (good[1].replace('"%s"' % f["Abs pressure"], '"lots"'), "field 24 is not a number"),
            (good[1].replace('"Safe"', '"Maybe"').replace('"Unsafe"', '"Maybe"'), "Safe Status"),
            ("\x00\x01garbage\r\n", "NUL"),
        ]
        lines = [good[0], broken[0][0], good[1], broken[1][0], broken[2][0], "\r\n", good[2],
                 broken[3][0], broken[4][0], good[3], broken[5][0], good[4], good[5]]
        path = self.write("broken.csv", lines)
        r = run_history(self.root, "import", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        told = [l for l in r.stderr.splitlines() if "malformed line" in l]
        # Line 1 is the header: the data lines are numbered from 2.
        where = {n + 2 for n, l in enumerate(lines) if l in [b for b, _ in broken]}
        self.assertEqual({int(l.split(":")[2]) for l in told}, where, r.stderr)
        for (line, why), n in zip(broken, sorted(where)):
            self.assertTrue(any((":%d: " % n) in l and why in l for l in told), (n, why, told))
        self.assertIn("6 lines", r.stdout)
        self.assertIn("%d malformed" % len(broken), r.stdout)
        self.assertEqual(sum(m["samples"] for m in self.minutes().values()), 6)


if __name__ == "__main__":
    unittest.main()
