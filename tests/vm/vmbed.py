# SPDX-License-Identifier: Apache-2.0
"""Helpers for the tests that run inside the virtual machine (tests/vm/vm.py): the real
kernel's Bluetooth stack with vhci controllers made by BlueZ's `btvirt -l`, reached by the
programs through the HCI user channel.

The machine is the test's own, so its /tmp is private and everything runs as root; the
process helpers of tests/testbed (Process, Client, TestCase) are used as they are.

Standard library only.
"""

import array
import ctypes
import fcntl
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testbed"))

import testbed  # noqa: E402

# The machine itself is the private namespace that the process helpers ask for.
if os.environ.get("VORN_IN_VM"):
    os.environ.setdefault("VORN_TESTBED_NAMESPACE", "vm")

SYS_BLUETOOTH = "/sys/class/bluetooth"

# linux/bluetooth.h, net/bluetooth/hci_sock.h.
BTPROTO_HCI = 1
HCIGETDEVLIST = 0x800448D2  # _IOR('H', 210, int)
HCI_UP = 1 << 0
HCI_MAX_DEV = 16
HCI_CHANNEL_CONTROL = 3
MGMT_INDEX_NONE = 0xFFFF
MGMT_OP_READ_EXT_INDEX_LIST = 0x003C
MGMT_EV_CMD_COMPLETE = 0x0001

# How long btvirt's controllers may take to be set up by the kernel before btvirt is
# started again. On a loaded machine btvirt sometimes answers the kernel's first
# command (Reset) too late; the kernel then gives up its set-up for good, and that
# controller stays unusable for as long as it is registered. Such a load can last a
# minute: on two processors, at the busiest point of CI (the sanitized suite, the fuzz
# targets and a chroot's compile beside the machine), the kernel gave up three starts
# in a row.
SET_UP_SECONDS = 15
BTVIRT_STARTS = 8

_libc = ctypes.CDLL(None, use_errno=True)


def in_vm():
    return bool(os.environ.get("VORN_IN_VM"))


def skip_reason():
    if not in_vm():
        return "not inside the test machine (run through tests/vm/vm.py)"
    return testbed.skip_reason()


def load_vhci():
    subprocess.run(["modprobe", "hci_vhci"], check=True)


def controllers():
    """The names of the kernel's controllers (hci0, ...), from sysfs."""
    try:
        return sorted(n for n in os.listdir(SYS_BLUETOOTH) if ":" not in n)
    except FileNotFoundError:
        return []


def device_list():
    """[(index, up)] in the kernel's own order, as the daemon sees it (HCIGETDEVLIST)."""
    with socket.socket(socket.AF_BLUETOOTH, socket.SOCK_RAW | socket.SOCK_CLOEXEC, BTPROTO_HCI) as s:
        request = array.array("B", struct.pack("<H", HCI_MAX_DEV) + b"\0" * (2 + 8 * HCI_MAX_DEV))
        fcntl.ioctl(s.fileno(), HCIGETDEVLIST, request, True)
        count = struct.unpack_from("<H", request, 0)[0]
        out = []
        for i in range(count):
            index, options = struct.unpack_from("<H2xI", request, 4 + 8 * i)
            out.append(("hci%d" % index, bool(options & HCI_UP)))
        return out


def set_up_controllers():
    """The names of the controllers the kernel has finished setting up and no user
    channel holds, from the management interface (Read Extended Controller Index List)."""
    with socket.socket(socket.AF_BLUETOOTH, socket.SOCK_RAW | socket.SOCK_CLOEXEC, BTPROTO_HCI) as s:
        # Python's bind gives HCI sockets no channel; the control channel needs one.
        address = struct.pack("<HHH", socket.AF_BLUETOOTH, MGMT_INDEX_NONE, HCI_CHANNEL_CONTROL)
        if _libc.bind(s.fileno(), address, len(address)) != 0:
            error = ctypes.get_errno()
            raise OSError(error, os.strerror(error))
        s.settimeout(5)
        s.send(struct.pack("<HHH", MGMT_OP_READ_EXT_INDEX_LIST, MGMT_INDEX_NONE, 0))
        while True:
            packet = s.recv(65536)
            event, _, _ = struct.unpack_from("<HHH", packet)
            if event != MGMT_EV_CMD_COMPLETE or struct.unpack_from("<H", packet, 6)[0] != MGMT_OP_READ_EXT_INDEX_LIST:
                continue
            count = struct.unpack_from("<H", packet, 9)[0]
            return ["hci%d" % struct.unpack_from("<H", packet, 11 + 4 * i)[0] for i in range(count)]


def kernel_log():
    """The kernel's messages so far, one a line."""
    return subprocess.run(["dmesg"], capture_output=True, text=True, check=True).stdout.splitlines()


def set_up_given_up(name, log_lines):
    """Whether the kernel gave up setting controller `name` up among `log_lines`: a
    command of its set-up went unanswered (ETIMEDOUT), as happens to btvirt's
    controllers when the host is too loaded to run the machine for seconds."""
    pattern = re.compile(r"Bluetooth: %s: Opcode 0x[0-9a-f]{4} failed: -110" % re.escape(name))
    return any(pattern.search(line) for line in log_lines)


