"""The dashboard's long-term history in headless Chromium at a desktop's and
at phones' widths: the recorder's database of thirty made-up nights beside
the real daemon on the simulated unit. The plots start on the current night;
the nights view draws a bar a night, tells the reason of an unsafe stretch
under the pointer, and a click opens that night's plots, which zoom by a
drag and pan by the buttons. Screenshots: alpaca-dashboard-nights-* and
alpaca-dashboard-night-plots-{1280,390}.png in the build folder."""

import math
import os
import unittest

from alpaca_harness import Alpaca, Station
from dashboard_harness import SHOT_SIZES, DashboardPageTest
import history_fixture as fx

import browser

NIGHTS = 30
READINGS_S = 30
# Which of the thirty nights (the oldest is 0) rains, clouds over, goes stale.
WEATHER = fx.Weather(rainy=(26, 20, 11), cloudy=(27, 25, 14, 3), stale=(22,))
RAINY = 26
SITE = (48.2, 16.4)
DUSK_SUN_DEG = -12


def sun_altitude(t, lat, lon):
    """Degrees, from the sun's position by the almanac's low-precision
    formulas (about 0.01 degree for 1950 to 2050)."""
    d = t / 86400.0 - 10957.5  # days from J2000.0
    g = math.radians((357.529 + 0.98560028 * d) % 360)
    q = (280.459 + 0.98564736 * d) % 360
    ecl = math.radians(q + 1.915 * math.sin(g) + 0.020 * math.sin(2 * g))
    eps = math.radians(23.439 - 0.00000036 * d)
    ra = math.atan2(math.cos(eps) * math.sin(ecl), math.cos(ecl))
    dec = math.asin(math.sin(eps) * math.sin(ecl))
    gmst = math.radians((18.697374558 + 24.06570982441908 * d) % 24 * 15)
    ha = gmst + math.radians(lon) - ra
    la = math.radians(lat)
    return math.degrees(math.asin(math.sin(la) * math.sin(dec) + math.cos(la) * math.cos(dec) * math.cos(ha)))

BAR = """((i, frac) => {
  const r = document.querySelectorAll("#nights canvas")[i].getBoundingClientRect();
  return [r.left + r.width * frac, r.top + r.height / 2];
})(%d, %f)"""


