#!/usr/bin/env python3
"""What the web panel's server bounds, under load on loopback with fixed
counts: slow, idle and stalled clients hold nothing another client needs,
WebSocket frames that break the protocol close their connection, answers on
kept-alive connections come at once, and the server listens on IPv6 and on
the addresses of a name. Usage: limits_test.py VANTREL"""

import base64
import http.client
import ipaddress
import json
import os
import resource
import socket
import statistics
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import api_test as panel  # noqa: E402  (takes VANTREL from the command line)

# Every connection of the load below is a descriptor of this process.
resource.setrlimit(resource.RLIMIT_NOFILE, (resource.getrlimit(resource.RLIMIT_NOFILE)[1],) * 2)


def timed_get(url, path, connection=None):
    """Status and seconds of one GET, on `connection` or a fresh one."""
    t0 = time.perf_counter()
    own = connection or http.client.HTTPConnection(url.hostname, url.port, timeout=30)
    own.request("GET", path)
    response = own.getresponse()
    response.read()
    if not connection:
        own.close()
    return response.status, time.perf_counter() - t0


def client_frame(opcode, payload, fin=True, masked=True, rsv=0):
    """A WebSocket frame as a client sends one (masked unless told)."""
    head = bytes([(0x80 if fin else 0) | rsv << 4 | opcode])
    n = len(payload)
    size = [n] if n < 126 else [126, *n.to_bytes(2, "big")] if n < 65536 else [127, *n.to_bytes(8, "big")]
    if not masked:
        return head + bytes(size) + payload
    key = os.urandom(4)
    return head + bytes([size[0] | 0x80, *size[1:]]) + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


class Viewer:
    """A WebSocket client of /ws that reads the server's messages when told to.
    One that stalls has a small receive window and small segments, so that
    the kernel holds little for it and the server's queue for it fills."""

    def __init__(self, url, stalls=False):
        self.sock = socket.socket()
        self.sock.settimeout(10)
        if stalls:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 536)
        self.sock.connect((url.hostname, url.port))
        self.ends = self.sock.getpeername(), self.sock.getsockname()
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /ws HTTP/1.1\r\nHost: {url.netloc}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        self.pending = b""
        while b"\r\n\r\n" not in self.pending:
            self.pending += self.sock.recv(4096)
        head, self.pending = self.pending.split(b"\r\n\r\n", 1)
        assert head.startswith(b"HTTP/1.1 101"), head

    def _bytes(self, n, deadline):
        while len(self.pending) < n:
            self.sock.settimeout(max(0.01, deadline - time.time()))
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.pending += chunk
        data, self.pending = self.pending[:n], self.pending[n:]
        return data

    def message(self, seconds):
        """The first byte of the next frame and its payload; TimeoutError when
        none comes in time, EOFError when the stream ends, even inside a frame."""
        deadline = time.time() + seconds
        head = self._bytes(2, deadline)
        length = head[1] & 0x7F
        if length >= 126:
            length = int.from_bytes(self._bytes(2 if length == 126 else 8, deadline), "big")
        return head[0], self._bytes(length, deadline)

    def text_messages(self, seconds):
        """The JSON messages that come within `seconds`."""
        found, end = [], time.time() + seconds
        try:
            while time.time() < end:
                first, payload = self.message(end - time.time())
                if first & 0x0F == 1:
                    found.append(json.loads(payload))
        except TimeoutError:
            pass
        return found

    def closed_by_the_server(self, seconds):
        """Whether the server ends the connection within `seconds` (whatever it sent before)."""
        end = time.time() + seconds
        try:
            while time.time() < end:
                self.sock.settimeout(max(0.01, end - time.time()))
                if not self.sock.recv(65536):
                    return True
        except ConnectionResetError:
            return True
        except TimeoutError:
            pass
        return False

    def open_at_the_server(self):
        """Whether the server's end of this connection is still established, as
        Linux lists loopback connections: seen without reading what it queued."""
        def hex_address(host, port):
            return f"{ipaddress.ip_address(host).packed[::-1].hex().upper()}:{port:04X}"
        server, own = (hex_address(*end) for end in self.ends)
        with open("/proc/net/tcp") as table:
            return any(line.split()[1:4] == [server, own, "01"] for line in table)

    def close(self):
        self.sock.close()


