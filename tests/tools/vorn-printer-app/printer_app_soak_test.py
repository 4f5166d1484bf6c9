# SPDX-License-Identifier: Apache-2.0
"""A run of jobs through the real chain: a cupsd of the test's own, vorn-printer-app,
vornd, btvirt and mxw01-sim at 2000 lines a second, with faults on a schedule (the
printer off and on, out of paper and back, overheated and cooled, its link dropped
mid-job, btvirt restarted once). PDF, PNG and JPEG pages carry a code band (the job's
number and the page's) that is read back from the emulated printer's records.

Shows: every job either printed exactly once, every page in order, or failed with a
reason a user can read; no page twice and none lost; each long-lived process's resident
memory after the run at most 1.2 times what it was after the first 20 jobs; no
descriptor and no process left over. Prints its figures on one line ("soak: ...").

VORN_SOAK_JOBS sets the number of jobs (30 by default, the short form run by ctest;
bench/soak/soak.py runs 240)."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import printer_app_bed as bed  # noqa: E402
import printer_app_cups_test as cups  # noqa: E402
import printer_app_documents_test as documents  # noqa: E402
import testbed  # noqa: E402

PAGE = 799  # lines of the default 100 mm page
CELLS = 12  # the code band: 12 cells of 32 dots
CELL = 384 // CELLS
BAND_LINES = 40
JOB_BITS = 9
KINDS = ("png", "pdf", "jpeg", "text")
# The schedule: a fault before every FAULT_EVERY-th job, in turn.
FAULT_EVERY = 5
FAULTS = ("paper", "hot", "off", "drop")


def code_cells(job, page):
    """A black cell, the job's number and the page's (most significant bit first), a
    black cell: True for black. The two black ends give the band's place and scale, as
    cupsd may fit a PDF page into the printable width."""
    bits = [(job >> (JOB_BITS - 1 - b)) & 1 for b in range(JOB_BITS)] + [page & 1]
    return [True] + [bool(b) for b in bits] + [True]


def read_code(rows):
    """(job, page) from a printed page's code band, or None for a page without one."""
    inked = bed.inked_rows(rows)
    if not inked:
        return None
    row = rows[min(inked[0] + 4, len(rows) - 1)]
    black = [x for x, v in enumerate(row) if v < 128]
    if not black:
        return None
    left, right = black[0], black[-1]
    cell = (right - left + 1) / CELLS
    if cell < 8:
        return None
    cells = [row[int(left + (c + 0.5) * cell)] < 128 for c in range(CELLS)]
    if not (cells[0] and cells[-1]):
        return None
    job = 0
    for bit in cells[1:1 + JOB_BITS]:
        job = job * 2 + int(bit)
    return job, int(cells[1 + JOB_BITS])


