"""A station for the tests of the programs beside the daemon: the unit
simulator on a pty and the real daemon on it below a scratch PLIM_ROOT,
whose published files the program under test reads. Every wait is bounded;
everything started is stopped."""

import atexit
import os
import random
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

BIN = os.path.abspath(os.environ.get("PLIM_BINARY_DIR", "build/release"))
SRC = os.path.abspath(os.environ.get("PLIM_SOURCE_DIR",
                                     os.path.join(os.path.dirname(__file__), "..", "..")))
PLIM = os.path.join(BIN, "app", "plim")
UNITSIM = os.path.join(BIN, "tools", "plim-unitsim")
# The words before a built program: a cross build's emulator, from ctest.
EMULATOR = shlex.split(os.environ.get("PLIM_EMULATOR", ""))
_emulator_links = []


def launch(program):
    """The command line that starts a built program here. Under emulation the
    emulator is started through a link of the program's own name, so that the
    process bears that name: plim-alpaca knows the daemon by it."""
    if not EMULATOR:
        return [program]
    if not _emulator_links:
        _emulator_links.append(tempfile.mkdtemp(prefix="plim-emulator-"))
        atexit.register(shutil.rmtree, _emulator_links[0], True)
    link = os.path.join(_emulator_links[0], os.path.basename(program))
    if not os.path.lexists(link):
        os.symlink(shutil.which(EMULATOR[0]) or EMULATOR[0], link)
    return [link] + EMULATOR[1:] + [program]

# Bounds on things that take far less when all is well.
SIM_START_S = 5       # the simulator making its link
DAEMON_START_S = 5    # `plim run` writing its pid file
DAEMON_STOP_S = 40    # SIGHUP ending the daemon after a cycle that may wait on a dead line
CONTROL_S = 3         # the simulator acknowledging a control line
POLL_S = 0.05

RECORD_SIZE = 384


def wait_until(check, timeout, what):
    end = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out after %s s waiting for %s" % (timeout, what))
        time.sleep(POLL_S)


# Ports are taken below the range the kernel hands out to outgoing
# connections: one found free there stays free until the server started on
# it binds it, where a port of that range may meanwhile become the local
# port of some client (the parallel tests' clients take hundreds a second).
PORT_FLOOR = 10000


def _ephemeral_low():
    try:
        return int(read_text("/proc/sys/net/ipv4/ip_local_port_range").split()[0])
    except (ValueError, IndexError):
        return 32768


def free_port(kind=socket.SOCK_DGRAM):
    top = _ephemeral_low()
    pick = random.SystemRandom()
    for _ in range(1000):
        port = pick.randrange(PORT_FLOOR, top) if top > PORT_FLOOR + 1000 else 0
        s = socket.socket(socket.AF_INET, kind)
        try:
            # Every address, as the servers bind it.
            s.bind(("", port))
            return s.getsockname()[1]
        except OSError:
            continue
        finally:
            s.close()
    raise AssertionError("no free port below %d" % top)


def read_record(path):
    """The current-readings record at the offsets a reader on the station uses."""
    with open(path, "rb") as f:
        b = f.read()
    if len(b) != RECORD_SIZE:
        return None
    i32 = lambda off: struct.unpack_from("<i", b, off)[0]
    f64 = lambda off: struct.unpack_from("<d", b, off)[0]
    return {
        "time": struct.unpack_from("<q", b, 0)[0],
        "tvlinfo": b[8:88].split(b"\0")[0].decode("latin-1"),
        "clouds": i32(88), "cloudsScore": i32(96), "rain": i32(100), "light": f64(104),
        "wind": i32(112), "gust": i32(116), "temp": i32(120), "hum": i32(124), "dewp": i32(128),
        "safe": i32(136), "humPresent": i32(140), "anemoPresent": i32(144),
        "presPresent": i32(148), "abspress": f64(152), "tsl237": i32(176),
        "unknownLight": struct.unpack_from("<q", b, 184)[0],
        "cloudsSafe": i32(192), "rainSafe": i32(196), "windSafe": i32(200),
        "lightSafe": i32(204), "humSafe": i32(208), "pressureSafe": i32(212),
    }


def read_history(path):
    """The history file: 56-byte samples, newest first."""
    with open(path, "rb") as f:
        b = f.read()
    out = []
    for off in range(0, len(b) - len(b) % 56, 56):
        t, amb, sky, rain, heater, light, wind, gust, hum, dew, pres = struct.unpack_from(
            "<qiiiidiiiid", b, off)
        out.append({"time": t, "ambient": amb, "sky": sky, "rain": rain, "heater": heater,
                    "light": light, "wind": wind, "gust": gust, "hum": hum, "dew": dew,
                    "pressure": pres})
    return out


