"""The safe decision and the readings as observatory software sees them
while the night turns: the real daemon on the simulated unit, through a
clear sky, rain, a unit that falls silent, and a daemon that is stopped."""

import os
import unittest

from alpaca_harness import Alpaca, Station, wait_until

OC = "/api/v1/observingconditions/0/"
SM = "/api/v1/safetymonitor/0/"
# A few of the daemon's cycles.
PHASE_S = 30
# After the hang-up the daemon writes no record while it tries to reconnect,
# so the unknown readings are asked for from a record that only ages: the
# server must not yet call it stale while the nine members are asked (3 s
# was outrun under a loaded machine's ctest -j15). The stopped daemon's
# record turns stale this long after its last write.
STALE_AGE_S = 12


class WeatherTest(unittest.TestCase):
    def setUp(self):
        self.station = Station()
        self.alpaca = None
        try:
            self.station.start_sim()
            self.station.start_daemon()
            self.alpaca = Alpaca(self.station.root, "--stale-age", str(STALE_AGE_S))
            for dev in (OC, SM):
                self.alpaca.put(dev + "connected", Connected="true")
        except Exception:
            self.tearDown()
            raise

    def tearDown(self):
        try:
            if self.alpaca is not None:
                self.assertEqual(self.alpaca.stop(), 0, "SIGTERM ends it cleanly")
        finally:
            self.station.close()

    def issafe(self):
        return self.alpaca.value("safetymonitor", "issafe")

    def answer(self, member, **params):
        status, body, _ = self.alpaca.get(OC + member, **params)
        self.assertEqual(status, 200, body)
        return body

    def status(self):
        return self.alpaca.get("/dashboard/status.json")[1]

    def test_rain_silence_and_a_stopped_daemon(self):
        # Clear: the daemon's decision is safe, and so is the answer.
        wait_until(lambda: self.issafe(), PHASE_S, "issafe true on a clear night")
        self.assertEqual(self.station.record()["safe"], 1)
        self.assertEqual(self.alpaca.value("observingconditions", "rainrate"), 0.0)

        # Rain on the plate: the daemon judges rain unsafe; so does the server.
        self.station.control("set rainfreq 1000")
        wait_until(lambda: not self.issafe(), PHASE_S, "issafe false in the rain")
        r = self.station.record()
        self.assertEqual((r["safe"], r["rainSafe"]), (0, 2))
        self.assertEqual(self.alpaca.value("observingconditions", "rainrate"), 1.0)
        verdicts = {v["key"]: v["verdict"] for v in self.status()["verdicts"]}
        self.assertEqual(verdicts["rain"], "Unsafe")
        self.assertEqual(self.status()["safe"], False)
        self.assertEqual(self.status()["stale"], False)

        # The unit falls silent: the daemon holds every reading unknown; the
        # answers are the error clients retry (InvalidOperation), never the
        # sentinel numbers.
        self.station.control("hangup 0")
        self.station.wait_record(lambda r: r["temp"] == 10000, PHASE_S, "unknown readings")
        for member in ("temperature", "humidity", "dewpoint", "pressure", "skytemperature",
                       "cloudcover", "rainrate", "windspeed", "windgust"):
            body = wait_until(lambda: (lambda b: b if b["ErrorNumber"] else None)(
                self.answer(member)), PHASE_S, member + " in error")
            self.assertEqual(body["ErrorNumber"], 0x40B, (member, body))
            self.assertIn("unknown", body["ErrorMessage"])
            self.assertEqual(body["Value"], 0.0)
        self.assertIs(self.issafe(), False)
        unknown = [x for x in self.status()["readings"] if x["state"] == "unknown"]
        self.assertGreaterEqual(len(unknown), 9)
        self.assertTrue(all(x["value"] is None for x in unknown))

        # The daemon stops: its last record stays, and turns stale.
        self.station.stop_daemon()
        wait_until(lambda: self.status()["stale"], STALE_AGE_S + 5, "a stale record")
        self.assertIs(self.issafe(), False)
        body = self.answer("temperature")
        self.assertEqual(body["ErrorNumber"], 0x40B, body)
        self.assertIn("stale", body["ErrorMessage"])
        age = self.alpaca.value("observingconditions", "timesincelastupdate", SensorName="")
        self.assertGreater(age, STALE_AGE_S)
        wait_until(lambda: "the station record is stale" in self.alpaca.log(), 5,
                   "the log telling it")

        # Gone altogether: unreadable, unsafe, and said so.
        os.remove(self.station.record_path)
        self.assertIs(self.issafe(), False)
        body = self.answer("temperature")
        self.assertEqual(body["ErrorNumber"], 0x40B, body)
        self.assertIn("cannot be read", body["ErrorMessage"])
        self.assertFalse(self.status()["readable"])
        wait_until(lambda: "cannot be read" in self.alpaca.log(), 5, "the log telling it")

    def test_stale_while_the_decision_was_safe(self):
        wait_until(lambda: self.issafe(), PHASE_S, "issafe true on a clear night")
        # Stopped with the last published decision safe: only its age makes
        # it unsafe.
        self.station.stop_daemon()
        self.assertEqual(self.station.record()["safe"], 1)
        wait_until(lambda: not self.issafe(), STALE_AGE_S + 5, "issafe false once stale")
        s = self.status()
        self.assertEqual((s["daemonSafe"], s["stale"], s["safe"]), (True, True, False))


if __name__ == "__main__":
    unittest.main()
