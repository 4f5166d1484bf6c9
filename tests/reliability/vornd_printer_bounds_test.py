# SPDX-License-Identifier: Apache-2.0
"""A printer that misbehaves on the ATT side, through the real vornd: one that answers
every step late and lists many services, one that gives an ATT MTU of 4, one that asks
for an MTU exchange of its own in the middle of a print. Each exchange ends within its
bound (with an error, or printed), and the daemon serves the next request.

The times printed are figures for the record, not checked: what shows the bound is the
error text, which names the exchange's limit rather than the 30 s ATT timeout, and the
chunk sizes, which are those of MTU 23."""

import base64
import json
import os
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testbed"))
sys.path.insert(0, HERE)
import faultbed  # noqa: E402
import testbed  # noqa: E402

BATTERY = {"id": "b", "method": "printer.battery.get"}


def print_request(height):
    pixels = base64.b64encode(bytes((i * 13) & 0xFF for i in range(48 * height))).decode()
    return {"id": "p", "method": "print.start",
            "params": {"mode": "1bpp", "intensity": 50, "height": height, "pixels_b64": pixels}}


class PrinterBoundsTest(testbed.TestCase):
    def setUp(self):
        super().setUp()
        self.require_programs("vornd", "mxw01-sim")
        self.jobs = self.path("jobs")
        os.mkdir(self.jobs)
        self.socket = self.path("vornd.sock")
        self.start_btvirt()
        self.printer = None

    def start_printer(self, *fault_args):
        if self.printer is not None:
            self.printer.stop(signal.SIGTERM)
        self.printer = self.start_program(faultbed.printer_argv(self.jobs, *fault_args),
                                          wait_for="advertising")

    def start_daemon(self):
        self.daemon = self.start_vornd(["-socket", self.socket])

    def call(self, request, timeout=60):
        """The answer and how long it took, in seconds."""
        started = time.monotonic()
        with testbed.Client(self.socket, timeout=timeout) as client:
            answer = client.request(request)
        return answer, time.monotonic() - started

    def assert_served(self, request, result):
        answer, _ = self.call(request)
        self.assertEqual(answer, {"id": request["id"], "ok": True, "result": result})

    def raster_sizes_of_last_job(self):
        saved = self.printer.wait_for_line(" job-saved ", timeout=10.0)
        with open(saved.split(" json=")[1].strip()) as f:
            record = json.load(f)
        return [w["size"] for w in record["writes"] if w["char"] == "ae03"]

    def test_a_slow_printer_with_many_services_ends_the_query_at_its_15_s_limit(self):
        # Every answer 3 s late and 30 services to list: discovery alone would take
        # about 27 s, each of its requests within the ATT timeout of 30 s.
        self.start_printer("--att-delay", "3000", "--extra-services", "30")
        self.start_daemon()
        answer, took = self.call(BATTERY)
        print("slow printer: battery query ended after %.1f s" % took)
        self.assertEqual(answer, {"id": "b", "ok": False, "error": {
            "code": "EFAIL",
            "message": "service discovery failed: ATT request failed: context deadline exceeded"}})
        # The link was ended, not left to the printer.
        self.printer.wait_for_line(" disconnected ", timeout=10.0)

        self.start_printer()
        self.assert_served(BATTERY, {"battery": 80})

    def test_an_mtu_of_4_from_the_printer_is_taken_as_23(self):
        self.start_printer("--report-mtu", "4")
        self.start_daemon()
        answer, took = self.call(print_request(50))
        print("MTU 4: a print of 50 lines took %.2f s" % took)
        self.assertEqual(answer, {"id": "p", "ok": True, "result": {"printed": True}})
        # A 48-byte line in the chunks of MTU 23 (20 bytes a write), not in bytes of 1.
        self.assertEqual(self.raster_sizes_of_last_job(), [20, 20, 8] * 50)
        self.assert_served(BATTERY, {"battery": 80})

    def test_a_print_goes_on_after_the_printers_own_mtu_request(self):
        self.start_printer("--mtu-request-after", "5")
        self.start_daemon()
        answer, _ = self.call(print_request(50))
        self.assertEqual(answer, {"id": "p", "ok": True, "result": {"printed": True}})
        self.printer.wait_for_line(" own-mtu-request mtu=23")
        # Answered with the daemon's receive MTU; its writes stay the size agreed before.
        self.printer.wait_for_line(" own-mtu-answered mtu=100")
        self.assertEqual(self.raster_sizes_of_last_job(), [48] * 50)
        self.assert_served(BATTERY, {"battery": 80})


if __name__ == "__main__":
    testbed.main()
