"""Why the safety monitor says unsafe, and the cloud cover on a clear sky with
the default configuration: the real daemon on the simulated unit through a
shower and the wait after it, read with plain HTTP."""

import re
import unittest

from alpaca_harness import Alpaca, Station, wait_until

SM = "/api/v1/safetymonitor/0/"
OC = "/api/v1/observingconditions/0/"
PHASE_S = 30
DELAY_S = 8  # DelayAfterUnsafe, short enough to wait out here


class ReasonTest(unittest.TestCase):
    def setUp(self):
        self.station = Station({"DelayAfterUnsafe": str(DELAY_S)})
        self.alpaca = None
        try:
            self.station.start_sim()
            self.station.start_daemon()
            self.alpaca = Alpaca(self.station.root)
            for dev in (OC, SM):
                self.alpaca.put(dev + "connected", Connected="true")
        except Exception:
            self.tearDown()
            raise

    def tearDown(self):
        try:
            if self.alpaca is not None:
                self.assertEqual(self.alpaca.stop(), 0)
        finally:
            self.station.close()

    def state(self):
        return {i["Name"]: i["Value"] for i in self.alpaca.value("safetymonitor", "devicestate")}

    def test_reason_through_a_shower_and_the_wait(self):
        s = wait_until(lambda: (lambda s: s if s["IsSafe"] else None)(self.state()), PHASE_S,
                       "safe on a clear night")
        self.assertEqual((s["UnsafeReason"], s["SecondsUntilSafe"]), ("", 0))
        # The default configuration has no CloudTemperatureRanges: the score
        # is 8 whatever the sky, the cover follows the daemon's own limits.
        self.assertEqual(self.station.record()["cloudsScore"], 8)
        self.assertLess(self.station.record()["clouds"], -1500, "the daemon judges it clear")
        self.assertLessEqual(self.alpaca.value("observingconditions", "cloudcover"), 25)

        self.station.control("set rainfreq 1000")
        s = wait_until(lambda: (lambda s: s if s["UnsafeReason"] == "rain" else None)(self.state()),
                       PHASE_S, "unsafe because of rain")
        self.assertIs(s["IsSafe"], False)
        self.assertIs(self.alpaca.value("safetymonitor", "issafe"), False)
        self.assertTrue(DELAY_S - 2 <= s["SecondsUntilSafe"] <= DELAY_S, s)

        self.station.control("unset rainfreq")
        s = wait_until(lambda: (lambda s: s if s["UnsafeReason"].startswith("waiting") else None)(
            self.state()), PHASE_S, "the wait after the shower")
        m = re.fullmatch(r"waiting after an unsafe spell, (\d+) s left", s["UnsafeReason"])
        self.assertIsNotNone(m, s)
        self.assertTrue(0 <= int(m.group(1)) <= DELAY_S, s)
        self.assertTrue(abs(int(m.group(1)) - s["SecondsUntilSafe"]) <= 1, s)
        self.assertIs(s["IsSafe"], False)
        # issafe itself stays the plain decision.
        self.assertIs(self.alpaca.value("safetymonitor", "issafe"), False)

        wait_until(lambda: self.state()["IsSafe"], DELAY_S + PHASE_S, "safe again after the wait")
        self.assertEqual(self.state()["UnsafeReason"], "")


if __name__ == "__main__":
    unittest.main()
