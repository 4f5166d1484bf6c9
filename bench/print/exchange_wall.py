# SPDX-License-Identifier: Apache-2.0
"""Wall and CPU time of the printer methods end to end: the real vornd, its BLE stack,
btvirt and the emulated printer, in a private mount namespace (the test bed).

Prints:
- each query's wall time (median of ten), and the daemon's own CPU time within it (the
  rest is waiting on the radio and the printer);
- a battery query's round trip while 100 other clients keep sending unrouted requests;
- "print.start" of 1,000 lines at MTU 100 and 23 in both modes, as a ratio to the pause
  floor (height x chunks a line x 6 ms), with and without the exchange's set-up time
  (a battery query's wall time stands for it);
- the daemon's CPU time and peak memory while it handles a 1 MiB request (a 4-bit job
  of 4,000 lines at MTU 247).

Run after building: python3 bench/print/exchange_wall.py  (VORN_BUILD_DIR for another
build tree than build/).
"""

import base64
import json
import os
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "testbed"))
sys.path.insert(0, os.path.join(HERE, ".."))
from proc_figures import cpu_seconds, status_kib  # noqa: E402
import testbed  # noqa: E402

SOCKET = "/tmp/bench-vornd.sock"


def call(method, **params):
    with testbed.Client(SOCKET, timeout=300) as client:
        started = time.monotonic()
        response = client.request({"id": "b", "method": method, "params": params})
        elapsed = time.monotonic() - started
    if not response.get("ok"):
        raise RuntimeError("%s failed: %s" % (method, response))
    return elapsed


def start_sim(*args):
    return testbed.start_program([testbed.build_path("mxw01-sim"), "--out-dir", "/tmp"] + list(args),
                                 env={"VORND_HCI_SOCKET": testbed.BTVIRT_LE_SOCKET},
                                 wait_for="advertising")


def queries(daemon):
    print("query wall time, median of 10 (daemon CPU within it):")
    for method in ("printer.status.get", "printer.battery.get", "printer.version.get",
                   "printer.printtype.get", "printer.querycount.get"):
        walls, cpus = [], []
        for _ in range(10):
            cpu_before = cpu_seconds(daemon.pid)
            walls.append(call(method))
            cpus.append(cpu_seconds(daemon.pid) - cpu_before)
        wall = statistics.median(walls)
        cpu = statistics.mean(cpus)
        print("  %-24s %7.1f ms  (daemon %.1f ms, waiting %.1f ms)"
              % (method, wall * 1000, cpu * 1000, (wall - cpu) * 1000))


def query_under_load():
    stop = threading.Event()

    def spam():
        with testbed.Client(SOCKET, timeout=60) as client:
            while not stop.is_set():
                client.request({"id": "x", "method": "no.such.method"})

    quiet = statistics.median(call("printer.battery.get") for _ in range(5))
    threads = [threading.Thread(target=spam, daemon=True) for _ in range(100)]
    for thread in threads:
        thread.start()
    time.sleep(0.5)
    loaded = statistics.median(call("printer.battery.get") for _ in range(5))
    stop.set()
    for thread in threads:
        thread.join(10)
    print("battery query round trip: %.1f ms alone, %.1f ms beside 100 clients sending unrouted"
          " requests" % (quiet * 1000, loaded * 1000))
    return quiet


def print_job(mode, height, line_bytes):
    pixels = bytes((i * 29) & 0xFF for i in range(height * line_bytes))
    return call("print.start", mode=mode, intensity=60, height=height,
                pixels_b64=base64.b64encode(pixels).decode())


def main():
    testbed.enter_private_tmp()
    reason = testbed.skip_reason()
    if reason:
        print("cannot run: " + reason)
        return 1
    btvirt = testbed.start_btvirt()
    daemon = testbed.start_vornd(["-socket", SOCKET])
    sim = start_sim("--mtu", "100")
    try:
        call("printer.battery.get")
        queries(daemon)
        setup = query_under_load()
        print("print.start of 1000 lines (floor: lines x chunks a line x 6 ms; set-up %.0f ms):"
              % (setup * 1000))
        for mtu in (100, 23):
            sim.stop()
            sim = start_sim("--mtu", str(mtu))
            for mode, line_bytes in (("1bpp", 48), ("4bpp", 192)):
                chunks = -(-line_bytes // (mtu - 3))
                floor = 1000 * chunks * 0.006
                wall = print_job(mode, 1000, line_bytes)
                print("  MTU %3d %s: %6.2f s, floor %5.2f s, ratio %.4f (%.4f without set-up)"
                      % (mtu, mode, wall, floor, wall / floor, (wall - setup) / floor))
        sim.stop()
        sim = start_sim("--mtu", "247")
        call("printer.battery.get")
        hwm_before = status_kib(daemon.pid, "VmHWM")
        cpu_before = cpu_seconds(daemon.pid)
        request_bytes = len(json.dumps({"id": "b", "method": "print.start", "params": {
            "mode": "4bpp", "intensity": 60, "height": 4000,
            "pixels_b64": base64.b64encode(bytes(4000 * 192)).decode()}})) + 1
        wall = print_job("4bpp", 4000, 192)
        print("1 MiB request (%d bytes, 4bpp, 4000 lines, MTU 247): wall %.2f s, daemon CPU %.3f s,"
              " peak RSS %d KiB (was %d KiB)" % (request_bytes, wall, cpu_seconds(daemon.pid) - cpu_before,
                                               status_kib(daemon.pid, "VmHWM"), hwm_before))
    finally:
        sim.stop()
        daemon.stop()
        btvirt.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
