#!/usr/bin/env python3
"""The web panel's high-level API over the command model, and its OpenAPI
description: the settings read and applied, a sweep as an operation, the
queue cleared, and every path the server answers described.
Usage: control_api_test.py VANTREL SOURCE_DIR"""

import json
import pathlib
import re
import subprocess
import sys
import time
import unittest
import urllib.parse

from http_call import call

VANTREL = sys.argv.pop(1)
SOURCE = pathlib.Path(sys.argv.pop(1))


class ControlApi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.process = subprocess.Popen([VANTREL, "--ui", "none", "--fast", "--sut", "lowpass", "--web", "127.0.0.1:0"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        match = re.search(r"web panel at (http://\S+)", cls.process.stderr.readline())
        if not match:
            cls.process.kill()
            raise RuntimeError("no URL from vantrel")
        cls.url = urllib.parse.urlsplit(match.group(1))

    @classmethod
    def tearDownClass(cls):
        cls.process.terminate()
        cls.process.wait(timeout=30)
        cls.process.stderr.close()

    def wait_for(self, operation, seconds=120):
        deadline = time.time() + seconds
        while time.time() < deadline:
            status, state = call(self.url, "GET", operation)
            self.assertEqual(status, 200, state)
            if state["status"] in ("done", "failed"):
                return state
            time.sleep(0.1)
        self.fail(f"{operation} did not finish")

    def test_settings_are_applied_through_the_panel_and_read_back(self):
        status, settings = call(self.url, "PUT", "/api/settings", {"tone_hz": 2500, "attenuation_db": 12, "decimation": 2,
                                                               "display_mode": "split screen", "system_delay": 7})
        self.assertEqual(status, 200, settings)
        self.assertEqual(settings["tone_hz"], 2500)
        self.assertAlmostEqual(settings["attenuation_db"], 12, places=2)
        self.assertEqual((settings["decimation"], settings["display_mode"], settings["system_delay"]),
                         (2, "split screen", 7))
        self.assertEqual(call(self.url, "GET", "/api/settings")[1], settings)
        readouts = call(self.url, "GET", "/api/status")[1]
        self.assertEqual((readouts["tone_hz"], readouts["decimation"]), (2500, 2))
        call(self.url, "PUT", "/api/settings", {"decimation": 1, "display_mode": "scope"})

    def test_bad_settings_are_refused_with_the_reason_and_nothing_is_applied(self):
        before = call(self.url, "GET", "/api/settings")[1]
        for body, reason in [({"tone_hz": 20000}, "tone_hz takes a number from 40 to 15900"),
                             ({"tone_hz": 500, "volume": 3}, 'no setting is named "volume"'),
                             ({"generator_mode": "noise"}, "generator_mode is one of"),
                             ({"decimation": 2.5}, "whole number"),
                             (b"not json", "a JSON object")]:
            status, answer = call(self.url, "PUT", "/api/settings", body)
            self.assertEqual(status, 400, body)
            self.assertIn(reason, answer["error"])
        self.assertEqual(call(self.url, "GET", "/api/settings")[1], before)

    def test_a_sweep_is_an_operation_with_the_phase_in_its_result(self):
        self.assertEqual(call(self.url, "PUT", "/api/settings", {"generator_mode": "swept sine"})[0], 200)
        status, started = call(self.url, "POST", "/api/sweep", {"steps": 20})
        self.assertEqual(status, 202, started)
        self.assertEqual(self.wait_for(started["operation"])["status"], "done")
        self.assertEqual(call(self.url, "GET", "/api/status")[1]["waiting_for"], "sweep result")
        steps = call(self.url, "GET", "/api/analysis")[1]["sweep"]["steps"]
        self.assertEqual(len(steps), 20)
        self.assertTrue(all(step["phase_deg"] is not None for step in steps[:10]))
        # A setting after it leaves the result on its own.
        self.assertEqual(call(self.url, "PUT", "/api/settings", {"tone_hz": 1000})[0], 200)
        self.assertIsNone(call(self.url, "GET", "/api/status")[1]["waiting_for"])
        self.assertEqual(call(self.url, "POST", "/api/sweep", {"steps": 2})[0], 400)
        self.assertEqual(call(self.url, "GET", "/api/operations/999999")[0], 404)
        self.assertEqual(call(self.url, "GET", "/api/operations/x")[0], 404)

    def test_abort_fails_what_is_queued_and_the_panel_goes_on(self):
        started = [call(self.url, "POST", "/api/sweep", {"steps": 300})[1]["operation"] for _ in range(3)]
        status, cleared = call(self.url, "POST", "/api/abort")
        self.assertEqual(status, 200)
        self.assertGreaterEqual(cleared["cleared"], 2)
        states = [self.wait_for(operation) for operation in started]
        self.assertEqual(states[-1], {"id": int(started[-1].rsplit("/", 1)[1]), "kind": "sweep",
                                      "status": "failed", "error": "cleared"})
        # The panel finishes the sweep it had begun; a setting then goes through.
        status, settings = call(self.url, "PUT", "/api/settings", {"tone_hz": 800})
        self.assertEqual(status, 200, settings)

    def test_every_path_the_server_answers_is_in_the_openapi_description(self):
        status, described = call(self.url, "GET", "/api/openapi.json")
        self.assertEqual(status, 200)
        self.assertEqual(described, json.loads((SOURCE / "host/web/openapi.json").read_text()))
        paths = {re.sub(r"\{[^}]*\}", "", path): set(methods) for path, methods in described["paths"].items()}
        # Every route in the server's sources...
        routes = set()
        for source in (SOURCE / "host/web").glob("*.cpp"):
            text = source.read_text()
            routes |= set(re.findall(r'route(?:_under)?\("([A-Z]+)", "(/api/[^"]*)"', text))
            routes |= {(method, "/api/operations/") for method in
                       re.findall(r'route_under\("([A-Z]+)", std::string\(kOperationsPath\)', text)}
            routes |= {(method, "/api/references" + rest) for method, rest in
                       re.findall(r'route(?:_under)?\("([A-Z]+)", kReferencesPath(?: \+ "(/)")?', text)}
        routes |= {("GET", "/api/openapi.json")}
        self.assertGreater(len(routes), 12)
        for method, path in routes:
            self.assertIn(method.lower(), paths.get(path, set()), f"{method} {path} is not described")
        # ...and every path described answers (not 404 "no such page", not 405).
        for path, methods in paths.items():
            for method in methods:
                concrete = path + ("1" if path.endswith("/") else "")
                body = {} if method in ("put", "post") and path != "/api/keys" else b"frames:1"
                status, answer = call(self.url, method.upper(), concrete, body if method in ("put", "post") else None)
                self.assertNotIn(status, (405,), f"{method} {concrete}: {answer}")
                if status == 404:
                    self.assertNotIn("no such page", str(answer), f"{method} {concrete}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
