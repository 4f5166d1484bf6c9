# SPDX-License-Identifier: Apache-2.0
"""The printer application's test bed: btvirt, the emulated printer, vornd and
vorn-printer-app started in the test's private /tmp, and the small IPP and PNG helpers
its tests share. Standard library only."""

import glob
import json
import os
import re
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testbed"))

import grey_png  # noqa: E402
import testbed  # noqa: E402

APP = "vorn-printer-app"
IPPTOOL_DIR = "/usr/share/cups/ipptool"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, timeout, what, details=lambda: ""):
    """Polls `condition` until it gives a true value, which it returns; fails after
    `timeout` seconds naming `what`."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("no %s within %.0f s\n%s" % (what, timeout, details()))
        time.sleep(0.1)


class PrinterAppCase(testbed.TestCase):
    """Each test gets the whole chain: btvirt, mxw01-sim, vornd on the default socket
    under a runtime directory of its own, and the application on a free port. The
    framework's own control socket (/run/vorn-printer-app.sock for root) goes to a
    private /run."""

    run_is_private = False

    def setUp(self):
        super().setUp()
        if not PrinterAppCase.run_is_private:
            testbed.mount_private("/run")
            PrinterAppCase.run_is_private = True
        self.require_programs("vornd", "mxw01-sim", APP)
        self.jobs_dir = self.path("jobs")
        os.mkdir(self.jobs_dir)
        self.runtime_dir = self.path("run")
        os.mkdir(self.runtime_dir, 0o700)
        self.socket = os.path.join(self.runtime_dir, "vorn", "vornd.sock")
        self.btvirt = self.start_btvirt()
        self.sim = None
        self.start_sim()
        self.vornd = self.start_vornd(env={"XDG_RUNTIME_DIR": self.runtime_dir})
        self.port = free_port()
        self.app = self.start_app()

    # --- The chain ---

    def start_sim(self, *args):
        # The ready line, which tests read the printer's address from, comes just after
        # the advertising one.
        self.sim = self.start_program(
            [testbed.build_path("mxw01-sim"), "--out-dir", self.jobs_dir,
             "--lines-per-second", "2000"] + list(args),
            env={"VORND_HCI_SOCKET": testbed.BTVIRT_LE_SOCKET}, wait_for=" ready ")
        return self.sim

    def restart_sim(self, *args):
        self.sim.stop()
        return self.start_sim(*args)

    def start_app(self, *options, port=None, name="app"):
        port = port or self.port
        argv = [testbed.build_path(APP), "server",
                "-o", "server-port=%d" % port,
                "-o", "state-file=" + self.path(name + ".state"),
                "-o", "spool-directory=" + self.path(name + "-spool"),
                "-o", "log-level=debug"]
        for option in options:
            argv += ["-o", option]
        app = self.start_program(argv, env={"XDG_RUNTIME_DIR": self.runtime_dir,
                                            "HOME": self.path()})
        wait_until(lambda: self._listening(port), 20, "listening application", app.output)
        return app

    def _listening(self, port):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            return False

    @property
    def printer_uri(self):
        return "ipp://localhost:%d/ipp/print" % self.port

    # --- IPP through ipptool ---

    def ipptool(self, *args, uri=None, timeout=120, answer_within=30):
        """ipptool's run against the printer, each answer awaited at most `answer_within`
        seconds: (exit status, output)."""
        argv = (["ipptool", "-T", str(answer_within)] + list(args[:-1])
                + [uri or self.printer_uri, args[-1]])
        run = subprocess.run(argv, capture_output=True, text=True, timeout=timeout,
                             cwd=IPPTOOL_DIR)
        return run.returncode, run.stdout + run.stderr

    def ipp_operation(self, operation, lines, uri=None, answer_within=30):
        """ipptool's run of one request: `operation` with the charset, language and
        printer URI every request carries, then `lines` of ipptool's test language (more
        attributes, groups, FILE, STATUS, DISPLAY): (exit status, output)."""
        test = self.path(operation + ".test")
        with open(test, "w") as f:
            f.write("\n".join(["{", "OPERATION %s" % operation, "GROUP operation-attributes-tag",
                               "ATTR charset attributes-charset utf-8",
                               "ATTR naturalLanguage attributes-natural-language en",
                               "ATTR uri printer-uri $uri"] + lines + ["}"]) + "\n")
        return self.ipptool("-t", test, uri=uri, answer_within=answer_within)

    def write(self, name, data):
        """`data` in a file `name` of the test's directory; its path."""
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def attributes(self, *names, uri=None, operation="Get-Printer-Attributes", job_id=None):
        """The named attributes (text as ipptool shows them) of the printer or a job."""
        lines = [] if job_id is None else ["ATTR integer job-id %d" % job_id]
        lines.append("ATTR keyword requested-attributes %s" % ",".join(names))
        lines += ["STATUS successful-ok"] + ["DISPLAY %s" % n for n in names]
        status, output = self.ipp_operation(operation, lines, uri=uri)
        if status != 0:
            # Whether the application still runs, and what it said last, tell a refused
            # request from a crash.
            app = getattr(self, "app", None)
            if app is not None:
                output += "\napplication %s\n%s" % (
                    "running" if app.running() else "gone", app.output()[-6000:])
        self.assertEqual(status, 0, output)
        values = {}
        for line in output.splitlines():
            match = re.match(r"\s*([a-z-]+) \([^)]*\) = (.*)$", line)
            if match and match.group(1) in names:
                values[match.group(1)] = match.group(2)
        return values

    def print_file(self, path, fmt, *attrs):
        """Print-Job of `path` as `fmt` with the extra job attributes; the job id."""
        lines = ["ATTR name requesting-user-name test",
                 "ATTR mimeMediaType document-format %s" % fmt,
                 "GROUP job-attributes-tag"] + ["ATTR %s" % a for a in attrs]
        lines += ["FILE %s" % path, "STATUS successful-ok", "DISPLAY job-id"]
        status, output = self.ipp_operation("Print-Job", lines)
        self.assertEqual(status, 0, output)
        return int(re.search(r"job-id \(integer\) = (\d+)", output).group(1))

    def cancel(self, job_id):
        status, output = self.ipp_operation("Cancel-Job", [
            "ATTR integer job-id %d" % job_id, "ATTR name requesting-user-name test",
            "STATUS successful-ok"])
        self.assertEqual(status, 0, output)

    def job_state(self, job_id):
        return self.attributes("job-state", "job-state-message", "job-state-reasons",
                               operation="Get-Job-Attributes", job_id=job_id)

    def wait_job_state(self, job_id, states, timeout=60):
        return wait_until(
            lambda: (lambda a: a if a.get("job-state") in states else None)(self.job_state(job_id)),
            timeout, "job %d in %s" % (job_id, states), self.app.output)

    # --- What the printer printed ---

    def printed(self):
        """[(record, (width, height, rows))] of every job the printer saved, in order."""
        jobs = []
        for record_path in sorted(glob.glob(os.path.join(self.jobs_dir, "job-*.json"))):
            # The printer saves a job's image first and its record last, each whole.
            with open(record_path) as f:
                record = json.load(f)
            with open(record_path[:-5] + ".png", "rb") as f:
                jobs.append((record, grey_png.decode_grey_png(f.read())))
        return jobs

    def wait_printed(self, count, timeout=60):
        return wait_until(lambda: (lambda p: p if len(p) >= count else None)(self.printed()),
                          timeout, "%d printed jobs" % count, self.app.output)


