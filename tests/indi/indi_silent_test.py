"""A unit that never answers: the daemon publishes its unknown values, fresh
every cycle. The driver shows each reading as unknown (no number, its light
Alert), never the record's sentinels, and the status Alert on the daemon's
unsafe decision, not on the record's age."""

import math
import unittest

from indi_harness import DriverCase, wait_until

# The daemon's first cycle with a silent unit (a long wait per command).
FIRST_CYCLE_S = 40
UNKNOWN = ("WEATHER_TEMPERATURE", "WEATHER_SKY_TEMPERATURE", "WEATHER_CLOUD_COVER",
           "WEATHER_RAIN_HOUR", "WEATHER_HUMIDITY", "WEATHER_DEWPOINT")
SENTINELS = (100.0, 99.0, -1.0, 10000.0, 9900.0, 65536.0)


class SilentTest(DriverCase):
    SIM_ARGS = ("--fault", "silence 100000")

    def test_unknown_readings(self):
        # The sensors the daemon takes as fitted from the start come in once
        # its first cycle is published.
        s = wait_until(lambda: (lambda s: s if all(
            "WEATHER_PARAMETERS." + n in s for n in UNKNOWN) else None)(
            self.indi.getprops("WEATHER_STATUS.*", "WEATHER_STATUS._STATE",
                               "WEATHER_PARAMETERS.*", "WEATHER_PARAMETERS._STATE")),
            FIRST_CYCLE_S, "every parameter of a silent unit")
        r = self.station.record()
        self.assertEqual((r["temp"], r["clouds"], r["rain"], r["hum"]), (10000, 9900, -1, -1))
        for n in UNKNOWN:
            self.assertTrue(math.isnan(float(s["WEATHER_PARAMETERS." + n])), n)
            self.assertEqual(s["WEATHER_STATUS." + n], "Alert", n)
        for k, v in s.items():
            if k.startswith("WEATHER_PARAMETERS.WEATHER_"):
                self.assertNotIn(float(v), SENTINELS, k)
        self.assertEqual(s["WEATHER_STATUS._STATE"], "Alert")
        self.assertEqual(s["WEATHER_STATUS.STATION_SAFE"], "Alert")
        # The record itself is fresh: the update succeeded.
        self.assertEqual(s["WEATHER_PARAMETERS._STATE"], "Ok")
        self.assertNotIn("Station record stale", self.indi.log())


if __name__ == "__main__":
    unittest.main()
