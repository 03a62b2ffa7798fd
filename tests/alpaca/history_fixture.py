"""A history database as plim-history writes it (history/schema.sql), filled
with minutes of made-up nights for the dashboard's tests: daylight unsafe by
day, clouds some evenings, rain with the wait after it some nights, a stale
gap, and the daemon's 'safe' events at every change of the decision. The
nights are local noon to noon; every value is a function of the minute, so
a test computes what an answer must hold from the rows themselves."""

import os
import sqlite3
import time

from alpaca_harness import SRC

SCHEMA = os.path.join(SRC, "history", "schema.sql")
READINGS = ("sky_temp_c", "temp_c", "humidity_pct", "dew_point_c", "pressure_hpa", "wind_kmh",
            "gust_kmh", "sky_quality_mpsas", "light", "rain_freq", "cloud_cover_pct")
CONDITIONS = ("clouds", "rain", "wind", "light", "hum", "pressure")
SAFE, UNSAFE = 1, 2

# The rain of a rainy night and the daemon's wait after it, local clock.
RAIN = ((2, 14), (2, 31))
WAIT_END = (2, 36)
STALE = ((3, 0), (3, 20))
CLOUDS = ((20, 0), (23, 0))


def local_minutes(t):
    lt = time.localtime(t)
    return lt.tm_hour * 60 + lt.tm_min


def night_start(t):
    """The local noon at or before t."""
    lt = time.localtime(t)
    noon = time.mktime((lt.tm_year, lt.tm_mon, lt.tm_mday, 12, 0, 0, 0, 0, -1))
    if noon > t:
        noon = time.mktime((lt.tm_year, lt.tm_mon, lt.tm_mday - 1, 12, 0, 0, 0, 0, -1))
    return int(noon)


def at(night_start, hour, minute):
    """The local hour:minute of the night beginning at night_start."""
    lt = time.localtime(night_start)
    day = lt.tm_mday + (1 if hour < 12 else 0)
    return int(time.mktime((lt.tm_year, lt.tm_mon, day, hour, minute, 0, 0, 0, -1)))


def within(m, span):
    (h0, m0), (h1, m1) = span
    return h0 * 60 + m0 <= m < h1 * 60 + m1


class Weather:
    """Which night (counted from the oldest) has what."""

    def __init__(self, rainy=(1,), cloudy=(0, 2), stale=(0,)):
        self.rainy, self.cloudy, self.stale = set(rainy), set(cloudy), set(stale)

    def minute(self, night, t):
        """(verdicts, stale, waiting) of the minute starting at t."""
        m = local_minutes(t)
        after_noon = m >= 12 * 60
        verdicts = dict.fromkeys(CONDITIONS, SAFE)
        if 7 * 60 <= m < 17 * 60:
            verdicts["light"] = UNSAFE
        if night in self.cloudy and after_noon and within(m, CLOUDS):
            verdicts["clouds"] = UNSAFE
        raining = night in self.rainy and not after_noon and within(m, RAIN)
        if raining:
            verdicts["rain"] = UNSAFE
        waiting = night in self.rainy and not after_noon and within(m, (RAIN[1], WAIT_END))
        stale = night in self.stale and not after_noon and within(m, STALE)
        return verdicts, stale, waiting


def values(t, verdicts):
    cloudy = verdicts["clouds"] == UNSAFE
    base = {
        "sky_temp_c": -5.0 if cloudy else -21.0, "temp_c": 8.0 + (t % 3600) / 1800.0,
        "humidity_pct": 62.0, "dew_point_c": 1.5, "pressure_hpa": 1008.0, "wind_kmh": 7.2,
        "gust_kmh": 10.8, "sky_quality_mpsas": None, "light": 900.0 if verdicts["light"] == UNSAFE else 19000.0,
        "rain_freq": 1200.0 if verdicts["rain"] == UNSAFE else 3400.0,
        "cloud_cover_pct": 90.0 if cloudy else 5.0,
    }
    out = {}
    for k, v in base.items():
        if v is None:
            out.update({k + "_min": None, k + "_mean": None, k + "_max": None, k + "_unknown": None})
        else:
            out.update({k + "_min": v - 0.5, k + "_mean": v, k + "_max": v + 0.5, k + "_unknown": 0})
    return out


def build(path, nights, now=None, weather=None, journal="WAL"):
    """The database at `path`: `nights` nights up to the one holding `now`,
    every minute up to `now`. Returns (the first night's start, the rows as
    dicts by minute, the events as (time, kind, value, detail))."""
    now = int(now or time.time())
    weather = weather or Weather()
    start = night_start(now)
    for _ in range(nights - 1):
        start = night_start(start - 1)
    db = sqlite3.connect(path)
    with open(SCHEMA) as f:
        db.executescript(f.read())
    db.execute("PRAGMA journal_mode = " + journal)
    rows, events = {}, []
    night, next_night, last_safe = -1, start, None
    t = start
    while t + 60 <= now:
        if t >= next_night:
            night += 1
            next_night = night_start(next_night + 36 * 3600)
        verdicts, stale, waiting = weather.minute(night, t)
        if stale:
            row = {"minute": t, "samples": 0, "stale_samples": 60, "safe_seconds": 0, "safe_worst": None}
            row.update({c + "_worst": None for c in CONDITIONS})
            row.update({k + s: None for k in READINGS for s in ("_min", "_mean", "_max", "_unknown")})
            safe = None
        else:
            safe = all(v == SAFE for v in verdicts.values()) and not waiting
            row = {"minute": t, "samples": 60, "stale_samples": 0, "safe_seconds": 60 if safe else 0,
                   "safe_worst": 1 if safe else 0}
            row.update({c + "_worst": v for c, v in verdicts.items()})
            row.update(values(t, verdicts))
        if safe is not None and safe != last_safe:
            reasons = ", ".join({"clouds": "cloudy", "light": "daylight"}.get(c, c)
                                for c, v in verdicts.items() if v == UNSAFE)
            events.append((t, "safe", 1 if safe else 0, None if safe else (reasons or "waiting")))
            last_safe = safe
        rows[t] = row
        t += 60
    cols = list(next(iter(rows.values())).keys())
    db.executemany("INSERT INTO minutes (%s) VALUES (%s)" % (",".join(cols), ",".join("?" * len(cols))),
                   [[r[c] for c in cols] for r in rows.values()])
    db.executemany("INSERT INTO events (time, kind, value, detail) VALUES (?, ?, ?, ?)", events)
    db.commit()
    db.close()
    return start, rows, events
