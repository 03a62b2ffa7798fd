"""A daemon that stops leaves its last record behind: once older than the
driver's stale age (set with indi_setprop) the status is Alert, every
parameter too, and the driver's log says why; an unreadable record the same."""

import math
import os
import unittest

from indi_harness import DriverCase, Station, wait_until

PHASE_S = 30
STALE_AGE_S = 3


class StaleTest(DriverCase):
    def before_connect(self):
        self.indi.set("PLIM_STALE_AGE.SECONDS=%d" % STALE_AGE_S)

    def state(self):
        return self.indi.get("WEATHER_STATUS._STATE")

    def test_a_stopped_daemon_and_a_missing_record(self):
        self.indi.wait_value("WEATHER_STATUS._STATE", lambda v: v == "Ok", PHASE_S,
                             "status Ok while the daemon runs")
        self.assertEqual(self.indi.get("PLIM_STALE_AGE.SECONDS"), str(STALE_AGE_S))

        self.station.stop_daemon()
        wait_until(lambda: "Station record stale" in self.indi.log(), STALE_AGE_S + 10,
                   "the driver's log telling the record is stale")
        s = self.indi.getprops("WEATHER_STATUS.*", "WEATHER_STATUS._STATE",
                               "WEATHER_PARAMETERS.*", "WEATHER_PARAMETERS._STATE")
        self.assertEqual(s["WEATHER_STATUS._STATE"], "Alert")
        self.assertEqual(s["WEATHER_STATUS.STATION_SAFE"], "Alert")
        self.assertEqual(s["WEATHER_PARAMETERS._STATE"], "Alert")
        lights = [k for k in s if k.startswith("WEATHER_STATUS.WEATHER_")]
        self.assertGreaterEqual(len(lights), 4)
        for k in lights:
            self.assertEqual(s[k], "Alert", k)
        for k in (k for k in s if k.startswith("WEATHER_PARAMETERS.WEATHER_")):
            self.assertTrue(math.isnan(float(s[k])), k)
        # The daemon's last word was safe: the age alone makes it Alert.
        self.assertEqual(self.station.record()["safe"], 1)

        os.remove(self.station.record_path)
        wait_until(lambda: "Station record unreadable" in self.indi.log(), 10,
                   "the driver's log telling the record is unreadable")
        self.assertEqual(self.state(), "Alert")

        # Pointed at a fresh record again (the path is a property too), it
        # is Ok again.
        other = Station()
        try:
            other.start_sim()
            other.start_daemon()
            other.wait_record(lambda r: r["safe"] == 1, PHASE_S, "the other station safe")
            self.indi.set("PLIM_RECORD.PATH=" + other.record_path)
            self.indi.wait_value("WEATHER_STATUS._STATE", lambda v: v == "Ok", PHASE_S,
                                 "status Ok on the other station's record")
            wait_until(lambda: "Station record fresh" in self.indi.log(), 5, "the log telling it")
        finally:
            other.close()


if __name__ == "__main__":
    unittest.main()
