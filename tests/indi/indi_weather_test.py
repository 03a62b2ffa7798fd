"""The station as Ekos sees it through INDI while the night turns: the real
daemon on the simulated unit, through a clear sky and rain; WEATHER_STATUS
follows the daemon's decision, each parameter's light its verdict."""

import math
import unittest

from indi_harness import DriverCase, wait_until

# A few of the daemon's cycles.
PHASE_S = 30

READINGS = ("WEATHER_TEMPERATURE", "WEATHER_HUMIDITY", "WEATHER_DEWPOINT",
            "WEATHER_SKY_TEMPERATURE", "WEATHER_CLOUD_COVER", "WEATHER_RAIN_HOUR",
            "WEATHER_WIND_SPEED", "WEATHER_WIND_GUST", "WEATHER_PRESSURE", "WEATHER_SKY_QUALITY")


class WeatherTest(DriverCase):
    SIM_ARGS = ("--tsl",)

    def status(self):
        return self.indi.getprops("WEATHER_STATUS.*", "WEATHER_STATUS._STATE",
                                  "WEATHER_PARAMETERS.*")

    def wait_status(self, check, what):
        return wait_until(lambda: (lambda s: s if check(s) else None)(self.status()),
                          PHASE_S, what)

    def test_clear_then_rain(self):
        # Clear: every sensor of the unit is shown, the decision is safe and,
        # once every reading has come in, every light Ok.
        s = self.wait_status(
            lambda s: s.get("WEATHER_STATUS._STATE") == "Ok"
            and all(s.get("WEATHER_STATUS." + n) == "Ok" for n in READINGS),
            "status Ok with every parameter Ok on a clear night")
        r = self.station.record()
        self.assertEqual(r["safe"], 1)
        self.assertEqual(s["WEATHER_STATUS.STATION_SAFE"], "Ok")
        for n in READINGS:
            self.assertEqual(s["WEATHER_STATUS." + n], "Ok", n)
            self.assertFalse(math.isnan(float(s["WEATHER_PARAMETERS." + n])), n)
        self.assertEqual(float(s["WEATHER_PARAMETERS.WEATHER_RAIN_HOUR"]), 0.0)
        self.assertAlmostEqual(float(s["WEATHER_PARAMETERS.WEATHER_TEMPERATURE"]),
                               r["temp"] / 100.0, delta=1.0)
        self.assertAlmostEqual(float(s["WEATHER_PARAMETERS.WEATHER_SKY_QUALITY"]),
                               r["light"], delta=0.5)
        # No CloudTemperatureRanges in the default configuration: the score
        # is 8 whatever the sky, the cover the daemon's own limits give.
        self.assertEqual(r["cloudsScore"], 8)
        self.assertLess(r["clouds"], -1500, "a sky the daemon calls clear")
        self.assertLessEqual(float(s["WEATHER_PARAMETERS.WEATHER_CLOUD_COVER"]), 25)

        # Rain on the plate: the daemon judges rain unsafe and decides unsafe;
        # the rain light goes Alert with the status, the others stay Ok.
        self.station.control("set rainfreq 1000")
        s = self.wait_status(lambda s: s.get("WEATHER_STATUS._STATE") == "Alert",
                             "status Alert in the rain")
        r = self.station.record()
        self.assertEqual((r["safe"], r["rainSafe"]), (0, 2))
        s = self.wait_status(lambda s: s.get("WEATHER_STATUS.WEATHER_RAIN_HOUR") == "Alert",
                             "the rain light Alert")
        self.assertEqual(s["WEATHER_STATUS.STATION_SAFE"], "Alert")
        self.assertEqual(float(s["WEATHER_PARAMETERS.WEATHER_RAIN_HOUR"]), 1.0)
        self.assertEqual(s["WEATHER_STATUS.WEATHER_TEMPERATURE"], "Ok")
        self.assertEqual(s["WEATHER_STATUS.WEATHER_CLOUD_COVER"], "Ok")


if __name__ == "__main__":
    unittest.main()
