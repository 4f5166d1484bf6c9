# SPDX-License-Identifier: Apache-2.0
"""Damaged, hostile and unusual documents at vorn-printer-app, with the whole chain
behind it: each format's truncated and oversized forms (PNG, JPEG, PDF, PWG and Apple
raster) end their own job within seconds, aborted with a message a user can read, with
one line in the log and no flood on standard error, the application idle after, and
the next job prints; a picture far longer than a page prints as print-scaling asks; a
cancelled long job ends within seconds. Through ipptool, and through a cupsd of the
test's own, whose filters read some formats first."""

import os
import re
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import grey_png  # noqa: E402
import printer_app_bed as bed  # noqa: E402
import printer_app_cups_test as cups  # noqa: E402
import printer_app_ipp_test as ipp  # noqa: E402
import testbed  # noqa: E402

SAMPLE_PNG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "docs",
                          "sample.png")
# How long a damaged document may take to end its job.
ENDS_WITHIN = 20
# Standard error and the log together, for one failed job, at the debug log level the
# bed runs the application at (the flood this guards against was megabytes a second).
OUTPUT_PER_JOB = 64 * 1024


def png_of_size(width, height, rows=b""):
    """A grey PNG whose header says `width` x `height`, its data `rows` (raw lines, each
    with its filter byte) or, when empty, a few bytes: a header that claims any size."""
    return grey_png.encode_grey_png(width, height, rows or b"\0")


def black_png(width, height):
    """A black `width` x `height` grey PNG (a long receipt, at 384 x 30000)."""
    return png_of_size(width, height, (b"\0" + bytes(width)) * height)


def jpeg_claiming(jpeg, width, height):
    """`jpeg` with its frame header changed to say `width` x `height`."""
    at = jpeg.index(b"\xff\xc0") + 5
    return jpeg[:at] + struct.pack(">HH", height, width) + jpeg[at + 4:]


def long_pdf():
    """One page as wide as the roll and 200 inches long (over 40,000 lines)."""
    return cups.bars_pdf([10], width_mm=58, height_mm=200 * 25.4)


