"""plim-history against the real daemon on the simulated unit, on a clock
twenty times fast: a clear spell, a shower and the wait after it, clear
again, then the daemon gone. Every minute row and event must be what the
record said, computed here from the records read at their offsets; the
night's summary must show the shower; the stale end must be a gap."""

import os
import re
import signal
import time
import unittest

from history_harness import (CONDITIONS, FAKETIME, READINGS, Recorder, Station, Watcher,
                             fake_clock_env, read_text, rows, run_history, wait_until)
from station_harness import EMULATOR  # noqa: E402

SPEED = 20           # fake seconds per real second: a fake minute in three real ones
READINGS_S = 30      # real seconds for the first fresh record
DELAY_S = 4          # DelayAfterUnsafe, on the daemon's real monotonic clock
# An emulated daemon's cycles take about twice as long: its spells last
# twice as long, for as many cycles watched.
SPELL_SCALE = 2 if EMULATOR else 1
CLEAR_S = 7 * SPELL_SCALE  # real seconds of each clear spell (two fake minutes and more)
RAIN_S = 5 * SPELL_SCALE
STALE_AGE = 60       # fake seconds
GAP_S = 9            # real seconds after the daemon's end: three fake minutes

UNKNOWN_TEMP, UNKNOWN_SKY, UNKNOWN_HUM = 10000, 9900, -1


def readings(r):
    """The record's readings as the history keeps them (None: not measured,
    'u': unknown); the cloud cover comes from the status file."""
    out = {k: None for k in READINGS}
    out["sky_temp_c"] = "u" if r["clouds"] == UNKNOWN_SKY else r["clouds"] / 100.0
    out["temp_c"] = "u" if r["temp"] == UNKNOWN_TEMP else r["temp"] / 100.0
    if r["humPresent"]:
        out["humidity_pct"] = float(r["hum"]) if 0 <= r["hum"] <= 100 else "u"
        out["dew_point_c"] = ("u" if r["dewp"] == UNKNOWN_TEMP or r["hum"] == UNKNOWN_HUM
                              else r["dewp"] / 100.0)
    if r["presPresent"]:
        out["pressure_hpa"] = r["abspress"] if r["abspress"] > 0 else "u"
    if r["anemoPresent"]:
        out["wind_kmh"] = float(r["wind"]) if r["wind"] >= 0 else "u"
        out["gust_kmh"] = float(r["gust"]) if r["gust"] >= 0 else "u"
    out["light"] = "u" if r["light"] == r["unknownLight"] else r["light"]
    out["rain_freq"] = float(r["rain"]) if r["rain"] >= 0 else "u"
    return out


def worst(values):
    rank = {2: 2, 0: 1, 1: 0}
    return max(values, key=lambda v: rank.get(v, 1))


def reason(status):
    if status is None or status["decision"] == "Safe":
        return None
    if status["decision"] == "Waiting":
        return "waiting"
    return ", ".join(status["reasons"])


