# SPDX-License-Identifier: Apache-2.0
"""vorn-printer-app behind a real cupsd of the test's own (private configuration
directory, port and socket): a queue made with `lpadmin -m everywhere`, then a
multi-page PDF, a PNG and plain text through `lp`, compared with what the emulated
printer printed; a job held for paper and one cancelled with `cancel`."""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import printer_app_bed as bed  # noqa: E402
import testbed  # noqa: E402

MM = 72 / 25.4  # PDF points a millimetre
LINES_PER_MM = 203 / 25.4


def bars_pdf(bar_heights_mm, width_mm=58, height_mm=100):
    """A PDF of one page per bar: a black bar across the top of the page, that tall."""
    w, h = width_mm * MM, height_mm * MM
    return bed.pdf_of_pages(["0 g 0 %.2f %.2f %.2f re f" % (h - bar * MM, w, bar * MM)
                             for bar in bar_heights_mm], w, h)


class CupsQueueCase(bed.PrinterAppCase):
    """The bed with a cupsd of the test's own in front, its queue "mxw01" made with
    `lpadmin -m everywhere` for the application's printer."""

    def setUp(self):
        super().setUp()
        for program in ("cupsd", "lpadmin", "lp"):
            if not shutil.which(program) and not os.path.exists("/usr/sbin/" + program):
                self.skipTest(program + " not installed")
        self.cups_dir = self.path("cups")
        for sub in ("", "spool", "spool/tmp", "cache", "state", "log", "ppd"):
            os.makedirs(os.path.join(self.cups_dir, sub), exist_ok=True)
        # cupsd runs its filters as lp: they must reach the spool.
        for path in (self.tmp, self.cups_dir, self.path("cups", "spool"), self.path("cups", "spool", "tmp")):
            os.chmod(path, 0o1777)
        self.cups_socket = os.path.join(self.cups_dir, "cups.sock")
        cups_port = bed.free_port()
        with open(os.path.join(self.cups_dir, "cupsd.conf"), "w") as f:
            f.write("\n".join([
                "Listen %s" % self.cups_socket, "Listen 127.0.0.1:%d" % cups_port,
                "Browsing No", "WebInterface No", "LogLevel info", "DefaultAuthType None",
                "<Location />", "Order allow,deny", "Allow all", "</Location>",
                "<Policy default>", "<Limit All>", "Order deny,allow", "</Limit>", "</Policy>",
            ]) + "\n")
        with open(os.path.join(self.cups_dir, "cups-files.conf"), "w") as f:
            d = self.cups_dir
            f.write("\n".join([
                "ServerRoot %s" % d, "RequestRoot %s/spool" % d, "TempDir %s/spool/tmp" % d,
                "CacheDir %s/cache" % d, "StateDir %s/state" % d, "ErrorLog %s/log/error_log" % d,
                "AccessLog %s/log/access_log" % d, "PageLog %s/log/page_log" % d,
                "Printcap %s/printcap" % d, "ServerBin /usr/lib/cups", "DataDir /usr/share/cups",
                "SystemGroup root", "FileDevice No",
            ]) + "\n")
        self.cupsd = self.start_program(
            ["/usr/sbin/cupsd", "-f", "-c", os.path.join(self.cups_dir, "cupsd.conf"),
             "-s", os.path.join(self.cups_dir, "cups-files.conf")])
        # The socket's file appears at bind, a moment before cupsd listens on it.
        testbed.wait_for_listener(self.cups_socket, 20, self.cupsd)
        self.cups(["lpadmin", "-p", "mxw01", "-E", "-v", self.printer_uri, "-m", "everywhere"])
        # cupsd answers lpadmin before the queue has its PPD: it makes the PPD from the
        # printer's attributes on a thread of its own, and until it has loaded it the
        # queue is a raw one ("Local Raw Printer", seen right after lpadmin in 10 of 27
        # runs; a job sent then goes to the printer unfiltered). A job that cupsd starts
        # while the queue changes over finds no filters for it and is aborted ("Unable to
        # convert file 0 to printable format"). So the tests print once the queue shows
        # the model of its PPD, which cupsd sets as it loads it.
        self.queue_uri = "ipp://127.0.0.1:%d/printers/mxw01" % cups_port
        bed.wait_until(
            lambda: self.attributes("printer-make-and-model", uri=self.queue_uri).get(
                "printer-make-and-model", "").endswith("IPP Everywhere"),
            20, "the queue's PPD from the printer", self.cups_log)

    def cups(self, argv):
        env = dict(os.environ, CUPS_SERVER=self.cups_socket)
        run = subprocess.run(argv, capture_output=True, text=True, env=env, timeout=120)
        self.assertEqual(run.returncode, 0, "%s: %s%s\n%s" % (
            argv, run.stdout, run.stderr, self.cups_log()))
        return run.stdout

    def cups_log(self):
        try:
            with open(os.path.join(self.cups_dir, "log", "error_log")) as f:
                return f.read()[-4000:]
        except OSError:
            return ""

    def lp(self, path, *options):
        before = len(self.printed())
        argv = ["lp", "-d", "mxw01"]
        for option in options:
            argv += ["-o", option]
        self.cups(argv + [path])
        return before

    def lp_job(self, path):
        """`lp` of `path`; the CUPS job id."""
        out = self.cups(["lp", "-d", "mxw01", path])
        return int(out.split("mxw01-")[1].split()[0])

    def cups_job(self, job_id):
        """The CUPS job's state, its reasons and the message cupsd gives for it."""
        return self.attributes("job-state", "job-state-reasons", "job-printer-state-message",
                               uri=self.queue_uri, operation="Get-Job-Attributes", job_id=job_id)

    def cups_job_done(self, job_id):
        out = self.cups(["lpstat", "-W", "completed", "-o", "mxw01"])
        return ("mxw01-%d " % job_id) in out

    def app_reasons(self):
        return self.attributes("printer-state-reasons").get("printer-state-reasons", "")

    def printed_after(self, before, count):
        return bed.wait_until(
            lambda: (lambda p: p[before:] if len(p) >= before + count else None)(self.printed()),
            90, "%d jobs printed" % count, lambda: self.app.output() + self.cups_log())