def listening_addresses(port):
    """The local addresses with a TCP socket listening on `port`, from /proc/net."""
    addresses = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                lines = f.readlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            address, hex_port = fields[1].split(":")
            if fields[3] == "0A" and int(hex_port, 16) == port:
                addresses.add(address)
    return addresses


def pdf_of_pages(page_contents, width_pt, height_pt):
    """A PDF with one page of `width_pt` x `height_pt` points for each content stream."""
    objects = ["<< /Type /Catalog /Pages 2 0 R >>", None]
    kids = []
    for content in page_contents:
        objects.append("<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content))
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.2f %.2f] /Contents %d 0 R >>"
                       % (width_pt, height_pt, len(objects)))
        kids.append("%d 0 R" % len(objects))
    objects[1] = "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(kids), len(kids))
    out, offsets = "%PDF-1.4\n", []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += "%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += "xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += "".join("%010d 00000 n \n" % o for o in offsets)
    out += "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out.encode()


def inked_rows(rows, threshold=128):
    """The indexes of rows with at least one dot darker than `threshold`."""
    return [y for y, row in enumerate(rows) if min(row) < threshold]


def ink_fraction(rows):
    dots = sum(len(row) for row in rows)
    return sum(1 for row in rows for v in row if v < 128) / dots if dots else 0.0