def apple_raster_claiming(rows, height):
    data = bytearray(ipp.apple_raster(rows))
    struct.pack_into(">I", data, 12 + 16, height)  # the page header's height
    return bytes(data)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def damaged_documents(scratch):
    """(name, format, bytes, what the job's message says) for each format's truncated
    and oversized forms."""
    with open(SAMPLE_PNG, "rb") as f:
        sample = f.read()
    jpeg = ipp.band_jpeg(scratch)
    pwg = ipp.pwg_raster(ipp.BAND)
    urf = ipp.apple_raster(ipp.BAND)
    pdf = cups.bars_pdf([10, 20])
    return [
        ("truncated.png", "image/png", sample[:3000], "The picture cannot be printed"),
        ("oversized.png", "image/png", png_of_size(60000, 60000), "too large to print"),
        # libjpeg's own words for it differ between Debian 12 and 13: the application's are checked.
        ("truncated.jpg", "image/jpeg", jpeg[:len(jpeg) // 2], "The picture cannot be printed"),
        ("oversized.jpg", "image/jpeg", jpeg_claiming(jpeg, 65000, 65000), "too large to print"),
        ("truncated.pdf", "application/pdf", pdf[:len(pdf) // 3], "could not be read"),
        ("oversized.pdf", "application/pdf", long_pdf(), "longer than the 2 m"),
        ("truncated.pwg", "image/pwg-raster", pwg[:len(pwg) - 200], "ended early"),
        ("oversized.pwg", "image/pwg-raster", ipp.pwg_raster(ipp.BAND, declared_height=20000),
         "longer than the 2 m"),
        ("truncated.urf", "image/urf", urf[:len(urf) - 200], "ended early"),
        ("oversized.urf", "image/urf", apple_raster_claiming(ipp.BAND, 20000),
         "longer than the 2 m"),
    ]


def streamed_and_cut(fmt, name):
    """PWG and Apple rasters stream to the driver as they arrive: one cut short leaves
    the framework waiting for the rest of it until its client gives up."""
    return fmt in ("image/pwg-raster", "image/urf") and name.startswith("truncated")


class PrinterAppDocumentsTest(bed.PrinterAppCase):
    def start_sim(self, *args):
        # Long black receipts would overheat the emulated head; how a job meets a hot
        # printer is printer_app_faults_test's.
        return super().start_sim("--heat-per-line", "0", *args)

    def send(self, name, fmt, data):
        """Print-Job of `data`; the job id. A raster cut short is sent by a client that
        waits 5 s for the answer and then hangs up, as CUPS's backend or a phone would
        give up on it; the job is then the last one made."""
        path = self.write(name, data)
        if not streamed_and_cut(fmt, name):
            return self.print_file(path, fmt)
        self.ipp_operation("Print-Job", [
            "ATTR name requesting-user-name test", "ATTR mimeMediaType document-format %s" % fmt,
            "FILE %s" % path], answer_within=5)
        return self.last_job_id()

    def last_job_id(self):
        status, output = self.ipp_operation("Get-Jobs", [
            "ATTR keyword which-jobs all", "ATTR keyword requested-attributes job-id",
            "STATUS successful-ok", "DISPLAY job-id"])
        self.assertEqual(status, 0, output)
        return max(int(m) for m in re.findall(r"job-id \(integer\) = (\d+)", output))

    def assert_idle(self):
        """The application uses next to no CPU once the job has ended (a decoder that
        spins on a damaged file takes a whole core)."""
        before = cpu_seconds(self.app.pid)
        time.sleep(2)
        used = cpu_seconds(self.app.pid) - before
        self.assertLess(used, 0.5, "the application used %.2f s of CPU in 2 s" % used)

    def output_size(self):
        return sum(len(line) + 1 for stream in ("stdout", "stderr") for line in self.app.lines(stream))

    def test_each_damaged_or_oversized_document_ends_its_own_job_and_the_next_prints(self):
        band = self.write("band.png", ipp.grey_png(ipp.BAND))
        for name, fmt, data, reason in damaged_documents(self.tmp):
            with self.subTest(name):
                printed = len(self.printed())
                output = self.output_size()
                job = self.send(name, fmt, data)
                state = self.wait_job_state(job, ("aborted", "completed", "canceled"),
                                            timeout=ENDS_WITHIN)
                self.assertEqual(state["job-state"], "aborted", state)
                self.assertIn(reason, state.get("job-state-message", ""), state)
                self.assertNotIn("/", state.get("job-state-message", ""), state)
                self.assertEqual(len(self.printed()), printed, "part of %s printed" % name)
                self.assert_idle()
                self.assertLess(self.output_size() - output, OUTPUT_PER_JOB,
                                "\n".join(self.app.lines()[-40:]))
                following = self.print_file(band, "image/png")
                state = self.wait_job_state(following, ("aborted", "completed", "canceled"))
                self.assertEqual(state["job-state"], "completed", state)
                self.assertEqual(len(self.printed()), printed + 1)

    def test_a_picture_longer_than_a_page_prints_as_print_scaling_asks(self):
        page = 799  # the default 100 mm at 203 dpi
        # At its own size, page after page of the media's length, nothing lost between
        # (a shorter receipt than the next one, so that the pages print in seconds).
        job = self.print_file(self.write("receipt.png", black_png(384, 4000)), "image/png")
        state = self.wait_job_state(job, ("aborted", "completed", "canceled"), timeout=120)
        self.assertEqual(state["job-state"], "completed", state)
        pages = self.printed()
        self.assertEqual(len(pages), (4000 + page - 1) // page)
        self.assertEqual([h for _, (_, h, _) in pages[:-1]], [page] * (len(pages) - 1))
        self.assertEqual(sum(len(bed.inked_rows(rows)) for _, (_, _, rows) in pages), 4000)
        self.assertTrue(all(w == 384 for _, (w, _, _) in pages))

        # 11.5 megapixels, 11 KB: the long receipt the framework's own filter never
        # finished.
        receipt = self.write("long-receipt.png", black_png(384, 30000))
        job = self.print_file(receipt, "image/png", "keyword print-scaling fit")
        state = self.wait_job_state(job, ("aborted", "completed", "canceled"), timeout=60)
        self.assertEqual(state["job-state"], "completed", state)
        (_, (_, height, rows)), = self.printed()[len(pages):]
        # Fitted to one page: about 384 * 799 / 30000 dots wide, and as long as the page
        # or a little less (a drawing shrinks by whole factors, here 39).
        self.assertTrue(0.9 * page <= len(bed.inked_rows(rows)) <= page, len(bed.inked_rows(rows)))
        inked_dots = sum(1 for v in rows[page // 2] if v < 128)
        self.assertTrue(8 <= inked_dots <= 12, inked_dots)

    def test_a_cancelled_long_job_ends_within_seconds_after_the_part_already_sent(self):
        receipt = self.write("receipt.png", black_png(384, 30000))
        job = self.print_file(receipt, "image/png")
        self.wait_printed(2, timeout=60)
        self.cancel(job)
        cancelled_at = len(self.printed())
        state = self.wait_job_state(job, ("aborted", "completed", "canceled"), timeout=10)
        self.assertEqual(state["job-state"], "canceled", state)
        time.sleep(2)
        # The page on its way when the job was cancelled may still print; no other.
        self.assertLessEqual(len(self.printed()), cancelled_at + 1)
        self.assert_idle()


# What each damaged document may come to through a CUPS queue, whose filters read it
# before the application does: (the most pages that may print, the application's
# message for it or None where CUPS's filters decide). The pictures reach the
# application as they are. A truncated PDF is stopped by CUPS's own PDF filter, which
# holds the job with its reason; a PDF page too long for the media is fitted to it. The
# rasters are read by CUPS's filters and sent on as whole pages of the queue's media,
# the part that arrived of a truncated one included. Which of these CUPS does differs
# between its releases; that each job ends, by itself and with a reason where it
# failed, and that the next one prints, does not.
THROUGH_CUPS = {
    "truncated.png": (0, "The picture cannot be printed"),
    "oversized.png": (0, "too large to print"),
    "truncated.jpg": (0, "The picture cannot be printed"),
    "oversized.jpg": (0, "too large to print"),
    "truncated.pdf": (0, None),
    "oversized.pdf": (1, None),
    "truncated.pwg": (1, None),
    "oversized.pwg": (1, None),
    "truncated.urf": (1, None),
    "oversized.urf": (1, None),
}
CUPS_ENDS = ("completed", "canceled", "aborted", "processing-stopped")


class PrinterAppDocumentsCupsTest(cups.CupsQueueCase):
    def start_sim(self, *args):
        return super().start_sim("--heat-per-line", "0", *args)

    def test_each_damaged_document_through_cups_ends_its_job_and_the_next_prints(self):
        band = self.path("band.png")
        with open(band, "wb") as f:
            f.write(ipp.grey_png(ipp.BAND))
        os.chmod(self.tmp, 0o1777)
        for name, _, data, _ in damaged_documents(self.tmp):
            most_pages, app_reason = THROUGH_CUPS[name]
            with self.subTest(name):
                path = self.path(name)
                with open(path, "wb") as f:
                    f.write(data)
                os.chmod(path, 0o644)
                printed = len(self.printed())
                app_jobs = self.app_job_count()
                job = self.lp_job(path)
                ended = bed.wait_until(
                    lambda: (lambda j: j if j.get("job-state") in CUPS_ENDS else None)(self.cups_job(job)),
                    ENDS_WITHIN, "%s's job ended" % name,
                    lambda: self.app.output()[-3000:] + self.cups_log())
                if ended["job-state"] in ("processing-stopped", "aborted"):
                    self.assertTrue(ended.get("job-printer-state-message"), ended)
                self.assertLessEqual(len(self.printed()) - printed, most_pages)
                if app_reason is not None:
                    app_job = self.wait_job_state(app_jobs + 1, ("aborted", "completed", "canceled"))
                    self.assertEqual(app_job["job-state"], "aborted", app_job)
                    self.assertIn(app_reason, app_job.get("job-state-message", ""), app_job)
                self.assert_idle()
                printed = len(self.printed())
                following = self.lp_job(band)
                bed.wait_until(lambda: self.cups_job_done(following), 90, "the next job",
                               lambda: self.app.output()[-3000:] + self.cups_log())
                self.assertEqual(len(self.printed()), printed + 1)
                if ended["job-state"] == "processing-stopped":
                    # Held by CUPS for its owner to release or cancel, as CUPS holds any
                    # job its filters fail on.
                    self.cups(["cancel", "mxw01-%d" % job])

    def app_job_count(self):
        status, output = self.ipp_operation("Get-Jobs", [
            "ATTR keyword which-jobs all", "ATTR keyword requested-attributes job-id",
            "STATUS successful-ok", "DISPLAY job-id"])
        self.assertEqual(status, 0, output)
        return max([0] + [int(m) for m in re.findall(r"job-id \(integer\) = (\d+)", output)])

    assert_idle = PrinterAppDocumentsTest.assert_idle


if __name__ == "__main__":
    testbed.main()
