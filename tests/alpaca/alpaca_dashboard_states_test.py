"""The dashboard in each state the operator meets, in headless Chromium at a
desktop's and at phones' widths, against the real daemon on the simulated
unit: fresh after a start, safe with hours of history, rain, the wait after
it, stale. In each: nothing wider than the window, the decision and its
reason as the daemon published them, readings with units, stale readings
greyed. A screenshot of each state at 1280 and 390 px is left in the build
folder (alpaca-dashboard-<state>-<width>.png) for a look."""

import glob
import os
import time
import unittest

from alpaca_harness import BIN, Alpaca, Station, wait_until

import browser

READINGS_S = 30
PAGE_S = 20            # the page fetching and drawing what the server has
STALE_AGE_S = 4
# Long enough to see the wait counted down, short enough for the suite.
DELAY_AFTER_UNSAFE_S = 20
# A plate this slow is rain; the daemon's default Sw_Rain is 1700.
RAIN_FREQ = 900
COUNTDOWN_S = 3        # watched counting down
OVERFLOW_WIDTHS = ((360, 740), (390, 844), (1280, 1600))
SHOT_SIZES = ((1280, 1600), (390, 844))

FAKETIME = (glob.glob("/usr/lib/*/faketime/libfaketime.so.1") or [None])[0]
# Daemon seconds per real second for the history: a cycle (about half a
# real second) then spans about one two-minute slot of the history.
SPEED = 120
HISTORY_REAL_S = 40    # about 80 minutes of the daemon's clock
DEMO_PHASE_S = 8       # real seconds of each of clear, clouds, rain
# On the real monotonic clock, as the daemon keeps it.
HISTORY_DELAY_AFTER_UNSAFE_S = 5
# Fake seconds: at this speed one cycle of the daemon is a minute or two old.
FAST_STALE_AGE = 900

PAGE_STATE = """(() => {
  const d = document.getElementById("decision");
  const rows = [...document.querySelectorAll("#readings tr")].map(
      tr => [...tr.children].map(td => td.textContent));
  return {state: document.body.dataset.state, badge: d.textContent, badgeClass: d.className,
          reason: document.getElementById("reason").textContent,
          left: (document.querySelector("#reason .left") || {}).textContent || null,
          rows: rows,
          readingsOpacity: +getComputedStyle(document.getElementById("readings")).opacity,
          chipsOpacity: +getComputedStyle(document.getElementById("verdicts")).opacity,
          chips: [...document.querySelectorAll("#verdicts span")].map(s => s.textContent),
          range: document.body.dataset.range,
          plotted: +(document.body.dataset.plottedSamples || 0),
          shown: +(document.body.dataset.shownSamples || 0),
          problems: document.getElementById("problems").hidden ? null :
              [...document.querySelectorAll("#problems li")].map(l => l.textContent)};
})()"""


def fake_clock_env(speed, offset):
    env = {"LD_PRELOAD": FAKETIME, "FAKETIME": "%+d x%d" % (offset, speed),
           # Serial time-outs and the safety delay keep the real monotonic clock.
           "FAKETIME_DONT_FAKE_MONOTONIC": "1"}
    asan = os.environ.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
    return env


