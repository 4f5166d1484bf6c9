# SPDX-License-Identifier: Apache-2.0
"""The programs of a cross build, run under emulation (qemu-user through binfmt_misc)
against the build machine's btvirt, answer a query and print a picture in both modes
byte for byte as the same release's programs built for the build machine do.

Run with VORN_PRINTS_RECORD=DIR, the test records what the programs of its build tree
(VORN_BUILD_DIR) produce; with VORN_PRINTS_REFERENCE=DIR, it compares its tree's output
with that record. scripts/test records in the release's amd64 chroot and compares in its
arm64 chroot. Dithering, scaling and the printer's encoding are integer and floating
point work where a compiler or a library may differ between architectures; the record
pins the whole path, from the picture file to the printer's job."""

import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testbed"))

import testbed  # noqa: E402
from grey_png import pixels_png as grey_png  # noqa: E402

RECORD = os.environ.get("VORN_PRINTS_RECORD")
REFERENCE = os.environ.get("VORN_PRINTS_REFERENCE")


def without_timing(record):
    """A job record without the times of its writes, which no two runs share."""
    job = json.loads(record)
    for write in job["writes"]:
        del write["at_us"]
    return (json.dumps(job, sort_keys=True) + "\n").encode()


@unittest.skipUnless(RECORD or REFERENCE,
                     "set VORN_PRINTS_RECORD or VORN_PRINTS_REFERENCE (scripts/test does)")
class SamePrintsTest(testbed.TestCase):
    def vornctl(self, *args):
        done = subprocess.run([testbed.build_path("vornctl"), "--socket", self.socket] + list(args),
                              capture_output=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        return done.stdout

    def job(self, number, timeout=120.0):
        """The printer's picture of job `number` and its record without timing."""
        stem = os.path.join(self.jobs, "job-%04d" % number)
        deadline = time.monotonic() + timeout
        while not (os.path.exists(stem + ".png") and os.path.exists(stem + ".json")):
            if time.monotonic() > deadline:
                self.fail("the printer wrote no %s.png" % stem)
            time.sleep(0.1)
        with open(stem + ".png", "rb") as png, open(stem + ".json", "rb") as record:
            return png.read(), without_timing(record.read())

    def test_a_query_and_prints_in_both_modes_match_the_build_machines(self):
        self.start_btvirt()
        self.jobs = self.path("jobs")
        os.mkdir(self.jobs)
        # Emulated programs start slower: give them the time.
        self.start_program([testbed.build_path("mxw01-sim"), "--hci-socket", testbed.BTVIRT_LE_SOCKET,
                            "--out-dir", self.jobs, "--battery", "64"], wait_for=" ready ", timeout=60)
        self.socket = self.path("d.sock")
        self.start_vornd(["-socket", self.socket], timeout=60)

        # A picture narrower than the head, so it is scaled, with a ramp that dithering
        # spreads and a hard edge that it must keep.
        picture = self.path("ramp.png")
        with open(picture, "wb") as f:
            f.write(grey_png(150, 60, lambda x, y: 0 if y < 6 or x < 3 else min(255, (x * 5 + y * 2) // 3)))
        output = {"status.json": self.vornctl("--json", "status")}
        self.vornctl("print", picture)
        output["1bpp.png"], output["1bpp.json"] = self.job(1)
        self.vornctl("print", picture, "--mode", "4bpp")
        output["4bpp.png"], output["4bpp.json"] = self.job(2)
        self.assertEqual(json.loads(output["1bpp.json"])["mode"], 0)
        self.assertEqual(json.loads(output["4bpp.json"])["mode"], 2)

        if RECORD:
            os.makedirs(RECORD, exist_ok=True)
            for name, data in output.items():
                with open(os.path.join(RECORD, name), "wb") as f:
                    f.write(data)
        if REFERENCE:
            for name, data in output.items():
                with self.subTest(name), open(os.path.join(REFERENCE, name), "rb") as f:
                    self.assertTrue(data == f.read(), "%s differs from the build machine's "
                                    "(this run's output: %s)" % (name, self.jobs))


if __name__ == "__main__":
    testbed.main()
