# SPDX-License-Identifier: Apache-2.0
"""vornctl through the real daemon to the emulated printer on btvirt: what the printer
prints is exactly what `--preview` shows, in both modes; a receipt of text and a QR code
is one job whose code still scans; queries show the printer's answers, and a printer
that is not there is reported as such."""

import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testbed"))

import testbed  # noqa: E402
from grey_png import pixels_png as grey_png  # noqa: E402
from grey_png import decode_grey_png  # noqa: E402


def png_rows(data):
    """(width, rows) of an 8-bit greyscale PNG."""
    width, _, rows = decode_grey_png(data)
    return width, rows


class VornctlPrinterTest(testbed.TestCase):
    def setUp(self):
        super().setUp()
        self.start_btvirt()
        self.jobs = self.path("jobs")
        os.mkdir(self.jobs)
        self.start_program([testbed.build_path("mxw01-sim"), "--hci-socket",
                            testbed.BTVIRT_LE_SOCKET, "--out-dir", self.jobs, "--battery", "77"],
                           wait_for=" ready ")
        self.socket = self.path("d.sock")
        self.start_vornd(["-socket", self.socket])

    def vornctl(self, *args):
        return subprocess.run([testbed.build_path("vornctl"), "--socket", self.socket] + list(args),
                              capture_output=True, text=True, timeout=120)

    def wait_for_job_png(self, number, timeout=30.0):
        path = os.path.join(self.jobs, "job-%04d.png" % number)
        record = os.path.join(self.jobs, "job-%04d.json" % number)
        deadline = time.monotonic() + timeout
        while not (os.path.exists(path) and os.path.exists(record)):
            if time.monotonic() > deadline:
                self.fail("the printer wrote no %s" % path)
            time.sleep(0.1)
        with open(path, "rb") as f:
            return f.read()

    def test_prints_exactly_what_the_preview_shows(self):
        picture = self.path("ramp.png")
        with open(picture, "wb") as f:
            f.write(grey_png(96, 40, lambda x, y: 0 if y < 4 else min(255, x * 8 // 3)))
        cases = [
            ("1bpp picture", [picture, "--dither", "atkinson"]),
            ("4bpp picture", [picture, "--mode", "4bpp"]),
            ("text", ["--text", "Thermal <print> & 0123", "--align", "centre"]),
        ]
        for number, (name, args) in enumerate(cases, start=1):
            with self.subTest(name):
                preview = self.path("preview-%d.png" % number)
                shown = self.vornctl("print", "--preview", preview, *args)
                self.assertEqual(shown.returncode, 0, shown.stderr)
                printed = self.vornctl("print", *args)
                self.assertEqual(printed.returncode, 0, printed.stderr)
                self.assertEqual(printed.stderr, "")
                with open(preview, "rb") as f:
                    expected = png_rows(f.read())
                got = png_rows(self.wait_for_job_png(number))
                self.assertEqual(got[0], 384)
                self.assertEqual(len(got[1]), len(expected[1]))
                self.assertTrue(got[1] == expected[1], "the printed job differs from the preview")

    @unittest.skipUnless(shutil.which("qrencode") and shutil.which("zbarimg"),
                                 "qrencode and zbarimg are needed (scripts/setup installs them)")
    def test_a_receipt_with_a_qr_code_is_one_job_that_scans(self):
        code = self.path("order.png")
        subprocess.run(["qrencode", "-s", "2", "-o", code, "https://example.org/order/4711"],
                       check=True, timeout=30)
        printed = self.vornctl("print", "--align", "centre", "--text", "Total 3.60", code,
                               "--text", "Thank you!")
        self.assertEqual(printed.returncode, 0, printed.stderr)
        self.assertEqual(printed.stdout.split(":")[0], "printed 3 items")
        self.wait_for_job_png(1)
        self.assertFalse(os.path.exists(os.path.join(self.jobs, "job-0002.png")))
        scanned = subprocess.run(["zbarimg", "-q", "--raw", os.path.join(self.jobs, "job-0001.png")],
                                 capture_output=True, text=True, timeout=30)
        self.assertEqual(scanned.stdout, "https://example.org/order/4711\n")

    def test_a_printer_that_is_not_there_is_reported_as_such(self):
        missing = self.vornctl("--address", "12:34:56:78:9A:BC", "battery")
        self.assertEqual(missing.returncode, 1)
        self.assertEqual(missing.stderr, "vornctl: no MXW01 printer at 12:34:56:78:9A:BC answered "
                                         "within 10 s \u2014 is it switched on and in range?\n")

    def test_queries_show_the_printers_answers(self):
        status = self.vornctl("status")
        self.assertEqual(status.returncode, 0, status.stderr)
        self.assertIn("state: ready\n", status.stdout)
        self.assertIn("battery: 77%\n", status.stdout)
        battery = self.vornctl("--json", "battery")
        self.assertEqual((battery.returncode, battery.stdout), (0, '{"battery":77}\n'))


if __name__ == "__main__":
    testbed.main()
