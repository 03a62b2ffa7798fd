"""The station on a private broker as home-automation software sees it: the
real daemon on the simulated unit, plim-mqtt, and mosquitto_sub; through a
clear night, rain, a daemon that stops and comes back, and plim-mqtt killed."""

import json
import os
import subprocess
import time
import unittest

from ha_discovery import (BINARY_ON_MEANS, BINARY_SENSOR_KEYS, DEVICE_KEYS, SENSOR_KEYS,
                          SENSOR_UNITS, STATE_CLASSES, TOPIC_RE, render)
from mqtt_harness import Broker, PlimMqtt, Station, state, wait_until

# A few of the daemon's cycles.
PHASE_S = 30
STALE_AGE_S = 3
# The daemon's cycle on the simulated unit, and the program's look at the
# record, with room for a loaded machine.
CYCLE_S = 3
BASE = "plim/unit1234"
PREFIX = "homeassistant"
# The simulated unit's sensors: humidity, pressure and anemometer fitted,
# no light-to-frequency sensor.
ANNOUNCED = {"temperature_c", "sky_temperature_c", "cloud_cover_pct", "rain_rate_mmh",
             "humidity_pct", "dew_point_c", "pressure_hpa", "wind_speed_ms", "wind_gust_ms"}
NOT_FITTED = {"sky_quality_mpsas"}
VERDICTS = {"clouds", "rain", "wind", "light", "humidity", "pressure"}


