# SPDX-License-Identifier: Apache-2.0
"""A controller that the kernel is still setting up: the daemon and the emulated printer
started the moment it registers wait for the kernel's set-up and then take it, every
time; a controller whose set-up someone else cancelled stays refused by the kernel, and
the daemon waits for it only within its bound. Runs inside the test machine
(tests/vm/vm.py)."""

import fcntl
import os
import re
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import vmbed  # noqa: E402
from vmbed import testbed  # noqa: E402

RUNS = 10
WAITING = "waiting for the kernel to finish setting the controller up (at most 10 s)"
HCIDEVDOWN = 0x400448CA  # _IOW('H', 202, int)
STAMP = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ")


def vornd(path):
    return testbed.start_program([testbed.build_path("vornd"), "-socket", path, "-group", "root"],
                                 env={"VORND_HCI_SOCKET": None})


def set_up_given_up_since(names, log_before):
    new_lines = vmbed.kernel_log()[log_before:]
    return any(vmbed.set_up_given_up(name, new_lines) for name in names)


class BusyControllerTest(vmbed.TestCase):
    def test_the_daemon_started_as_a_controller_registers_takes_it_every_time(self):
        waited = 0
        for run in range(RUNS):
            with self.subTest(run=run):
                waited += self.start_at_registration(self.path("run%d.sock" % run))
        print("the daemon waited for the kernel's set-up in %d of %d runs" % (waited, RUNS))

    def start_at_registration(self, path, tries=3):
        """One start of the daemon the moment a controller registers; whether it waited
        for the kernel's set-up. A run in which the kernel itself gave the set-up up (the
        host too loaded to run the machine) says nothing of the daemon and is run again."""
        for _ in range(tries):
            log_before = len(vmbed.kernel_log())
            btvirt, daemon = vmbed.at_registration(1, lambda: vornd(path))
            try:
                daemon.wait_for_line("vornd listening on " + path, timeout=30)
                return any(WAITING in line for line in daemon.lines())
            except testbed.TestbedError:
                if not set_up_given_up_since(btvirt.names, log_before):
                    raise
                print("run again: the kernel gave up setting %s up" % btvirt.names, flush=True)
            finally:
                daemon.stop()
                btvirt.stop()
        self.fail("the kernel gave up setting the controller up in %d runs" % tries)

    def test_the_printer_started_as_controllers_register_leaves_the_other_one_usable(self):
        jobs = self.path("jobs")
        os.mkdir(jobs)
        sim_argv = [testbed.build_path("mxw01-sim"), "--out-dir", jobs]
        btvirt, sim = vmbed.at_registration(
            2, lambda: testbed.start_program(sim_argv, env={"VORND_HCI_SOCKET": None}))
        self.addCleanup(btvirt.stop)
        self.addCleanup(sim.stop)
        sim.wait_for_line("advertising", timeout=30)
        path = self.path("d.sock")
        daemon = self.start_user_vornd(["-socket", path, "-group", "root"], timeout=30)
        with testbed.Client(path, timeout=60) as client:
            response = client.request({"id": "1", "method": "printer.battery.get"})
        self.assertEqual(response.get("result"), {"battery": 80}, (response, daemon.output()))

    def test_a_controller_whose_set_up_was_cancelled_stays_refused_and_the_daemon_says_so(self):
        # What the daemon did before it asked the kernel: take the controller down the
        # moment it registers, which cancels the kernel's queued set-up work.
        def take_down():
            with socket.socket(socket.AF_BLUETOOTH, socket.SOCK_RAW, vmbed.BTPROTO_HCI) as s:
                for name, _ in vmbed.device_list():
                    if name not in before:
                        fcntl.ioctl(s.fileno(), HCIDEVDOWN, int(name[3:]))
        before = set(vmbed.controllers())
        btvirt, _ = vmbed.at_registration(1, take_down)
        self.addCleanup(btvirt.stop)
        time.sleep(1)
        path = self.path("d.sock")
        daemon = self.start_user_vornd(["-socket", path, "-group", "root"], wait=False)
        self.assertEqual(daemon.wait(60), 1, daemon.output())
        lines = [STAMP.sub("", line) for line in daemon.lines()]
        name = btvirt.names[0]
        self.assertEqual(lines[:2], [
            "%s: %s" % (name, WAITING),
            "%s: the kernel has not finished setting the controller up within 10 s" % name])
        self.assertEqual(lines[2], "Failed to open BLE device: can't init hci: no devices available: "
                                   "(hci0: can't bind socket to hci user channel: device or resource busy)")


if __name__ == "__main__":
    testbed.main()