class SlowAndIdleClients(unittest.TestCase):
    """Connections that send their request a byte at a time, or nothing, are
    what the caps close first and the deadline closes anyway."""

    @classmethod
    def setUpClass(cls):
        cls.process, cls.url = panel.start()
        panel.wait_until(lambda: panel.request(cls.url, "GET", "/api/frame")[0] == 200)
        cls.baseline = len(os.listdir(f"/proc/{cls.process.pid}/fd"))

    @classmethod
    def tearDownClass(cls):
        panel.stop(cls.process)

    def connections(self, count, first_bytes):
        sockets = []
        for _ in range(count):
            sock = socket.create_connection((self.url.hostname, self.url.port), timeout=10)
            sock.sendall(first_bytes)
            sock.setblocking(False)
            sockets.append(sock)
        return sockets

    def held(self):
        """The connections the server holds: its descriptors beyond those it had before any."""
        return len(os.listdir(f"/proc/{self.process.pid}/fd")) - self.baseline

    def test_drip_feeding_connections_leave_requests_quick_and_are_closed_by_the_deadline(self):
        slow = self.connections(400, f"GET /api/frame HTTP/1.1\r\nHost: {self.url.netloc}\r\nX-Slow: ".encode())
        answers, stop = {}, threading.Event()

        def drip():  # a byte every 200 ms each, keeping what comes back
            while not stop.wait(0.2):
                for sock in slow:
                    try:
                        answers[sock] = answers.get(sock, b"") + sock.recv(4096)
                    except BlockingIOError:
                        sock.send(b"a")
                    except OSError:
                        pass  # closed by the server

        dripping = threading.Thread(target=drip)
        dripping.start()
        try:
            time.sleep(1)
            times = []
            for _ in range(16):
                status, seconds = timed_get(self.url, "/api/frame")
                self.assertEqual(status, 200)
                times.append(seconds)
            self.assertLess(max(times), 0.1, [round(t * 1000, 1) for t in times])
            # Beyond the 128 from one address that have not sent a whole request, the oldest were closed.
            self.assertTrue(panel.wait_until(lambda: self.held() <= 128, 2), f"{self.held()} held")
            # The request deadline is 10 s (and 2 s for the rest of the request after the answer),
            # and those the cap did not close get a 408.
            self.assertTrue(panel.wait_until(lambda: self.held() <= 0, 20), f"{self.held()} held")
            self.assertGreater(sum(a.startswith(b"HTTP/1.1 408 ") for a in answers.values()), 0)
        finally:
            stop.set()
            dripping.join()
            for sock in slow:
                sock.close()

    def test_idle_connections_leave_a_request_working(self):
        idle = self.connections(1000, b"")
        try:
            for _ in range(16):
                status, seconds = timed_get(self.url, "/api/status")
                self.assertEqual(status, 200)
                self.assertLess(seconds, 1.0)
            self.assertTrue(panel.wait_until(lambda: self.held() <= 128, 2), f"{self.held()} held")
        finally:
            for sock in idle:
                sock.close()

    # An answer held back for the peer's delayed acknowledgement comes 40 ms
    # late; a loaded machine (the sanitizer build, the suite beside it) can
    # take 10 to 20 ms for a prompt one.
    def test_answers_on_fresh_and_kept_alive_connections_come_at_once(self):
        prompt = 0.03
        for path in ["/api/frame", "/uplot/LICENSE"]:
            fresh = [timed_get(self.url, path)[1] for _ in range(20)]
            connection = http.client.HTTPConnection(self.url.hostname, self.url.port, timeout=10)
            kept = [timed_get(self.url, path, connection)[1] for _ in range(20)]
            connection.close()
            self.assertLess(statistics.median(fresh), prompt, (path, fresh))
            self.assertLess(statistics.median(kept[1:]), prompt, (path, kept))


class StalledViewers(unittest.TestCase):
    """Viewers that stop reading (a sleeping laptop, a dead network) fill
    their own queue and are closed, while the others keep their pace."""

    def test_a_reading_viewer_keeps_its_pace_and_new_ones_join(self):
        process, url = panel.start()
        stalled = []
        try:
            stalled = [Viewer(url, stalls=True) for _ in range(10)]
            reader = Viewer(url)
            longest, last, end = 0.0, None, time.time() + 15
            while time.time() < end:
                first, payload = reader.message(10)
                if first == 0x81 and json.loads(payload)["type"] == "frame":
                    now = time.time()
                    longest = max(longest, now - last) if last else 0.0
                    last = now
            self.assertLess(longest, 3.0)
            end = time.time() + 30
            while any(v.open_at_the_server() for v in stalled) and time.time() < end:
                reader.message(10)
            self.assertFalse(any(v.open_at_the_server() for v in stalled), "stalled viewers left open")
            reader.close()
            for _ in range(2):
                fresh = Viewer(url)
                first, payload = fresh.message(10)
                self.assertEqual((first, payload[:2]), (0x82, b"S\x01"))  # the whole screen first
                fresh.close()
        finally:
            for viewer in stalled:
                viewer.close()
            panel.stop(process)