class StationTest(unittest.TestCase):
    def setUp(self):
        self.broker = Broker()
        self.station = Station()
        self.mqtt = None
        self.watch = None
        try:
            # A config left by an earlier unit that had the sensor.
            self.pub(PREFIX + "/sensor/plim_unit1234/sky_quality_mpsas/config",
                     '{"name": "Sky quality"}')
            self.watch = self.broker.watch(BASE + "/#", PREFIX + "/#")
            self.station.start_sim()
            self.station.start_daemon()
            self.mqtt = PlimMqtt(self.station.root, self.broker, "--stale-age", str(STALE_AGE_S))
        except Exception:
            self.tearDown()
            raise

    def tearDown(self):
        try:
            if self.mqtt is not None and self.mqtt.alive():
                self.assertEqual(self.mqtt.stop(), 0, "SIGTERM ends it cleanly")
        finally:
            if self.watch is not None:
                self.watch.close()
            self.station.close()
            self.broker.close()

    def pub(self, topic, payload, retain=True):
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(self.broker.port), "-t", topic,
                        "-m", payload] + (["-r"] if retain else []), check=True, timeout=10)

    def retained(self):
        return self.broker.retained(BASE + "/#", PREFIX + "/#")

    def test_a_night_as_subscribers_see_it(self):
        self.assertEqual(self.mqtt.base, BASE, "the id comes from the unit's serial number")
        def settled():
            r = self.retained()
            s = state(r.get(BASE + "/state"))
            known = s and all(s.get(k) is not None for k in ANNOUNCED)
            return r if known and r.get(BASE + "/safe") == "ON" else None
        r = wait_until(settled, PHASE_S, "safe ON and every reading retained on a clear night")
        self.assertEqual(r[BASE + "/availability"], "online")
        s = state(r[BASE + "/state"])
        rec = self.station.record()
        self.assertIs(s["safe"], True)
        self.assertIs(s["stale"], False)
        self.assertEqual(s["decision"], "Safe")
        self.assertLess(abs(s["time"] - rec["time"]), 5)
        self.assertGreaterEqual(s["age_s"], 0)
        self.assertEqual(s["verdicts"], {k: "safe" for k in VERDICTS})
        self.assertAlmostEqual(s["temperature_c"], rec["temp"] / 100.0, delta=0.5)
        self.assertAlmostEqual(s["wind_speed_ms"], rec["wind"] / 3.6, delta=1)
        self.assertAlmostEqual(s["pressure_hpa"], rec["abspress"], delta=0.5)
        self.assertIsNone(s["sky_quality_mpsas"], "a reading without a sensor is null")

        configs = self.check_discovery(r, s)

        # Home Assistant restarted and lost the configs: it says so, and
        # they are back.
        lost = PREFIX + "/sensor/plim_unit1234/temperature_c/config"
        self.pub(lost, "")
        wait_until(lambda: lost not in self.retained(), CYCLE_S, "the config gone")
        self.pub(PREFIX + "/status", "online", retain=False)
        wait_until(lambda: lost in self.retained(), CYCLE_S, "the configs sent again")

        # Rain: the daemon judges it unsafe; the broker says so within a cycle.
        self.station.control("set rainfreq 1000")
        self.station.wait_record(lambda rec: rec["safe"] == 0, PHASE_S, "the daemon's unsafe")
        seen = time.monotonic()
        wait_until(lambda: self.watch.last(BASE + "/safe") == "OFF", CYCLE_S, "safe OFF in the rain")
        self.assertLess(time.monotonic() - seen, CYCLE_S)
        wait_until(lambda: (state(self.watch.last(BASE + "/state")) or {}).get("verdicts", {})
                   .get("rain") == "unsafe", CYCLE_S, "the rain verdict in the state")
        s = state(self.watch.last(BASE + "/state"))
        self.assertIs(s["safe"], False)
        self.assertEqual(s["rain_rate_mmh"], 1.0)
        self.assertIn("rain", s["reason"])
        # Home Assistant's view: the safety sensors on (unsafe) exactly where
        # the daemon said so.
        safety = configs["binary_sensor/safety"]
        self.assertEqual(safety["payload_on"], "OFF", "the safe topic's OFF is the safety class's on")
        rain = configs["binary_sensor/rain_verdict"]
        self.assertEqual(render(rain["value_template"], s), rain["payload_on"])
        self.assertEqual(render(configs["binary_sensor/clouds_verdict"]["value_template"], s),
                         configs["binary_sensor/clouds_verdict"]["payload_off"])
        self.station.control("set rainfreq 3000")

        # The daemon stopped: offline and unsafe once the record is stale.
        self.station.stop_daemon()
        stopped = time.monotonic()
        wait_until(lambda: self.watch.last(BASE + "/availability") == "offline",
                   STALE_AGE_S + PHASE_S, "offline once the record is stale")
        self.assertLess(time.monotonic() - stopped, STALE_AGE_S + CYCLE_S)
        r = self.retained()
        self.assertEqual((r[BASE + "/availability"], r[BASE + "/safe"]), ("offline", "OFF"))
        s = state(r[BASE + "/state"])
        self.assertEqual((s["stale"], s["safe"]), (True, False))
        self.assertIn("offline and unsafe", self.mqtt.log())

        # Back: online again, and safe once the daemon says so.
        self.station.start_daemon()
        wait_until(lambda: self.retained().get(BASE + "/availability") == "online", PHASE_S,
                   "online with a fresh record")
        wait_until(lambda: self.retained().get(BASE + "/safe") == "ON", PHASE_S, "safe again")

        # Killed: the broker's last will tells subscribers.
        self.mqtt.proc.kill()
        self.mqtt.proc.wait()
        wait_until(lambda: self.watch.last(BASE + "/availability") == "offline", CYCLE_S,
                   "the last will's offline")
        self.assertEqual(self.retained()[BASE + "/availability"], "offline")

    def check_discovery(self, retained, s):
        """Every config against the table of Home Assistant's keys; returns
        them by component/object."""
        configs = {}
        for topic, payload in retained.items():
            m = TOPIC_RE.match(topic)
            if not m or m.group("prefix") != PREFIX:
                continue
            self.assertEqual(m.group("node"), "plim_unit1234", topic)
            configs[m.group("component") + "/" + m.group("object")] = json.loads(payload)
        sensors = {k.split("/")[1] for k in configs if k.startswith("sensor/")}
        self.assertEqual(sensors, ANNOUNCED, "a sensor per reading the unit has, and no other")
        binaries = {k.split("/")[1] for k in configs if k.startswith("binary_sensor/")}
        self.assertEqual(binaries, {"safety"} | {v + "_verdict" for v in VERDICTS})
        # The stale config of a sensor this unit lacks is removed, not left.
        for name in NOT_FITTED:
            topic = PREFIX + "/sensor/plim_unit1234/%s/config" % name
            self.assertIn((True, topic, ""), [(True, t, p) for _, t, p in self.watch.messages()])
        unique = set()
        for key, c in configs.items():
            component = key.split("/")[0]
            for k in SENSOR_KEYS if component == "sensor" else BINARY_SENSOR_KEYS:
                self.assertIn(k, c, key)
            for k in DEVICE_KEYS:
                self.assertIn(k, c["device"], key)
            self.assertEqual(c["device"]["identifiers"], ["plim_unit1234"])
            self.assertEqual(c["device"]["serial_number"], "1234")
            self.assertEqual(c["availability_topic"], BASE + "/availability")
            self.assertEqual((c["payload_available"], c["payload_not_available"]), ("online", "offline"))
            unique.add(c["unique_id"])
            if component == "sensor":
                self.assertEqual(c["state_topic"], BASE + "/state")
                self.assertIn(c["state_class"], STATE_CLASSES)
                if "device_class" in c:
                    self.assertIn(c["unit_of_measurement"], SENSOR_UNITS[c["device_class"]], key)
                value = render(c["value_template"], s)
                self.assertIsInstance(value, float, key)
                self.assertEqual(value, s[key.split("/")[1]])
            else:
                self.assertIn(c["device_class"], BINARY_ON_MEANS)
                self.assertEqual(BINARY_ON_MEANS[c["device_class"]], "unsafe", key)
                if key != "binary_sensor/safety":
                    self.assertEqual(render(c["value_template"], s), c["payload_off"], key)
        self.assertEqual(len(unique), len(configs), "unique ids differ")
        self.assertEqual(configs["sensor/temperature_c"]["device_class"], "temperature")
        self.assertEqual(configs["sensor/humidity_pct"]["device_class"], "humidity")
        self.assertEqual(configs["sensor/pressure_hpa"]["device_class"], "atmospheric_pressure")
        self.assertEqual(configs["sensor/wind_speed_ms"]["device_class"], "wind_speed")
        self.assertNotIn("device_class", configs["sensor/cloud_cover_pct"])
        self.assertEqual(configs["binary_sensor/safety"]["state_topic"], BASE + "/safe")
        self.assertEqual(configs["binary_sensor/safety"]["payload_off"], retained[BASE + "/safe"])
        return configs


if __name__ == "__main__":
    unittest.main()
