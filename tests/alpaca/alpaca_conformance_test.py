"""Every member of both Alpaca devices driven the way the Alpaca API
reference has a conformance check drive them, over raw HTTP: the ids in every
casing a query may use, misspelt names in a form, bad ids, bad device
numbers, bad values, a PUT without a body; and the readings that are unknown
for a moment answered as the error clients retry. The record is written here,
at the offsets the daemon uses, so each case sets exactly what it shows."""

import http.client
import json
import os
import socket
import struct
import time
import unittest
import urllib.parse

from alpaca_harness import Alpaca, Station

OC, SM = "observingconditions", "safetymonitor"
INVALID_VALUE, NOT_IMPLEMENTED, INVALID_OPERATION = 0x401, 0x400, 0x40B
ACTION_NOT_IMPLEMENTED, NOT_CONNECTED = 0x40C, 0x407
READINGS = ("cloudcover", "dewpoint", "humidity", "pressure", "rainrate", "skybrightness",
            "skyquality", "skytemperature", "starfwhm", "temperature", "winddirection",
            "windgust", "windspeed")
# (device, member, query) read with GET, and the JSON type of the Value.
GETS = [(d, m, {}, t) for d in (OC, SM) for m, t in (
    ("connected", bool), ("connecting", bool), ("description", str), ("driverinfo", str),
    ("driverversion", str), ("interfaceversion", int), ("name", str),
    ("supportedactions", list), ("devicestate", list))] + \
    [(OC, m, {}, float) for m in READINGS + ("averageperiod",)] + \
    [(OC, "sensordescription", {"SensorName": "Temperature"}, str),
     (OC, "timesincelastupdate", {"SensorName": "Temperature"}, float),
     (SM, "issafe", {}, bool)]
# (device, member, form with every required parameter, error number of the good form).
PUTS = [(d, m, f, e) for d in (OC, SM) for m, f, e in (
    ("connected", {"Connected": "True"}, 0), ("connect", {}, 0),
    ("action", {"Action": "x", "Parameters": ""}, ACTION_NOT_IMPLEMENTED),
    ("commandblind", {"Command": "x", "Raw": "False"}, NOT_IMPLEMENTED),
    ("commandbool", {"Command": "x", "Raw": "True"}, NOT_IMPLEMENTED),
    ("commandstring", {"Command": "x", "Raw": "false"}, NOT_IMPLEMENTED))] + \
    [(OC, "averageperiod", {"AveragePeriod": "0"}, 0), (OC, "refresh", {}, 0)]
# Values the reference calls malformed: HTTP 400. An id is an unsigned 32-bit number.
BAD_IDS = ("-1", "abc", "4294967296", "1.5", "", "0x10")
BAD_VALUES = {"Connected": ("maybe", "1", "", "yes"), "AveragePeriod": ("soon", "", "1,5"),
              "Raw": ("maybe", "")}
BAD_DEVICE_NUMBERS = ("1", "99", "-1", "zero")
ID_CASINGS = ("ClientID", "clientid", "CLIENTID", "cLIENTiD")
TID_CASINGS = ("ClientTransactionID", "clienttransactionid", "CLIENTTRANSACTIONID",
               "ClientTransactionId")
RECORD_SIZE = 384


def miscased(name):
    return sorted({name.lower(), name.upper(), name.swapcase(), name[0].lower() + name[1:]} -
                  {name})


def write_record(path, **fields):
    """A fresh record at the daemon's offsets; `fields` override the values."""
    v = dict(time=int(time.time()), clouds=-1500, cloudsScore=2, rain=3000, light=9000.0,
             wind=10, gust=15, temp=1200, hum=60, dewp=500, switch=1, safe=1, humPresent=1,
             anemoPresent=1, presPresent=1, abspress=1010.5, relpress=1013.0, tsl237=0,
             unknownLight=65536, verdict=1)
    v.update(fields)
    b = bytearray(RECORD_SIZE)
    struct.pack_into("<q", b, 0, v["time"])
    b[8:8 + 20] = b"Serial: 1, FW: 5.89".ljust(20, b"\0")
    for off, key in ((88, "clouds"), (96, "cloudsScore"), (100, "rain"), (112, "wind"),
                     (116, "gust"), (120, "temp"), (124, "hum"), (128, "dewp"), (132, "switch"),
                     (136, "safe"), (140, "humPresent"), (144, "anemoPresent"),
                     (148, "presPresent"), (176, "tsl237")):
        struct.pack_into("<i", b, off, v[key])
    struct.pack_into("<d", b, 104, v["light"])
    struct.pack_into("<d", b, 152, v["abspress"])
    struct.pack_into("<d", b, 160, v["relpress"])
    struct.pack_into("<q", b, 184, v["unknownLight"])
    for off in range(192, 216, 4):
        struct.pack_into("<i", b, off, v["verdict"])
    # In place, as the daemon writes it.
    with open(path, "r+b" if os.path.exists(path) else "wb") as f:
        f.write(bytes(b))


class ConformanceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.station = Station()
        os.makedirs(os.path.dirname(cls.station.record_path), exist_ok=True)
        write_record(cls.station.record_path)
        cls.alpaca = Alpaca(cls.station.root)
        cls.http = http.client.HTTPConnection("127.0.0.1", cls.alpaca.port, timeout=10)

    @classmethod
    def tearDownClass(cls):
        try:
            cls.http.close()
            cls.alpaca.stop()
        finally:
            cls.station.close()

    def setUp(self):
        write_record(self.station.record_path)
        for d in (OC, SM):
            self.assertEqual(self.put(d, "connected", {"Connected": "True"})[0], 200)

    def call(self, method, path, query=None, form=None):
        url = path + ("?" + urllib.parse.urlencode(query) if query else "")
        body = urllib.parse.urlencode(form).encode() if form is not None else None
        headers = {"Content-Type": "application/x-www-form-urlencoded"} if body is not None else {}
        for attempt in (1, 2):
            try:
                self.http.request(method, url, body=body, headers=headers)
                r = self.http.getresponse()
                raw = r.read()
                break
            except (BrokenPipeError, ConnectionResetError, http.client.RemoteDisconnected):
                # A kept-alive connection the server let go of: once more, anew.
                self.http.close()
                if attempt == 2:
                    raise
        if r.getheader("Content-Type", "").startswith("application/json"):
            return r.status, json.loads(raw)
        return r.status, raw.decode("utf-8", "replace")

    def get(self, device, member, query=None, number="0"):
        return self.call("GET", "/api/v1/%s/%s/%s" % (device, number, member), query=query)

    def put(self, device, member, form=None, number="0"):
        return self.call("PUT", "/api/v1/%s/%s/%s" % (device, number, member), form=form or {})

    def assertAlpaca(self, status, body, what, tid=None, value_type=None):
        self.assertEqual(status, 200, (what, body))
        keys = {"ClientTransactionID", "ServerTransactionID", "ErrorNumber", "ErrorMessage"}
        self.assertTrue(keys <= set(body), (what, body))
        if value_type is not None:
            self.assertIn("Value", body, what)
            want = (int, float) if value_type is float else value_type
            self.assertIsInstance(body["Value"], want, (what, body))
            if value_type is int:
                self.assertNotIsInstance(body["Value"], bool, what)
        if tid is not None:
            self.assertEqual(body["ClientTransactionID"], tid, what)

    def test_every_get_member(self):
        for device, member, query, value_type in GETS:
            what = (device, member)
            for n, (cid, tid) in enumerate(zip(ID_CASINGS, TID_CASINGS)):
                status, body = self.get(device, member, dict(query, **{cid: "17", tid: str(n + 5)}))
                self.assertAlpaca(status, body, what + (cid, tid), n + 5, value_type)
            status, body = self.get(device, member, query)
            self.assertAlpaca(status, body, what, 0, value_type)
            for name in ("ClientID", "ClientTransactionID"):
                for bad in BAD_IDS:
                    status, body = self.get(device, member, dict(query, **{name: bad}))
                    self.assertEqual(status, 400, what + (name, bad, body))
            for number in BAD_DEVICE_NUMBERS:
                self.assertEqual(self.get(device, member, query, number=number)[0], 400,
                                 what + (number,))
            for wrong in (member.upper(), member.capitalize()):
                self.assertEqual(self.get(device, wrong, query)[0], 400, (device, wrong))
            if member not in ("connected", "averageperiod"):
                self.assertEqual(self.put(device, member, dict(query))[0], 400, what + ("PUT",))

    def test_every_put_member(self):
        for device, member, form, number in PUTS:
            what = (device, member)
            status, body = self.put(device, member, dict(form, ClientID="3",
                                                         ClientTransactionID="77"))
            self.assertAlpaca(status, body, what, 77)
            self.assertEqual(body["ErrorNumber"], number, (what, body))
            self.assertNotIn("Value", body, what)
            # Names in a form are exact: a misspelt required one is missing,
            # a misspelt id is absent.
            for name in form:
                for wrong in miscased(name):
                    bad = {(wrong if k == name else k): v for k, v in form.items()}
                    status, body = self.put(device, member, bad)
                    self.assertEqual(status, 400, what + (wrong, body))
            for wrong in miscased("ClientTransactionID"):
                status, body = self.put(device, member, dict(form, **{wrong: "77"}))
                self.assertAlpaca(status, body, what + (wrong,), 0)
            for name in form:
                for bad in BAD_VALUES.get(name, ()):
                    status, body = self.put(device, member, dict(form, **{name: bad}))
                    self.assertEqual(status, 400, what + (name, bad, body))
            for name in ("ClientID", "ClientTransactionID"):
                for bad in BAD_IDS:
                    status, body = self.put(device, member, dict(form, **{name: bad}))
                    self.assertEqual(status, 400, what + (name, bad, body))
            for n in BAD_DEVICE_NUMBERS:
                self.assertEqual(self.put(device, member, dict(form), number=n)[0], 400, what + (n,))
            if member not in ("connected", "averageperiod"):
                self.assertEqual(self.get(device, member)[0], 400, what + ("GET",))
        # A value the member cannot take is an Alpaca error, not HTTP.
        for period in ("1.5", "-1"):
            status, body = self.put(OC, "averageperiod", {"AveragePeriod": period})
            self.assertEqual((status, body["ErrorNumber"]), (200, INVALID_VALUE), body)
        for device in (OC, SM):
            status, body = self.put(device, "disconnect")
            self.assertAlpaca(status, body, (device, "disconnect"))
            self.assertIs(self.get(device, "connected")[1]["Value"], False)

    def test_a_put_without_a_body_is_an_empty_form(self):
        for headers in (b"", b"Content-Length: 0\r\n"):
            for device, member in ((OC, "refresh"), (SM, "connect"), (OC, "disconnect"),
                                   (OC, "connect")):
                s = socket.create_connection(("127.0.0.1", self.alpaca.port), timeout=5)
                try:
                    s.sendall(b"PUT /api/v1/%s/0/%s HTTP/1.1\r\nHost: x\r\n%sConnection: close"
                              b"\r\n\r\n" % (device.encode(), member.encode(), headers))
                    reply = b""
                    while True:
                        chunk = s.recv(4096)
                        if not chunk:
                            break
                        reply += chunk
                finally:
                    s.close()
                head, _, body = reply.partition(b"\r\n\r\n")
                self.assertTrue(head.startswith(b"HTTP/1.1 200 "), (headers, member, reply))
                self.assertEqual(json.loads(body)["ErrorNumber"], 0, (member, body))

    def test_readings_unknown_for_a_moment_are_the_error_clients_retry(self):
        stale = int(time.time()) - 3600
        cases = [
            ({"temp": 10000}, "temperature", "unknown"),
            ({"hum": -1}, "humidity", "unknown"),
            ({"clouds": 9900}, "skytemperature", "unknown"),
            ({"wind": -1}, "windspeed", "unknown"),
            ({"abspress": -1.0}, "pressure", "unknown"),
            ({"rain": -1}, "rainrate", "unknown"),
            ({"time": stale}, "temperature", "stale"),
            ({"time": stale}, "cloudcover", "stale"),
            (None, "temperature", "cannot be read"),
            (None, "timesincelastupdate", "cannot be read"),
        ]
        for fields, member, reason in cases:
            if fields is None:
                if os.path.exists(self.station.record_path):
                    os.remove(self.station.record_path)
            else:
                write_record(self.station.record_path, **fields)
            time.sleep(0.02)  # a rewrite a file system time step after the last
            query = {"SensorName": "Temperature"} if member == "timesincelastupdate" else {}
            status, body = self.get(OC, member, query)
            self.assertAlpaca(status, body, member, value_type=float)
            self.assertEqual(body["ErrorNumber"], INVALID_OPERATION, (fields, member, body))
            self.assertIn(reason, body["ErrorMessage"], (fields, member))
            # A record that no longer tells the present is unsafe, plainly.
            status, body = self.get(SM, "issafe")
            self.assertAlpaca(status, body, "issafe", value_type=bool)
            want = reason == "unknown"  # the daemon's own decision stands
            self.assertEqual((body["Value"], body["ErrorNumber"]), (want, 0), fields)
        # Absent and never-measured quantities stay "not implemented".
        write_record(self.station.record_path, humPresent=0)
        for member in ("humidity", "dewpoint", "skyquality", "starfwhm"):
            self.assertEqual(self.get(OC, member)[1]["ErrorNumber"], NOT_IMPLEMENTED, member)

    def test_the_record_is_read_only_when_it_changed(self):
        # Bytes the server read while answering 200 requests about a record
        # that stands still: the requests themselves, not 200 records.
        pid = self.alpaca.proc.pid
        def rchar():
            with open("/proc/%d/io" % pid) as f:
                return int(next(l for l in f if l.startswith("rchar")).split()[1])
        self.assertIs(self.get(SM, "issafe")[1]["Value"], True)
        before = rchar()
        for _ in range(200):
            self.get(OC, "temperature")
        self.assertLess(rchar() - before, 200 * RECORD_SIZE // 2)
        # Rewritten in place, same size: seen on the next request.
        time.sleep(0.02)
        write_record(self.station.record_path, safe=0, temp=-250)
        self.assertIs(self.get(SM, "issafe")[1]["Value"], False)
        self.assertEqual(self.get(OC, "temperature")[1]["Value"], -2.5)


if __name__ == "__main__":
    unittest.main()
