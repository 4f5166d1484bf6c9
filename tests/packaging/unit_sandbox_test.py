#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The real vornd, traced while it starts, serves and stops on an emulated controller
(with the emulated printer, when that is built), stays inside the sandbox that its
systemd unit puts it in: every system call it makes passes the unit's SystemCallFilter,
every socket it opens is of a family that RestrictAddressFamilies allows, and it changes
nothing outside its runtime directory, the one place that ProtectSystem=strict leaves
writable. A step outside would fail with EPERM, EAFNOSUPPORT or EROFS under the service,
though the daemon works when run by hand.
"""

import base64
import json
import os
import re
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import testbed

SOURCE_DIR = Path(testbed.SOURCE_DIR)
UNIT = SOURCE_DIR / "packaging" / "vornd.service.in"


def unit_settings(name):
    """Every value given to `name` in the unit, in file order."""
    values = []
    for line in UNIT.read_text().splitlines():
        key, _, value = line.partition("=")
        if key.strip() == name:
            values.append(value.strip())
    return values


def expand(entry, cache={}):
    """The system calls that a filter entry (a name or an @group) stands for."""
    if not entry.startswith("@"):
        return {entry}
    if entry not in cache:
        listing = subprocess.run(["systemd-analyze", "syscall-filter", "--no-pager", entry],
                                 capture_output=True, text=True, check=True).stdout
        calls = set()
        for line in listing.splitlines()[1:]:
            word = line.strip()
            if word and not word.startswith("#"):
                calls |= expand(word)
        cache[entry] = calls
    return cache[entry]


def allowed_system_calls():
    """Applies the unit's SystemCallFilter lines as systemd does: the first line that is
    not negated makes an allow list, later lines add to it or (with ~) take from it."""
    allowed = set()
    for value in unit_settings("SystemCallFilter"):
        negated = value.startswith("~")
        entries = set()
        for entry in value.lstrip("~").split():
            entries |= expand(entry)
        if negated:
            allowed -= entries
        else:
            allowed |= entries
    return allowed


# Calls that change the file system, with the path they change.
WRITES = re.compile(r"^\d+\s+(?:mkdir|mkdirat|unlink|unlinkat|rmdir|rename|renameat2?|chmod|fchmodat|"
                    r"chown|lchown|fchownat|bind)\((?:AT_FDCWD, |\d+, )?(?:\{sa_family=AF_UNIX, sun_path=)?"
                    r"\"([^\"]*)\"")
OPEN_FOR_WRITING = re.compile(r"^\d+\s+open(?:at)?\((?:AT_FDCWD, )?\"([^\"]*)\", [^)]*(?:O_WRONLY|O_RDWR|O_CREAT)")


def traced_calls(trace_path):
    """(system call names, socket families, changed paths) from an strace -f output file."""
    calls, families, changed = set(), set(), set()
    for line in Path(trace_path).read_text().splitlines():
        match = re.match(r"^\d+\s+(?:<\.\.\. )?([a-z_0-9]+)[( ]", line)
        if not match:
            continue
        calls.add(match.group(1))
        family = re.match(r"^\d+\s+socket\((AF_[A-Z0-9]+|\d+)", line)
        if family:
            families.add(family.group(1))
        written = WRITES.match(line) or OPEN_FOR_WRITING.match(line)
        # Opening /proc/self/fd/N for writing reopens a stream the daemon already holds
        # (its log's own non-blocking description), which changes no file.
        if written and not written.group(1).startswith("/proc/self/fd/"):
            changed.add(written.group(1))
    return calls, families, changed


class UnitSandbox(testbed.TestCase):
    def test_DaemonStaysInsideTheUnitsSystemCallFilterAndSocketFamilies(self):
        for tool in ("strace", "systemd-analyze"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is not installed")
        daemon = testbed.build_path("vornd")
        if not os.path.exists(daemon):
            self.skipTest("vornd is not built yet")
        self.start_btvirt()
        trace = self.path("trace")
        sock = self.path("run", "vorn", "vornd.sock")
        os.makedirs(os.path.dirname(sock), mode=0o755)  # as RuntimeDirectory= makes it
        # The group root exists everywhere, so the daemon really gives the socket its
        # group, as it does under the service.
        process = self.start_program(
            ["strace", "-f", "-qq", "-o", trace, daemon, "-socket", sock, "-group", "root"],
            env={"VORND_HCI_SOCKET": testbed.BTVIRT_LE_SOCKET}, wait_for=testbed.LISTENING)
        with self.connect(sock) as client:
            client.send(b'{"id":"1","method":"no.such.method"}\nnot json\n')
            self.assertTrue(client.read_line())
            self.assertTrue(client.read_line())
        printer = testbed.build_path("mxw01-sim")
        if os.path.exists(printer):
            # Whole exchanges with a printer: scan, connect, discovery, notifications,
            # and the paced raster transfer of a print. The printer is ready before the
            # first request, whose scan would otherwise race its start.
            self.start_program([printer, "--hci-socket", testbed.BTVIRT_LE_SOCKET,
                                "--out-dir", self.tmp, "--log", self.path("sim.log")],
                               wait_for=" ready ")
            blank = base64.b64encode(bytes(48 * 90)).decode()
            requests = [{"id": "2", "method": "printer.status.get"},
                        {"id": "3", "method": "print.start",
                         "params": {"mode": "1bpp", "intensity": 93, "height": 90, "pixels_b64": blank}}]
            with testbed.Client(sock, timeout=60) as client:
                for request in requests:
                    client.send(json.dumps(request).encode() + b"\n")
                    answer = client.read_json()
                    self.assertTrue(answer.get("ok"), answer)
        # Signal the daemon itself: strace passes on its tracee's exit status.
        children = Path(f"/proc/{process.pid}/task/{process.pid}/children").read_text().split()
        self.assertEqual(len(children), 1, process.output())
        os.kill(int(children[0]), signal.SIGTERM)
        self.assertEqual(process.wait(), 0, process.output())

        calls, families, changed = traced_calls(trace)
        self.assertIn("bind", calls, "the trace holds no calls of the daemon")
        self.assertEqual(sorted(calls - allowed_system_calls()), [],
                         "calls that the unit's SystemCallFilter refuses")
        allowed_families = set(" ".join(unit_settings("RestrictAddressFamilies")).split())
        self.assertEqual(sorted(families - allowed_families), [],
                         "socket families that the unit's RestrictAddressFamilies refuses")
        # ProtectSystem=strict leaves only the runtime directory writable.
        runtime = os.path.dirname(sock)
        self.assertIn(sock, changed)
        self.assertEqual(sorted(p for p in changed if os.path.dirname(p) != runtime
                                and p != runtime), [], "changes outside the runtime directory")


if __name__ == "__main__":
    testbed.main()
