#!/usr/bin/env python3
"""The results store through the web panel's API: sweeps stored with their
unit listed latest first and filtered, one read back whole, the refusals,
the access rules on the new paths, and a panel without a store.
Usage: results_api_test.py VANTREL"""

import http.client
import json
import re
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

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
    connection = http.client.HTTPConnection(url.hostname, url.port, timeout=120)
    if token:
        path += ("&" if "?" in path else "?") + "token=" + token
    connection.request(method, path, body=json.dumps(body).encode() if body is not None else None,
                       headers=headers or {})
    response = connection.getresponse()
    text = response.read()
    connection.close()
    try:
        return response.status, json.loads(text)
    except ValueError:
        return response.status, text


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
        cls.process, cls.url = start("--web-token", TOKEN, "--results", cls.store, "--unit", "4711")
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
        finally:
            with sqlite3.connect(self.store, timeout=30) as db:
                db.execute("DELETE FROM results WHERE id = ?", (twin,))

    def test_the_access_rules_hold_on_the_results(self):
        id = call(self.url, "GET", "/api/results")[1]["results"][0]["id"]
        for path in ("/api/results", "/api/results/" + id):
            self.assertEqual(call(self.url, "GET", path, token=None)[0], 401, path)
            self.assertEqual(call(self.url, "GET", path, token="wrong")[0], 403, path)
            self.assertEqual(call(self.url, "GET", path, headers={"Origin": "http://evil.example"})[0], 403, path)
            self.assertEqual(call(self.url, "GET", path, headers={"Origin": f"http://{self.url.netloc}"})[0], 200)


class NoStore(unittest.TestCase):
    def test_without_a_store_the_results_are_refused_with_the_reason(self):
        process, url = start()
        try:
            for path in ("/api/results", "/api/results/1234"):
                status, answer = call(url, "GET", path, token=None)
                self.assertEqual(status, 404, path)
                self.assertIn("without --results", answer["error"])
        finally:
            stop(process)


if __name__ == "__main__":
    unittest.main(verbosity=2)
