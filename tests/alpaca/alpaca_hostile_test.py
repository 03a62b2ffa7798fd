"""Clients that misbehave never crash plim-alpaca nor keep it from answering
others: huge and malformed requests, thousands of parameters, silent and
dripping clients, a flood of connections. It gives up root, and sends the
history signal to nothing but the daemon."""

import os
import pwd
import signal
import socket
import subprocess
import threading
import time
import unittest

from alpaca_harness import Alpaca, Station, wait_until

SM = "/api/v1/safetymonitor/0/"
# Each bad client is cut by the server's own limits: 5 s of silence, 15 s
# for a whole request. A normal request is answered at once meanwhile.
READ_TIMEOUT_S = 5
REQUEST_DEADLINE_S = 15
PROMPT_S = 2


def raw(port, data, read_for=3.0):
    """Sends bytes on a fresh connection; whatever comes back within read_for."""
    s = socket.create_connection(("127.0.0.1", port), timeout=read_for)
    try:
        if data:
            s.sendall(data)
        got = b""
        end = time.monotonic() + read_for
        while time.monotonic() < end:
            try:
                chunk = s.recv(65536)
            except (socket.timeout, ConnectionResetError):
                break
            if not chunk:
                break
            got += chunk
            if b"\r\n\r\n" in got:
                break  # the status and headers are all these checks read
        return got
    finally:
        s.close()


def status_of(reply):
    line = reply.split(b"\r\n", 1)[0]
    parts = line.split()
    return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else None


class HostileTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.station = Station()
        cls.alpaca = Alpaca(cls.station.root)

    @classmethod
    def tearDownClass(cls):
        try:
            alive = cls.alpaca.proc.poll() is None
            status = cls.alpaca.stop()
            assert alive and status == 0, "plim-alpaca must survive and stop cleanly"
        finally:
            cls.station.close()

    def assertAnswers(self):
        t = time.monotonic()
        status, body, _ = self.alpaca.get(SM + "issafe", ClientTransactionID="5")
        self.assertEqual(status, 200)
        self.assertEqual(body["ClientTransactionID"], 5)
        self.assertLess(time.monotonic() - t, PROMPT_S, "answered promptly")
        self.assertIsNone(self.alpaca.proc.poll(), "still running")

    def fds(self):
        return len(os.listdir("/proc/%d/fd" % self.alpaca.proc.pid))

    def test_huge_and_malformed_requests(self):
        port = self.alpaca.port
        form = "application/x-www-form-urlencoded"
        many = "&".join("p%d=%d" % (i, i) for i in range(3000))
        cases = [
            (b"PUT " + SM.encode() + b"connected HTTP/1.1\r\nHost: x\r\nContent-Type: " +
             form.encode() + b"\r\nContent-Length: 1048576\r\n\r\n" + b"a" * 1048576, (413, None)),
            (b"PUT " + SM.encode() + b"connected HTTP/1.1\r\nHost: x\r\nContent-Type: " +
             form.encode() + b"\r\nContent-Length: %d\r\n\r\n" % len(many) + many.encode(),
             (413, 400)),
            (b"GET " + SM.encode() + b"issafe?" + "&".join(
                "p%d=1" % i for i in range(1500)).encode() + b" HTTP/1.1\r\nHost: x\r\n\r\n",
             (400, 414)),
            (b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\nHost: x\r\n\r\n", (400, 414, None)),
            (b"GET " + SM.encode() + b"issafe HTTP/1.1\r\n" +
             b"".join(b"X-Pad-%d: %s\r\n" % (i, b"v" * 100) for i in range(2000)) + b"\r\n",
             (400, None)),
            (b"GARBAGE\r\n\r\n", (400, None)),
            (b"GET\r\n\r\n", (400, None)),
            (b"\x00\xff\xfe\r\n\r\n", (400, None)),
            (b"GET " + SM.encode() + b"issafe HTTP/9.9\r\n\r\n", (400, 505, None)),
            (b"PUT " + SM.encode() + b"connected HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
             (400, None)),
            (b"PUT " + SM.encode() + b"connected HTTP/1.1\r\nHost: x\r\n"
             b"Transfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n", (400, 413, None)),
            (b"GET /api/v1/safetymonitor/0/issafe?ClientTransactionID=%ff%fe%00 HTTP/1.1\r\n"
             b"Host: x\r\n\r\n", (400,)),
        ]
        before = self.fds()
        for request, allowed in cases:
            reply = raw(port, request)
            self.assertIn(status_of(reply), allowed, (request[:60], reply[:120]))
            self.assertAnswers()
        wait_until(lambda: self.fds() <= before, 10, "every connection closed")

    def test_silent_and_dripping_clients(self):
        port = self.alpaca.port
        silent = [socket.create_connection(("127.0.0.1", port)) for _ in range(6)]
        dripping = [socket.create_connection(("127.0.0.1", port)) for _ in range(4)]
        stop = threading.Event()
        cut = {}

        def drip(n, s):
            s.setblocking(False)
            start = time.monotonic()
            text = b"GET " + SM.encode() + b"issafe HTTP/1.1\r\nX-Slow: " + b"z" * 100000
            for byte in text:
                if stop.is_set():
                    break
                try:
                    s.send(bytes([byte]))
                    if s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b"":
                        break
                except BlockingIOError:
                    pass
                except OSError:
                    break
                time.sleep(1.0)
            cut[n] = time.monotonic() - start
        threads = [threading.Thread(target=drip, args=(n, s)) for n, s in enumerate(dripping)]
        for t in threads:
            t.start()
        try:
            # While they hold their workers, everyone else is served.
            for _ in range(5):
                self.assertAnswers()
                time.sleep(0.5)
            # The silent ones are let go after the read time-out.
            for s in silent:
                s.settimeout(READ_TIMEOUT_S + 5)
                t = time.monotonic()
                self.assertEqual(s.recv(100), b"")
                self.assertLess(time.monotonic() - t, READ_TIMEOUT_S + 5)
            for t in threads:
                t.join(REQUEST_DEADLINE_S + 10)
            self.assertEqual(len(cut), len(dripping))
            for n, seconds in cut.items():
                self.assertLess(seconds, REQUEST_DEADLINE_S + 5, "dripping client %d" % n)
        finally:
            stop.set()
            for s in silent + dripping:
                s.close()
        self.assertAnswers()

    def test_a_flood_of_connections(self):
        before = self.fds()
        flood = []
        for _ in range(300):
            try:
                flood.append(socket.create_connection(("127.0.0.1", self.alpaca.port), timeout=2))
            except OSError:
                pass  # beyond the address's share: reset at once
        self.assertGreater(len(flood), 16)
        for s in flood:
            s.close()
        self.assertAnswers()
        wait_until(lambda: self.fds() <= before, READ_TIMEOUT_S + 10, "the flood's sockets closed")


class PrivilegeTest(unittest.TestCase):
    def setUp(self):
        self.station = Station()

    def tearDown(self):
        self.station.close()

    def test_gives_up_root(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to show the switch")
        nobody = pwd.getpwnam("nobody")
        a = Alpaca(self.station.root, user="nobody")
        try:
            with open("/proc/%d/status" % a.proc.pid) as f:
                status = f.read()
            uids = [l.split()[1:] for l in status.splitlines() if l.startswith(("Uid:", "Gid:"))]
            self.assertEqual(uids, [[str(nobody.pw_uid)] * 4, [str(nobody.pw_gid)] * 4])
            self.assertEqual(a.get(SM + "issafe")[0], 200)
            self.assertIn("running as user nobody", a.log())
        finally:
            self.assertEqual(a.stop(), 0)
        # Without a user to become, it does not start as root at all.
        from alpaca_harness import ALPACA, launch
        r = subprocess.run(launch(ALPACA) + ["--port", "0", "--user", "no-such-user-here"],
                           env=dict(os.environ, PLIM_ROOT=self.station.root),
                           capture_output=True, text=True, timeout=10)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("no user no-such-user-here", r.stderr)

    def test_signals_only_the_daemon(self):
        # A pid file naming some other process of ours: SIGUSR1 would end it.
        victim = subprocess.Popen(["sleep", "60"])
        try:
            with open(self.station.pidfile, "w") as f:
                f.write("%d\n" % victim.pid)
            a = Alpaca(self.station.root, "--history-interval", "1")
            try:
                status = wait_until(lambda: (lambda h: h if "not the plim daemon" in h["status"]
                                             else None)(a.get("/dashboard/history.json")[1]),
                                    10, "the history status")
                self.assertIn(str(victim.pid), status["status"])
                time.sleep(1.5)
                a.get("/dashboard/history.json")
                time.sleep(0.5)
                self.assertIsNone(victim.poll(), "the other process was not signalled")
            finally:
                a.stop()
        finally:
            victim.send_signal(signal.SIGKILL)
            victim.wait()


if __name__ == "__main__":
    unittest.main()
