# SPDX-License-Identifier: Apache-2.0
"""How vorn-printer-app's jobs meet the printer's state, with the whole chain behind it
(btvirt, mxw01-sim, vornd): the battery and a missing paper shown over IPP, a job held
until paper is back (also when it runs out mid-page), a cancelled job, and a printer
out of reach."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import printer_app_bed as bed  # noqa: E402
import testbed  # noqa: E402
from printer_app_ipp_test import BAND, grey_png  # noqa: E402


class PrinterAppFaultsTest(bed.PrinterAppCase):
    def test_the_printer_shows_its_battery_and_a_missing_paper_holds_the_job(self):
        attrs = self.attributes("printer-state-reasons", "printer-supply-description",
                                "printer-supply")
        self.assertIn("Battery", attrs.get("printer-supply-description", ""), attrs)
        self.assertIn("level=80", attrs.get("printer-supply", ""), attrs)

        self.restart_sim("--error-flag", "1", "--error-code", "1")
        job = self.print_file(self.write("band.png", grey_png(BAND)), "image/png")
        bed.wait_until(lambda: "media-empty" in self.attributes("printer-state-reasons")
                       .get("printer-state-reasons", ""), 60, "media-empty", self.app.output)
        state = self.job_state(job)
        self.assertEqual(state["job-state"], "processing", state)
        self.assertIn("paper", state.get("job-state-message", ""), state)
        self.assertEqual(self.printed(), [])

        self.restart_sim()
        self.wait_job_state(job, ("completed",))
        self.assertEqual(len(self.printed()), 1)
        self.assertNotIn("media-empty", self.attributes("printer-state-reasons")
                         .get("printer-state-reasons", ""))

    def test_paper_running_out_mid_page_holds_the_job_and_the_page_prints_whole_after(self):
        self.restart_sim("--run-out-after", "30")
        job = self.print_file(self.write("band.png", grey_png(BAND)), "image/png")
        bed.wait_until(lambda: "media-empty" in self.attributes("printer-state-reasons")
                       .get("printer-state-reasons", ""), 60, "media-empty", self.app.output)
        self.assertEqual(self.job_state(job)["job-state"], "processing")
        self.restart_sim()
        self.wait_job_state(job, ("completed",))
        (record, (_, height, rows)) = self.printed()[-1]
        self.assertEqual((height, bed.inked_rows(rows)[-1]), (90, 39))

    def test_a_cancelled_job_prints_nothing_more_and_the_queue_goes_on(self):
        self.restart_sim("--error-flag", "1", "--error-code", "1")
        band = self.write("band.png", grey_png(BAND))
        cancelled = self.print_file(band, "image/png")
        bed.wait_until(lambda: "paper" in self.job_state(cancelled).get("job-state-message", ""),
                       60, "a job waiting for paper", self.app.output)
        self.cancel(cancelled)
        self.wait_job_state(cancelled, ("canceled",))
        self.restart_sim()
        after = self.print_file(band, "image/png")
        self.wait_job_state(after, ("completed",))
        self.assertEqual(len(self.printed()), 1)

    def test_an_absent_printer_fails_the_job_with_a_reason_and_the_next_job_prints(self):
        self.sim.stop()
        band = self.write("band.png", grey_png(BAND))
        failed = self.print_file(band, "image/png")
        state = self.wait_job_state(failed, ("aborted",), timeout=120)
        self.assertIn("could not be reached", state.get("job-state-message", ""), state)
        self.assertIn("switch it on", state.get("job-state-message", ""), state)
        self.start_sim()
        after = self.print_file(band, "image/png")
        self.wait_job_state(after, ("completed",))
        self.assertEqual(len(self.printed()), 1)


if __name__ == "__main__":
    testbed.main()
