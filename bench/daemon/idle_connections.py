# SPDX-License-Identifier: Apache-2.0
"""Resident memory of the real vornd per idle client connection (goal: 16 KiB or less,
its buffers included).

Starts btvirt and build/vornd in a private mount namespace (the test bed), reads the
daemon's VmRSS, opens 10,000 connections that each send one request and then stay idle,
reads VmRSS again, and prints the difference per connection. Run after building:

    python3 bench/daemon/idle_connections.py [connections]
"""

import os
import resource
import socket
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "testbed"))
sys.path.insert(0, os.path.join(HERE, ".."))
from proc_figures import settle  # noqa: E402
import testbed  # noqa: E402


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    testbed.enter_private_tmp()
    reason = testbed.skip_reason()
    if reason:
        print("cannot run: " + reason)
        return 1
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard < count + 100:
        print("cannot run: the hard file limit %d is below %d" % (hard, count + 100))
        return 1
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    btvirt = testbed.start_btvirt()
    path = "/tmp/bench.sock"
    daemon = testbed.start_vornd(["-socket", path, "-max-connections", str(count + 1)])
    try:
        # One connection first, so that what every connection shares is in the baseline.
        warm = testbed.Client(path)
        warm.request({"id": "warm"})
        before = settle(daemon.pid, 50)
        clients = []
        for i in range(count):
            c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            c.connect(path)
            c.sendall(b'{"id":"%d"}\n' % i)
            clients.append(c)
        for c in clients:  # every connection answered, so every one has been served
            c.settimeout(10)
            if not c.recv(4096).endswith(b"\n"):
                raise RuntimeError("short answer")
        after = settle(daemon.pid, 50)
        per_connection = (after - before) * 1024 / count
        print("vornd RSS: %d KiB before, %d KiB with %d idle connections" % (before, after, count))
        print("resident memory per idle connection: %.0f bytes (%.1f KiB; goal <= 16 KiB)"
              % (per_connection, per_connection / 1024))
        for c in clients:
            c.close()
        warm.close()
    finally:
        daemon.stop()
        btvirt.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
