"""The driver's options go into the device's INDI configuration file and come
back on the next start: the record path and stale age before connecting, the
refresh period on connecting. An unreadable record leaves the device Alert,
never failing the connection."""

import os
import shutil
import tempfile
import unittest

from indi_harness import IndiServer

CLIENT_S = 10


class ConfigTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="plim-indi-config-")
        self.indi = None

    def tearDown(self):
        try:
            if self.indi is not None:
                self.indi.stop()
        finally:
            shutil.rmtree(self.root, ignore_errors=True)

    def test_options_saved_and_loaded(self):
        record = os.path.join(self.root, "no-such-dir", "tvldata")
        self.indi = IndiServer(self.root)
        self.indi.set("PLIM_RECORD.PATH=" + record)
        self.indi.set("PLIM_STALE_AGE.SECONDS=42")
        self.indi.connect(period=7)
        self.indi.wait_value("WEATHER_STATUS._STATE", lambda v: v == "Alert", CLIENT_S,
                             "status Alert on a missing record")
        self.assertEqual(self.indi.get("WEATHER_STATUS.STATION_SAFE"), "Alert")
        self.assertIn("Station record unreadable", self.indi.log())
        self.indi.set("CONFIG_PROCESS.CONFIG_SAVE=On")
        config = os.path.join(self.indi.home, ".indi", "Plim Weather_config.xml")
        self.indi.wait_value("CONFIG_PROCESS._STATE", lambda v: v == "Ok", CLIENT_S,
                             "the configuration saved")
        self.assertTrue(os.path.isfile(config))

        self.indi.stop()
        self.indi.start()
        self.assertEqual(self.indi.get("PLIM_RECORD.PATH"), record)
        self.assertEqual(float(self.indi.get("PLIM_STALE_AGE.SECONDS")), 42)
        self.indi.connect(period=None)
        self.indi.wait_value("WEATHER_UPDATE.PERIOD", lambda v: float(v) == 7, CLIENT_S,
                             "the saved refresh period")


if __name__ == "__main__":
    unittest.main()
