"""The dashboard as a person sees it, in headless Chromium, against the real
daemon on the simulated unit: readings, verdicts and decision with its age,
the plots holding the history samples the daemon wrote on SIGUSR1, and the
stale warning once the daemon stops. A screenshot is left for a look."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.request
import html

from alpaca_harness import BIN, Alpaca, Station, read_history, wait_until

HISTORY_INTERVAL_S = 2
# The daemon writes its history between two cycles after the signal.
HISTORY_S = 30
READINGS_S = 30
STALE_AGE_S = 3
# Virtual time the page gets to fetch and draw; Chromium's own start on top.
PAGE_BUDGET_MS = 6000
CHROMIUM_S = 60
SPAN_S = 2 * 24 * 3600

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
CHART_JS = "/usr/share/javascript/chart.js/chart.min.js"


def chromium(url, *extra):
    """Headless Chromium on `url`, with a fresh profile and no outside traffic."""
    profile = tempfile.mkdtemp(prefix="plim-chromium-")
    args = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile, "--virtual-time-budget=%d" % PAGE_BUDGET_MS]
    if os.geteuid() == 0:
        args.append("--no-sandbox")
    try:
        return subprocess.run(args + list(extra) + [url], capture_output=True, text=True,
                              timeout=CHROMIUM_S, stdin=subprocess.DEVNULL)
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def element_text(dom, element_id):
    m = re.search(r'<[a-z]+[^>]* id="%s"[^>]*>(.*?)</' % re.escape(element_id), dom, re.S)
    return html.unescape(m.group(1)) if m else None


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class DashboardTest(unittest.TestCase):
    def setUp(self):
        self.station = Station()
        self.alpaca = None
        try:
            self.station.start_sim()
            self.station.start_daemon()
            self.station.wait_record(lambda r: r["safe"] == 1 and r["wind"] >= 0, READINGS_S,
                                     "a safe record with every reading")
            self.alpaca = Alpaca(self.station.root, "--stale-age", str(STALE_AGE_S),
                                 "--history-interval", str(HISTORY_INTERVAL_S))
        except Exception:
            self.tearDown()
            raise

    def tearDown(self):
        try:
            if self.alpaca is not None:
                self.alpaca.stop()
        finally:
            self.station.close()

    def history(self):
        return self.alpaca.get("/dashboard/history.json")[1]

    def test_page_plots_and_stale_warning(self):
        # The page and its script, from Debian's package, nothing fetched elsewhere.
        status, page, headers = self.alpaca.get("/")
        self.assertEqual(status, 200)
        self.assertIn('src="/js/chart.min.js"', page)
        self.assertIsNone(re.search(r'(src|href)="(https?:)?//', page), "no outside address")
        with open(CHART_JS, "rb") as f:
            want = f.read()
        with urllib.request.urlopen(self.alpaca.base + "/js/chart.min.js") as r:
            self.assertEqual((r.status, r.read()), (200, want))

        # The history: asked of the daemon by signal, read once complete.
        flag = os.path.join(self.station.home, "histdata.flag")
        wait_until(lambda: self.history()["t"], HISTORY_S, "history samples")
        # The daemon may rewrite the file meanwhile (a newer sample): compare
        # the served copy with the file once they agree on the times.
        file_times = lambda: [s["time"] for s in read_history(self.station.history_path)][::-1]
        wait_until(lambda: self.history()["t"] == file_times(), HISTORY_S,
                   "the served history matching the file")
        served = self.history()
        samples = read_history(self.station.history_path)[::-1]  # oldest first
        self.assertEqual(served["t"], [s["time"] for s in samples])
        self.assertEqual(served["sky"], [s["sky"] / 100.0 for s in samples])
        self.assertEqual(served["ambient"], [s["ambient"] / 100.0 for s in samples])
        self.assertEqual(served["hum"], [float(s["hum"]) for s in samples])
        self.assertEqual(served["pressure"], [s["pressure"] for s in samples])

        # At most one request per interval: the flag is rewritten no more often.
        flags, start = set(), time.monotonic()
        while time.monotonic() - start < 3 * HISTORY_INTERVAL_S:
            self.history()
            try:
                flags.add(os.stat(flag).st_mtime_ns)
            except FileNotFoundError:
                pass
            time.sleep(0.1)
        self.assertLessEqual(len(flags), 3 + 1, "requests to the daemon are rate-limited")

        # The page in a browser while the daemon runs.
        r = chromium(self.alpaca.base + "/", "--dump-dom")
        self.assertEqual(r.returncode, 0, r.stderr[-2000:])
        dom = r.stdout
        self.assertIn(">SAFE<", dom)
        self.assertRegex(element_text(dom, "age"), r"^updated \d+ s ago$")
        table = dom[dom.index('id="readings"'):dom.index("</table>")]
        for label in ("Ambient temperature", "Sky temperature", "Humidity", "Pressure (absolute)",
                      "Wind speed", "Dew point", "Cloud cover"):
            self.assertRegex(table, r"<td>%s</td><td class=\"v\">-?[0-9.]+</td>" % re.escape(label))
        for verdict in ("Clouds: Safe", "Rain: Safe", "Wind: Safe", "Light: Safe",
                        "Humidity: Safe", "Pressure: Safe"):
            self.assertIn(verdict, dom)
        self.assertGreaterEqual(len(json.loads(element_text(dom, "plotted-series"))["sky"]), 1)

        shot = os.environ.get("PLIM_ALPACA_SCREENSHOT",
                              os.path.join(BIN, "alpaca-dashboard.png"))
        r = chromium(self.alpaca.base + "/", "--window-size=1280,1500",
                     "--screenshot=" + shot, "--hide-scrollbars")
        self.assertEqual(r.returncode, 0, r.stderr[-2000:])
        with open(shot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertGreater(os.path.getsize(shot), 20000, "a drawn page, not a blank one")

        # The daemon stops: its history file stays as last written, and the
        # page turns to the stale warning while still plotting that history.
        self.station.stop_daemon()
        wait_until(lambda: self.alpaca.get("/dashboard/status.json")[1]["stale"],
                   STALE_AGE_S + 5, "a stale record")
        wait_until(lambda: "no plim daemon" in self.history()["status"], 10,
                   "the history status telling the daemon is gone")
        dom = chromium(self.alpaca.base + "/", "--dump-dom").stdout
        self.assertIn(">STALE<", dom)
        self.assertRegex(element_text(dom, "age"), r"^STALE: the record is \d+ s old")
        # Every plotted point is a sample of the file, read here from outside.
        plotted = json.loads(element_text(dom, "plotted-series") or "{}")
        samples = read_history(self.station.history_path)[::-1]
        self.assertEqual(set(plotted), {"sky", "ambient", "dew", "hum", "wind", "gust", "light",
                                        "rain", "heater", "pressure"})
        want = {
            "sky": [s["sky"] / 100.0 for s in samples],
            "ambient": [s["ambient"] / 100.0 for s in samples],
            "dew": [s["dew"] / 100.0 for s in samples],
            "hum": [s["hum"] for s in samples],
            "wind": [s["wind"] / 3.6 if s["wind"] >= 0 else None for s in samples],
            "rain": [s["rain"] for s in samples],
            "pressure": [s["pressure"] for s in samples],
            "light": [s["light"] for s in samples],
        }
        for key, points in plotted.items():
            self.assertEqual([p[0] for p in points], [s["time"] for s in samples], key)
            if key in want:
                for (t, y), w in zip(points, want[key]):
                    if w is None:
                        self.assertIsNone(y, (key, t))
                    else:
                        self.assertAlmostEqual(y, w, places=9, msg=(key, t))
        self.assertIn("no plim daemon is running", element_text(dom, "history-status"))


if __name__ == "__main__":
    unittest.main()
