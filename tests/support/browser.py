"""Headless Chromium driven over its DevTools protocol, with the Python
standard library alone: one browser per test, pages sized like a phone or a
desktop window, scripts evaluated in the page, PNG screenshots. Every wait is
bounded; the browser and its profile are removed on close."""

import base64
import json
import os
import re
import select
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import urllib.parse

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
BROWSER_START_S = 30   # Chromium telling its DevTools address, on a loaded machine too
REPLY_S = 30           # one protocol command answered
POLL_S = 0.1


class WebSocket:
    """A client end of RFC 6455, enough for the DevTools protocol: text
    messages, masked as a client must, pings answered."""

    def __init__(self, url):
        u = urllib.parse.urlparse(url)
        self.sock = socket.create_connection((u.hostname, u.port), timeout=REPLY_S)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n"
                           % (u.path, u.hostname, u.port, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("the browser closed the connection during the handshake")
            head += chunk
        head, self.buf = head.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise ConnectionError("no websocket: %r" % head[:200])

    def _read(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise ConnectionError("the browser closed the connection")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def _send(self, opcode, payload):
        head = bytes([0x80 | opcode])
        n = len(payload)
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 1 << 16:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def send(self, text):
        self._send(1, text.encode())

    def recv(self):
        message = b""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            payload = self._read(n)
            opcode = b0 & 0x0F
            if opcode == 9:
                self._send(10, payload)
                continue
            if opcode == 8:
                raise ConnectionError("the browser closed the websocket")
            message += payload
            if b0 & 0x80:
                return message.decode()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Browser:
    """One headless Chromium with one page."""

    def __init__(self):
        if CHROMIUM is None:
            raise RuntimeError("chromium is not installed")
        self.profile = tempfile.mkdtemp(prefix="plim-chromium-")
        self.err_path = os.path.join(self.profile, "stderr")
        args = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--hide-scrollbars", "--remote-debugging-port=0",
                "--user-data-dir=" + self.profile, "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        self.err = open(self.err_path, "w+")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self.err, start_new_session=True)
        self.ws = None
        try:
            self.ws = WebSocket(self._devtools_url())
            self.next_id = 0
            target = self.call("Target.createTarget", url="about:blank")["targetId"]
            self.session = self.call("Target.attachToTarget", targetId=target,
                                     flatten=True)["sessionId"]
            self.call("Page.enable", session=True)
        except Exception:
            self.close()
            raise

    def _devtools_url(self):
        end = time.monotonic() + BROWSER_START_S
        while time.monotonic() < end:
            with open(self.err_path) as f:
                m = re.search(r"DevTools listening on (ws://\S+)", f.read())
            if m:
                return m.group(1)
            if self.proc.poll() is not None:
                break
            time.sleep(POLL_S)
        raise RuntimeError("chromium gave no DevTools address: " + open(self.err_path).read()[-2000:])

    def call(self, method, session=False, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = self.session
        self.ws.send(json.dumps(message))
        end = time.monotonic() + REPLY_S
        while time.monotonic() < end:
            ready, _, _ = select.select([self.ws.sock], [], [], REPLY_S) if not self.ws.buf else (1, 0, 0)
            if not ready:
                break
            reply = json.loads(self.ws.recv())
            if reply.get("id") != self.next_id:
                continue  # an event, or the answer of an earlier command
            if "error" in reply:
                raise RuntimeError("%s: %s" % (method, reply["error"]))
            return reply.get("result", {})
        raise RuntimeError("no answer to " + method)

    def size(self, width, height):
        """The window's size in CSS pixels, as a desktop window (no phone
        zooming that would hide an overflow)."""
        self.call("Emulation.setDeviceMetricsOverride", session=True, width=width, height=height,
                  deviceScaleFactor=1, mobile=False)

    def open(self, url):
        self.call("Page.navigate", session=True, url=url)

    def js(self, expression):
        r = self.call("Runtime.evaluate", session=True, expression=expression,
                      returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in r:
            raise RuntimeError("%s: %s" % (expression, r["exceptionDetails"]))
        return r["result"].get("value")

    def wait(self, expression, timeout, what):
        """Polls a script until it gives a true value, which it returns."""
        end = time.monotonic() + timeout
        while True:
            try:
                value = self.js(expression)
            except RuntimeError:
                value = None  # the page is being replaced
            if value:
                return value
            if time.monotonic() > end:
                raise AssertionError("timed out after %s s waiting for %s" % (timeout, what))
            time.sleep(POLL_S)

    def frames(self):
        """Waits two frames: a resize observed, then what it changed drawn."""
        self.js("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))")

    def widths(self):
        """(the document's scroll width, the window's width), CSS pixels."""
        return tuple(self.js("[document.documentElement.scrollWidth, window.innerWidth]"))

    def screenshot(self, path, width, height):
        """The whole page as a PNG: the window is made as tall as the page
        (at least `height`), so that what resizes with the window (the
        plots) is drawn at that size before the picture is taken, and then
        put back to width x height."""
        self.size(width, height)
        self.frames()
        full = max(height, int(self.js("document.documentElement.scrollHeight")))
        self.size(width, full)
        self.frames()
        r = self.call("Page.captureScreenshot", session=True, format="png")
        self.size(width, height)
        with open(path, "wb") as f:
            f.write(base64.b64decode(r["data"]))
        return path

    def close(self):
        if self.ws is not None:
            self.ws.close()
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.err.close()
        shutil.rmtree(self.profile, ignore_errors=True)
