"""plim-mqtt for its tests: a private mosquitto broker on a free port with a
configuration file of its own, plim-mqtt against a station of
tests/support/station_harness.py, and Debian's mosquitto_sub to read what
reaches the broker, as any subscriber would."""

import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from station_harness import (BIN, SRC, Station, free_port, launch, read_text,  # noqa: E402,F401
                             wait_until)

MQTT = os.path.join(BIN, "mqtt", "plim-mqtt")
MOSQUITTO = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
SUB = shutil.which("mosquitto_sub") or "mosquitto_sub"
PUB = shutil.which("mosquitto_pub") or "mosquitto_pub"
BROKER_START_S = 5    # mosquitto listening
START_S = 5           # plim-mqtt telling its base topic
RETAINED_S = 1        # mosquitto_sub's wait for the retained copies after the first


class Broker:
    """mosquitto on a free port; `tls` (a dict of cafile, certfile, keyfile)
    makes it a TLS listener, `passwords` (user: password) one that checks
    them."""

    def __init__(self, tls=None, passwords=None, port=None):
        self.dir = tempfile.mkdtemp(prefix="plim-mqtt-broker-")
        os.chmod(self.dir, 0o755)  # mosquitto started as root reads it as its own user
        self.port = port or free_port(kind=socket.SOCK_STREAM)
        self.tls = tls
        self.passwords = passwords
        self.proc = None
        self.start()

    def start(self):
        conf = os.path.join(self.dir, "mosquitto.conf")
        lines = ["listener %d 127.0.0.1" % self.port, "persistence false",
                 "log_dest stderr", "log_type error", "log_type warning", "log_type notice"]
        if self.passwords is not None:
            pw = os.path.join(self.dir, "passwords")
            with open(pw, "w") as f:
                f.writelines("%s:%s\n" % kv for kv in self.passwords.items())
            subprocess.run(["mosquitto_passwd", "-U", pw], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            lines += ["allow_anonymous false", "password_file " + pw]
        else:
            lines.append("allow_anonymous true")
        if self.tls:
            lines += ["cafile " + self.tls["cafile"], "certfile " + self.tls["certfile"],
                      "keyfile " + self.tls["keyfile"]]
        with open(conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.log_path = os.path.join(self.dir, "mosquitto.log")
        with open(self.log_path, "a") as log:
            self.proc = subprocess.Popen([MOSQUITTO, "-c", conf], stdin=subprocess.DEVNULL,
                                         stdout=log, stderr=log)
        wait_until(lambda: self._listening() or self.proc.poll() is not None,
                   BROKER_START_S, "mosquitto listening")
        assert self.proc.poll() is None, read_text(self.log_path)

    def _listening(self):
        s = socket.socket()
        try:
            s.connect(("127.0.0.1", self.port))
            return True
        except OSError:
            return False
        finally:
            s.close()

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def sub_args(self, user=None, password=None):
        args = [SUB, "-h", "127.0.0.1", "-p", str(self.port)]
        if self.tls:
            args += ["--cafile", self.tls["cafile"]]
        if user:
            args += ["-u", user, "-P", password]
        return args

    def retained(self, *filters, user=None, password=None):
        """{topic: payload} of the retained messages under the filters."""
        args = self.sub_args(user, password) + ["--retained-only", "-W", str(RETAINED_S),
                                                "-F", "%t\t%p"]
        for f in filters:
            args += ["-t", f]
        r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           timeout=RETAINED_S + 10)
        out = {}
        for line in r.stdout.splitlines():
            topic, _, payload = line.partition("\t")
            out[topic] = payload
        return out

    def watch(self, *filters, user=None, password=None):
        return Watch(self, filters, user, password)

    def close(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


class Watch:
    """mosquitto_sub in the background, every message it prints kept with
    its retain flag, in order."""

    def __init__(self, broker, filters, user, password):
        self.path = os.path.join(broker.dir, "watch-%d.log" % len(os.listdir(broker.dir)))
        self.probe = "plim-test/probe/%d" % os.getpid()
        args = broker.sub_args(user, password) + ["-F", "%r\t%t\t%p", "-t", self.probe]
        for f in filters:
            args += ["-t", f]
        self.out = open(self.path, "w")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self.out,
                                     stderr=subprocess.STDOUT)
        # Subscribed once it sees its own probe: nothing published after this
        # is missed.
        pub = [PUB] + broker.sub_args(user, password)[1:] + ["-t", self.probe, "-m", "probe"]

        def seen():
            subprocess.run(pub, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
            return any(t == self.probe for _, t, _ in self._all())
        wait_until(seen, BROKER_START_S, "the watch subscribed")

    def _all(self):
        out = []
        for line in read_text(self.path).splitlines():
            parts = line.split("\t", 2)
            if len(parts) == 3:
                out.append((parts[0] == "1", parts[1], parts[2]))
        return out

    def messages(self):
        return [m for m in self._all() if m[1] != self.probe]

    def last(self, topic):
        found = [p for _, t, p in self.messages() if t == topic]
        return found[-1] if found else None

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)
        self.out.close()


class PlimMqtt:
    """plim-mqtt below a station root, against a broker."""

    def __init__(self, root, broker, *options, env=None):
        self.err_path = os.path.join(root, "mqtt-%d-%d.err" % (broker.port, time.monotonic_ns()))
        args = launch(MQTT) + ["--host", "127.0.0.1", "--port", str(broker.port)] + list(options)
        with open(self.err_path, "w") as err:
            self.proc = subprocess.Popen(args, env=dict(os.environ, PLIM_ROOT=root, **(env or {})),
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=err, text=True)
        ready, _, _ = select.select([self.proc.stdout], [], [], START_S)
        line = self.proc.stdout.readline() if ready else ""
        if "publishing " not in line:
            self.kill()
            raise AssertionError("plim-mqtt did not start: %r %s" % (line, self.log()))
        self.base = line.split("publishing ")[1].split(" ")[0]

    def log(self):
        return read_text(self.err_path)

    def wait_log(self, text, timeout, what):
        wait_until(lambda: text in self.log(), timeout, what + " (log: %s)" % self.log())

    def alive(self):
        return self.proc.poll() is None

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()

    def stop(self):
        """Its exit status after SIGTERM (None when it had to be killed)."""
        status = self.proc.poll()
        if status is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                status = self.proc.wait(10)
            except subprocess.TimeoutExpired:
                status = None
        self.kill()
        return status


def state(payload):
    return json.loads(payload) if payload else None
