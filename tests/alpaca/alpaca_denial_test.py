"""plim-alpaca is not denied by clients that hold connections or bend the
framing, and is no amplifier: hundreds of slow and idle connections from
other addresses while an ordinary client is answered within a second every
time; a second server on the port refused at start; every ambiguous frame a
400 that ends the connection, with nothing after it read as a request;
discovery answered from the loopback network and bounded per source and in
all."""

import os
import resource
import selectors
import socket
import subprocess
import threading
import time
import unittest

from alpaca_harness import ALPACA, Alpaca, Station, launch

SM = "/api/v1/safetymonitor/0/"
# The goal: an ordinary request is answered within this, every time.
ANSWER_S = 1.0
ORDINARY_REQUESTS = 100
SLOW = 200            # from one address, a header byte every DRIP_S
IDLE_ADDRESSES = 20   # each holding IDLE_EACH connections that send nothing
IDLE_EACH = 20
DRIP_S = 2.0
RECONNECT_S = 0.05    # a closed hostile connection comes back after this
START_S = 10          # a server that cannot listen ends within this
SMUGGLED = b"GET " + SM.encode() + b"issafe?ClientTransactionID=99 HTTP/1.1\r\nHost: x\r\n\r\n"


def raise_fd_limit(want):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(want, hard), hard))


class Hostiles:
    """Slow and idle connections, each reopened when the server closes it,
    all on one thread."""

    def __init__(self, port):
        self.port = port
        self.sel = selectors.DefaultSelector()
        self.stop = threading.Event()
        self.due = []      # (when, kind, source) to (re)connect
        self.opened = 0
        self.thread = threading.Thread(target=self.run, daemon=True)

    def plan(self, kind, source, count):
        self.due += [(0.0, kind, source)] * count

    def connect(self, kind, source):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.bind((source, 0))
            s.connect_ex(("127.0.0.1", self.port))
        except OSError:
            s.close()
            self.due.append((time.monotonic() + RECONNECT_S, kind, source))
            return
        self.opened += 1
        state = {"kind": kind, "source": source, "next": time.monotonic() + DRIP_S, "sent": 0}
        self.sel.register(s, selectors.EVENT_READ, state)

    def run(self):
        head = b"GET " + SM.encode() + b"issafe HTTP/1.1\r\nX-Slow: " + b"z" * 10000
        while not self.stop.is_set():
            now = time.monotonic()
            ready = [d for d in self.due if d[0] <= now]
            self.due = [d for d in self.due if d[0] > now]
            for _, kind, source in ready:
                self.connect(kind, source)
            for key, _ in self.sel.select(timeout=0.05):
                try:
                    gone = key.fileobj.recv(4096) == b""
                except BlockingIOError:
                    gone = False
                except OSError:
                    gone = True
                if gone:
                    self.close(key, reopen=True)
            now = time.monotonic()
            for key in list(self.sel.get_map().values()):
                st = key.data
                if st["kind"] == "slow" and now >= st["next"]:
                    st["next"] = now + DRIP_S
                    try:
                        key.fileobj.send(head[st["sent"] % len(head):][:1])
                        st["sent"] += 1
                    except OSError:
                        self.close(key, reopen=True)
        for key in list(self.sel.get_map().values()):
            self.close(key, reopen=False)

    def close(self, key, reopen):
        self.sel.unregister(key.fileobj)
        key.fileobj.close()
        if reopen:
            self.due.append((time.monotonic() + RECONNECT_S, key.data["kind"], key.data["source"]))

    def held(self):
        return len(self.sel.get_map())


class DenialTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        raise_fd_limit(4096)
        cls.station = Station()
        cls.alpaca = Alpaca(cls.station.root)
        status, body, _ = cls.alpaca.put(SM + "connected", Connected="True")
        assert status == 200, body

    @classmethod
    def tearDownClass(cls):
        try:
            alive = cls.alpaca.proc.poll() is None
            status = cls.alpaca.stop()
            assert alive and status == 0, "plim-alpaca must survive and stop cleanly"
        finally:
            cls.station.close()

    def ordinary(self, tid):
        """One request from 127.0.0.1 on a fresh connection: its time, its reply."""
        t = time.monotonic()
        s = socket.create_connection(("127.0.0.1", self.alpaca.port), timeout=ANSWER_S * 3,
                                     source_address=("127.0.0.1", 0))
        try:
            s.sendall(b"GET " + SM.encode() + b"issafe?ClientTransactionID=%d HTTP/1.1\r\n"
                      b"Host: x\r\nConnection: close\r\n\r\n" % tid)
            reply = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
        except OSError as e:
            reply = repr(e).encode()
        finally:
            s.close()
        return time.monotonic() - t, reply

    def test_slow_and_idle_connections_do_not_keep_others_waiting(self):
        hostiles = Hostiles(self.alpaca.port)
        hostiles.plan("slow", "127.0.0.2", SLOW)
        for n in range(IDLE_ADDRESSES):
            hostiles.plan("idle", "127.0.1.%d" % (n + 1), IDLE_EACH)
        hostiles.thread.start()
        try:
            deadline = time.monotonic() + 10
            while hostiles.opened < SLOW + IDLE_ADDRESSES * IDLE_EACH and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertGreaterEqual(hostiles.opened, SLOW + IDLE_ADDRESSES * IDLE_EACH)
            times, bad, held = [], [], []
            for i in range(ORDINARY_REQUESTS):
                held.append(hostiles.held())
                seconds, reply = self.ordinary(1000 + i)
                times.append(seconds)
                if not reply.startswith(b"HTTP/1.1 200 ") or b'"ClientTransactionID":%d' % (1000 + i) \
                        not in reply:
                    bad.append(reply[:100])
                time.sleep(0.1)
            self.assertEqual(bad, [])
            self.assertLess(max(times), ANSWER_S, "slowest of %d: %.3f s" % (len(times), max(times)))
            held.sort()
            self.assertGreater(held[len(held) // 2], IDLE_ADDRESSES * IDLE_EACH // 2,
                               "the idle connections were held meanwhile")
        finally:
            hostiles.stop.set()
            hostiles.thread.join(10)

    def test_a_second_server_on_the_port_fails_at_start(self):
        r = subprocess.run(launch(ALPACA) + ["--port", str(self.alpaca.port), "--no-discovery",
                                             "--user", "root"],
                           env=dict(os.environ, PLIM_ROOT=self.station.root),
                           capture_output=True, text=True, timeout=START_S)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("cannot listen", r.stderr)
        self.assertIn("Address already in use", r.stderr)
        for i in range(20):
            status, body, _ = self.alpaca.get(SM + "issafe", ClientTransactionID=str(i))
            self.assertEqual((status, body["ClientTransactionID"]), (200, i))

    def exchange(self, data, read_s=3.0):
        """Every byte the server sends back for `data` until it closes (or not)."""
        s = socket.create_connection(("127.0.0.1", self.alpaca.port), timeout=read_s)
        got, closed = b"", False
        try:
            s.sendall(data)
            end = time.monotonic() + read_s
            while time.monotonic() < end:
                try:
                    chunk = s.recv(65536)
                except socket.timeout:
                    break
                except ConnectionResetError:
                    closed = True
                    break
                if not chunk:
                    closed = True
                    break
                got += chunk
        finally:
            s.close()
        return got, closed

    def test_ambiguous_framing_is_a_400_that_ends_the_connection(self):
        put = b"PUT " + SM.encode() + b"connected HTTP/1.1\r\nHost: x\r\n"
        form = b"Connected=True"
        cases = {
            "length and chunked": put + b"Content-Length: 14\r\nTransfer-Encoding: chunked\r\n\r\n"
                                  b"0\r\n\r\n" + form,
            "chunked and length": put + b"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n"
                                  b"e\r\n" + form + b"\r\n0\r\n\r\n",
            "two lengths": put + b"Content-Length: 0\r\nContent-Length: 14\r\n\r\n" + form,
            "a list of lengths": put + b"Content-Length: 0, 14\r\n\r\n" + form,
            "a signed length": put + b"Content-Length: +14\r\n\r\n" + form,
            "a space before the colon": put + b"Transfer-Encoding : chunked\r\n\r\n"
                                        b"e\r\n" + form + b"\r\n0\r\n\r\n",
            "another coding": put + b"Transfer-Encoding: xchunked\r\n\r\ne\r\n" + form +
                              b"\r\n0\r\n\r\n",
            "codings listed": put + b"Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
            "a bad chunk size": put + b"Transfer-Encoding: chunked\r\n\r\nzz\r\n" + form +
                                b"\r\n0\r\n\r\n",
            "a chunk longer than its size": put + b"Transfer-Encoding: chunked\r\n\r\n"
                                            b"3\r\n" + form + b"\r\n0\r\n\r\n",
            "a folded line": put + b"X-A: 1\r\n folded\r\nContent-Length: 14\r\n\r\n" + form,
            "a bare line feed": b"GET " + SM.encode() + b"issafe HTTP/1.1\nHost: x\n\n",
        }
        for name, data in cases.items():
            got, closed = self.exchange(data + SMUGGLED)
            self.assertTrue(got.startswith(b"HTTP/1.1 400 "), (name, got[:200]))
            self.assertEqual(got.count(b"HTTP/1.1 "), 1, (name, got))
            self.assertNotIn(b'"ClientTransactionID":99', got, name)
            self.assertTrue(closed, name + ": the connection is closed after the error")
        # Sound framing of either kind keeps the connection for the next request.
        for name, data in (
                ("length", put + b"Content-Length: 14\r\n\r\n" + form),
                ("chunked", put + b"Transfer-Encoding: chunked\r\n\r\n7\r\nConnect\r\n"
                            b"7;ext=1\r\ned=True\r\n0\r\nX-Trailer: 1\r\n\r\n")):
            got, _ = self.exchange(data + SMUGGLED, read_s=1.0)
            self.assertEqual(got.count(b"HTTP/1.1 200 "), 2, (name, got))
            self.assertIn(b'"ClientTransactionID":99', got, name)


class DiscoveryLimitTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.station = Station()
        cls.alpaca = Alpaca(cls.station.root)  # the default: --listen 127.0.0.1

    @classmethod
    def tearDownClass(cls):
        try:
            cls.alpaca.stop()
        finally:
            cls.station.close()

    def answers(self, sockets, wait_s=0.5):
        n = 0
        end = time.monotonic() + wait_s
        sel = selectors.DefaultSelector()
        for s in sockets:
            sel.register(s, selectors.EVENT_READ)
        while time.monotonic() < end:
            for key, _ in sel.select(timeout=max(0.0, end - time.monotonic())):
                key.fileobj.recv(1024)
                n += 1
        sel.close()
        return n

    def in_one_second(self):
        """Waits for the start of a monotonic second, the server's unit of counting."""
        while time.monotonic() % 1.0 > 0.2:
            time.sleep(0.01)

    def socket_from(self, source):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((source, 0))
        return s

    def test_loopback_broadcast_is_answered(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        s.settimeout(2)
        try:
            time.sleep(1.1)  # past any earlier second's count
            s.sendto(b"alpacadiscovery1", ("127.255.255.255", self.alpaca.discovery_port))
            data, _ = s.recvfrom(1024)
            self.assertEqual(data, b'{"AlpacaPort":%d}' % self.alpaca.port)
        finally:
            s.close()

    def test_answers_bounded_per_source_and_in_all(self):
        time.sleep(1.1)
        one = self.socket_from("127.0.0.1")
        try:
            self.in_one_second()
            for _ in range(100):
                one.sendto(b"alpacadiscovery1", ("127.0.0.1", self.alpaca.discovery_port))
            got = self.answers([one])
            self.assertGreaterEqual(got, 1)
            self.assertLessEqual(got, 4, "answers to one source in a second")
        finally:
            one.close()
        time.sleep(1.1)
        many = [self.socket_from("127.0.2.%d" % (n + 1)) for n in range(100)]
        try:
            self.in_one_second()
            for s in many:
                s.sendto(b"alpacadiscovery1", ("127.0.0.1", self.alpaca.discovery_port))
            got = self.answers(many)
            self.assertGreaterEqual(got, 1)
            self.assertLessEqual(got, 32, "answers in all in a second")
        finally:
            for s in many:
                s.close()

    def test_not_answered_from_another_network_while_on_loopback(self):
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            probe.connect(("192.0.2.1", 9))  # no packet: only picks the outgoing address
            own = probe.getsockname()[0]
        except OSError:
            own = None
        finally:
            probe.close()
        if not own or own.startswith("127."):
            self.skipTest("no address of another network on this machine")
        time.sleep(1.1)
        s = self.socket_from(own)
        try:
            s.sendto(b"alpacadiscovery1", (own, self.alpaca.discovery_port))
            self.assertEqual(self.answers([s], wait_s=1.0), 0)
        finally:
            s.close()


if __name__ == "__main__":
    unittest.main()
