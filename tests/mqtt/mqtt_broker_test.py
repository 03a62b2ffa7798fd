"""plim-mqtt and its broker going wrong: a broker that restarts, one that is
not there yet, a wrong password, and TLS with a self-signed CA. Each gets one
clear line in the log, no crash, and the station back on the broker once
the broker lets it."""

import os
import shutil
import socket
import subprocess
import tempfile
import time
import types
import unittest

from mqtt_harness import MQTT, Broker, PlimMqtt, Station, free_port, launch, state, wait_until

PHASE_S = 30
# The back-off's bound, and a connection's CONNACK, with room to spare.
RETRY_S = 40
BASE = "plim/unit1234"
# A broker down a moment is found again at the first retries of the
# back-off (1, 2, 4 s), and the retained copies are read in a second.
RETURN_S = 10
# Long enough for the first few retries of the back-off.
RETRIES_S = 4


def count(text, needle):
    return text.count(needle)


class BrokerRestartTest(unittest.TestCase):
    """The real daemon on the simulated unit, and a broker that forgets
    everything when it restarts."""

    def test_everything_retained_is_back_after_the_broker_returns(self):
        broker = Broker()
        station = Station()
        mqtt = None
        try:
            station.start_sim()
            station.start_daemon()
            mqtt = PlimMqtt(station.root, broker)
            wait_until(lambda: broker.retained(BASE + "/#").get(BASE + "/safe") == "ON", PHASE_S,
                       "safe ON before the restart")
            before = broker.retained("homeassistant/#")
            self.assertGreater(len(before), 10)

            broker.stop()
            mqtt.wait_log("lost the broker", PHASE_S, "the loss told")
            broker.start()  # same port, nothing retained
            back = time.monotonic()
            wait_until(lambda: broker.retained(BASE + "/#").get(BASE + "/safe") == "ON", RETRY_S,
                       "safe back after the restart")
            self.assertLess(time.monotonic() - back, RETURN_S, "back within seconds")
            r = broker.retained(BASE + "/#")
            self.assertEqual(r[BASE + "/availability"], "online")
            self.assertIs(state(r[BASE + "/state"])["safe"], True)
            self.assertEqual(set(broker.retained("homeassistant/#")), set(before))
            log = mqtt.log()
            self.assertEqual(count(log, "lost the broker"), 1, log)
            self.assertEqual(count(log, "connected to the broker"), 2, log)
            self.assertTrue(mqtt.alive())
        finally:
            try:
                if mqtt is not None:
                    self.assertEqual(mqtt.stop(), 0)
            finally:
                station.close()
                broker.close()


class ConnectionTroubleTest(unittest.TestCase):
    """No daemon here: plim-mqtt with its id given publishes the station as
    unreadable, which is enough to see it on the broker."""

    def setUp(self):
        self.station = Station()
        self.dir = tempfile.mkdtemp(prefix="plim-mqtt-trouble-")
        os.chmod(self.dir, 0o755)  # the broker reads its certificates as its own user
        self.broker = None
        self.mqtt = None

    def tearDown(self):
        try:
            if self.mqtt is not None:
                self.assertEqual(self.mqtt.stop(), 0, "SIGTERM ends it cleanly: " + self.mqtt.log())
        finally:
            if self.broker is not None:
                self.broker.close()
            self.station.close()
            shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, port, *options):
        self.mqtt = PlimMqtt(self.station.root, types.SimpleNamespace(port=port),
                             "--station-id", "unit1234", *options)

    def published(self, **login):
        return self.broker.retained(BASE + "/#", **login).get(BASE + "/availability") == "offline"

    def test_a_broker_not_there_yet(self):
        port = free_port(kind=socket.SOCK_STREAM)
        self.start(port)
        self.mqtt.wait_log("cannot reach the broker at 127.0.0.1:%d: Connection refused" % port,
                           PHASE_S, "the refusal told")
        time.sleep(RETRIES_S)
        self.assertEqual(count(self.mqtt.log(), "cannot reach the broker"), 1,
                         "told once, not at every retry: " + self.mqtt.log())
        self.assertTrue(self.mqtt.alive())
        self.broker = Broker(port=port)
        wait_until(self.published, RETRY_S, "the station on the broker once it is there")
        self.assertIn("connected to the broker", self.mqtt.log())

    def test_a_wrong_password_then_the_right_one(self):
        self.broker = Broker(passwords={"station": "s3cret-right"})
        pw = os.path.join(self.dir, "password")
        with open(pw, "w") as f:
            f.write("wrong\n")
        os.chmod(pw, 0o600)
        self.start(self.broker.port, "--username", "station", "--password-file", pw)
        self.mqtt.wait_log("refused the connection", PHASE_S, "the refusal told")
        self.assertIn("not authorised", self.mqtt.log())
        self.assertTrue(self.mqtt.alive())
        with open(pw, "w") as f:
            f.write("s3cret-right\n")
        login = {"user": "station", "password": "s3cret-right"}
        wait_until(lambda: self.published(**login), RETRY_S, "in with the corrected password file")
        log = self.mqtt.log()
        self.assertNotIn("s3cret", log, "the password is never logged")
        self.assertNotIn("wrong", log, "the password is never logged")
        self.assertEqual(count(log, "refused the connection"), 1, log)

    def test_a_password_on_the_command_line_is_refused(self):
        r = subprocess.run(launch(MQTT) + ["--username", "u", "--password", "pw"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=10)
        self.assertEqual(r.returncode, 2)
        self.assertIn("--password-file", r.stderr)

    def make_ca(self, name):
        key = os.path.join(self.dir, name + ".key")
        crt = os.path.join(self.dir, name + ".crt")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=" + name, "-keyout", key, "-out", crt],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return key, crt

    def test_tls_with_a_self_signed_ca(self):
        ca_key, ca_crt = self.make_ca("plim-test-ca")
        _, other_crt = self.make_ca("another-ca")
        key = os.path.join(self.dir, "server.key")
        csr = os.path.join(self.dir, "server.csr")
        crt = os.path.join(self.dir, "server.crt")
        ext = os.path.join(self.dir, "san.ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
        subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                        "-keyout", key, "-out", csr], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key,
                        "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", crt], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.chmod(key, 0o644)  # the broker may read it as another user
        self.broker = Broker(tls={"cafile": ca_crt, "certfile": crt, "keyfile": key})

        # A CA that did not sign the broker's certificate: said, not trusted.
        trusted = os.path.join(self.dir, "trusted.crt")
        shutil.copy(other_crt, trusted)
        self.start(self.broker.port, "--cafile", trusted)
        self.mqtt.wait_log("TLS failed", PHASE_S, "the failed handshake told")
        self.assertIn("certificate verify failed", self.mqtt.log())
        self.assertTrue(self.mqtt.alive())
        self.assertEqual(self.mqtt.stop(), 0)

        # The broker's CA: in, over TLS.
        self.start(self.broker.port, "--cafile", ca_crt)
        wait_until(self.published, RETRY_S, "the station on the TLS broker")
        self.assertIn("over TLS", self.mqtt.log())


if __name__ == "__main__":
    unittest.main()
