#!/usr/bin/env python3
"""The web panel's API, its access rules and its answers to bad input, on a
paced headless run. Usage: api_test.py VANTREL"""

import base64
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time
import unittest
import urllib.parse

VANTREL = sys.argv.pop(1)
TOKEN = "k3y-for-the-test_0123"


def start(*args):
    process = subprocess.Popen([VANTREL, "--ui", "none", "--web", "127.0.0.1:0", *args],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    line = process.stderr.readline()
    match = re.search(r"web panel at (http://\S+)", line)
    if not match:
        process.kill()
        raise RuntimeError("no URL from vantrel: " + line)
    url = urllib.parse.urlsplit(match.group(1))
    return process, url


def wait_until(test, seconds=15):
    deadline = time.time() + seconds
    while not test() and time.time() < deadline:
        time.sleep(0.1)
    return test()


def stop(process):
    """Ends the run as SIGTERM does; it must end cleanly, with nothing on stderr past the URL."""
    process.send_signal(signal.SIGTERM)
    rest = process.stderr.read()
    process.wait(timeout=10)
    process.stderr.close()
    if process.returncode != 0 or rest:
        raise AssertionError(f"vantrel ended with {process.returncode}: {rest}")


def request(url, method, path, body=None, headers=None):
    connection = http.client.HTTPConnection(url.hostname, url.port, timeout=10)
    connection.request(method, path, body=body, headers=headers or {})
    response = connection.getresponse()
    data = response.read()
    connection.close()
    return response.status, dict(response.getheaders()), data


def unanswered(url, method, path, headers, body=b""):
    """True when the server closes the connection without a reply."""
    try:
        request(url, method, path, body=body, headers=headers)
    except (http.client.RemoteDisconnected, http.client.BadStatusLine, ConnectionResetError):
        return True
    return False


def websocket_handshake(url, path, headers):
    """Status code and the first message's first byte (or None)."""
    sock = socket.create_connection((url.hostname, url.port), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    fields = {"Host": url.netloc, "Upgrade": "websocket", "Connection": "Upgrade", "Sec-WebSocket-Key": key,
              "Sec-WebSocket-Version": "13", **headers}
    lines = [f"GET {path} HTTP/1.1"] + [f"{name}: {value}" for name, value in fields.items()]
    sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
    reply = b""
    while b"\r\n\r\n" not in reply:
        chunk = sock.recv(4096)
        if not chunk:
            break
        reply += chunk
    if not reply:
        sock.close()
        return None, None  # refused: closed unanswered
    status = int(reply.split(b" ", 2)[1])
    first = None
    if status == 101:
        rest = reply.split(b"\r\n\r\n", 1)[1]
        while len(rest) < 6:
            rest += sock.recv(4096)
        opcode = rest[0] & 0x0F
        length = rest[1] & 0x7F
        offset = 2 + (2 if length == 126 else 8 if length == 127 else 0)
        while len(rest) < offset + 1:
            rest += sock.recv(4096)
        first = (opcode, rest[offset:offset + 1])
    sock.close()
    return status, first


class OpenPanel(unittest.TestCase):
    """Loopback without a token."""

    @classmethod
    def setUpClass(cls):
        cls.process, cls.url = start()
        wait_until(lambda: request(cls.url, "GET", "/api/frame")[0] == 200)

    @classmethod
    def tearDownClass(cls):
        stop(cls.process)

    def get(self, path, **kwargs):
        return request(self.url, "GET", path, **kwargs)

    def test_page_and_its_files(self):
        for path, kind in [("/", "text/html"), ("/panel.js", "text/javascript"), ("/panel.css", "text/css"),
                           ("/uplot/uPlot.iife.min.js", "text/javascript"), ("/uplot/LICENSE", "text/plain")]:
            status, headers, body = self.get(path)
            self.assertEqual(status, 200, path)
            self.assertTrue(headers["Content-Type"].startswith(kind), path)
            self.assertGreater(len(body), 100, path)
        _, _, page = self.get("/")
        self.assertNotIn(b"{{TOKEN}}", page)
        self.assertIn(b'src="/panel.js"', page)

    def test_status(self):
        status, headers, body = self.get("/api/status")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "application/json")
        s = json.loads(body)
        self.assertEqual(s["tone_hz"], 1000)
        self.assertEqual(s["level"], {"hex": "4000", "value": 16384, "db": -6.02})
        self.assertEqual(s["attenuation_db"], 6.0)
        self.assertEqual(s["decimation"], 1)
        self.assertEqual(s["span_hz"], 16000)
        self.assertEqual(s["display_mode"], "scope")
        self.assertEqual(s["sweep"]["running"], False)
        self.assertEqual(s["line"], {"name": "board", "state": None})
        self.assertGreater(s["frames_received"], 0)

    def test_frame_as_json_and_csv(self):
        status, _, body = self.get("/api/frame")
        self.assertEqual(status, 200)
        frame = json.loads(body)
        self.assertEqual(frame["display"], "scope")
        self.assertEqual(len(frame["words"]), 512)
        self.assertEqual(frame["scope"]["counts"], frame["words"])
        self.assertEqual(frame["scope"]["time_ms"][32], 1.0)  # 32 samples at 32 kHz
        status, headers, body = self.get("/api/frame?format=csv")
        self.assertEqual(status, 200)
        self.assertTrue(headers["Content-Type"].startswith("text/csv"))
        self.assertIn("attachment", headers["Content-Disposition"])
        rows = body.decode().splitlines()
        self.assertEqual(rows[0], "index,word,part,time_ms,frequency_hz,percent_fs,db_fs")
        self.assertEqual(len(rows), 513)
        self.assertRegex(rows[33], r"^32,-?\d+,scope,1\.000000,,-?\d+\.\d{6},$")
        self.assertEqual(self.get("/api/frame?format=xml")[0], 400)

    def test_screen_png(self):
        status, headers, body = self.get("/api/screen.png")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "image/png")
        self.assertEqual(body[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual((int.from_bytes(body[16:20], "big"), int.from_bytes(body[20:24], "big")), (640, 200))

    def tone(self):
        return json.loads(self.get("/api/status")[2])["tone_hz"]

    def test_keys_reach_the_panel(self):
        self.assertEqual(request(self.url, "POST", "/api/keys", body=b"F1")[0], 202)
        self.assertTrue(wait_until(lambda: self.tone() == 1414))
        self.assertEqual(request(self.url, "POST", "/api/keys", body=b"F2")[0], 202)
        self.assertTrue(wait_until(lambda: self.tone() == 1000))

    def test_bad_key_scripts(self):
        for body, message in [(b"F1 F99", "cannot read the token 'F99'"), (b'"open', "text"),
                              (b"shot:/tmp/x.png", "not taken from the web"), (b"text:/etc/x", "not taken")]:
            status, _, reply = request(self.url, "POST", "/api/keys", body=body)
            self.assertEqual(status, 400, body)
            self.assertIn(message, json.loads(reply)["error"], body)

    def test_oversized_body(self):
        status, _, reply = request(self.url, "POST", "/api/keys", body=b"F1 " * 30000)
        self.assertEqual(status, 413)
        self.assertIn("larger than 65536", json.loads(reply)["error"])

    def test_a_body_shorter_than_its_length_is_not_played(self):
        sock = socket.create_connection((self.url.hostname, self.url.port), timeout=10)
        sock.sendall(f"POST /api/keys HTTP/1.1\r\nHost: {self.url.netloc}\r\nContent-Length: 10\r\n\r\nF1".encode())
        sock.shutdown(socket.SHUT_WR)  # the client has no more to send
        reply = b""
        while chunk := sock.recv(4096):
            reply += chunk
        sock.close()
        self.assertTrue(reply.startswith(b"HTTP/1.1 400 "), reply[:80])
        self.assertIn(b"ended after 2 of its 10 bytes", reply)

    def test_unknown_path_and_method(self):
        self.assertEqual(self.get("/api/nothing")[0], 404)
        self.assertEqual(self.get("/../etc/passwd")[0], 404)
        self.assertEqual(request(self.url, "POST", "/api/status", body=b"")[0], 405)
        self.assertEqual(self.get("/api/keys")[0], 405)

    def test_foreign_host_and_origin(self):
        own = f"http://{self.url.netloc}"
        self.assertEqual(self.get("/api/status", headers={"Origin": own})[0], 200)
        self.assertEqual(self.get("/api/status", headers={"Host": f"localhost:{self.url.port}"})[0], 200)
        for headers in [{"Host": f"evil.example:{self.url.port}"}, {"Host": "127.0.0.1:1"},
                        {"Origin": "http://evil.example"}, {"Origin": f"http://localhost:{self.url.port + 1}"},
                        {"Origin": "null"}]:
            status, _, _ = self.get("/api/status", headers=headers)
            self.assertEqual(status, 403, headers)
        status, _, _ = request(self.url, "POST", "/api/keys", body=b"F1", headers={"Origin": "http://evil.example"})
        self.assertEqual(status, 403)

    def test_bytes_that_are_not_utf8_are_answered(self):
        port = self.url.port
        own = f"Host: 127.0.0.1:{port}\r\n".encode()
        for raw, expected in [(b"GET /api/status HTTP/1.1\r\nHost: \xff:%d\r\n" % port, 403),
                              (b"GET /%ff HTTP/1.1\r\n" + own, 404),
                              (b"POST /api/keys HTTP/1.1\r\n" + own + b"Content-Length: 3\r\n", 400)]:
            sock = socket.create_connection((self.url.hostname, port), timeout=10)
            sock.sendall(raw + b"Connection: close\r\n\r\n" + (b"F\xff1" if raw.startswith(b"POST") else b""))
            reply = b""
            while chunk := sock.recv(4096):
                reply += chunk
            sock.close()
            self.assertTrue(reply.startswith(b"HTTP/1.1 %d " % expected), (raw, reply[:80]))
            self.assertIn("\ufffd", json.loads(reply.split(b"\r\n\r\n", 1)[1])["error"])
        self.assertEqual(self.get("/api/status")[0], 200)

    def test_upgrades_elsewhere_are_closed_unanswered(self):
        upgrade = {"Upgrade": "websocket", "Connection": "Upgrade"}
        self.assertTrue(unanswered(self.url, "POST", "/api/keys", upgrade, b"F1"))
        self.assertTrue(unanswered(self.url, "GET", "/api/status", {"Origin": "http://evil.example", **upgrade}))

    def test_websocket(self):
        status, first = websocket_handshake(self.url, "/ws", {"Origin": f"http://{self.url.netloc}"})
        self.assertEqual(status, 101)
        self.assertEqual(first, (2, b"S"))  # the whole screen comes first
        for headers in [{"Origin": "http://evil.example"}, {"Host": "evil.example"}]:
            self.assertEqual(websocket_handshake(self.url, "/ws", headers), (None, None), headers)


class SweepResult(unittest.TestCase):
    def test_sweep_is_404_until_one_was_measured(self):
        process, url = start("--sut", "lowpass")
        try:
            self.assertEqual(request(url, "GET", "/api/sweep")[0], 404)
            request(url, "POST", "/api/keys", body=b'F8 waitkey "4" Enter')
            wait_until(lambda: request(url, "GET", "/api/sweep")[0] != 404, 30)
            status, headers, body = request(url, "GET", "/api/sweep")
            self.assertEqual(status, 200)
            self.assertTrue(headers["Content-Type"].startswith("text/csv"))
            rows = body.decode().splitlines()
            # The panel's columns, then the host's fitted ones.
            self.assertEqual(rows[0], "step,frequency_hz,span,db,generator_hz,amplitude_dbfs,amplitude_db,phase_deg,note,"
                                      "amplitude_sigma_db,phase_sigma_deg,samples_left_out,flags")
            self.assertEqual([r.split(",")[1] for r in rows[1:]], ["40.000000", "5326.666667", "10613.333333",
                                                                    "15900.000000"])
            sweep = json.loads(request(url, "GET", "/api/sweep?format=json")[2])
            self.assertTrue(sweep["in_scope"])
            self.assertEqual(sweep["steps"], 4)
            # The low-pass filter passes 40 Hz and cuts 15900 Hz by far more than 20 dB.
            self.assertGreater(sweep["response_db"][0] - sweep["response_db"][3], 20)
            status = json.loads(request(url, "GET", "/api/status")[2])
            self.assertEqual(status["sweep"], {"running": False, "results": 1, "last_in_scope": True})
        finally:
            stop(process)


class Analysis(unittest.TestCase):
    def test_scope_figures_and_the_fitted_sweep(self):
        process, url = start("--sut", "lowpass")
        try:
            def scope():
                return json.loads(request(url, "GET", "/api/analysis")[2])["scope"]
            # The first frame is the silence before the panel's first tone.
            wait_until(lambda: scope() and scope()["frame"] >= 3, 30)
            figures = scope()
            # The panel's 1000 Hz tone, as the board's tone words make it.
            self.assertAlmostEqual(figures["frequency_hz"], 999.94, delta=0.01)
            self.assertGreater(figures["frame"], 0)
            for name in ["rms", "rms_dbfs", "thd_db", "thd_percent", "thdn_db", "snr_db", "sinad_db", "enob_bits"]:
                self.assertIsInstance(figures[name], float, name)
            self.assertIsNone(json.loads(request(url, "GET", "/api/analysis")[2])["sweep"])

            # In the tone generator mode (the board's own at power-on) no phase, and why.
            request(url, "POST", "/api/keys", body=b'F8 waitkey "4" Enter waitkey Esc')
            wait_until(lambda: json.loads(request(url, "GET", "/api/analysis")[2])["sweep"], 30)
            sweep = json.loads(request(url, "GET", "/api/analysis")[2])["sweep"]
            self.assertFalse(sweep["phase"])
            self.assertIn("tone generator", sweep["note"])
            self.assertEqual(len(sweep["steps"]), 4)
            self.assertAlmostEqual(sweep["steps"][0]["amplitude_db"], 0.0, delta=0.05)  # 40 Hz passes

            # Swept sine (F10 from loopback): the phase too.
            request(url, "POST", "/api/keys", body=b'F10 frames:2 F8 waitkey "3" Enter')
            wait_until(lambda: json.loads(request(url, "GET", "/api/analysis")[2])["sweep"]["phase"], 60)
            steps = json.loads(request(url, "GET", "/api/analysis")[2])["sweep"]["steps"]
            self.assertEqual([s["step"] for s in steps], [0, 1, 2])
            self.assertTrue(all(s["phase_deg"] is not None for s in steps))
        finally:
            stop(process)


class TokenPanel(unittest.TestCase):
    """--web-token on loopback turns the check on."""

    @classmethod
    def setUpClass(cls):
        cls.process, cls.url = start("--web-token", TOKEN)

    @classmethod
    def tearDownClass(cls):
        stop(cls.process)

    def test_url_carries_the_token(self):
        self.assertEqual(self.url.query, "token=" + TOKEN)

    def test_token_rules(self):
        cases = [("/api/status", {}, 401), ("/api/status?token=wrong", {}, 403),
                 (f"/api/status?token={TOKEN}x", {}, 403), (f"/api/status?token={TOKEN}", {}, 200),
                 ("/api/status", {"Authorization": "Bearer " + TOKEN}, 200),
                 ("/api/status", {"Authorization": "Bearer nope"}, 403), ("/", {}, 401),
                 (f"/?token={TOKEN}", {}, 200), ("/api/screen.png", {}, 401)]
        for path, headers, expected in cases:
            self.assertEqual(request(self.url, "GET", path, headers=headers)[0], expected, (path, headers))

    def test_an_upgrade_header_is_no_way_in(self):
        upgrade = {"Upgrade": "websocket", "Connection": "Upgrade"}
        self.assertTrue(unanswered(self.url, "GET", "/api/status", upgrade))
        self.assertTrue(unanswered(self.url, "GET", "/", upgrade))

    def test_keys_need_the_token(self):
        self.assertEqual(request(self.url, "POST", "/api/keys", body=b"F1")[0], 401)
        self.assertEqual(request(self.url, "POST", "/api/keys?token=bad", body=b"F1")[0], 403)
        self.assertEqual(request(self.url, "POST", f"/api/keys?token={TOKEN}", body=b"F2")[0], 202)

    def test_page_passes_the_token_on(self):
        _, _, page = request(self.url, "GET", f"/?token={TOKEN}")
        self.assertIn(f'src="/panel.js?token={TOKEN}"'.encode(), page)

    def test_websocket_needs_the_token(self):
        self.assertEqual(websocket_handshake(self.url, "/ws", {})[0], None)
        self.assertEqual(websocket_handshake(self.url, "/ws?token=wrong", {})[0], None)
        self.assertEqual(websocket_handshake(self.url, f"/ws?token={TOKEN}", {})[0], 101)


class KeyQueue(unittest.TestCase):
    """Key scripts from clients: one bounded queue, waits that can never end
    stopped with an error the clients see, a clear for what is in progress."""

    @classmethod
    def setUpClass(cls):
        cls.process, cls.url = start("--sut", "lowpass")

    @classmethod
    def tearDownClass(cls):
        stop(cls.process)

    def status(self):
        return json.loads(request(self.url, "GET", "/api/status")[2])

    def post(self, script):
        status, _, reply = request(self.url, "POST", "/api/keys", body=script)
        return status, json.loads(reply)

    def settled(self):
        """Waits until no script is left and the readouts show what the last one did."""
        self.assertTrue(wait_until(lambda: self.status()["keys"]["queued"] == 0, 60), self.status()["keys"])
        frames = self.status()["frames_received"]
        self.assertTrue(wait_until(lambda: self.status()["frames_received"] >= frames + 2))

    def test_prompts_and_results_show_in_the_status(self):
        self.settled()
        self.post(b"F6")
        self.assertTrue(wait_until(lambda: self.status()["waiting_for"] == "prompt"))
        self.assertIn("Please enter frequency", self.status()["prompt"])
        self.post(b'"2000" Enter')
        self.assertTrue(wait_until(lambda: self.status()["tone_hz"] == 2000))
        self.assertIsNone(self.status()["waiting_for"])
        self.post(b"F2")  # back to 1414 Hz, for the other tests' sake
        self.settled()

    def test_a_wait_that_never_ends_stops_its_script_and_the_next_one_plays(self):
        self.settled()
        self.post(b'F8 waitkey "4" Enter')
        self.assertTrue(wait_until(lambda: self.status()["waiting_for"] == "sweep result", 60))
        # The result takes F8 as its key; the waitkey after it never comes.
        status, reply = self.post(b'F8 waitkey "4" Enter')
        self.assertEqual(status, 202)
        stuck = reply["id"]
        self.assertTrue(wait_until(lambda: (self.status()["keys"]["error"] or {}).get("id") == stuck))
        self.assertIn("'waitkey'", self.status()["keys"]["error"]["message"])
        tone = self.status()["tone_hz"]
        self.assertEqual(self.post(b"F1")[0], 202)
        self.assertTrue(wait_until(lambda: self.status()["tone_hz"] != tone))
        self.post(b"F2")
        self.settled()

    def test_the_readmes_sweep_runs_again_while_its_result_is_on_screen(self):
        with open(os.path.join(os.path.dirname(__file__), "../../README.md")) as readme_file:
            readme = readme_file.read()
        example = re.search(r"```python\n(.*?)```", readme, re.S).group(1)
        example = example.replace('"http://127.0.0.1:8080"', f'"http://{self.url.netloc}"')
        example = example.replace('{"steps": 50}', '{"steps": 4}')  # a short sweep: paced, each step takes two frames
        self.settled()
        for run in range(2):  # the second starts with the first one's result on screen
            result = subprocess.run([sys.executable, "-c", example], capture_output=True, text=True, timeout=120)
            self.assertEqual(result.returncode, 0, result.stderr)
            steps = [line.split() for line in result.stdout.splitlines()]
            self.assertEqual(len(steps), 4, (run, result.stdout))
            self.assertTrue(all(step[2] != "None" for step in steps), result.stdout)  # a phase at every step
        # A busy session thread may answer with the status it last published, from before the result.
        self.assertTrue(wait_until(lambda: self.status()["waiting_for"] == "sweep result"), self.status())
        self.post(b"Enter")
        self.settled()

    def test_waits_are_capped_and_a_clear_ends_the_script_in_progress(self):
        self.settled()
        status, reply = self.post(b"frames:1000000000")
        self.assertEqual(status, 400)
        self.assertIn("waits longer than a client's script may", reply["error"])
        self.assertEqual(self.post(b"frames:1000")[0], 202)
        self.assertTrue(wait_until(lambda: self.status()["keys"]["waiting_at"] == "frames:1000"))
        status, _, reply = request(self.url, "DELETE", "/api/keys")
        self.assertEqual((status, json.loads(reply)), (200, {"cleared": 1}))
        self.settled()
        tone = self.status()["tone_hz"]
        self.post(b"F1")
        self.assertTrue(wait_until(lambda: self.status()["tone_hz"] != tone))
        self.post(b"F2")
        self.settled()

    def test_a_flood_of_scripts_is_refused_and_holds_no_memory(self):
        self.settled()
        for _ in range(32):
            self.assertEqual(self.post(b"frames:1000")[0], 202)
        status, reply = self.post(b"F1")
        self.assertEqual(status, 429)
        self.assertIn("the key queue is full", reply["error"])
        # 10,000 scripts of 1365 keys each, on one connection.
        script = b"F1 " * 1365
        answers = {}
        connection = http.client.HTTPConnection(self.url.hostname, self.url.port, timeout=10)
        for _ in range(10000):
            connection.request("POST", "/api/keys", body=script)
            response = connection.getresponse()
            response.read()
            answers[response.status] = answers.get(response.status, 0) + 1
        connection.close()
        self.assertEqual(answers, {429: 10000})
        with open(f"/proc/{self.process.pid}/maps") as maps:
            sanitized = "libasan" in maps.read()
        # AddressSanitizer holds freed memory back (a quarantine of 256 MB): its
        # figure is not the program's.
        if not sanitized:
            with open(f"/proc/{self.process.pid}/status") as status_file:
                rss_kb = int(re.search(r"VmRSS:\s+(\d+) kB", status_file.read()).group(1))
            self.assertLess(rss_kb, 64 * 1024)
        status, _, reply = request(self.url, "DELETE", "/api/keys")
        self.assertEqual(json.loads(reply), {"cleared": 32})
        self.settled()


class BadStart(unittest.TestCase):
    def test_bad_web_values(self):
        for args, message in [(["--web", "99999"], "the port must be 0 to 65535"),
                              (["--web", "lab_example:80"], "an IPv4 address, [IPV6] or a host name"),
                              (["--web", "8080", "--web-token", "short"], "8 to 128"),
                              (["--web-token", "abcdefghij"], "--web-token needs --web")]:
            result = subprocess.run([VANTREL, "--ui", "none", *args], capture_output=True, text=True, timeout=10)
            self.assertEqual(result.returncode, 2, args)
            self.assertIn(message, result.stderr, args)


if __name__ == "__main__":
    unittest.main(verbosity=2)
