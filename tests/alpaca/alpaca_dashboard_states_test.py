"""The dashboard in the states the operator meets, in headless Chromium at
a desktop's and at phones' widths, against the real daemon on the simulated
unit: fresh after a start, rain, the wait after it, stale. In each: nothing
wider than the window, the decision and its reason as the daemon published
them, readings with units, stale readings greyed. Screenshots at 1280 and
390 px: alpaca-dashboard-{fresh,rain,waiting,stale}-{1280,390}.png in the
build folder."""

import time
import unittest

from alpaca_harness import Alpaca, Station
from dashboard_harness import PAGE_S, SHOT_SIZES, DashboardPageTest

import browser

READINGS_S = 30
STALE_AGE_S = 4
# Long enough to see the wait counted down, short enough for the suite.
DELAY_AFTER_UNSAFE_S = 20
# A plate this slow is rain; the daemon's default Sw_Rain is 1700.
RAIN_FREQ = 900
COUNTDOWN_S = 3        # watched counting down
MISSPELT_KEY = "UnknwnSQV"


@unittest.skipIf(browser.CHROMIUM is None, "chromium is not installed")
class DashboardStatesTest(DashboardPageTest):
    def test_fresh_rain_wait_and_stale(self):
        self.station = Station({"DelayAfterUnsafe": str(DELAY_AFTER_UNSAFE_S)})
        # A slip the daemon reports and goes on with.
        conf = self.station.path("home", "zoduzev", "conf", "VUXTVLPlim.conf")
        with open(conf, "a") as f:
            f.write("%s=1\n" % MISSPELT_KEY)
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
        self.assertEqual((p["readingsOpacity"], p["chipsOpacity"]), (1, 1))
        self.assert_units(p)
        self.assertIn("Rain: Safe", p["chips"])
        # The configuration's problem as the daemon's last read found it.
        problems = self.alpaca.get("/dashboard/status.json")[1]["configProblems"]
        self.assertTrue(problems["known"], problems)
        self.assertEqual(problems["file"], conf)
        self.assertEqual(len(p["problems"] or []), problems["count"])
        self.assertTrue(any(MISSPELT_KEY in line for line in p["problems"]), p["problems"])
        self.assertTrue(all(line in problems["problems"] for line in p["problems"]))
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


if __name__ == "__main__":
    unittest.main()
