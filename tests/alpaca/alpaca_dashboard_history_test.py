"""The dashboard with hours of history, in headless Chromium at a desktop's
and at phones' widths: the daemon and the server on a clock that runs fast,
the simulator's demo weather (clear, clouds, rain, clear again). The range
chooser starts on the range that holds the history, and a shorter range
shows only its part. Screenshots: alpaca-dashboard-history-{1280,390}.png in
the build folder."""

import time
import unittest

from alpaca_harness import Alpaca, Station, wait_until
from dashboard_harness import FAKETIME, PAGE_S, SHOT_SIZES, DashboardPageTest, fake_clock_env

import browser

READINGS_S = 30
# Daemon seconds per real second: a cycle (about half a real second) then
# spans about one two-minute slot of the history.
SPEED = 120
HISTORY_REAL_S = 40    # about 80 minutes of the daemon's clock
DEMO_PHASE_S = 8       # real seconds of each of clear, clouds, rain
# On the real monotonic clock, as the daemon keeps it.
HISTORY_DELAY_AFTER_UNSAFE_S = 5
# Fake seconds: at this speed one cycle of the daemon is a minute or two old.
FAST_STALE_AGE = 900


@unittest.skipIf(browser.CHROMIUM is None, "chromium is not installed")
class DashboardHistoryTest(DashboardPageTest):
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
        self.look("history")

        # The last hour holds only the newer samples, each inside it.
        self.browser.js('document.querySelector("#ranges button[data-range=hour]").click()')
        p = self.wait_page(lambda p: p["range"] == "hour" and 0 < (p["plotted"] or 0) < len(served["t"]),
                           "the last hour plotted")
        times, since = self.browser.js(
            "[JSON.parse(document.getElementById('plotted-series').textContent).sky.map(p => p[0]),"
            " +document.body.dataset.from]")
        self.assertTrue(times)
        self.assertGreaterEqual(min(times), since)
        self.assertLess(max(times) - min(times), 3600)


if __name__ == "__main__":
    unittest.main()