class Framing(unittest.TestCase):
    """RFC 6455 as the server reads it: messages in fragments are put back
    together, and a frame that breaks the protocol closes the connection."""

    @classmethod
    def setUpClass(cls):
        cls.process, cls.url = panel.start()

    @classmethod
    def tearDownClass(cls):
        panel.stop(cls.process)

    def tone(self):
        return json.loads(panel.request(self.url, "GET", "/api/status")[2])["tone_hz"]

    def test_a_message_in_fragments_is_one_message(self):
        viewer = Viewer(self.url)
        try:
            tone = self.tone()
            # A whole first fragment followed by a continuation that spoils it plays nothing.
            for spoiler, answer in [(b" garbage", "error"), (b"\xff\xfe", "closed")]:
                spoiled = Viewer(self.url)
                spoiled.sock.sendall(client_frame(1, b'{"keys":"F1"}', fin=False) + client_frame(0, spoiler))
                if answer == "error":
                    errors = [m["data"] for m in spoiled.text_messages(2) if m["type"] == "error"]
                    self.assertTrue(errors and "a message is" in errors[0], errors)
                else:
                    self.assertTrue(spoiled.closed_by_the_server(5))
                spoiled.close()
            time.sleep(1.5)  # several looks of the panel for keys
            self.assertEqual(self.tone(), tone)
            viewer.sock.sendall(client_frame(1, b'{"keys":', fin=False) + client_frame(0, b'"F1"}'))
            self.assertTrue(panel.wait_until(lambda: self.tone() != tone))
            viewer.sock.sendall(client_frame(1, b'{"keys":"F2"}'))
            self.assertTrue(panel.wait_until(lambda: self.tone() == tone))
        finally:
            viewer.close()

    def test_frames_that_break_the_protocol_close_the_connection(self):
        script = b'{"keys":"F1"}'
        for name, frame in [("unmasked", client_frame(1, script, masked=False)),
                            ("reserved bit 1", client_frame(1, script, rsv=4)),
                            ("reserved bit 3", client_frame(1, script, rsv=1)),
                            ("reserved opcode 3", client_frame(3, script)),
                            ("reserved control opcode 11", client_frame(11, b"")),
                            ("a continuation with nothing to continue", client_frame(0, script)),
                            ("a message of more than 64 KiB", client_frame(1, b" " * (65 * 1024)))]:
            viewer = Viewer(self.url)
            viewer.sock.sendall(frame)
            self.assertTrue(viewer.closed_by_the_server(5), name)
            viewer.close()


class Listening(unittest.TestCase):
    def answer(self, url, family, host_header):
        sock = socket.socket(family)
        sock.settimeout(10)
        sock.connect((url.hostname, url.port))
        sock.sendall(f"GET /api/frame HTTP/1.1\r\nHost: {host_header}\r\nConnection: close\r\n\r\n".encode())
        reply = b""
        while chunk := sock.recv(65536):
            reply += chunk
        sock.close()
        return int(reply.split(b" ", 2)[1])

    def started(self, listen):
        process, url = panel.start("--web", listen)
        self.addCleanup(panel.stop, process)
        panel.wait_until(lambda: panel.request(url, "GET", "/api/frame")[0] == 200)
        return url

    def test_ipv6(self):
        url = self.started("[::1]:0")
        self.assertEqual(url.hostname, "::1")
        self.assertEqual(self.answer(url, socket.AF_INET6, url.netloc), 200)
        self.assertEqual(self.answer(url, socket.AF_INET6, f"evil.example:{url.port}"), 403)

    def test_a_name_listens_on_its_addresses_and_answers_to_it(self):
        url = self.started("localhost:0")
        self.assertEqual(url.hostname, "localhost")
        for family, address in [(socket.AF_INET, "127.0.0.1")] + [
                (socket.AF_INET6, "::1") for info in socket.getaddrinfo("localhost", None) if info[4][0] == "::1"][:1]:
            at = url._replace(netloc=f"[{address}]:{url.port}" if ":" in address else f"{address}:{url.port}")
            for host, expected in [(url.netloc, 200), (at.netloc, 200), (f"evil.example:{url.port}", 403)]:
                self.assertEqual(self.answer(at, family, host), expected, (address, host))


if __name__ == "__main__":
    unittest.main(verbosity=2)
