"""The dashboard in headless Chromium for the dashboard's tests: what the
page shows, read in the browser; widths checked against the window and
screenshots left in the build folder (alpaca-dashboard-<state>-<width>.png)
for a look; the daemon and the server on a clock that runs fast."""

import glob
import os
import time
import unittest

from alpaca_harness import BIN

import browser

PAGE_S = 20            # the page fetching and drawing what the server has
OVERFLOW_WIDTHS = ((360, 740), (390, 844), (1280, 1600))
SHOT_SIZES = ((1280, 1600), (390, 844))
FAKETIME = (glob.glob("/usr/lib/*/faketime/libfaketime.so.1") or [None])[0]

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


class DashboardPageTest(unittest.TestCase):
    """A station, plim-alpaca and a browser, each stopped at the end."""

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
