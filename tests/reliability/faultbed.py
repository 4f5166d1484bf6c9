# SPDX-License-Identifier: Apache-2.0
"""What the fault and load tests add to the test bed: the emulated printer's command
line, the daemon's own figures read from /proc, and the test case the fault tests share.

Standard library only.
"""

import base64
import json
import os
import signal
import time

import testbed


def printer_argv(out_dir, *fault_args):
    return [testbed.build_path("mxw01-sim"), "--hci-socket", testbed.BTVIRT_LE_SOCKET,
            "--out-dir", out_dir] + list(fault_args)


def rss_kib(pid):
    """Resident memory (VmRSS) in KiB."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise testbed.TestbedError("no VmRSS for %d" % pid)


def settled(sample, quiet=0.5, limit=10.0):
    """What `sample()` gives once it has not changed for `quiet` seconds (or after
    `limit`)."""
    deadline = time.monotonic() + limit
    last, since = sample(), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = sample()
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            break
    return last


def settled_rss_kib(pid, quiet=0.5, limit=10.0):
    """VmRSS once it has not changed for `quiet` seconds (or after `limit`)."""
    return settled(lambda: rss_kib(pid), quiet, limit)


def settled_fd_count(pid):
    """The descriptor count once it has not changed for half a second: a daemon just
    started, or just left by clients, may still hold descriptors it is about to close."""
    return settled(lambda: testbed.fd_count(pid))


def cpu_seconds(pid):
    """User plus system CPU time of the process."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_used_over(pid, seconds):
    before = cpu_seconds(pid)
    time.sleep(seconds)
    return cpu_seconds(pid) - before


# CPU the daemon may use over IDLE_SECONDS while it has nothing to do: a few clock
# ticks; a loop that spins uses all of them.
IDLE_SECONDS = 2.0
IDLE_CPU_LIMIT = 0.05


def print_request(height, ident="p"):
    pixels = base64.b64encode(bytes((i * 13) & 0xFF for i in range(48 * height))).decode()
    return {"id": ident, "method": "print.start",
            "params": {"mode": "1bpp", "intensity": 50, "height": height, "pixels_b64": pixels}}


def line(request):
    return json.dumps(request) + "\n"


class FaultTestCase(testbed.TestCase):
    def setUp(self):
        super().setUp()
        self.require_programs("vornd", "mxw01-sim")
        self.jobs = self.path("jobs")
        os.mkdir(self.jobs)
        self.socket = self.path("vornd.sock")

    def start_btvirt(self):
        self.btvirt = super().start_btvirt()
        return self.btvirt

    def start_printer(self, *fault_args):
        self.printer = self.start_program(printer_argv(self.jobs, *fault_args),
                                          wait_for="advertising")
        return self.printer

    def start_daemon(self, env=None, **kwargs):
        self.daemon = self.start_vornd(["-socket", self.socket], env=env, **kwargs)
        return self.daemon

    def printer_events(self, event):
        return [l for l in self.printer.lines() if l.split(" ")[1:2] == [event]]

    def call(self, request, timeout=40):
        with testbed.Client(self.socket, timeout=timeout) as client:
            return client.request(request)

    def assert_ok(self, request, result=None):
        answer = self.call(request)
        self.assertTrue(answer["ok"], answer)
        if result is not None:
            self.assertEqual(answer["result"], result)

    def assert_idle(self):
        used = cpu_used_over(self.daemon.pid, IDLE_SECONDS)
        self.assertLess(used, IDLE_CPU_LIMIT, "the daemon used %.2f s of CPU in %.0f s idle"
                        % (used, IDLE_SECONDS))

    def assert_serves_lines_without_printer(self):
        with testbed.Client(self.socket, timeout=5) as client:
            self.assertEqual(client.request("{")["error"]["code"], "EBADJSON")

    def assert_stops_cleanly(self):
        self.daemon.send_signal(signal.SIGTERM)
        self.assertEqual(self.daemon.wait(10), 0)
        self.assertFalse(os.path.exists(self.socket))
