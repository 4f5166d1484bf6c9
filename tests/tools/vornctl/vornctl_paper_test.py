# SPDX-License-Identifier: Apache-2.0
"""vornctl through the real daemon to the emulated printer when the paper is the
question: an out-of-paper printer is refused in plain words before anything is sent
(--force sends all the same), a print waits until the printer reports it printed, and
paper that runs out during a job fails the print and says so."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testbed"))

import testbed  # noqa: E402

NO_PAPER = ["--error-flag", "1", "--error-code", "1"]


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


if __name__ == "__main__":
    testbed.main()
