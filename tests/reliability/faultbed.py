"""What the fault and load tests add to the test bed: btvirt that survives its peers'
deaths, and the daemon's own figures read from /proc.

btvirt does not ignore SIGPIPE: when a program on one of its controllers is killed
while btvirt still writes to it, btvirt itself dies of the signal, and every other
program on the radio loses its controller. Killing the printer is what these tests do,
so they start btvirt with SIGPIPE ignored (the disposition survives exec); it then sees
a write error and drops that controller alone.

Standard library only.
"""

import os
import signal
import time

import testbed


def start_btvirt(timeout=10.0):
    """Like testbed.start_btvirt, with SIGPIPE ignored in btvirt."""
    if not testbed.in_private_tmp():
        raise testbed.TestbedError("btvirt would use the shared /tmp: run through testbed.main()")
    for name in os.listdir("/tmp"):
        if name.startswith("bt-server-"):
            os.unlink(os.path.join("/tmp", name))
    env = {} if testbed.afalg_available() else {"LD_PRELOAD": testbed.shim_path()}
    process = testbed.Process(["btvirt", "-s"], env=env,
                              preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
    try:
        testbed.wait_for_path(testbed.BTVIRT_LE_SOCKET, timeout, process)
    except testbed.TestbedError:
        process.stop()
        raise
    return process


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
