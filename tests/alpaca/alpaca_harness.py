"""plim-alpaca for the network-server tests, against the station of
tests/support/station_harness.py."""

import json
import os
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from station_harness import (BIN, SRC, Station, free_port, launch, read_history,  # noqa: E402,F401
                             read_record, read_text, wait_until)

ALPACA = os.path.join(BIN, "alpaca", "plim-alpaca")
SERVER_START_S = 5    # plim-alpaca telling its port


def own_user():
    import pwd
    return pwd.getpwuid(os.geteuid()).pw_name


class Alpaca:
    """plim-alpaca on a free port against a station root."""

    def __init__(self, root, *options, user=None, discovery_port=None, env=None):
        self.discovery_port = discovery_port or free_port()
        self.err_path = os.path.join(root, "alpaca-%d.err" % self.discovery_port)
        args = launch(ALPACA) + ["--port", "0", "--user", user or own_user(),
                "--discovery-port", str(self.discovery_port)] + list(options)
        with open(self.err_path, "w") as err:
            self.proc = subprocess.Popen(args, env=dict(os.environ, PLIM_ROOT=root, **(env or {})),
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=err, text=True)
        line = self._first_line()
        self.port = int(line.split("http://")[1].split("/")[0].rsplit(":", 1)[1])
        self.base = "http://127.0.0.1:%d" % self.port

    def _first_line(self):
        import select
        ready, _, _ = select.select([self.proc.stdout], [], [], SERVER_START_S)
        line = self.proc.stdout.readline() if ready else ""
        if "serving http://" not in line:
            self.proc.kill()
            self.proc.wait()
            self.proc.stdout.close()
            raise AssertionError("plim-alpaca did not start: %r %s" % (line, self.log()))
        return line

    def log(self):
        return read_text(self.err_path)

    def request(self, method, path, params=None, body=None, timeout=10):
        """(HTTP status, parsed JSON or text, headers)."""
        url = self.base + path
        data = None
        if method == "GET" and params:
            url += "?" + urllib.parse.urlencode(params)
        elif params is not None or body is not None:
            data = body if body is not None else urllib.parse.urlencode(params).encode()
        req = urllib.request.Request(url, data=data, method=method)
        if data is not None:
            req.add_header("Content-Type", "application/x-www-form-urlencoded")
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                status, raw, headers = r.status, r.read(), r.headers
        except urllib.error.HTTPError as e:
            status, raw, headers = e.code, e.read(), e.headers
        text = raw.decode("utf-8", "replace")
        if headers.get("Content-Type", "").startswith("application/json"):
            return status, json.loads(text), headers
        return status, text, headers

    def get(self, path, **params):
        return self.request("GET", path, params)

    def put(self, path, **params):
        return self.request("PUT", path, params)

    def value(self, device, member, **params):
        """The Value of a GET that must succeed as ASCOM sees it."""
        status, body, _ = self.get("/api/v1/%s/0/%s" % (device, member), **params)
        assert status == 200, (member, status, body)
        assert body["ErrorNumber"] == 0, (member, body)
        return body["Value"]

    def stop(self):
        """Its exit status after SIGTERM (None when it had to be killed)."""
        status = self.proc.poll()
        if status is None:
            self.proc.terminate()
            try:
                status = self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        return status
