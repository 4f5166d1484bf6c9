"""What the fault and load tests add to the test bed: the emulated printer's command
line and the daemon's own figures read from /proc.

Standard library only.
"""

import os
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


def settled_rss_kib(pid, quiet=0.5, limit=10.0):
    """VmRSS once it has not changed for `quiet` seconds (or after `limit`)."""
    deadline = time.monotonic() + limit
    last, since = rss_kib(pid), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = rss_kib(pid)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            break
    return last


def fd_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def wait_fd_count(pid, expected, limit=10.0):
    """The descriptor count once it is `expected` again (or whatever it is after `limit`)."""
    deadline = time.monotonic() + limit
    count = fd_count(pid)
    while count != expected and time.monotonic() < deadline:
        time.sleep(0.05)
        count = fd_count(pid)
    return count


def cpu_seconds(pid):
    """User plus system CPU time of the process."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_used_over(pid, seconds):
    before = cpu_seconds(pid)
    time.sleep(seconds)
    return cpu_seconds(pid) - before