def picture_rows(job):
    """Two pages of the default length: each starts with its code band, then grey
    stripes."""
    rows = []
    for page in range(2):
        band = bytes(0 if black else 255 for black in code_cells(job, page) for _ in range(CELL))
        rows += [band] * BAND_LINES + [bytes([255] * 384)] * 20
        stripes = PAGE - BAND_LINES - 20 if page == 0 else 200
        rows += [bytes([96 if (y // 8) % 2 else 255] * 384) for y in range(stripes)]
    return rows


def picture_png(job):
    rows = picture_rows(job)
    return documents.png_of_size(384, len(rows), b"".join(b"\0" + r for r in rows))


def coded_pdf(job):
    """Two pages of 58 x 100 mm, each with its code band across the top."""
    mm = 72 / 25.4
    w, h = 58 * mm, 100 * mm
    contents = []
    for page in range(2):
        # Within the printable middle (the side margins are 5 mm), which cupsd clips to.
        cell = 48 * mm / CELLS
        bars = " ".join("%.2f %.2f %.2f %.2f re" % (5 * mm + c * cell, h - 8 * mm, cell, 8 * mm)
                        for c, black in enumerate(code_cells(job, page)) if black)
        contents.append("0 g %s f 0 %.2f %.2f 3 re f" % (bars, h - 40 * mm, w))
    return bed.pdf_of_pages(contents, w, h)


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class PrinterAppSoakTest(cups.CupsQueueCase):
    def job_file(self, job, kind):
        path = self.path("soak-%03d.%s" % (job, {"jpeg": "jpg", "text": "txt"}.get(kind, kind)))
        if kind == "text":
            with open(path, "w") as f:
                f.write("".join("Soak job %d, line %d\n" % (job, n) for n in range(1, 4)))
        elif kind == "pdf":
            with open(path, "wb") as f:
                f.write(coded_pdf(job))
        else:
            png = path if kind == "png" else self.path("soak-%03d.png" % job)
            with open(png, "wb") as f:
                f.write(picture_png(job))
            if kind == "jpeg":
                subprocess.run(["vips", "copy", png, path + "[Q=90]"], check=True)
        os.chmod(path, 0o644)
        return path

    def app_jobs(self):
        """{job-name: (job-state, job-state-message)} of the application's jobs."""
        status, output = self.ipp_operation("Get-Jobs", [
            "ATTR keyword which-jobs all",
            "ATTR keyword requested-attributes job-name,job-state,job-state-message",
            "STATUS successful-ok", "DISPLAY job-name", "DISPLAY job-state",
            "DISPLAY job-state-message"])
        self.assertEqual(status, 0, output)
        jobs, name, state = {}, None, None
        for line in output.splitlines():
            line = line.strip()
            if line.startswith("job-name "):
                name = line.split(" = ", 1)[1]
            elif line.startswith("job-state "):
                state = line.split(" = ", 1)[1]
            elif line.startswith("job-state-message ") and name:
                jobs[name] = (state, line.split(" = ", 1)[1])
        return jobs

    def wait_cups_done(self, job, timeout=180):
        bed.wait_until(lambda: self.cups_job_done(job), timeout, "CUPS job %d done" % job,
                       lambda: self.app.output()[-3000:] + self.cups_log())

    def fault_then_print(self, fault, path):
        """Sends `path` with `fault` on the printer; the CUPS job id, once it is done."""
        if fault == "paper":
            self.restart_sim("--error-flag", "1", "--error-code", "1")
            job = self.lp_job(path)
            bed.wait_until(lambda: "media-empty" in self.app_reasons(), 60, "media-empty",
                           lambda: self.app.output()[-3000:])
            self.restart_sim()
        elif fault == "hot":
            self.restart_sim("--error-flag", "1", "--error-code", "4")
            job = self.lp_job(path)
            bed.wait_until(lambda: any("cool" in m for _, m in self.app_jobs().values()), 60,
                           "a job waiting for the printer to cool", lambda: self.app.output()[-3000:])
            self.restart_sim()
        elif fault == "off":
            self.sim.stop()
            job = self.lp_job(path)
            time.sleep(4)
            self.start_sim()
        elif fault == "drop":
            self.restart_sim("--drop-after", "60")
            job = self.lp_job(path)
            self.wait_cups_done(job)
            self.restart_sim()
        else:  # btvirt restarted, the printer with it
            self.sim.stop()
            self.btvirt.stop()
            self.btvirt = self.start_btvirt()
            self.start_sim()
            job = self.lp_job(path)
        self.wait_cups_done(job)
        return job

    def test_a_run_of_jobs_with_faults_prints_each_once_or_fails_it_with_a_reason(self):
        total = int(os.environ.get("VORN_SOAK_JOBS", "30"))
        self.assertLess(total, 2 ** JOB_BITS)
        os.chmod(self.tmp, 0o1777)
        long_lived = {"vorn-printer-app": self.app, "vornd": self.vornd, "cupsd": self.cupsd}
        sent = []  # (job number, kind, fault)
        faults = 0
        baseline = None
        fault_turn = 0
        for job in range(1, total + 1):
            kind = KINDS[(job - 1) % len(KINDS)]
            path = self.job_file(job, kind)
            fault = None
            if job == total // 2:
                fault = "btvirt"
            elif job % FAULT_EVERY == 0:
                fault = FAULTS[fault_turn % len(FAULTS)]
                fault_turn += 1
            if fault:
                faults += 1
                self.fault_then_print(fault, path)
            else:
                self.wait_cups_done(self.lp_job(path))
            sent.append((job, kind, fault))
            if job == min(20, total):
                baseline = {name: (resident_kib(p.pid), testbed.fd_targets(p.pid))
                            for name, p in long_lived.items()}

        # Every page the printer recorded, in order; each job's end.
        codes = [read_code(rows) for _, (_, _, rows) in self.printed()]
        app_jobs = self.app_jobs()
        printed_once, failed_with_reason, failed_silently, lost, duplicated = 0, 0, [], [], []
        seen = {}
        for position, code in enumerate(codes):
            if code is not None:
                seen.setdefault(code, []).append(position)
        duplicated = [code for code, at in seen.items() if len(at) > 1]
        last_position = -1
        for job, kind, fault in sent:
            name = os.path.basename(self.path("soak-%03d" % job))
            state, message = next(((s, m) for n, (s, m) in app_jobs.items() if n.startswith(name)),
                                  (None, ""))
            if state != "completed":
                if message and message != "Printing.":
                    failed_with_reason += 1
                else:
                    failed_silently.append((job, kind, fault, state, message))
                continue
            printed_once += 1
            if kind == "text":
                continue
            for page in range(2):
                at = seen.get((job, page))
                if not at:
                    lost.append((job, page, kind, fault))
                    continue
                self.assertGreater(at[0], last_position, "job %d page %d out of order" % (job, page))
                last_position = at[0]
        # A connection that a client has just closed (CUPS's backend polling, the test's own
        # ipptool) is let go by the server's thread for it a moment later, later still on a
        # loaded machine; a descriptor left over stays.
        for name, p in long_lived.items():
            testbed.wait_fd_count(p.pid, len(baseline[name][1]), limit=15)
        after = {name: (resident_kib(p.pid), testbed.fd_targets(p.pid))
                 for name, p in long_lived.items()}
        ratios = {name: after[name][0] / baseline[name][0] for name in long_lived}
        print("soak: jobs=%d faults=%d printed-once=%d failed-with-reason=%d lost=%d "
              "duplicated=%d rss-ratio %s descriptors %s" % (
                  total, faults, printed_once, failed_with_reason, len(lost), len(duplicated),
                  " ".join("%s=%.3f" % (n, r) for n, r in ratios.items()),
                  " ".join("%s=%d->%d" % (n, len(baseline[n][1]), len(after[n][1])) for n in long_lived)),
              flush=True)
        self.assertEqual(failed_silently, [])
        self.assertEqual(lost, [])
        self.assertEqual(duplicated, [])
        # Under the sanitizers freed memory waits in their quarantine (up to 256 MB) before
        # it is used again: resident memory there measures the sanitizer, not the program.
        memory_bounded = not testbed.built_with_sanitizers()
        for name in long_lived:
            if memory_bounded:
                self.assertLessEqual(ratios[name], 1.2, name)
            self.assertLessEqual(len(after[name][1]), len(baseline[name][1]),
                                 "%s: descriptors after 20 jobs %s, after the run %s" % (
                                     name, baseline[name][1], after[name][1]))
        # Nothing of the jobs runs on: no filter or backend under cupsd, no child of the
        # application.
        for name in ("cupsd", "vorn-printer-app"):
            self.assertEqual(testbed.descendants(long_lived[name].pid), [], name)


if __name__ == "__main__":
    testbed.main()
