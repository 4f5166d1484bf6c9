"""The emulated printer as a whole program on btvirt, driven by a scripted central
(sim_central.py) that checks its advertising, GATT profile, answers, print jobs and
faults byte for byte."""

import json
import os
import struct
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import testbed  # noqa: E402
from sim_central import Central, crc8, frame, ATT_CID, SIGNALING_CID, SMP_CID  # noqa: E402,F401


class SimTestCase(testbed.TestCase):
    def start_sim(self, *args):
        self.start_btvirt()
        self.sim = self.start_program(
            [testbed.build_path("mxw01-sim"), "--hci-socket", testbed.BTVIRT_LE_SOCKET,
             "--out-dir", self.tmp] + list(args),
            wait_for=" ready ")
        self.central = Central()
        self.addCleanup(self.central.close)
        return self.sim

    def connect(self):
        report = self.central.find_printer()
        self.central.connect(report.address, report.address_type)
        return report

    def log_line(self, pattern, timeout=5.0):
        return self.sim.wait_for_line(pattern, timeout=timeout)


class SmokeTest(SimTestCase):
    def test_connects_and_lists_services(self):
        self.start_sim()
        self.connect()
        self.assertEqual(self.central.request(bytes.fromhex("10 0100 ffff 0028")),
                         bytes.fromhex("11 06 0100 0500 0018 0600 0d00 30ae"))


if __name__ == "__main__":
    testbed.main()