@unittest.skipIf(browser.CHROMIUM is None, "chromium is not installed")
class DashboardNightsTest(DashboardPageTest):
    def mouse(self, kind, x, y, buttons=0):
        self.browser.call("Input.dispatchMouseEvent", session=True, type=kind, x=x, y=y,
                          button="left" if kind != "mouseMoved" or buttons else "none",
                          buttons=buttons, clickCount=1 if kind != "mouseMoved" else 0)

    def test_nights_view_and_a_nights_plots(self):
        self.station = Station({"Latitude": str(SITE[0]), "Longitude": str(SITE[1])})
        start, rows, _ = fx.build(os.path.join(self.station.home, "history.sqlite"), NIGHTS, weather=WEATHER)
        self.station.start_sim()
        self.station.start_daemon()
        self.station.wait_record(lambda r: r["safe"] == 1 and r["wind"] >= 0, READINGS_S, "a safe record")
        self.alpaca = Alpaca(self.station.root, "--history-interval", "2")
        nights = self.alpaca.get("/dashboard/nights.json")[1]["nights"]
        self.browser = browser.Browser()
        self.browser.size(*SHOT_SIZES[0])
        self.browser.open(self.alpaca.base + "/")

        # The current night by default, from the database; a bar a night.
        p = self.wait_page(lambda p: p["state"] == "safe" and (p["plotted"] or 0) > 0, "the plots")
        self.assertEqual(p["range"], "night")
        self.assertEqual(self.browser.js("document.body.dataset.source"), "database")
        self.browser.wait("document.body.dataset.nights == %d" % NIGHTS, 10, "thirty bars")
        # The site is known, so the night runs from dusk to dawn: the sun at
        # 12 degrees below the horizon at both ends, lower between.
        self.assertEqual(self.alpaca.get("/dashboard/status.json")[1]["site"],
                         {"latitude": SITE[0], "longitude": SITE[1]})
        dusk, dawn = self.browser.wait("document.body.dataset.from && [+document.body.dataset.from, "
                                       "+document.body.dataset.to]", 10, "the night's span")
        for t in (dusk, dawn):
            self.assertAlmostEqual(sun_altitude(t, *SITE), DUSK_SUN_DEG, delta=0.3)
        self.assertLess(sun_altitude((dusk + dawn) / 2, *SITE), DUSK_SUN_DEG)
        self.assertLess(dawn - dusk, 24 * 3600)
        self.assertLess(sun_altitude(dusk - 1800, *SITE), sun_altitude(dusk - 3600, *SITE), "evening")
        self.assertIn("dusk to dawn", self.browser.js("document.getElementById('plots-title').textContent"))
        self.look("nights")

        # The rainy night, newest first on the page: under the pointer at
        # 02:20, the rain and the wait after it.
        row = NIGHTS - 1 - RAINY
        n = nights[RAINY]
        t = fx.at(n["from"], 2, 20)
        frac = (t - n["from"] + 30) / (n["to"] - n["from"])
        x, y = self.browser.js(BAR % (row, frac))
        self.mouse("mouseMoved", x, y)
        tip = self.browser.wait("!document.getElementById('night-tip').hidden && "
                                "document.getElementById('night-tip').textContent", 5, "the reason")
        self.assertRegex(tip, r"^Unsafe 02:14\u201302:36: rain 02:14\u201302:31; waiting after it "
                              r"02:31\u201302:36 \(the daemon said: rain\) \(the night: [0-9.]+ h safe, "
                              r"[0-9.]+ h clear sky\)$")
        # Its hours safe, as the rows add them up.
        label = self.browser.js("document.querySelectorAll('#nights .nhours')[%d].textContent" % row)
        safe = sum(r["safe_seconds"] for m, r in rows.items() if n["from"] <= m < n["to"])
        self.assertEqual(label, "%.1f h" % (safe / 3600.0))

        # A click opens that night's plots, minute by minute.
        self.mouse("mousePressed", x, y, 1)
        self.mouse("mouseReleased", x, y, 0)
        self.browser.wait("document.body.dataset.from == %d" % n["from"], 10, "the night's plots")
        self.assertEqual(self.browser.js("+document.body.dataset.to"), n["to"])
        self.assertEqual(self.browser.js("document.body.dataset.range"), "custom")
        self.assertTrue(self.browser.js("document.getElementById('plots-title').textContent")
                        .startswith("The night of "))
        plotted = self.browser.js("JSON.parse(document.getElementById('plotted-series').textContent).rain")
        self.assertEqual([q[0] for q in plotted], sorted(m for m in rows if n["from"] <= m < n["to"]))
        rain = dict(plotted)
        self.assertEqual(rain[t], rows[t]["rain_freq_mean"])
        self.look("night-plots")

        # A drag across the first plot zooms to what it covered...
        box = self.browser.js("""(() => { const c = document.querySelector('#plots canvas');
            window.scrollTo(0, c.getBoundingClientRect().top + window.scrollY - 10);
            const r = c.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; })()""")
        left, top, width, height = box
        self.mouse("mousePressed", left + width * 0.4, top + height * 0.6, 1)
        self.mouse("mouseMoved", left + width * 0.5, top + height * 0.6, 1)
        self.mouse("mouseMoved", left + width * 0.6, top + height * 0.6, 1)
        self.mouse("mouseReleased", left + width * 0.6, top + height * 0.6, 0)
        self.browser.wait("+document.body.dataset.from > %d" % n["from"], 10, "the zoom")
        zf, zt = self.browser.js("[+document.body.dataset.from, +document.body.dataset.to]")
        self.assertGreater(zf, n["from"])
        self.assertLess(zt, n["to"])
        self.assertLess(zt - zf, (n["to"] - n["from"]) / 3)
        # ...and the earlier button moves it back by half its width.
        self.browser.js("document.querySelector('#nav button').click()")
        self.browser.wait("+document.body.dataset.from < %d" % zf, 10, "the pan")
        pf, pt = self.browser.js("[+document.body.dataset.from, +document.body.dataset.to]")
        self.assertAlmostEqual(pf, zf - (zt - zf) / 2, delta=1)
        self.assertAlmostEqual(pt - pf, zt - zf, delta=1)


if __name__ == "__main__":
    unittest.main()
