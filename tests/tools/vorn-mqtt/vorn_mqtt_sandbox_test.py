#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The real vorn-mqtt, traced while it connects to a real broker and to vornd, prints a
text and a picture through them to the emulated printer, reads the state and stops,
stays inside the sandbox of its systemd unit: every system call it and its libraries'
threads make passes the unit's SystemCallFilter, every socket is of a family that
RestrictAddressFamilies allows, and it changes no file (ProtectSystem=strict leaves it
nothing to write). A step outside would fail under the service though the bridge works
when run by hand."""

import base64
import json
import os
import re
import shutil
import signal
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging"))

import mqtt_bed  # noqa: E402
import testbed  # noqa: E402
from unit_sandbox_test import expand, traced_calls  # noqa: E402

UNIT = Path(testbed.SOURCE_DIR) / "packaging" / "vorn-mqtt.service.in"
# Calls the unit refuses (with EPERM) whose refusal the caller takes in its stride.
REFUSED_AND_HANDLED = {
    # libnuma, loaded with libvips's modules, tries it once at load; EPERM means no
    # NUMA policy, which is what the bridge wants.
    "set_mempolicy",
}


def unit_settings(name):
    values = []
    for line in UNIT.read_text().splitlines():
        key, _, value = line.partition("=")
        if key.strip() == name:
            values.append(value.strip())
    return values


def allowed_system_calls():
    """The unit's SystemCallFilter lines applied as systemd applies them."""
    allowed = set()
    for value in unit_settings("SystemCallFilter"):
        entries = set()
        for entry in value.lstrip("~").split():
            entries |= expand(entry)
        allowed = allowed - entries if value.startswith("~") else allowed | entries
    return allowed


class BridgeSandbox(mqtt_bed.BridgeCase):
    def test_BridgeStaysInsideItsUnitsSystemCallFilterAndSocketFamilies(self):
        for tool in ("strace", "systemd-analyze"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is not installed")
        if testbed.built_with_sanitizers():
            # Their calls are not the bridge's, and their leak check cannot run traced.
            self.skipTest("built with sanitizers: the trace would be theirs as much as the bridge's")
        self.start_printer()
        trace = self.path("trace")
        environment = dict(line.split("=", 1) for line in unit_settings("Environment"))
        self.bridge = self.start_program(
            ["strace", "-f", "-qq", "-o", trace, testbed.build_path("vorn-mqtt"), "--config", "/dev/null",
             "--host", "127.0.0.1", "--port", str(self.broker.port), "--printer-name", mqtt_bed.PRINTER,
             "--socket", self.socket], env=environment, wait_for="connected to the broker")
        self.availability("online")
        self.publish("print/text", "Milk, eggs")
        self.assertEqual(self.next_result()["status"], "printed")
        picture = mqtt_bed.grey_png(120, 40, lambda x, y: (x * 2) % 256)
        self.publish("print", json.dumps({"id": "p", "image": base64.b64encode(picture).decode(),
                                          "qr": "https://example.org"}))
        self.assertEqual(self.next_result()["status"], "printed")
        children = Path(f"/proc/{self.bridge.pid}/task/{self.bridge.pid}/children").read_text().split()
        self.assertEqual(len(children), 1, self.bridge.output())
        os.kill(int(children[0]), signal.SIGTERM)
        self.assertEqual(self.bridge.wait(), 0, self.bridge.output())

        calls, families, changed = traced_calls(trace)
        self.assertIn("connect", calls, "the trace holds no calls of the bridge")
        self.assertEqual(sorted(calls - allowed_system_calls() - REFUSED_AND_HANDLED), [],
                         "calls that the unit's SystemCallFilter refuses")
        allowed_families = set(" ".join(unit_settings("RestrictAddressFamilies")).split())
        self.assertEqual(sorted(families - allowed_families), [],
                         "socket families that the unit's RestrictAddressFamilies refuses")
        self.assertEqual(sorted(changed), [], "files changed, which ProtectSystem=strict forbids")
        # MemoryDenyWriteExecute= refuses memory that is writable and executable at once.
        both = re.compile(r"^\d+\s+(?:mmap|mprotect|pkey_mprotect)\(.*PROT_WRITE\|PROT_EXEC|"
                          r"^\d+\s+(?:mmap|mprotect|pkey_mprotect)\(.*PROT_EXEC\|PROT_WRITE")
        self.assertEqual([line for line in Path(trace).read_text().splitlines() if both.search(line)], [],
                         "memory both writable and executable, which MemoryDenyWriteExecute forbids")


if __name__ == "__main__":
    testbed.main()
