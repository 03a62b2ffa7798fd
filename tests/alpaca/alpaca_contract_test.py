"""The Alpaca contract of plim-alpaca, through real HTTP on loopback, against
the record the real daemon writes while the simulated unit reports a clear
night: every member of both devices and of the management API, the errors,
parameter names in any case, transaction ids, concurrent clients, discovery."""

import json
import os
import re
import socket
import threading
import unittest

from alpaca_harness import Alpaca, Station, free_port, wait_until

OC = "/api/v1/observingconditions/0/"
SM = "/api/v1/safetymonitor/0/"
UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
# The readings settle within a few of the daemon's cycles.
READINGS_S = 30


class ContractTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.station = Station()
        try:
            cls.station.start_sim()
            cls.station.start_daemon()
            cls.station.wait_record(lambda r: r["safe"] == 1 and r["wind"] >= 0, READINGS_S,
                                    "a safe record with every reading")
            cls.alpaca = Alpaca(cls.station.root)
        except Exception:
            cls.station.close()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.alpaca.stop()
        finally:
            cls.station.close()

    def connect(self):
        for dev in (OC, SM):
            status, body, _ = self.alpaca.put(dev + "connected", Connected="True")
            self.assertEqual((status, body["ErrorNumber"]), (200, 0), body)

    def error_number(self, path, **params):
        status, body, _ = self.alpaca.get(path, **params)
        self.assertEqual(status, 200, body)
        self.assertIn("Value", body, "every GET answer has its Value, an error's too")
        return body["ErrorNumber"], body["ErrorMessage"]

    def test_not_connected_readings_are_errors_and_unsafe(self):
        a = Alpaca(self.station.root)
        try:
            self.assertEqual(a.value("observingconditions", "connected"), False)
            status, body, _ = a.get(OC + "temperature")
            self.assertEqual((status, body["ErrorNumber"]), (200, 0x407), body)
            self.assertIs(a.value("safetymonitor", "issafe"), False)
            # Connect and disconnect as the newer interface does.
            for member, want in (("connect", True), ("disconnect", False), ("connect", True)):
                status, body, _ = a.put(SM + member)
                self.assertEqual((status, body["ErrorNumber"]), (200, 0), body)
                self.assertNotIn("Value", body)
                self.assertIs(a.value("safetymonitor", "connected"), want)
            self.assertIs(a.value("safetymonitor", "issafe"), True)
            self.assertIs(a.value("safetymonitor", "connecting"), False)
        finally:
            a.stop()

    def test_every_common_member_of_both_devices(self):
        self.connect()
        for dev, kind, version in (("observingconditions", "conditions", 2),
                                   ("safetymonitor", "safety", 3)):
            path = "/api/v1/%s/0/" % dev
            self.assertIs(self.alpaca.value(dev, "connected"), True)
            self.assertIs(self.alpaca.value(dev, "connecting"), False)
            for member in ("description", "driverinfo", "driverversion", "name"):
                v = self.alpaca.value(dev, member)
                self.assertTrue(isinstance(v, str) and v, (dev, member, v))
            self.assertEqual(self.alpaca.value(dev, "interfaceversion"), version)
            self.assertEqual(self.alpaca.value(dev, "supportedactions"), [])
            state = {i["Name"]: i["Value"] for i in self.alpaca.value(dev, "devicestate")}
            self.assertIn("TimeStamp", state)
            if kind == "safety":
                self.assertEqual(state["IsSafe"], True)
            else:
                self.assertIn("Temperature", state)
            for member, params, number in (("action", {"Action": "x", "Parameters": ""}, 0x40C),
                                           ("commandblind", {"Command": "x", "Raw": "true"}, 0x400),
                                           ("commandbool", {"Command": "x", "Raw": "true"}, 0x400),
                                           ("commandstring", {"Command": "x", "Raw": "true"}, 0x400)):
                status, body, _ = self.alpaca.put(path + member, **params)
                self.assertEqual((status, body["ErrorNumber"]), (200, number), (member, body))
                self.assertTrue(body["ErrorMessage"])

    def published_status(self):
        with open(os.path.join(self.station.home, "vux_status.json")) as f:
            return json.load(f)

    def test_every_reading_matches_the_record(self):
        self.connect()
        r = self.station.record()
        self.assertEqual(r["safe"], 1)
        want = {
            "temperature": r["temp"] / 100.0,
            "humidity": float(r["hum"]),
            "dewpoint": r["dewp"] / 100.0,
            "pressure": r["abspress"],
            "skytemperature": r["clouds"] / 100.0,
            # Published beside the record: with no CloudTemperatureRanges
            # configured, from the daemon's own cloud limits.
            "cloudcover": self.published_status()["cloudCover"],
            "rainrate": 0.0,
        }
        for member, value in want.items():
            self.assertAlmostEqual(self.alpaca.value("observingconditions", member), value,
                                   places=6, msg=member)
        for member in ("windspeed", "windgust"):
            v = self.alpaca.value("observingconditions", member)
            self.assertTrue(0 <= v < 30, (member, v))  # m/s of a calm simulated night
        self.assertEqual(self.alpaca.value("observingconditions", "averageperiod"), 0)
        self.assertIs(self.alpaca.value("safetymonitor", "issafe"), True)
        # No light-to-frequency sensor on this unit; nothing measures the rest.
        for member in ("skyquality", "skybrightness", "starfwhm", "winddirection"):
            number, message = self.error_number(OC + member)
            self.assertEqual(number, 0x400, (member, message))
            self.assertTrue(message)
        for name in ("Temperature", "Humidity", "DewPoint", "Pressure", "SkyTemperature",
                     "CloudCover", "RainRate", "WindSpeed", "WindGust"):
            d = self.alpaca.value("observingconditions", "sensordescription", SensorName=name)
            self.assertTrue(d, name)
            age = self.alpaca.value("observingconditions", "timesincelastupdate", SensorName=name)
            self.assertTrue(0 <= age <= 10, (name, age))
        self.assertTrue(0 <= self.alpaca.value("observingconditions", "timesincelastupdate",
                                               SensorName="") <= 10)
        for name, number in (("StarFWHM", 0x400), ("SkyQuality", 0x400), ("Nope", 0x401)):
            for member in ("sensordescription", "timesincelastupdate"):
                self.assertEqual(self.error_number(OC + member, SensorName=name)[0], number,
                                 (member, name))

    def test_puts_of_the_conditions_device(self):
        self.connect()
        for params, status, number in (({"AveragePeriod": "0"}, 200, 0),
                                       ({"AveragePeriod": "0.0"}, 200, 0),
                                       ({"AveragePeriod": "1.5"}, 200, 0x401),
                                       ({"AveragePeriod": "soon"}, 400, None),
                                       ({}, 400, None)):
            got, body, _ = self.alpaca.put(OC + "averageperiod", **params)
            self.assertEqual(got, status, (params, body))
            if number is not None:
                self.assertEqual(body["ErrorNumber"], number, params)
                self.assertNotIn("Value", body)
        got, body, _ = self.alpaca.put(OC + "refresh")
        self.assertEqual((got, body["ErrorNumber"]), (200, 0))

    def test_management_api(self):
        self.assertEqual(self.alpaca.get("/management/apiversions")[1]["Value"], [1])
        d = self.alpaca.get("/management/v1/description")[1]["Value"]
        self.assertEqual(set(d), {"ServerName", "Manufacturer", "ManufacturerVersion", "Location"})
        devices = self.alpaca.get("/management/v1/configureddevices")[1]["Value"]
        self.assertEqual(sorted((x["DeviceType"], x["DeviceNumber"]) for x in devices),
                         [("ObservingConditions", 0), ("SafetyMonitor", 0)])
        for x in devices:
            self.assertRegex(x["UniqueID"], UUID)
            self.assertTrue(x["DeviceName"])
        self.assertNotEqual(devices[0]["UniqueID"], devices[1]["UniqueID"])
        # Stable: another start names them the same.
        again = Alpaca(self.station.root)
        try:
            self.assertEqual(again.get("/management/v1/configureddevices")[1]["Value"], devices)
        finally:
            again.stop()

    def test_malformed_requests_are_400_with_a_reason(self):
        cases = [
            ("GET", "/api/v1/observingconditions/1/temperature", {}),
            ("GET", "/api/v1/observingconditions/zero/temperature", {}),
            ("GET", "/api/v1/observingconditions/-1/temperature", {}),
            ("GET", "/api/v1/telescope/0/connected", {}),
            ("GET", "/api/v1/observingconditions/0/nosuchmember", {}),
            ("GET", "/api/v1/observingconditions/0/Temperature", {}),
            ("GET", "/api/v1/observingconditions/0", {}),
            ("GET", "/api/v2/observingconditions/0/temperature", {}),
            ("GET", "/api/v1/safetymonitor/0/temperature", {}),
            ("GET", OC + "temperature", {"ClientTransactionID": "abc"}),
            ("GET", OC + "temperature", {"ClientTransactionID": "-1"}),
            ("GET", OC + "temperature", {"ClientTransactionID": "4294967296"}),
            ("GET", SM + "issafe", {"ClientID": "1.5"}),
            ("GET", OC + "sensordescription", {}),
            ("GET", OC + "connect", {}),
            ("GET", OC + "action", {}),
            ("PUT", OC + "temperature", {}),
            ("PUT", SM + "issafe", {}),
            ("PUT", SM + "name", {}),
            ("PUT", SM + "connected", {}),
            ("PUT", SM + "connected", {"Connected": "maybe"}),
            ("GET", "/management/v1/nosuch", {}),
            ("PUT", "/management/apiversions", {}),
            ("GET", OC + "temperature?a=%zz", None),
        ]
        for method, path, params in cases:
            if params is None:
                status, body, headers = self.alpaca.request(method, path)
            else:
                status, body, headers = self.alpaca.request(method, path, params)
            self.assertEqual(status, 400, (method, path, params, body))
            self.assertTrue(headers["Content-Type"].startswith("text/plain"))
            self.assertTrue(body.strip(), (method, path))
        for method in ("POST", "DELETE", "PATCH", "OPTIONS"):
            status, _, headers = self.alpaca.request(method, SM + "issafe", body=b"")
            self.assertEqual(status, 405, method)
            self.assertIn("GET", headers.get("Allow", ""))
        self.assertEqual(self.alpaca.get("/nosuchpage")[0], 404)

    def test_parameter_names_any_case_in_a_query_exact_in_a_form(self):
        self.connect()
        for name in ("ClientTransactionID", "clienttransactionid", "CLIENTTRANSACTIONID",
                     "ClientTransactionId"):
            body = self.alpaca.get(SM + "issafe", **{name: "4711", "clientid": "3"})[1]
            self.assertEqual(body["ClientTransactionID"], 4711, name)
        self.assertTrue(self.alpaca.value("observingconditions", "sensordescription",
                                          sensorname="Temperature"))
        for value in ("False", "true"):
            status, body, _ = self.alpaca.put(OC + "connected", Connected=value)
            self.assertEqual((status, body["ErrorNumber"]), (200, 0), body)
            self.assertEqual(self.alpaca.value("observingconditions", "connected"),
                             value == "true")
        for name in ("connected", "CONNECTED", "cONNECTED"):
            status, body, _ = self.alpaca.put(OC + "connected", **{name: "True"})
            self.assertEqual(status, 400, (name, body))
        self.assertEqual(self.alpaca.value("observingconditions", "connected"), True)
        status, body, _ = self.alpaca.put(OC + "averageperiod", AveragePeriod="0",
                                          CLIENTTRANSACTIONID="9")
        self.assertEqual((status, body["ClientTransactionID"]), (200, 0), "a misspelt id is absent")

    def test_transaction_ids(self):
        self.connect()
        ids = []
        for i in range(10):
            body = self.alpaca.get(OC + "temperature", ClientTransactionID=str(100 + i))[1]
            self.assertEqual(body["ClientTransactionID"], 100 + i)
            ids.append(body["ServerTransactionID"])
        body = self.alpaca.put(OC + "refresh", ClientTransactionID="7")[1]
        ids.append(body["ServerTransactionID"])
        self.assertEqual(ids, list(range(ids[0], ids[0] + 11)), "rising by one per request")
        self.assertEqual(self.alpaca.get(OC + "temperature")[1]["ClientTransactionID"], 0)
        self.assertGreater(self.alpaca.get("/management/apiversions")[1]["ServerTransactionID"],
                           ids[-1])

    def test_concurrent_clients(self):
        self.connect()
        clients, each = 12, 25
        results, failures = [], []
        lock = threading.Lock()

        def client(n):
            try:
                for i in range(each):
                    tid = n * 1000 + i
                    member = ("safetymonitor", "issafe") if i % 2 else ("observingconditions",
                                                                        "temperature")
                    status, body, _ = self.alpaca.get("/api/v1/%s/0/%s" % member,
                                                      ClientTransactionID=str(tid))
                    ok = status == 200 and body["ClientTransactionID"] == tid and \
                        body["ErrorNumber"] == 0
                    with lock:
                        (results if ok else failures).append(
                            body["ServerTransactionID"] if ok else (status, body))
            except Exception as e:  # reported below, in the main thread
                with lock:
                    failures.append(repr(e))
        threads = [threading.Thread(target=client, args=(n,)) for n in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        self.assertEqual(failures, [])
        self.assertEqual(len(results), clients * each)
        self.assertEqual(len(set(results)), len(results), "no server id given twice")
        self.assertEqual(max(results) - min(results) + 1, len(results), "no id skipped")


class DiscoveryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.station = Station()
        cls.alpaca = Alpaca(cls.station.root)

    @classmethod
    def tearDownClass(cls):
        try:
            cls.alpaca.stop()
        finally:
            cls.station.close()

    def ask(self, family, address, port, message):
        s = socket.socket(family, socket.SOCK_DGRAM)
        s.settimeout(1.0)
        try:
            s.sendto(message, (address, port))
            return s.recvfrom(1024)
        except socket.timeout:
            return None
        finally:
            s.close()

    def test_answers_its_port_on_loopback(self):
        got = self.ask(socket.AF_INET, "127.0.0.1", self.alpaca.discovery_port, b"alpacadiscovery1")
        self.assertIsNotNone(got, self.alpaca.log())
        import json
        self.assertEqual(json.loads(got[0]), {"AlpacaPort": self.alpaca.port})
        self.assertEqual(got[1][1], self.alpaca.discovery_port)
        for other in (b"alpacadiscovery", b"hello", b"", os.urandom(600)):
            self.assertIsNone(self.ask(socket.AF_INET, "127.0.0.1", self.alpaca.discovery_port,
                                       other), other[:20])
        self.assertIn("discovery on udp 0.0.0.0:%d, answering loopback senders only"
                      % self.alpaca.discovery_port, self.alpaca.log())

    def test_ipv6_when_listening_on_ipv6(self):
        try:
            probe = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
            probe.bind(("::1", 0))
            probe.close()
        except OSError:
            self.skipTest("no IPv6 loopback on this machine")
        a = Alpaca(self.station.root, "--listen", "::1")
        try:
            got = self.ask(socket.AF_INET6, "::1", a.discovery_port, b"alpacadiscovery1")
            self.assertIsNotNone(got, a.log())
            self.assertIn(b'"AlpacaPort":%d' % a.port, got[0])
        finally:
            a.stop()

    def test_no_discovery_and_the_default_port(self):
        a = Alpaca(self.station.root, "--no-discovery")
        try:
            self.assertIsNone(self.ask(socket.AF_INET, "127.0.0.1", a.discovery_port,
                                       b"alpacadiscovery1"))
        finally:
            a.stop()
        import subprocess
        from alpaca_harness import ALPACA, launch
        helptext = subprocess.run(launch(ALPACA) + ["--help"], capture_output=True, text=True).stdout
        self.assertIn("default 32227", helptext)
        self.assertIn("default 127.0.0.1", helptext)
        self.assertIn("default 11111", helptext)


if __name__ == "__main__":
    unittest.main()
