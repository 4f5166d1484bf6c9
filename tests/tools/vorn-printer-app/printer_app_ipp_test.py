# SPDX-License-Identifier: Apache-2.0
"""vorn-printer-app over IPP with the whole chain behind it (btvirt, mxw01-sim, vornd):
ipptool's standard test files, the formats and job options it prints directly, and the
list of printers in range. How a job meets a printer that lacks paper or is out of
reach: printer_app_faults_test.py."""

import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import printer_app_bed as bed  # noqa: E402
import testbed  # noqa: E402
from grey_png import encode_grey_png  # noqa: E402


def grey_png(rows):
    """An 8-bit greyscale PNG of `rows` (lists of grey values, all of one length)."""
    return encode_grey_png(len(rows[0]), len(rows), b"".join(b"\x00" + bytes(row) for row in rows))


def raster_lines(rows):
    """8-bit `rows` compressed as PWG and Apple rasters both carry them: each line once
    (a repeat count of 0), as runs of up to 128 equal pixels."""
    body = bytearray()
    for row in rows:
        body.append(0)
        x = 0
        while x < len(row):
            run = 1
            while x + run < len(row) and run < 128 and row[x + run] == row[x]:
                run += 1
            body += bytes((run - 1, row[x]))
            x += run
    return bytes(body)


