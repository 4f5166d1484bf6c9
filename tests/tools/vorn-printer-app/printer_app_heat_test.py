# SPDX-License-Identifier: Apache-2.0
"""vorn-printer-app and a printer that gets hot, with the whole chain behind it
(btvirt, mxw01-sim with its head's heat, vornd): a job waits between its pages for the
head to cool, processing, the printer stopped under it and its message saying so, and
goes on by itself; a page the head stopped in the middle of is named with what was
sent, and not sent again."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import printer_app_bed as bed  # noqa: E402
import printer_app_documents_test as documents  # noqa: E402
import testbed  # noqa: E402

PAGE = 799  # lines of the default 100 mm page


class PrinterAppHeatTest(bed.PrinterAppCase):
    def test_a_job_waits_between_pages_for_the_head_to_cool_and_goes_on(self):
        # A black line warms the head by 0.1 degree (less 0.0005 of cooling at 2000
        # lines a second): the 799th line of the first page, its last, reaches the
        # limit, so that page prints whole and leaves the head overheated. It cools to
        # the resume limit in about 4.5 s; the second page, white but for its last 5
        # lines, then prints well under the limit.
        self.restart_sim("--heat-per-line", "0.1", "--cooling", "1", "--overheat-at", "114.45",
                         "--resume-at", "110")
        rows = [b"\0" * 384] * PAGE + [b"\xff" * 384] * 95 + [b"\0" * 384] * 5
        receipt = documents.png_of_size(384, len(rows), b"".join(b"\0" + r for r in rows))
        job = self.print_file(self.write("receipt.png", receipt), "image/png")
        waiting = bed.wait_until(
            lambda: (lambda s: s if "cool" in s.get("job-state-message", "") else None)(
                self.job_state(job)),
            60, "the job waiting for the head to cool", self.app.output)
        self.assertEqual(waiting["job-state"], "processing", waiting)
        self.assertIn("printer-stopped", waiting.get("job-state-reasons", ""), waiting)
        self.assertEqual(len(self.printed()), 1)
        state = self.wait_job_state(job, ("completed", "aborted", "canceled"), timeout=60)
        self.assertEqual(state["job-state"], "completed", state)
        self.assertNotIn("printer-stopped", state.get("job-state-reasons", ""), state)
        pages = self.printed()
        self.assertEqual([(r.get("cut"), h) for r, (_, h, _) in pages], [(None, PAGE), (None, 100)])

    def test_a_page_the_head_stopped_in_is_named_and_not_sent_again(self):
        # The head stops at the 101st black line of 300 (1 degree a line less 0.00005 of
        # cooling) and cools too slowly to resume within the test.
        self.restart_sim("--heat-per-line", "1", "--cooling", "0.1", "--overheat-at", "135",
                         "--resume-at", "50")
        job = self.print_file(self.write("receipt.png", documents.black_png(384, 300)),
                              "image/png")
        state = self.wait_job_state(job, ("completed", "aborted", "canceled"), timeout=120)
        self.assertEqual(state["job-state"], "aborted", state)
        self.assertIn("overheated during page 1: lines 1 to 300 of it were sent and may have "
                      "printed only in part", state.get("job-state-message", ""), state)
        time.sleep(3)
        (record, _), = self.printed()
        self.assertEqual((record.get("cut"), record.get("printed_lines")), ("overheated", 101))

    def test_a_job_cancelled_while_a_stopped_head_holds_its_page_ends_within_seconds(self):
        # As above, but the job is cancelled while vornd still waits for the page's
        # print-complete notification, which the stopped head never sends.
        self.restart_sim("--heat-per-line", "1", "--cooling", "0.1", "--overheat-at", "135",
                         "--resume-at", "50")
        job = self.print_file(self.write("receipt.png", documents.black_png(384, 300)),
                              "image/png")
        self.wait_printed(1, timeout=60)  # the cut page's record
        self.cancel(job)
        state = self.wait_job_state(job, ("completed", "aborted", "canceled"), timeout=10)
        self.assertEqual(state["job-state"], "canceled", state)
        self.assertEqual(len(self.printed()), 1)


if __name__ == "__main__":
    testbed.main()