def read_text(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


class Station:
    """Simulator and daemon below one scratch root."""

    def __init__(self, conf_edits=None):
        self.root = tempfile.mkdtemp(prefix="plim-station-test-")
        # Other users (a dropped-privilege server) may look inside.
        os.chmod(self.root, 0o755)
        self.home = os.path.join(self.root, "home", "zoduzev")
        for d in (os.path.join(self.home, "conf"), os.path.join(self.root, "tmp"),
                  os.path.join(self.root, "dev"), os.path.join(self.root, "mnt")):
            os.makedirs(d)
        conf = read_text(os.path.join(SRC, "packaging", "VUXTVLPlim.conf"))
        for key, value in (conf_edits or {}).items():
            lines = conf.split("\n")
            conf = "\n".join(key + "=" + value if l.startswith(key + "=") else l for l in lines)
        with open(os.path.join(self.home, "conf", "VUXTVLPlim.conf"), "w") as f:
            f.write(conf)
        with open(os.path.join(self.home, "version"), "w") as f:
            f.write("1.0\n")
        for script in ("sendPushBullet", "sendzeroconf.lua"):
            p = os.path.join(self.home, script)
            with open(p, "w") as f:
                f.write("#!/bin/sh\nexit 0\n")
            os.chmod(p, 0o755)
        self.link = os.path.join(self.root, "dev", "ttySIM")
        self.simlog = os.path.join(self.root, "sim.log")
        self.control_path = os.path.join(self.root, "sim.control")
        self.pidfile = os.path.join(self.root, "tmp", "plimpid")
        self.record_path = os.path.join(self.home, "tvldata")
        self.history_path = os.path.join(self.home, "histdata")
        self.sim = None
        self.daemon_pid = None
        self.env = dict(os.environ, PLIM_ROOT=self.root)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def start_sim(self, *options):
        self.sim = subprocess.Popen(
            launch(UNITSIM) + ["--link", self.link, "--log", self.simlog, "--control", self.control_path]
            + list(options),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        wait_until(lambda: os.path.exists(self.link) and os.path.exists(self.control_path),
                   SIM_START_S, "the simulator's link")

    def control(self, line):
        fd = os.open(self.control_path, os.O_WRONLY | os.O_NONBLOCK)
        try:
            os.write(fd, (line + "\n").encode())
        finally:
            os.close(fd)
        wait_until(lambda: ("control " + line) in read_text(self.simlog), CONTROL_S,
                   "the simulator taking " + line)

    def start_daemon(self):
        with open(self.path("daemon.out"), "w") as out, open(self.path("daemon.err"), "w") as err:
            r = subprocess.run(launch(PLIM) + ["run", "s=" + self.link, "d=1"], cwd=self.root,
                               env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                               timeout=DAEMON_START_S)
        assert r.returncode == 0, read_text(self.path("daemon.err"))

        def pid():
            try:
                text = read_text(self.pidfile)
                return int(text) if text.endswith("\n") else None
            except ValueError:
                return None
        self.daemon_pid = wait_until(pid, DAEMON_START_S, "the daemon's pid file")

    def daemon_alive(self):
        if self.daemon_pid is None:
            return False
        try:
            os.kill(self.daemon_pid, 0)
        except ProcessLookupError:
            return False
        # A zombie of a daemon whose parent is gone counts as ended.
        stat = read_text("/proc/%d/stat" % self.daemon_pid)
        return bool(stat) and stat.split(")")[-1].split()[0] != "Z"

    def stop_daemon(self):
        if self.daemon_alive():
            os.kill(self.daemon_pid, signal.SIGHUP)
            try:
                wait_until(lambda: not self.daemon_alive(), DAEMON_STOP_S, "the daemon to end")
            except AssertionError:
                os.kill(self.daemon_pid, signal.SIGKILL)
                raise
        self.daemon_pid = None

    def record(self):
        try:
            return read_record(self.record_path)
        except OSError:
            return None

    def wait_record(self, check, timeout, what):
        return wait_until(lambda: (lambda r: r if r and check(r) else None)(self.record()),
                          timeout, what)

    def close(self):
        try:
            if self.daemon_alive():
                os.kill(self.daemon_pid, signal.SIGKILL)
        finally:
            if self.sim is not None and self.sim.poll() is None:
                self.sim.terminate()
                try:
                    self.sim.wait(5)
                except subprocess.TimeoutExpired:
                    self.sim.kill()
                    self.sim.wait()
            shutil.rmtree(self.root, ignore_errors=True)
