"""Debian's indiserver running indi_plim_weather on a free port, read and set
with indi_getprop / indi_setprop, against the station of
tests/support/station_harness.py."""

import os
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from station_harness import (BIN, Station, free_port, read_text,  # noqa: E402,F401
                             wait_until)

DRIVER = os.path.join(BIN, "indi", "indi_plim_weather")
DEVICE = "Plim Weather"
# indiserver listening and the driver answering: well under a second alone,
# a few seconds for the sanitized driver on a machine running the whole
# suite at once.
SERVER_START_S = 15
# Starts on another port after indiserver could not bind its own: the port
# was found free, but nothing holds it until indiserver binds it.
SERVER_PORT_TRIES = 3
CLIENT_S = 3         # one indi_getprop / indi_setprop exchange
STOP_S = 10


class IndiServer:
    """indiserver with the driver; its HOME (the driver's config file) and
    stderr (the driver's log) below `root`."""

    def __init__(self, root, station_root=None):
        self.root = root
        self.port = free_port(kind=socket.SOCK_STREAM)
        self.home = os.path.join(root, "indi-home-%d" % self.port)
        os.makedirs(self.home, exist_ok=True)
        # indiserver keeps the driver's messages there, one file a day.
        self.messages_dir = os.path.join(self.home, "messages")
        os.makedirs(self.messages_dir)
        env = dict(os.environ, HOME=self.home)
        env.pop("INDICONFIG", None)
        if station_root is not None:
            env["PLIM_ROOT"] = station_root
        else:
            env.pop("PLIM_ROOT", None)
        self.env = env
        self.proc = None
        self.start()

    def start(self):
        for attempt in range(SERVER_PORT_TRIES):
            if attempt > 0:
                self.port = free_port(kind=socket.SOCK_STREAM)
            self.log_path = os.path.join(self.root, "indiserver-%d.err" % self.port)
            with open(self.log_path, "a") as err:
                self.proc = subprocess.Popen(
                    ["indiserver", "-p", str(self.port), "-l", self.messages_dir,
                     # Its local socket, abstract, is otherwise one name for all.
                     "-u", os.path.join(self.home, "indiserver.sock"), DRIVER], env=self.env,
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                    start_new_session=True)
            try:
                wait_until(lambda: self.proc.poll() is not None
                           or self.get("CONNECTION.CONNECT") is not None, SERVER_START_S,
                           "indiserver on port %d with the driver" % self.port)
            except AssertionError as e:
                # Nobody else stops it: the caller never gets this object.
                self.stop()
                raise AssertionError("%s (its log: %r)" % (e, read_text(self.log_path)[-2000:]))
            if self.proc.poll() is None:
                return
            self.proc = None
            if "bind: Address already in use" not in read_text(self.log_path):
                break
        raise AssertionError("indiserver ended at its start (its log: %r)"
                             % read_text(self.log_path)[-2000:])

    def log(self):
        """The driver's messages as indiserver logged them."""
        return "".join(read_text(os.path.join(self.messages_dir, f))
                       for f in sorted(os.listdir(self.messages_dir)))

    def getprops(self, *names):
        """{"PROP.ELEM": text} for the names found (device prefix left out)."""
        queries = ["%s.%s" % (DEVICE, n) for n in names]
        r = subprocess.run(["indi_getprop", "-p", str(self.port), "-t", str(CLIENT_S)] + queries,
                           capture_output=True, text=True, timeout=CLIENT_S + 5)
        out = {}
        for line in r.stdout.splitlines():
            key, sep, value = line.partition("=")
            if sep and key.startswith(DEVICE + "."):
                out[key[len(DEVICE) + 1:]] = value
        return out

    def get(self, name):
        return self.getprops(name).get(name)

    def set(self, assignment):
        """indi_setprop "PROP.ELEM=VALUE" (or "PROP.E1;E2=V1;V2")."""
        r = subprocess.run(["indi_setprop", "-p", str(self.port), "-t", str(CLIENT_S),
                            "%s.%s" % (DEVICE, assignment)],
                           capture_output=True, text=True, timeout=CLIENT_S + 5)
        assert r.returncode == 0, (assignment, r.stdout, r.stderr)

    def wait_value(self, name, check, timeout, what):
        return wait_until(lambda: (lambda v: v if v is not None and check(v) else None)(
            self.get(name)), timeout, what)

    def connect(self, period=1):
        self.set("CONNECTION.CONNECT=On")
        self.wait_value("CONNECTION.CONNECT", lambda v: v == "On", CLIENT_S * 2, "connected")
        if period is not None:
            self.set("WEATHER_UPDATE.PERIOD=%d" % period)
            self.wait_value("WEATHER_UPDATE.PERIOD", lambda v: float(v) == period,
                            CLIENT_S * 2, "the update period")

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(STOP_S)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None


class DriverCase(unittest.TestCase):
    """A fresh station (simulator and daemon) with indiserver running the
    driver, connected, for each test. `SIM_ARGS` are the simulator's options,
    `CONF_EDITS` the daemon's; `before_connect` may set driver properties
    first."""

    SIM_ARGS = ()
    CONF_EDITS = None  # keys of the daemon's configuration to change

    def before_connect(self):
        pass

    def setUp(self):
        self.station = Station(self.CONF_EDITS)
        self.indi = None
        try:
            self.station.start_sim(*self.SIM_ARGS)
            self.station.start_daemon()
            self.indi = IndiServer(self.station.root, self.station.root)
            self.before_connect()
            self.indi.connect(period=1)
        except Exception:
            self.tearDown()
            raise

    def tearDown(self):
        try:
            if self.indi is not None:
                self.indi.stop()
        finally:
            self.station.close()