def wait_until(predicate, what, timeout=20.0, interval=0.01):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise testbed.TestbedError("%s: not within %.0f s" % (what, timeout))
        time.sleep(interval)


class Btvirt:
    """`btvirt -lN`: N vhci controllers on one emulated radio. `names` are the
    controllers it made. With `wait`, returns once the kernel has set them up (starting
    btvirt again when it has not, see SET_UP_SECONDS); stop() waits until the kernel has
    removed them."""

    def __init__(self, count, extra=(), wait=True):
        self.names = []
        for _ in range(BTVIRT_STARTS):
            before = set(controllers())
            log_before = len(kernel_log()) if wait else 0
            self._start(count, extra)
            if not wait:
                return
            self.wait_for(count, before)

            def set_up():
                if any(set_up_given_up(name, kernel_log()[log_before:]) for name in self.names):
                    raise testbed.TestbedError("the kernel gave up setting %s up" % " ".join(self.names))
                return set(self.names) <= set(set_up_controllers())
            try:
                wait_until(set_up, "the kernel's set-up of " + " ".join(self.names),
                           timeout=SET_UP_SECONDS, interval=0.05)
                return
            except testbed.TestbedError as why:
                print("btvirt started again: %s" % why, flush=True)
                self.stop()
        raise testbed.TestbedError("the kernel set no controller of btvirt up in %d starts" % BTVIRT_STARTS)

    def _start(self, count, extra):
        env = {}
        if not testbed.afalg_available():
            env["LD_PRELOAD"] = testbed.shim_path()
        self.process = testbed.Process(["btvirt", "-l%d" % count] + list(extra), env=env,
                                       preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))

    def wait_for(self, count, before, interval=0.01):
        """Waits until `count` controllers beyond `before` have registered; their names."""
        def appeared():
            if not self.process.running():
                raise testbed.TestbedError("btvirt ended\n" + self.process.output())
            self.names = sorted(set(controllers()) - before)
            return len(self.names) >= count
        wait_until(appeared, "btvirt's controllers", interval=interval)
        return self.names

    def stop(self):
        self.process.stop(signal.SIGTERM)
        wait_until(lambda: not set(self.names) & set(controllers()), "controllers removed")


class TestCase(testbed.TestCase):
    """testbed.TestCase inside the machine: vhci loaded, every btvirt stopped at the end."""

    @classmethod
    def setUpClass(cls):
        if not skip_reason():
            load_vhci()

    def setUp(self):
        reason = skip_reason()
        if reason:
            print("%s %s" % (testbed.SKIP_MARKER, reason), flush=True)
            self.skipTest(reason)
        super().setUp()

    def start_btvirt_local(self, count, extra=(), wait=True):
        btvirt = Btvirt(count, extra, wait)
        self.addCleanup(btvirt.stop)
        return btvirt

    def start_user_vornd(self, args=(), wait=True, **kwargs):
        """vornd on a host controller (no VORND_HCI_SOCKET)."""
        return self.start_vornd(args, hci_socket=None, wait=wait, **kwargs)


def _hold_cpu(cpu, seconds):
    """A child that keeps `cpu` busy at real-time priority for `seconds`."""
    pid = os.fork()
    if pid == 0:
        try:
            os.sched_setaffinity(0, {cpu})
            os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(HOLD_PRIORITY))
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                pass
        finally:
            os._exit(0)
    return pid


# The kernel sets a new controller up in work it queues for its worker threads, which run
# at normal priority. While real-time tasks keep every processor busy that work waits,
# and whatever runs above them meets the controller before the kernel's set-up has begun,
# as a service started at boot meets a USB controller that has just appeared.
HOLD_PRIORITY = 10
RACER_PRIORITY = 30
HOLD_SECONDS = 0.6


def at_registration(count, start, extra=()):
    """Starts `btvirt -l<count>` and calls `start()` the moment its controllers are in the
    kernel's device list, before the kernel's set-up work for them has run (above).
    Returns (btvirt, what start returned)."""
    before = set(controllers())
    os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(RACER_PRIORITY))
    holders = []
    try:
        holders = [_hold_cpu(cpu, HOLD_SECONDS) for cpu in sorted(os.sched_getaffinity(0))]
        btvirt = Btvirt(count, extra, wait=False)
        deadline = time.monotonic() + 10
        while len([n for n, _ in device_list() if n not in before]) < count:
            if time.monotonic() > deadline:
                raise testbed.TestbedError("btvirt's controllers did not register\n" + btvirt.process.output())
        started = start()
    finally:
        os.sched_setscheduler(0, os.SCHED_OTHER, os.sched_param(0))
        for pid in holders:
            os.waitpid(pid, 0)
    btvirt.names = sorted(set(controllers()) - before)
    return btvirt, started