def pwg_raster(rows, dpi=203, declared_height=None):
    """A one-page PWG raster (PWG 5102.4) of 8-bit sGray `rows`, its header giving
    `declared_height` lines when that is set."""
    width, height = len(rows[0]), declared_height or len(rows)
    header = bytearray(1796)
    header[0:9] = b"PwgRaster"

    def put(offset, *values):
        struct.pack_into(">%dI" % len(values), header, offset, *values)
    put(276, dpi, dpi)                                        # HWResolution
    put(340, 1)                                               # NumCopies
    put(352, width * 72 // dpi, height * 72 // dpi)           # PageSize, points
    put(372, width, height, 0, 8, 8, width, 0, 18)            # cupsWidth .. cupsColorSpace (sGray)
    put(420, 1)                                               # cupsNumColors
    put(452, 1)                                               # TotalPageCount
    header[1732:1732 + 20] = b"om_58x100mm_58x100mm"[:20]
    return b"RaS2" + bytes(header) + raster_lines(rows)


def apple_raster(rows, dpi=203):
    """A one-page Apple raster (URF) of 8-bit sGray `rows`."""
    width, height = len(rows[0]), len(rows)
    page = struct.pack(">BBBBBBBBIIII8x", 8, 0, 1, 4, 0, 0, 0, 1, 0, width, height, dpi)
    return b"UNIRAST\0" + struct.pack(">I", 1) + page + raster_lines(rows)


BAND = [[0] * 384] * 40 + [[255] * 384] * 160  # a black band on top of white


def band_jpeg(scratch):
    """BAND as a JPEG, drawn by poppler from a PDF of 384 x 200 points at 72 dpi."""
    import printer_app_cups_test as cups
    mm = 25.4 / 72
    pdf = os.path.join(scratch, "band-for-jpeg.pdf")
    with open(pdf, "wb") as f:
        f.write(cups.bars_pdf([40 * mm], width_mm=384 * mm, height_mm=200 * mm))
    subprocess.run(["pdftoppm", "-jpeg", "-r", "72", "-singlefile", pdf,
                    os.path.join(scratch, "band")], check=True)
    with open(os.path.join(scratch, "band.jpg"), "rb") as f:
        return f.read()


class PrinterAppIppTest(bed.PrinterAppCase):
    def print_and_wait(self, path, fmt, *attrs):
        before = len(self.printed())
        job = self.print_file(path, fmt, *attrs)
        state = self.wait_job_state(job, ("completed", "aborted", "canceled"))
        self.assertEqual(state["job-state"], "completed", state)
        return self.printed()[before:]

    def test_ipptool_runs_the_ipp_everywhere_tests_and_a_print_job_to_completion(self):
        status, output = self.ipptool("-tI", "ipp-everywhere.test")
        self.assertEqual(status, 0, output)
        band = self.write("band.png", grey_png(BAND))
        status, output = self.ipptool("-t", "-f", band, "print-job-and-wait.test")
        self.assertEqual(status, 0, output)
        self.assertEqual(len(self.printed()), 1)

    def test_each_direct_format_prints_the_picture_at_its_size(self):
        cases = [
            ("png", "image/png", grey_png(BAND)),
            ("pwg", "image/pwg-raster", pwg_raster(BAND)),
            ("urf", "image/urf", apple_raster(BAND)),
            ("jpg", "image/jpeg", band_jpeg(self.tmp)),
        ]
        for name, fmt, data in cases:
            with self.subTest(name):
                (record, (width, height, rows)), = self.print_and_wait(self.write("band." + name, data), fmt)
                self.assertEqual(width, 384)
                inked = bed.inked_rows(rows)
                self.assertEqual((inked[0], inked[-1]), (0, 39), name)
                # The blank paper after the band is trimmed down to the printer's least.
                self.assertEqual(height, 90, name)
                self.assertEqual(record["mode"], 0, name)

    def test_an_unreadable_or_overlong_document_fails_with_its_reason_and_the_queue_goes_on(self):
        cases = [
            ("bad.pdf", "application/pdf", b"%PDF-1.4 not really", "The PDF could not be read"),
            ("long.pwg", "image/pwg-raster", pwg_raster(BAND, declared_height=20000),
             "longer than the 2 m"),
        ]
        for name, fmt, data, reason in cases:
            with self.subTest(name):
                job = self.print_file(self.write(name, data), fmt)
                state = self.wait_job_state(job, ("aborted", "completed", "canceled"))
                self.assertEqual(state["job-state"], "aborted", state)
                self.assertIn(reason, state.get("job-state-message", ""), state)
        self.assertEqual(self.printed(), [])
        self.print_and_wait(self.write("band.png", grey_png(BAND)), "image/png")

    def test_darkness_and_colour_mode_become_the_intensity_and_the_raster_mode(self):
        grey_ramp = [[x * 255 // 383 for x in range(384)]] * 120
        ramp = self.write("ramp.png", grey_png(grey_ramp))
        cases = [
            # job attributes, intensity, mode, distinct greys printed
            ((), 93, 0, 2),
            (("integer print-darkness -43",), 50, 0, 2),
            (("integer print-darkness 100",), 100, 0, 2),
            (("keyword print-color-mode process-monochrome",), 93, 2, 16),
            (("keyword print-color-mode bi-level",), 93, 0, 2),
            (("keyword vorn-dither atkinson", "enum print-quality 3"), 93, 0, 2),
        ]
        for attrs, intensity, mode, greys in cases:
            with self.subTest(attrs):
                (record, (_, _, rows)), = self.print_and_wait(ramp, "image/png", *attrs)
                self.assertEqual((record["intensity"], record["mode"]), (intensity, mode))
                self.assertEqual(len({v for row in rows for v in row}), greys)
        # Bi-level thresholds: the left half of the ramp is black, the right white, with
        # no dithered dots; monochrome dithers, so dots of both kinds on each side.
        (_, (_, _, bilevel)), = self.print_and_wait(ramp, "image/png",
                                                    "keyword print-color-mode bi-level")
        (_, (_, _, dithered)), = self.print_and_wait(ramp, "image/png")
        (_, (_, _, chosen)), = self.print_and_wait(ramp, "image/png", "keyword vorn-dither threshold")
        row = 60
        self.assertEqual(set(bilevel[row][:150]), {0})
        self.assertEqual(set(bilevel[row][234:]), {255})
        self.assertEqual(chosen, bilevel)
        self.assertEqual(set(dithered[row][100:150]), {0, 255})

        # The printer's own darkness, set over IPP, is what print-darkness adds to.
        status, output = self.ipp_operation("Set-Printer-Attributes", [
            "ATTR name requesting-user-name test", "GROUP printer-attributes-tag",
            "ATTR integer printer-darkness-configured 40", "STATUS successful-ok"])
        self.assertEqual(status, 0, output)
        (record, _), = self.print_and_wait(ramp, "image/png", "integer print-darkness 5")
        self.assertEqual(record["intensity"], 45)


    def test_identify_printer_feeds_a_little_paper(self):
        status, output = self.ipptool("-t", "identify-printer.test")
        self.assertEqual(status, 0, output)
        bed.wait_until(lambda: any("eject lines=40" in line for line in self.sim.lines()), 30,
                       "a 40-line feed", self.sim.output)

    def test_it_listens_on_localhost_only_unless_told_to_share(self):
        loopback = {"0100007F", "00000000000000000000000001000000"}
        self.assertTrue(bed.listening_addresses(self.port))
        self.assertLessEqual(bed.listening_addresses(self.port), loopback)
        shared_port = bed.free_port()
        self.start_app("share=yes", port=shared_port, name="shared")
        any_address = {"00000000", "00000000000000000000000000000000"}
        self.assertTrue(bed.listening_addresses(shared_port) & any_address,
                        bed.listening_addresses(shared_port))

    def test_scan_lists_the_printer_in_range_by_its_device_uri_and_add_uses_it(self):
        ready = [line for line in self.sim.lines() if " ready " in line][0]
        address = ready.split(" address=")[1].split(" ")[0].lower()
        run = subprocess.run([testbed.build_path(bed.APP), "scan"], capture_output=True,
                             text=True, timeout=60,
                             env=dict(os.environ, XDG_RUNTIME_DIR=self.runtime_dir, HOME=self.path()))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.split(), ["vorn:?address=" + address, "MXW01", address])

        # A printer added on that URI prints on the printer at that address.
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime_dir, HOME=self.path())
        run = subprocess.run([testbed.build_path(bed.APP), "add", "-d", "Counter", "-v",
                              "vorn:?address=" + address, "-m", "mxw01"],
                             capture_output=True, text=True, timeout=60, env=env)
        self.assertEqual(run.returncode, 0, run.stderr)
        counter = "ipp://localhost:%d/ipp/print/Counter" % self.port
        status, output = self.ipptool("-t", "-f", self.write("band.png", grey_png(BAND)),
                                      "print-job-and-wait.test", uri=counter)
        self.assertEqual(status, 0, output)
        self.assertEqual(len(self.printed()), 1)

        self.sim.stop()
        run = subprocess.run([testbed.build_path(bed.APP), "scan"], capture_output=True,
                             text=True, timeout=60,
                             env=dict(os.environ, XDG_RUNTIME_DIR=self.path("nowhere")))
        self.assertEqual(run.returncode, 1)
        self.assertIn("vornd is not reachable", run.stderr)


if __name__ == "__main__":
    testbed.main()
