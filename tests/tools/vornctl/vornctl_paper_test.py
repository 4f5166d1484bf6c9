# SPDX-License-Identifier: Apache-2.0
"""vornctl through the real daemon to the emulated printer when the paper or the heat is
the question: an out-of-paper printer is refused in plain words before anything is sent
(--force sends all the same), a print waits until the printer reports it printed, paper
that runs out during a job fails the print and says so, a printer that overheats during
a job is named as the reason and the job not sent again, and an overheated printer is
waited for until it has cooled, or for as long as --cool-wait allows."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testbed"))

import testbed  # noqa: E402
from vornctl_printer_test import grey_png  # noqa: E402

NO_PAPER = ["--error-flag", "1", "--error-code", "1"]
# A black line warms the head by 1 degree from 35: the 21st reaches 55, where it stops.
HOT_HEAD = ["--heat-per-line", "1", "--overheat-at", "55", "--resume-at", "45",
            "--lines-per-second", "1000"]


class VornctlPaperTest(testbed.TestCase):
    def setUp(self):
        super().setUp()
        self.start_btvirt()
        self.socket = self.path("d.sock")
        self.start_vornd(["-socket", self.socket])
        self.sim = None

    def start_sim(self, *args):
        self.sim = self.start_program([testbed.build_path("mxw01-sim"), "--hci-socket",
                                       testbed.BTVIRT_LE_SOCKET, "--out-dir", self.tmp] + list(args),
                                      wait_for=" ready ")

    def vornctl(self, *args):
        return subprocess.run([testbed.build_path("vornctl"), "--socket", self.socket] + list(args),
                              capture_output=True, text=True, timeout=120)

    def sim_saw(self, text):
        return any(text in line for line in self.sim.lines())

    def test_an_out_of_paper_printer_is_refused_in_plain_words(self):
        self.start_sim(*NO_PAPER)
        status = self.vornctl("status")
        self.assertEqual(status.returncode, 0, status.stderr)
        self.assertIn("state: out of paper\n", status.stdout)

        refused = self.vornctl("print", "--text", "Milk, eggs & <bread>")
        self.assertEqual(refused.returncode, 1)
        self.assertEqual(refused.stderr, "vornctl: the printer is out of paper\n")
        self.assertEqual(refused.stdout, "")
        self.assertFalse(self.sim_saw("job-start"), "nothing was sent")

        forced = self.vornctl("print", "--force", "--no-wait", "--text", "Milk")
        self.assertEqual(forced.returncode, 0, forced.stderr)
        self.sim.wait_for_line("job-not-printed ")

    def test_a_print_waits_until_the_printer_reports_it_printed(self):
        self.start_sim("--battery", "15")
        printed = self.vornctl("print", "--text", "hello")
        self.assertEqual(printed.returncode, 0, printed.stderr)
        self.assertRegex(printed.stdout, r"^printed text: \d+ lines in 1 job\n$")
        self.assertEqual(printed.stderr, "vornctl: warning: the printer's battery is low (15%)\n")
        # The printer's log is gathered by a thread of its own, which may lag behind.
        self.sim.wait_for_line("notify what=print-complete")
        lines = self.sim.lines()
        complete = [i for i, line in enumerate(lines) if "notify what=print-complete" in line]
        # The link the job went over stayed up until then. Its end is not awaited: the
        # daemon lets it go after answering, so the printer may log that a moment later.
        connected = [i for i in range(complete[0]) if " connected " in lines[i]]
        self.assertTrue(connected)
        self.assertFalse([line for line in lines[connected[-1]:complete[0]] if " disconnected " in line],
                         "the link was kept until then")

    def test_paper_running_out_during_a_print_fails_it_and_says_so(self):
        self.start_sim("--run-out-after", "20")
        failed = self.vornctl("print", "--text", "hello")
        self.assertEqual(failed.returncode, 1)
        self.assertRegex(failed.stderr, r"^vornctl: print not confirmed: no print-complete "
                                        r"notification within \d+ s\nvornctl: the printer is out "
                                        r"of paper\n$")
        self.sim.wait_for_line("job-cut lines=20 ")
        again = self.vornctl("print", "--text", "hello")
        self.assertEqual((again.returncode, again.stderr), (1, "vornctl: the printer is out of paper\n"))


    def black_picture(self, height):
        path = self.path("black%d.png" % height)
        with open(path, "wb") as f:
            f.write(grey_png(384, height, lambda x, y: 0))
        return path

    def test_a_printer_that_overheats_during_a_job_is_named_and_the_job_not_sent_again(self):
        # It cools by 0.1 degrees a second: still hot when vornctl asks after the job.
        self.start_sim(*HOT_HEAD, "--cooling", "0.1")
        # 40 black lines, the print made up to its least length of 90 with white.
        failed = self.vornctl("print", self.black_picture(40))
        self.assertEqual(failed.returncode, 1)
        self.assertRegex(failed.stderr,
                         r"^vornctl: print not confirmed: no print-complete notification within \d+ s\n"
                         r"vornctl: the printer overheated while printing the print \(90 lines\): "
                         r"all of it was sent, but what came after the line where it stopped is "
                         r"missing; it is not sent again\n"
                         r"vornctl: sent .*black40\.png: 90 lines in 1 job, 1 of them not printed whole\n$")
        self.sim.wait_for_line("job-cut lines=21 of=90 reason=overheated")
        self.assertEqual(sum("job-start" in line for line in self.sim.lines()), 1)

        waited = self.vornctl("print", "--cool-wait", "2s", "--text", "hello")
        self.assertEqual(waited.returncode, 1)
        self.assertEqual(waited.stderr,
                         "vornctl: the printer is overheated; waiting for it to cool down (at most 2 s)\n"
                         "vornctl: the printer is still overheated after 2 s\n")
        self.assertEqual(sum("job-start" in line for line in self.sim.lines()), 1, "nothing more was sent")

    def test_an_overheated_printer_is_waited_for_and_the_print_follows_once_it_has_cooled(self):
        # 1 degree a second: about 11 s from the head's stop until it may print again.
        self.start_sim(*HOT_HEAD, "--cooling", "1")
        self.assertEqual(self.vornctl("print", "--no-wait", self.black_picture(40)).returncode, 0)
        self.sim.wait_for_line(" overheated temperature=")
        printed = self.vornctl("print", "--text", "hello")
        self.assertEqual(printed.returncode, 0, printed.stderr)
        self.assertRegex(printed.stderr,
                         r"^vornctl: the printer is overheated; waiting for it to cool down \(at most 10 min\)\n"
                         r"vornctl: the printer has cooled down after \d+ s\n$")
        self.assertRegex(printed.stdout, r"^printed text: \d+ lines in 1 job\n$")
        self.sim.wait_for_line(" cooled temperature=")
        self.sim.wait_for_line("notify what=print-complete")


if __name__ == "__main__":
    testbed.main()
