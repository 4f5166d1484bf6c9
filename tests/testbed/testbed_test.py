# SPDX-License-Identifier: Apache-2.0
"""The test bed itself: a private /tmp, btvirt's controllers, programs and log lines."""

import os
import socket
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


if __name__ == "__main__":
    testbed.main()