@unittest.skipIf(browser.CHROMIUM is None, "chromium is not installed")
class DashboardStatesTest(unittest.TestCase):
    def setUp(self):
        self.station = None
        self.alpaca = None
        self.browser = None

    def tearDown(self):
        try:
            if self.browser is not None:
                self.browser.close()
        finally:
            try:
                if self.alpaca is not None:
                    self.alpaca.stop()
            finally:
                if self.station is not None:
                    self.station.close()

    def page(self):
        """What the page shows; keys the page has not set yet are None."""
        keys = ("state", "badge", "badgeClass", "reason", "left", "rows", "readingsOpacity",
                "chipsOpacity", "chips", "range", "plotted", "shown", "problems")
        try:
            p = self.browser.js(PAGE_STATE) or {}
        except RuntimeError:
            p = {}  # the page is still loading
        return {k: p.get(k) for k in keys}

    def wait_page(self, check, what, timeout=PAGE_S):
        end = time.monotonic() + timeout
        while True:
            p = self.page()
            if check(p):
                return p
            if time.monotonic() > end:
                raise AssertionError("timed out waiting for %s; the page: %r" % (what, p))
            time.sleep(0.2)

    def look(self, state):
        """No width overflows the window; a screenshot at each size."""
        for width, height in OVERFLOW_WIDTHS:
            self.browser.size(width, height)
            self.browser.frames()
            scroll, window = self.browser.widths()
            self.assertEqual(window, width)
            self.assertLessEqual(scroll, window, "%s at %d px: the page is wider" % (state, width))
        for width, height in SHOT_SIZES:
            shot = os.path.join(BIN, "alpaca-dashboard-%s-%d.png" % (state, width))
            self.browser.screenshot(shot, width, height)
            with open(shot, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.browser.size(*SHOT_SIZES[0])

    def assert_units(self, p):
        self.assertGreaterEqual(len(p["rows"]), 10)
        for label, value, unit in p["rows"]:
            self.assertTrue(unit.strip(), "%s has no unit" % label)

    def test_fresh_rain_wait_and_stale(self):
        self.station = Station({"DelayAfterUnsafe": str(DELAY_AFTER_UNSAFE_S)})
        self.station.start_sim()
        self.station.start_daemon()
        self.station.wait_record(lambda r: r["safe"] == 1 and r["wind"] >= 0, READINGS_S,
                                 "a safe record with every reading")
        self.alpaca = Alpaca(self.station.root, "--stale-age", str(STALE_AGE_S),
                             "--history-interval", "2")
        self.browser = browser.Browser()
        self.browser.size(*SHOT_SIZES[0])
        self.browser.open(self.alpaca.base + "/")

        # Fresh: a minute-old history of a sample or two starts on the last hour.
        p = self.wait_page(lambda p: p["state"] == "safe" and (p["plotted"] or 0) >= 1, "a safe page")
        self.assertEqual((p["badge"], p["badgeClass"]), ("SAFE", "safe"))
        self.assertEqual(p["range"], "hour")
        self.assertEqual(p["shown"], p["plotted"])
        self.assertEqual((p["readingsOpacity"], p["chipsOpacity"]), (1, 1))
        self.assert_units(p)
        self.assertIn("Rain: Safe", p["chips"])
        # The tab's icon: an image the browser decodes, at the size it says.
        self.assertEqual(self.browser.js(
            "(async () => { const i = new Image(); i.src = '/favicon.ico'; await i.decode();"
            " return [i.naturalWidth, i.naturalHeight]; })()"), [32, 32])
        self.look("fresh")

        # Rain: the daemon's verdict and its reason, in words.
        self.station.control("set rainfreq %d" % RAIN_FREQ)
        p = self.wait_page(lambda p: p["state"] == "unsafe" and "Rain: Unsafe" in (p["chips"] or []),
                           "rain on the page")
        self.assertEqual((p["badge"], p["badgeClass"]), ("UNSAFE", "unsafe"))
        self.assertRegex(p["reason"], r"^Unsafe since \d\d:\d\d: .*rain")
        self.look("rain")

        # The plate dries: every verdict safe again, the decision still
        # unsafe for the wait, counted down to the second.
        self.station.control("unset rainfreq")
        p = self.wait_page(lambda p: p["left"] is not None, "the wait after the rain")
        self.assertEqual(p["badge"], "UNSAFE")
        status = self.alpaca.get("/dashboard/status.json")[1]
        d = status["decision"]
        self.assertEqual(d["state"], "Waiting")
        left = d["safeNoSoonerThan"] - status["now"]
        self.assertGreater(left, 0)
        self.assertLessEqual(left, DELAY_AFTER_UNSAFE_S)
        self.assertIn("DelayAfterUnsafe %d s" % DELAY_AFTER_UNSAFE_S, p["reason"])
        first = self.browser.js('document.querySelector("#reason .left").textContent')
        time.sleep(COUNTDOWN_S)
        then = self.browser.js('document.querySelector("#reason .left").textContent')
        seconds = lambda s: int(s.split()[-2])
        # The daemon's own time of safety may move by a second between cycles.
        self.assertIn(seconds(first) - seconds(then), range(COUNTDOWN_S - 1, COUNTDOWN_S + 2),
                      (first, then))
        self.look("waiting")
        p = self.wait_page(lambda p: p["state"] == "safe", "safe after the wait",
                           DELAY_AFTER_UNSAFE_S + PAGE_S)
        self.assertEqual(p["left"], None)

        # Stale: no data, whatever the last record said.
        self.station.stop_daemon()
        p = self.wait_page(lambda p: p["state"] == "stale", "the stale page", STALE_AGE_S + PAGE_S)
        self.assertEqual((p["badge"], p["badgeClass"]), ("STALE", "unsafe"))
        self.assertLess(p["readingsOpacity"], 0.5)
        self.assertLess(p["chipsOpacity"], 0.5)
        self.assertEqual(p["reason"], "", "no reason of a record that is not believed")
        self.look("stale")

    @unittest.skipIf(FAKETIME is None, "libfaketime is not installed")
    def test_safe_with_history(self):
        # The daemon's clock runs fast so that its history holds an hour and
        # more; the server's runs alike, so that the records are fresh to it.
        # The demo's clear sky, clouds and rain, then clear again and safe
        # after a short wait: an hour and more of the daemon's clock.
        self.station = Station({"DelayAfterUnsafe": str(HISTORY_DELAY_AFTER_UNSAFE_S)})
        self.station.start_sim("--scenario", "demo", "--phase", str(DEMO_PHASE_S))
        started = time.time()
        self.station.env.update(fake_clock_env(SPEED, 0))
        self.station.start_daemon()
        self.station.wait_record(lambda r: r["wind"] >= 0, READINGS_S, "a record with every reading")
        time.sleep(max(0, HISTORY_REAL_S - (time.time() - started)))
        self.station.wait_record(lambda r: r["safe"] == 1, READINGS_S, "safe after the rain")
        offset = round((time.time() - started) * (SPEED - 1))
        self.alpaca = Alpaca(self.station.root, "--stale-age", str(FAST_STALE_AGE),
                             "--history-interval", "2", env=fake_clock_env(SPEED, offset))
        self.browser = browser.Browser()
        self.browser.size(*SHOT_SIZES[0])
        self.browser.open(self.alpaca.base + "/")

        served = wait_until(lambda: (lambda h: h if len(h["t"]) >= 20 else None)(
            self.alpaca.get("/dashboard/history.json")[1]), PAGE_S, "the history")
        span = served["t"][-1] - served["t"][0]
        self.assertGreater(span, 3600, "more than an hour of the daemon's clock")
        self.assertLess(span, 6 * 3600)
        # More than an hour of history: the page starts on six hours, all shown.
        p = self.wait_page(lambda p: (p["plotted"] or 0) >= len(served["t"]) and p["state"] not in (None, "unreadable"),
                           "the plotted history")
        self.assertEqual(p["range"], "6h")
        self.assertEqual(p["shown"], p["plotted"])
        self.look("history")

        # The last hour holds only the newer samples.
        self.browser.js('document.querySelector("#ranges button[data-range=hour]").click()')
        p = self.wait_page(lambda p: p["range"] == "hour", "the last hour chosen")
        self.assertGreater(p["shown"], 0)
        self.assertLess(p["shown"], p["plotted"])


if __name__ == "__main__":
    unittest.main()