class PrinterAppCupsTest(CupsQueueCase):
    def test_a_multi_page_pdf_prints_each_page_in_order_at_its_length(self):
        pdf = self.path("bars.pdf")
        with open(pdf, "wb") as f:
            f.write(bars_pdf([10, 20, 30]))
        jobs = self.printed_after(self.lp(pdf), 3)
        self.assertEqual(len(jobs), 3)
        for (record, (width, height, rows)), bar_mm in zip(jobs, [10, 20, 30]):
            self.assertEqual(width, 384)
            self.assertEqual(record["intensity"], 93)
            bar = bar_mm * LINES_PER_MM
            inked = bed.inked_rows(rows)
            self.assertLessEqual(inked[0], 3, bar_mm)
            self.assertAlmostEqual(len(inked), bar, delta=4)
            # The blank rest of the page is trimmed, down to the 90 lines it must keep.
            self.assertAlmostEqual(height, max(90, bar), delta=4)
            self.assertGreater(bed.ink_fraction(rows[:inked[-1]]), 0.7)

    def test_a_png_and_plain_text_print_through_the_queue(self):
        import printer_app_ipp_test as ipp
        png = self.path("band.png")
        with open(png, "wb") as f:
            f.write(ipp.grey_png(ipp.BAND))
        (record, (width, _, rows)), = self.printed_after(self.lp(png), 1)
        self.assertEqual(width, 384)
        self.assertGreater(len(bed.inked_rows(rows)), 20)

        text = self.path("note.txt")
        with open(text, "w") as f:
            f.write("Milk\nEggs\nBread\n" * 3)
        jobs = self.printed_after(self.lp(text), 1)
        self.assertGreater(sum(len(bed.inked_rows(rows)) for _, (_, _, rows) in jobs), 20)

    def test_a_queued_job_waits_for_paper_and_a_cancelled_one_prints_nothing(self):
        import printer_app_ipp_test as ipp
        png = self.path("band.png")
        with open(png, "wb") as f:
            f.write(ipp.grey_png(ipp.BAND))
        self.restart_sim("--error-flag", "1", "--error-code", "1")
        held = self.lp_job(png)
        bed.wait_until(lambda: "media-empty" in self.app_reasons(), 60, "media-empty",
                       lambda: self.app.output()[-3000:] + self.cups_log())
        self.assertFalse(self.cups_job_done(held))
        self.restart_sim()
        bed.wait_until(lambda: self.cups_job_done(held), 90, "the held job completed",
                       lambda: self.app.output()[-3000:] + self.cups_log())
        self.assertEqual(len(self.printed()), 1)

        self.restart_sim("--error-flag", "1", "--error-code", "1")
        cancelled = self.lp_job(png)
        bed.wait_until(lambda: "media-empty" in self.app_reasons(), 60, "media-empty again",
                       lambda: self.app.output()[-3000:] + self.cups_log())
        self.cups(["cancel", "mxw01-%d" % cancelled])
        # The application's own job ends cancelled too: nothing of it waits for the paper.
        bed.wait_until(lambda: self.app_job_states() and
                       self.app_job_states()[-1] in ("canceled", "aborted"), 60,
                       "the application's job cancelled", lambda: self.app.output()[-3000:])
        self.restart_sim()
        after = self.lp_job(png)
        bed.wait_until(lambda: self.cups_job_done(after), 90, "the next job completed",
                       lambda: self.app.output()[-3000:] + self.cups_log())
        self.assertEqual(len(self.printed()), 2)

    def app_job_states(self):
        """The states of the application's jobs, oldest first."""
        states = []
        job_id = 1
        while True:
            attrs = self.job_state_or_none(job_id)
            if attrs is None:
                return states
            states.append(attrs.get("job-state"))
            job_id += 1

    def job_state_or_none(self, job_id):
        status, output = self.ipp_operation("Get-Job-Attributes", [
            "ATTR integer job-id %d" % job_id, "ATTR keyword requested-attributes job-state",
            "STATUS successful-ok", "DISPLAY job-state"])
        if status != 0:
            return None
        for line in output.splitlines():
            if "job-state (enum) = " in line:
                return {"job-state": line.split(" = ")[1].strip()}
        return None


if __name__ == "__main__":
    testbed.main()
