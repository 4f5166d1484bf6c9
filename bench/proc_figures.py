# SPDX-License-Identifier: Apache-2.0
"""What the benchmarks read of a running process from /proc: its resident memory and
peak, its CPU time. Standard library only."""

import os
import time


def status_kib(pid, key):
    """A figure of /proc/PID/status in KiB (VmRSS, VmHWM)."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise RuntimeError("no %s in /proc/%d/status" % (key, pid))


def settle(pid, tries):
    """VmRSS once it has stopped changing from one tenth of a second to the next (or
    after `tries` of them)."""
    last = status_kib(pid, "VmRSS")
    for _ in range(tries):
        time.sleep(0.1)
        now = status_kib(pid, "VmRSS")
        if now == last:
            break
        last = now
    return last


def restart_peak(pid):
    """VmHWM starts again from the present resident size."""
    with open("/proc/%d/clear_refs" % pid, "w") as clear:
        clear.write("5")


def cpu_seconds(pid):
    """CPU time of all the process's threads, in nanosecond resolution (schedstat)."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/schedstat" % (pid, task)) as stat:
            total += int(stat.read().split()[0])
    return total / 1e9
