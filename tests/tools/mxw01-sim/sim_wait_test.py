# SPDX-License-Identifier: Apache-2.0
"""A waited print through the real daemon and the emulated printer: "wait": true
answers only once the printer has sent its print-complete notification, a dropped link
cuts a job only when the print was not waited for, and a printer that never confirms,
or runs out of paper mid-job, gets the daemon's "print not confirmed" text. A head that
overheats stops mid-job, says so in its status and prints again once it has cooled."""

import base64
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import testbed  # noqa: E402
from sim_daemon_test import DaemonTestCase, raster_for  # noqa: E402
from sim_process_test import decode_png  # noqa: E402


def stamp(log_line):
    """The emulated printer's log time of a line, in seconds since the epoch."""
    return float(log_line.split(" ", 1)[0])


class WaitedPrintTest(DaemonTestCase):
    def send(self, height, **params):
        client = testbed.Client(self.path("vornd.sock"), timeout=120)
        with client:
            return client.request({"id": "w", "method": "print.start", "params": dict(
                mode="1bpp", intensity=80, height=height,
                pixels_b64=base64.b64encode(raster_for("1bpp", height)).decode(), **params)})

    def saved_job(self):
        saved = self.log_line("job-saved ", timeout=30.0)
        png = saved.split(" png=")[1].split(" ")[0]
        with open(saved.split(" json=")[1].strip()) as f:
            record = json.load(f)
        rows = None
        if png != "none":
            with open(png, "rb") as f:
                rows = decode_png(f.read())[2]
        return record, rows

    def test_waited_print_answers_only_after_the_print_complete_notification(self):
        # 40 lines at 20 a second: two seconds on paper after the flush.
        self.start("--lines-per-second", "20")
        response = self.send(40, wait=True)
        answered = time.time()
        self.assertEqual(response, {"id": "w", "ok": True, "result": {"printed": True}})
        flushed = self.log_line("frame code=0xAD")
        complete = self.log_line("notify what=print-complete")
        self.assertLessEqual(stamp(flushed), stamp(complete))
        self.assertLessEqual(stamp(complete), answered)
        self.log_line(" disconnected ")
        lines = self.sim.lines()
        self.assertLess(lines.index(complete), lines.index(self.log_line(" disconnected ")),
                        "the daemon kept the link until the printer was done")

    def test_unwaited_print_answers_before_the_printer_is_done(self):
        self.start("--lines-per-second", "20")
        self.assertTrue(self.send(40)["ok"])
        self.log_line("notify-skipped what=print-complete", timeout=10.0)

    def test_a_dropped_link_cuts_only_the_unwaited_job(self):
        for wait, printed, cut in ((True, 100, None), (False, None, "disconnect")):
            with self.subTest(wait=wait):
                # 100 lines at 50 a second: the unwaited print's disconnect comes first.
                self.start("--cut-on-disconnect", "--lines-per-second", "50")
                self.assertTrue(self.send(100, wait=wait)["ok"])
                record, rows = self.saved_job()
                self.assertEqual(record["height"], 100)
                self.assertEqual(record["cut"], cut)
                if printed is None:
                    printed = record["printed_lines"]
                    self.assertLess(printed, 100)
                    self.log_line("job-cut lines=%d of=100 " % printed)
                self.assertEqual(record["printed_lines"], printed)
                self.assertEqual(len(rows or []), printed)

    def test_a_printer_that_never_confirms_times_out_saying_the_raster_was_sent(self):
        # One line: 0.1 s of printing allowed, and the 15 s margin.
        self.start("--no-print-complete")
        response = self.send(1, wait=True)
        self.assertFalse(response["ok"])
        self.assertEqual(response["error"]["message"],
                         "print not confirmed: no print-complete notification within 15 s")
        self.log_line("print-complete-withheld")
        self.log_line(" disconnected ")
        self.assertTrue(self.send(1)["ok"], "the next print goes through")

    def test_paper_running_out_mid_job_stops_it_and_the_printer_says_so(self):
        self.start("--run-out-after", "30")
        response = self.send(60, wait=True)
        self.assertEqual(response["error"]["message"],
                         "print not confirmed: no print-complete notification within 21 s")
        record, rows = self.saved_job()
        self.assertEqual((record["printed_lines"], record["cut"]), (30, "no paper"))
        self.assertEqual(len(rows), 30)
        self.log_line(" paper-out")
        client = testbed.Client(self.path("vornd.sock"), timeout=40)
        status = self.ok(client, "printer.status.get")
        self.assertEqual((status["ok"], status["state"]), (False, "No paper"))
        self.assertTrue(self.send(5)["ok"], "an unwaited print is only sent")
        self.log_line("job-not-printed height=5 reason=no paper")

    def send_black(self, height):
        client = testbed.Client(self.path("vornd.sock"), timeout=120)
        with client:
            return client.request({"id": "b", "method": "print.start", "params": dict(
                mode="1bpp", intensity=80, height=height,
                pixels_b64=base64.b64encode(b"\xff" * 48 * height).decode())})

    def test_a_head_that_overheats_stops_mid_job_refuses_jobs_and_prints_again_once_cooled(self):
        # A black line warms the head by 1 degree from 35: the 21st line reaches 55.
        heat = ("--heat-per-line", "1", "--overheat-at", "55", "--resume-at", "45",
                "--lines-per-second", "1000")
        for cooling in ("0.1", "20"):
            with self.subTest(cooling=cooling):
                self.start(*heat, "--cooling", cooling)
                self.assertTrue(self.send_black(40)["ok"])
                record, rows = self.saved_job()
                self.assertEqual((record["printed_lines"], record["cut"]), (21, "overheated"))
                self.assertEqual(len(rows), 21)
                self.log_line("job-cut lines=21 of=40 reason=overheated")
                self.log_line(" overheated temperature=")
                def status():
                    return self.ok(testbed.Client(self.path("vornd.sock"), timeout=40), "printer.status.get")

                if cooling == "0.1":
                    # 100 s to cool: whatever the machine's pace, the head is still hot.
                    hot = status()
                    self.assertEqual((hot["ok"], hot["state"]), (False, "Overheated"))
                    self.assertGreaterEqual(hot["temp"], 54)
                    self.assertTrue(self.send_black(5)["ok"], "an unwaited print is only sent")
                    self.log_line("job-not-printed height=5 reason=overheated")
                    continue
                # 0.5 s to cool; asked until it has, for as long as the machine takes.
                deadline = time.monotonic() + 60
                while not status()["ok"]:
                    self.assertLess(time.monotonic(), deadline, "the head never cooled")
                    time.sleep(0.2)
                self.log_line(" cooled temperature=")
                self.assertTrue(self.send_black(5)["ok"])
                self.log_line("printing lines=5 of=5 ")


if __name__ == "__main__":
    testbed.main()
