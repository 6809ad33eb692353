#!/usr/bin/env python3
"""The results store through the web panel's API: the unit set, sweeps
stored with it listed latest first and filtered, one read back whole and
one overlaid as a reference, the refusals, the access rules on the paths,
and a panel without a store.
Usage: results_api_test.py VANTREL"""

import re
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

import http_call

VANTREL = sys.argv.pop(1)
TOKEN = "results-test-token"


def start(*args):
    process = subprocess.Popen([VANTREL, "--ui", "none", "--fast", "--sut", "lowpass", "--web", "127.0.0.1:0", *args],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    match = re.search(r"web panel at (http://\S+)", process.stderr.readline())
    if not match:
        process.kill()
        raise RuntimeError("no URL from vantrel")
    return process, urllib.parse.urlsplit(match.group(1))


def stop(process):
    process.terminate()
    process.wait(timeout=30)
    process.stderr.close()


def call(url, method, path, body=None, headers=None, token=TOKEN):
    return http_call.call(url, method, path, body, headers, token)


def wait_until(test, what, seconds=120):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if test():
            return
        time.sleep(0.1)
    raise AssertionError(f"{what} did not happen")


class StoredResults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.store = f"{cls.scratch.name}/results.sqlite"
        cls.process, cls.url = start("--web-token", TOKEN, "--results", cls.store)
        status, unit = call(cls.url, "PUT", "/api/unit", {"unit": "4711"})
        assert (status, unit) == (200, {"unit": "4711"}), unit
        for _ in range(2):
            status, started = call(cls.url, "POST", "/api/sweep", {"steps": 5})
            assert status == 202, started
            wait_until(lambda: call(cls.url, "GET", started["operation"])[1]["status"] in ("done", "failed"), "a sweep")
        wait_until(lambda: len(call(cls.url, "GET", "/api/results")[1]["results"]) == 2, "storing two sweeps")

    @classmethod
    def tearDownClass(cls):
        stop(cls.process)
        cls.scratch.cleanup()

    def test_results_are_listed_latest_first_and_selected(self):
        status, listed = call(self.url, "GET", "/api/results?unit=4711")
        self.assertEqual(status, 200, listed)
        self.assertEqual([(r["unit"], r["kind"], r["name"]) for r in listed["results"]],
                         [("4711", "sweep", "sweep 2"), ("4711", "sweep", "sweep 1")])
        self.assertFalse(listed["more"])
        self.assertEqual(call(self.url, "GET", "/api/results?unit=4712")[1], {"results": [], "more": False})
        status, first = call(self.url, "GET", "/api/results?limit=1")
        self.assertEqual((status, [r["name"] for r in first["results"]], first["more"]), (200, ["sweep 2"], True))

    def test_a_result_is_read_back_whole_by_its_id_or_a_beginning_of_it(self):
        summary = call(self.url, "GET", "/api/results")[1]["results"][1]
        for id in (summary["id"], summary["id"][:8]):
            status, whole = call(self.url, "GET", "/api/results/" + id)
            self.assertEqual(status, 200, whole)
            self.assertEqual({k: whole[k] for k in summary}, summary)
            self.assertEqual(whole["response"]["name"], "sweep 1")
            self.assertEqual(len(whole["response"]["points"]), 5)
            self.assertTrue(all(p["db"] is not None for p in whole["response"]["points"]))

    def test_refusals(self):
        for limit in ("0", "501", "ten", "-1", "5x"):
            status, answer = call(self.url, "GET", "/api/results?limit=" + limit)
            self.assertEqual(status, 400, limit)
            self.assertIn("limit is a count from 1 to 500", answer["error"])
        status, answer = call(self.url, "GET", "/api/results/00000000-dead")
        self.assertEqual(status, 404, answer)
        self.assertIn("no result 00000000-dead", answer["error"])
        # A second result whose id begins as the first's does: that beginning names neither.
        first = call(self.url, "GET", "/api/results")[1]["results"][0]["id"]
        twin = first[:9] + "ffff" + first[13:]
        with sqlite3.connect(self.store, timeout=30) as db:
            db.execute("CREATE TEMP TABLE copy AS SELECT * FROM results WHERE id = ?", (first,))
            db.execute("UPDATE copy SET id = ?", (twin,))
            db.execute("INSERT INTO results SELECT * FROM copy")
        try:
            status, answer = call(self.url, "GET", "/api/results/" + first[:9])
            self.assertEqual(status, 400, answer)
            self.assertIn("more than one result's id begins with", answer["error"])
            self.assertEqual(call(self.url, "GET", "/api/results/" + twin)[0], 200)
            status, answer = call(self.url, "POST", "/api/references", {"name": "either", "result": first[:9]})
            self.assertEqual(status, 400, answer)
            self.assertIn("more than one result's id begins with", answer["error"])
        finally:
            with sqlite3.connect(self.store, timeout=30) as db:
                db.execute("DELETE FROM results WHERE id = ?", (twin,))

    def test_the_unit_is_set_and_shown_and_a_bad_one_refused(self):
        try:
            for unit in ("4712", None, "SN 0815-ä"):
                self.assertEqual(call(self.url, "PUT", "/api/unit", {"unit": unit}), (200, {"unit": unit}))
                self.assertEqual(call(self.url, "GET", "/api/status")[1]["results"], {"unit": unit})
            for body, reason in [({"unit": "47\n11"}, "control characters"),
                                 ({"unit": "\x1b[2J"}, "control characters"),
                                 ({"unit": "u" * 65}, "at most 64 bytes"),
                                 ({"unit": "ä" * 33}, "at most 64 bytes"),
                                 ({"unit": " "}, "cannot be blank"),
                                 ({"unit": ""}, "cannot be blank"),
                                 ({"unit": 4711}, '{"unit": SERIAL}'),
                                 ({"serial": "4711"}, '{"unit": SERIAL}'),
                                 (b"4711", '{"unit": SERIAL}')]:
                status, answer = call(self.url, "PUT", "/api/unit", body)
                self.assertEqual(status, 400, body)
                self.assertIn(reason, answer["error"], body)
            self.assertEqual(call(self.url, "GET", "/api/status")[1]["results"], {"unit": "SN 0815-ä"})
        finally:
            call(self.url, "PUT", "/api/unit", {"unit": "4711"})

    def test_a_stored_result_is_overlaid_as_a_reference(self):
        stored = call(self.url, "GET", "/api/results?unit=4711")[1]["results"][1]
        whole = call(self.url, "GET", "/api/results/" + stored["id"])[1]
        name = f"4711 {stored['recorded_at']}"
        status, decision = call(self.url, "POST", "/api/references", {"name": name, "result": stored["id"][:8]})
        self.assertEqual(status, 200, decision)
        kept = [r for r in call(self.url, "GET", "/api/analysis")[1]["decision"]["references"] if r["name"] == name]
        self.assertEqual(len(kept), 1, decision)
        self.assertEqual(kept[0]["points"], whole["response"]["points"])
        self.assertIn(kept[0], decision["references"])
        for body, status, reason in [
                ({"name": name, "result": stored["id"]}, 400, "already"),
                ({"name": "other", "result": "00000000-dead"}, 404, "no result 00000000-dead"),
                ({"name": "other", "result": ""}, 400, '"result": ID'),
                ({"name": "other", "result": 7}, 400, '"result": ID'),
                ({"name": "a\nb", "result": stored["id"]}, 400, "control characters"),
                ({"result": stored["id"]}, 400, '"name": NAME')]:
            answer = call(self.url, "POST", "/api/references", body)
            self.assertEqual(answer[0], status, body)
            self.assertIn(reason, answer[1]["error"], body)
        self.assertEqual(call(self.url, "DELETE", "/api/references/" + urllib.parse.quote(name))[0], 200)

    def test_the_access_rules_hold_on_the_results(self):
        id = call(self.url, "GET", "/api/results")[1]["results"][0]["id"]
        for method, path, body in [("GET", "/api/results", None), ("GET", "/api/results/" + id, None),
                                   ("PUT", "/api/unit", {"unit": "4711"}),
                                   ("POST", "/api/references", {"name": "intruder", "result": id})]:
            what = f"{method} {path}"
            self.assertEqual(call(self.url, method, path, body, token=None)[0], 401, what)
            self.assertEqual(call(self.url, method, path, body, token="wrong")[0], 403, what)
            self.assertEqual(call(self.url, method, path, body, headers={"Origin": "http://evil.example"})[0], 403, what)
            if method == "GET":
                self.assertEqual(call(self.url, method, path, headers={"Origin": f"http://{self.url.netloc}"})[0], 200)
        self.assertEqual(call(self.url, "GET", "/api/status")[1]["results"], {"unit": "4711"})
        self.assertNotIn("intruder", [r["name"] for r in call(self.url, "GET", "/api/analysis")[1]["decision"]["references"]])


class NoStore(unittest.TestCase):
    def test_without_a_store_the_results_are_refused_with_the_reason(self):
        process, url = start()
        try:
            for method, path, body, expected in [("GET", "/api/results", None, 404),
                                                 ("GET", "/api/results/1234", None, 404),
                                                 ("POST", "/api/references", {"name": "n", "result": "1234"}, 404),
                                                 ("PUT", "/api/unit", {"unit": "4711"}, 409)]:
                status, answer = call(url, method, path, body, token=None)
                self.assertEqual(status, expected, path)
                self.assertIn("without --results", answer["error"])
            self.assertIsNone(call(url, "GET", "/api/status", token=None)[1]["results"])
        finally:
            stop(process)


if __name__ == "__main__":
    unittest.main(verbosity=2)