@unittest.skipIf(FAKETIME is None, "libfaketime is not installed")
class RecorderTest(unittest.TestCase):
    def setUp(self):
        # A typo in the configuration: its problems line goes in an event.
        self.station = Station({"DelayAfterUnsafe": str(DELAY_S), "Dry": "32OO"})
        self.recorder = None
        self.watcher = None

    def tearDown(self):
        try:
            if self.watcher is not None:
                self.watcher.stop()
            if self.recorder is not None:
                self.recorder.stop(signal.SIGKILL)
        finally:
            self.station.close()

    def test_minutes_events_and_the_gap_after_the_daemon(self):
        st = self.station
        st.start_sim()
        started = time.time()
        st.env.update(fake_clock_env(SPEED, 0))
        st.start_daemon()
        offset = round((time.time() - started) * (SPEED - 1))
        clock = fake_clock_env(SPEED, offset)
        self.recorder = Recorder(st.root, "--stale-age", str(STALE_AGE), env=clock)
        self.watcher = Watcher(st)
        st.wait_record(lambda r: r["safe"] == 1, READINGS_S, "a safe record")
        time.sleep(CLEAR_S)
        st.control("set rainfreq 1000")
        st.wait_record(lambda r: r["rainSafe"] == 2, READINGS_S, "the rain verdict unsafe")
        time.sleep(RAIN_S)
        st.control("unset rainfreq")
        st.wait_record(lambda r: r["safe"] == 1, READINGS_S + DELAY_S, "safe after the wait")
        time.sleep(CLEAR_S)
        os.kill(st.daemon_pid, signal.SIGKILL)
        time.sleep(GAP_S)
        self.watcher.stop()
        self.assertEqual(self.recorder.stop(), 0, self.recorder.errors())
        db = os.path.join(st.home, "history.sqlite")

        records = self.watcher.records
        self.assertGreater(len(records), 30, "cycles watched")
        minutes = {}
        for r in records:
            minutes.setdefault(r["time"] - r["time"] % 60, []).append(r)
        got = {m["minute"]: m for m in rows(db, "SELECT * FROM minutes ORDER BY minute")}
        # The first and the last minute of the daemon may hold records only
        # one side saw; every minute between must be exact.
        inner = sorted(minutes)[1:-1]
        self.assertGreaterEqual(len(inner), 4, "whole minutes watched")
        for m in inner:
            want, row = minutes[m], got.get(m)
            self.assertIsNotNone(row, "minute %d missing" % m)
            self.assertEqual((row["samples"], row["stale_samples"]), (len(want), 0), m)
            self.assertEqual(row["safe_worst"], int(all(r["safe"] == 1 for r in want)), m)
            for cond, field in CONDITIONS:
                self.assertEqual(row[cond + "_worst"], worst([r[field] for r in want]), (m, cond))
            values = [readings(r) for r in want]
            for name in READINGS:
                if name == "cloud_cover_pct":
                    continue
                col = [v[name] for v in values]
                if all(v is None for v in col):
                    self.assertEqual([row[name + s] for s in ("_min", "_mean", "_max", "_unknown")],
                                     [None] * 4, (m, name))
                    continue
                known = [v for v in col if v not in (None, "u")]
                self.assertEqual(row[name + "_unknown"], col.count("u"), (m, name))
                if known:
                    self.assertAlmostEqual(row[name + "_min"], min(known), 6, (m, name))
                    self.assertAlmostEqual(row[name + "_max"], max(known), 6, (m, name))
                    self.assertAlmostEqual(row[name + "_mean"], sum(known) / len(known), 6, (m, name))
            self.assertIsNone(row["sky_quality_mpsas_min"], "the unit has no light-to-frequency sensor")

        # The seconds safe: each record's decision holds until the next one.
        safe_s = {}
        for a, b in zip(records, records[1:]):
            if a["safe"] != 1:
                continue
            for t in range(a["time"], b["time"]):
                safe_s[t - t % 60] = safe_s.get(t - t % 60, 0) + 1
        for m in inner:
            self.assertEqual(got[m]["safe_seconds"], safe_s.get(m, 0), m)
        self.assertTrue(any(0 < got[m]["safe_seconds"] < 60 for m in inner), "a minute partly safe")

        # Events: each change of the decision (and of its reason) and of each
        # verdict, at the second of the record that showed it.
        events = rows(db, "SELECT time, kind, value, detail FROM events ORDER BY id")
        since = inner[0]
        want, prev = [], {}
        for r in records:
            status = self.watcher.status.get(r["time"])
            if status is not None and status["dataGMTTime"] != r["time"]:
                status = None
            now = {"safe": (1 if r["safe"] == 1 else 0, reason(status))}
            now.update({c: (r[f], None) for c, f in CONDITIONS})
            for kind, value in now.items():
                if kind in prev and prev[kind] != value and r["time"] >= since:
                    want.append((r["time"], kind, value[0], value[1]))
            prev.update(now)
        seen = []
        for e in events:
            if e["time"] < since or e["kind"] in ("stale", "config") or e["time"] > records[-1]["time"]:
                continue
            detail = e["detail"]
            if e["kind"] == "safe" and detail and detail.startswith("waiting after an unsafe spell"):
                self.assertRegex(detail, r"^waiting after an unsafe spell, \d+ s left$")
                detail = "waiting"
            seen.append((e["time"], e["kind"], e["value"], detail))
        self.assertEqual(seen, want)
        kinds = [(k, v, d) for _, k, v, d in want if k == "safe"]
        self.assertIn(("safe", 0, "rain"), kinds, "the shower's reason")
        self.assertIn(("safe", 0, "waiting"), kinds, "the wait after it")
        self.assertEqual(kinds[-1], ("safe", 1, None))

        # The configuration's problems as the daemon published them.
        check = read_text(os.path.join(st.home, "vux_confcheck.txt")).splitlines()
        problems = int(check[3].split()[1])
        self.assertGreaterEqual(problems, 1, check)
        config = [e for e in events if e["kind"] == "config"]
        self.assertEqual([(e["value"], e["detail"]) for e in config], [(problems, "; ".join(check[4:]))])
        self.assertIn("Dry", config[0]["detail"])

        # The daemon gone: a stale event a stale age after its last record,
        # and minutes of stale looks only, with no values.
        last = records[-1]["time"]
        stale = [e for e in events if e["kind"] == "stale" and e["value"] == 1]
        self.assertTrue(stale, events[-5:])
        self.assertTrue(last + STALE_AGE <= stale[-1]["time"] <= last + STALE_AGE + 10, (last, stale))
        gaps = [m for m in got.values() if m["minute"] > last]
        self.assertTrue(gaps, "minutes after the daemon's end")
        for g in gaps:
            self.assertEqual((g["samples"], g["safe_seconds"], g["safe_worst"], g["temp_c_mean"],
                              g["rain_worst"]), (0, 0, None, None, None), g)
            self.assertGreater(g["stale_samples"], 0)

        # The night's summary: the shower's minutes, the longest safe stretch.
        r = run_history(st.root, "nights", "--last", "1", env=clock)
        self.assertEqual(r.returncode, 0, r.stderr)
        line = r.stdout.strip()
        rain = sum(1 for m in minutes.values() if any(x["rainSafe"] == 2 for x in m))
        self.assertRegex(line, r" rain %d min;" % rain)
        run = best = 0
        for m in sorted(got):
            if got[m]["safe_worst"] == 1 and (run == 0 or m - 60 == prev_m):
                run += 1
            elif got[m]["safe_worst"] == 1:
                run = 1
            else:
                run = 0
            prev_m = m
            best = max(best, run)
        self.assertRegex(line, r"longest safe %.1f h \(" % (best / 60.0))


if __name__ == "__main__":
    unittest.main()
