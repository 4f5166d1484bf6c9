#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The README's lines for the MQTT bridge work as written against a fresh mosquitto: the
shell block of "Home automation (MQTT, Home Assistant)" runs in a network namespace of
its own (so that the broker's default port 1883 on localhost is the test's), beside a
mosquitto started with no configuration, as Debian's starts, and vornd on its usual
socket ($XDG_RUNTIME_DIR/vorn/vornd.sock) with the emulated printer; its result line
says printed, and the printer printed it. The package installation line is left out: the
test bed has those packages."""

import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testbed"))

import testbed  # noqa: E402

README = os.path.join(testbed.SOURCE_DIR, "README.md")


def readme_lines():
    with open(README, encoding="utf-8") as f:
        text = f.read()
    section = text.split("## Home automation (MQTT, Home Assistant)", 1)[1].split("\n## ", 1)[0]
    block = re.search(r"```sh\n(.*?)```", section, re.S).group(1)
    return [line for line in block.splitlines() if not line.startswith("sudo apt")]


class ReadmeTest(testbed.TestCase):
    def test_the_readmes_lines_print_against_a_fresh_mosquitto(self):
        if shutil.which("ip") is None:
            self.skipTest("ip is needed (iproute2)")
        namespace = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-r", "-n"]
        probe = subprocess.run(namespace + ["true"], capture_output=True, text=True)
        if probe.returncode != 0:
            self.skipTest("no network namespace here: " + probe.stderr.strip())
        self.start_btvirt()
        jobs = self.path("jobs")
        os.mkdir(jobs)
        self.start_program([testbed.build_path("mxw01-sim"), "--hci-socket", testbed.BTVIRT_LE_SOCKET,
                            "--out-dir", jobs], wait_for=" ready ")
        runtime = self.path("run")
        os.makedirs(os.path.join(runtime, "vorn"))
        self.start_vornd(["-socket", os.path.join(runtime, "vorn", "vornd.sock")])
        script = "\n".join(
            ["set -e", "ip link set lo up", "mosquitto & sleep 0.5"] + readme_lines()
            + ["kill $(jobs -p) 2>/dev/null || true"])
        ran = subprocess.run(namespace + ["bash", "-c", script], capture_output=True, text=True, timeout=120,
                             env={**os.environ, "XDG_RUNTIME_DIR": runtime,
                                  "PATH": testbed.BUILD_DIR + ":" + os.environ["PATH"]})
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        result = json.loads(ran.stdout.strip().splitlines()[-1])
        self.assertEqual((result["status"], result["request"], result["jobs"]), ("printed", "print/text", 1))
        self.assertTrue(os.path.exists(os.path.join(jobs, "job-0001.png")))


if __name__ == "__main__":
    testbed.main()
