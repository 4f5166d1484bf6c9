# SPDX-License-Identifier: Apache-2.0
"""The emulated printer against the real daemon: vornd and its own BLE stack find it,
connect, discover, query and print through btvirt, with and without the faults.
Answers come back decoded as clients see them; jobs come out as the same PNG."""

import base64
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import testbed  # noqa: E402
from sim_process_test import SimTestCase, decode_png, expected_rows  # noqa: E402


def raster_for(mode, height):
    per_line = 192 if mode == "4bpp" else 48
    return bytes((i * 37 + i // per_line) & 0xFF for i in range(per_line * height))


class DaemonTestCase(SimTestCase):
    def setUp(self):
        if not os.path.exists(testbed.build_path("vornd")):
            self.skipTest("vornd not built")
        super().setUp()
        self.daemon = None

    def start(self, *sim_args):
        self.start_sim(*sim_args)
        if self.daemon is None:
            self.daemon = self.start_vornd(["-socket", self.path("vornd.sock")])
        return testbed.Client(self.path("vornd.sock"), timeout=40)

    def call(self, client, method, **params):
        with client:
            return client.request({"id": "t", "method": method, "params": params})

    def ok(self, client, method, **params):
        response = self.call(client, method, **params)
        self.assertTrue(response["ok"], response)
        return response["result"]

    def error(self, client, method, **params):
        response = self.call(client, method, **params)
        self.assertFalse(response["ok"], response)
        self.assertEqual(response["error"]["code"], "EFAIL")
        return response["error"]["message"]

    def print_job(self, mode, height, intensity=80):
        raster = raster_for(mode, height)
        client = testbed.Client(self.path("vornd.sock"), timeout=40)
        result = self.ok(client, "print.start", mode=mode, intensity=intensity, height=height,
                         pixels_b64=base64.b64encode(raster).decode())
        self.assertEqual(result, {"printed": True})
        saved = self.log_line("job-saved ", timeout=10.0)
        with open(saved.split(" png=")[1].split(" ")[0], "rb") as f:
            png = decode_png(f.read())
        with open(saved.split(" json=")[1].strip()) as f:
            record = json.load(f)
        return raster, png, record


class DaemonQueryTest(DaemonTestCase):
    def test_every_query_through_the_daemon(self):
        client = self.start("--state", "1", "--battery", "77", "--temperature", "41",
                            "--version", "V2.3", "--version-print-type", "2", "--print-type", "1",
                            "--query-count", "00 01 2c 00 00 0a")
        cases = [
            ("printer.status.get", {"ok": True, "state": "Printing", "battery": 77, "temp": 41}),
            ("printer.battery.get", {"battery": 77}),
            ("printer.version.get", {"version": "V2.3", "printType": "High pressure"}),
            ("printer.printtype.get", {"printType": "High pressure"}),
            ("printer.querycount.get", {"queryCount": "00 01 2C 00 00 0A"}),
        ]
        for method, result in cases:
            with self.subTest(method=method):
                self.assertEqual(self.ok(testbed.Client(self.path("vornd.sock"), timeout=40), method), result)
        del client

    def test_paper_motion_reaches_the_printer(self):
        self.start()
        self.ok(testbed.Client(self.path("vornd.sock")), "paper.eject", lines=100)
        self.log_line("eject lines=100")
        self.ok(testbed.Client(self.path("vornd.sock")), "paper.retract", lines=70000)
        self.log_line("retract lines=4464")

    def test_query_faults_through_the_daemon(self):
        cases = [
            (["--no-ae02"], "missing notification characteristic"),
            (["--ae30-128"], "service discovery failed"),
            (["--silent"], "timeout waiting for notification 0xAB"),
            # Three times as late as the daemon's 2 s wait for an answer, so that the wait
            # ends first on a slow machine too.
            (["--answer-delay", "6000"], "timeout waiting for notification 0xAB"),
            (["--malformed-first", "2", "--foreign-first", "3"], None),
            (["--burst", "9"], None),
            (["--two-ae01"], None),
            (["--refuse-mtu"], None),
            (["--conn-param-update"], None),
            (["--pairing-request"], None),
            (["--random-address", "c0:12:34:ab:cd:ef"], None),
            (["--name-in-scan-response"], None),
        ]
        for args, failure in cases:
            with self.subTest(args=args):
                self.start(*args)
                client = testbed.Client(self.path("vornd.sock"), timeout=40)
                if failure is None:
                    self.assertEqual(self.ok(client, "printer.battery.get"), {"battery": 80})
                else:
                    self.assertEqual(self.error(client, "printer.battery.get"), failure)
        self.assertNotIn("write-ignored", "\n".join(self.sim.lines()))

    def test_link_requests_of_the_printer_are_answered(self):
        self.start("--conn-param-update", "--pairing-request")
        self.assertEqual(self.ok(testbed.Client(self.path("vornd.sock")), "printer.battery.get"),
                         {"battery": 80})
        self.log_line("conn-param-update-response result=0")
        self.log_line("pairing-failed reason=0x05")

    def test_shortened_name_is_not_found_by_name(self):
        self.start("--short-name")
        message = self.error(testbed.Client(self.path("vornd.sock"), timeout=40), "printer.battery.get")
        self.assertEqual(message, "scan error: context deadline exceeded")


class DaemonPrintTest(DaemonTestCase):
    def check(self, mode, height, record, png, raster, mtu, chunks_per_line):
        self.assertEqual(png[:2], (384, height))
        self.assertEqual(png[2], expected_rows(raster, 2 if mode == "4bpp" else 0, height))
        self.assertEqual((record["intensity"], record["height"], record["mode"], record["mtu"]),
                         (80, height, 2 if mode == "4bpp" else 0, mtu))
        sizes = [w["size"] for w in record["writes"] if w["char"] == "ae03"]
        self.assertEqual(sizes, chunks_per_line * height)

    def test_jobs_come_out_as_the_same_png(self):
        cases = [
            ([], "1bpp", 20, 100, [48]),
            # The daemon writes chunks of the printer's MTU - 3 (182 by default).
            ([], "4bpp", 6, 100, [179, 13]),
            (["--mtu", "100"], "4bpp", 6, 100, [97, 95]),
            (["--refuse-mtu"], "1bpp", 4, 23, [20, 20, 8]),
            (["--mtu", "247"], "4bpp", 3, 100, [192]),
        ]
        for args, mode, height, mtu, chunks in cases:
            with self.subTest(args=args, mode=mode):
                self.start(*args)
                raster, png, record = self.print_job(mode, height)
                self.check(mode, height, record, png, raster, mtu, chunks)

    def test_link_dropped_mid_image(self):
        self.start("--drop-after", "5")
        client = testbed.Client(self.path("vornd.sock"), timeout=40)
        message = self.error(client, "print.start", mode="1bpp", intensity=50, height=200,
                             pixels_b64=base64.b64encode(raster_for("1bpp", 200)).decode())
        self.assertRegex(message, r"^line \d+ chunk write failed: ")
        self.log_line("job-abandoned ")


if __name__ == "__main__":
    testbed.main()
