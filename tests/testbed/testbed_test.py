# SPDX-License-Identifier: Apache-2.0
"""The test bed itself: a private /tmp, btvirt's controllers, programs and log lines."""

import os
import shutil
import socket
import subprocess
import sys

import testbed


class TestbedTest(testbed.TestCase):
    def test_tmp_is_fresh_and_private(self):
        # Nothing of the host's /tmp shows: only this test's scratch directory, the
        # sockets of a btvirt that an earlier test in this file ran, and the checkout or
        # build tree when they lie under /tmp.
        kept = {os.path.realpath(p).split("/")[2] for p in (testbed.SOURCE_DIR, testbed.BUILD_DIR)
                if os.path.realpath(p).startswith("/tmp/")}
        names = [n for n in os.listdir("/tmp") if not n.startswith("bt-server-") and n not in kept]
        self.assertEqual(names, [os.path.basename(self.tmp)])

    def test_btvirt_gives_each_client_a_controller(self):
        self.start_btvirt()
        for _ in range(2):
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as hci:
                hci.settimeout(5)
                hci.connect(testbed.BTVIRT_LE_SOCKET)
                hci.sendall(bytes([0x01, 0x03, 0x0C, 0x00]))  # HCI Reset
                # Command Complete for Reset with status success
                self.assertEqual(hci.recv(16), bytes([0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00]))

    def test_wait_for_line_reports_early_exit(self):
        with self.assertRaises(testbed.TestbedError) as caught:
            testbed.start_program([sys.executable, "-c", "import sys; print('boom', file=sys.stderr)"],
                                  wait_for="never printed")
        self.assertIn("boom", str(caught.exception))
        self.assertIn("exited with status 0", str(caught.exception))

    def test_stopping_a_program_never_kills_a_process_that_took_its_childs_number(self):
        # A fresh PID namespace of its own, where the next number handed out can be
        # chosen: the stopped program's child ends, and its number goes at once to a
        # process that has nothing to do with it, as a busy machine's would by chance.
        if testbed.namespace_kind() != "root":
            self.skipTest("a PID namespace of its own needs root")
        if not shutil.which("unshare"):
            self.skipTest("unshare not installed")
        result = subprocess.run(
            ["unshare", "--pid", "--fork", "--mount-proc", sys.executable, "-c", _REUSE_SCENARIO,
             os.path.dirname(os.path.abspath(testbed.__file__))],
            capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("the other process lives", result.stdout)


# Run as the first process of a new PID namespace. The program started, a shell, has a
# child; when it is stopped it ends that child, gives the child's number to a new
# process of its own (through ns_last_pid) that it leaves behind, and exits. The stop
# must leave that process alone.
_REUSE_SCENARIO = r"""
import os, sys, time
sys.path.insert(0, sys.argv[1])
import testbed
program = testbed.Process(["sh", "-c",
    "sleep 60 & child=$!; echo $child; "
    "trap 'kill $child; wait $child; echo $((child - 1)) >/proc/sys/kernel/ns_last_pid; "
    "setsid sleep 60 & echo took $!; exit 0' TERM; "
    "while :; do sleep 0.1; done"])
deadline = time.monotonic() + 10
while not program.lines("stdout") and time.monotonic() < deadline:
    time.sleep(0.01)
child = int(program.lines("stdout")[0])
while child not in testbed.descendants(program.pid) and time.monotonic() < deadline:
    time.sleep(0.01)
program.stop()
took = [line for line in program.lines("stdout") if line.startswith("took ")]
assert took == ["took %d" % child], program.output()
with open("/proc/%d/stat" % child) as f:
    state = f.read().rsplit(")", 1)[1].split()[0]
assert state not in ("Z", "X"), "the process that took the number was killed (state %s)" % state
print("the other process lives")
"""

if __name__ == "__main__":
    testbed.main()
