"""What a client sees on the wire: no property is set before it is defined
(a client drops a set of a vector it does not know, so the first status
would be lost), read from a raw socket to indiserver while the client
connects the device, as any INDI client does."""

import socket
import time
import unittest
import xml.etree.ElementTree as ET

from indi_harness import DEVICE, IndiServer, Station, wait_until

PHASE_S = 30
READ_S = 6  # after connecting: the first reads of the record and a few updates


class Wire:
    """The top-level elements indiserver sends, in order, as (tag, name)."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.parser = ET.XMLPullParser(events=("start", "end"))
        self.parser.feed("<wire>")
        self.depth = 0
        self.seen = []

    def send(self, text):
        self.sock.sendall(text.encode())

    def read_for(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.sock.settimeout(max(0.05, end - time.monotonic()))
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not data:
                break
            self.parser.feed(data.decode("utf-8", "replace"))
            for event, el in self.parser.read_events():
                if event == "start":
                    self.depth += 1
                    if self.depth == 2 and el.get("device", DEVICE) == DEVICE:
                        self.seen.append((el.tag, el.get("name", "")))
                else:
                    self.depth -= 1

    def close(self):
        self.sock.close()


def sets_before_defs(seen):
    """Every set*Vector of a property not defined at that point."""
    defined, faults = set(), []
    for tag, name in seen:
        if tag.startswith("def"):
            defined.add(name)
        elif tag == "delProperty":
            if name:
                defined.discard(name)
            else:
                defined.clear()
        elif tag.startswith("set") and name not in defined:
            faults.append(name)
    return faults


class OrderTest(unittest.TestCase):
    def setUp(self):
        self.station = Station()
        self.indi = None
        try:
            self.station.start_sim()
            self.station.start_daemon()
            self.station.wait_record(lambda r: r["safe"] == 1, PHASE_S, "the station safe")
            self.indi = IndiServer(self.station.root, self.station.root)
        except Exception:
            self.tearDown()
            raise

    def tearDown(self):
        try:
            if self.indi is not None:
                self.indi.stop()
        finally:
            self.station.close()

    def test_nothing_is_set_before_it_is_defined(self):
        wire = Wire(self.indi.port)
        try:
            wire.send('<getProperties version="1.7"/>')
            wire.read_for(2)
            wire.send('<newSwitchVector device="%s" name="CONNECTION">'
                      '<oneSwitch name="CONNECT">On</oneSwitch></newSwitchVector>' % DEVICE)
            wire.read_for(READ_S)
        finally:
            wire.close()
        names = [n for _, n in wire.seen]
        self.assertIn("WEATHER_STATUS", names, wire.seen)
        first_status = next(t for t, n in wire.seen if n == "WEATHER_STATUS")
        self.assertEqual(first_status, "defLightVector", wire.seen)
        self.assertIn(("setLightVector", "WEATHER_STATUS"), wire.seen, "the status is set after it")
        self.assertEqual(sets_before_defs(wire.seen), [], wire.seen)


if __name__ == "__main__":
    unittest.main()
