"""A fleet on one broker: two daemons on two simulated units of their own
serial numbers, each with its plim-mqtt. Two devices, each on its own topics;
rain at one station leaves the other's messages alone."""

import json
import unittest

from mqtt_harness import Broker, PlimMqtt, Station, state, wait_until
from ha_discovery import TOPIC_RE

PHASE_S = 30
SERIALS = (2101, 2202)


class FleetTest(unittest.TestCase):
    def setUp(self):
        self.broker = Broker()
        self.stations = []
        self.mqtts = []
        try:
            for serial in SERIALS:
                s = Station()
                self.stations.append(s)
                s.start_sim("--serial", str(serial))
                s.start_daemon()
            for s in self.stations:
                self.mqtts.append(PlimMqtt(s.root, self.broker))
        except Exception:
            self.tearDown()
            raise

    def tearDown(self):
        try:
            for m in self.mqtts:
                self.assertEqual(m.stop(), 0)
        finally:
            for s in self.stations:
                s.close()
            self.broker.close()

    def safe(self, serial):
        return self.broker.retained("plim/unit%d/safe" % serial).get("plim/unit%d/safe" % serial)

    def test_two_stations_two_devices_no_crossing(self):
        self.assertEqual([m.base for m in self.mqtts], ["plim/unit%d" % s for s in SERIALS])
        for serial in SERIALS:
            wait_until(lambda: self.safe(serial) == "ON", PHASE_S, "station %d safe" % serial)
        retained = self.broker.retained("#")
        devices = {}
        for topic, payload in retained.items():
            m = TOPIC_RE.match(topic)
            if m:
                c = json.loads(payload)
                node = m.group("node")
                devices.setdefault(node, set()).add(c["unique_id"])
                # Every entity of a node: its own device and its own topics.
                serial = node.rsplit("unit", 1)[1]
                self.assertEqual(c["device"]["identifiers"], [node], topic)
                self.assertEqual(c["device"]["serial_number"], serial, topic)
                self.assertTrue(c["state_topic"].startswith("plim/unit%s/" % serial), topic)
                self.assertEqual(c["availability_topic"], "plim/unit%s/availability" % serial)
        self.assertEqual(set(devices), {"plim_unit%d" % s for s in SERIALS})
        a, b = (devices["plim_unit%d" % s] for s in SERIALS)
        self.assertEqual(len(a), len(b))
        self.assertFalse(a & b, "no unique id shared")
        for serial in SERIALS:
            self.assertEqual(retained["plim/unit%d/availability" % serial], "online")

        # Rain at the first: its safe goes OFF, the second's stays ON.
        watch = self.broker.watch("plim/unit%d/#" % SERIALS[1])
        try:
            self.stations[0].control("set rainfreq 1000")
            wait_until(lambda: self.safe(SERIALS[0]) == "OFF", PHASE_S, "the first unsafe")
            self.assertEqual(self.safe(SERIALS[1]), "ON")
            second = [p for _, t, p in watch.messages() if t == "plim/unit%d/safe" % SERIALS[1]]
            self.assertNotIn("OFF", second)
            s = state(self.broker.retained("plim/unit%d/state" % SERIALS[1])
                      ["plim/unit%d/state" % SERIALS[1]])
            self.assertEqual(s["verdicts"]["rain"], "safe")
        finally:
            watch.close()


if __name__ == "__main__":
    unittest.main()
