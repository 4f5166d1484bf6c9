# SPDX-License-Identifier: Apache-2.0
"""When a 1,000-line print answers, with and without "wait", at the emulated printer's
default speed (100 lines a second): the real vornd, its BLE stack, btvirt and the
emulated printer, in a private mount namespace (the test bed).

Prints, for each: the wall time of "print.start", the time from the printer's flush to
the answer, and, when waited for, from the printer's print-complete notification to the
answer. A waited print should answer about 10 s (1,000 lines at 100 a second) after the
flush; one not waited for, at once.

Run after building: python3 bench/print/waited_print.py  (VORN_BUILD_DIR for another
build tree than build/).
"""

import base64
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "testbed"))
import testbed  # noqa: E402

SOCKET = "/tmp/bench-waited.sock"
HEIGHT = 1000


def stamp(sim, pattern, after):
    """The log time of the first line with `pattern` logged at or after `after`."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        for line in sim.lines():
            if pattern in line and float(line.split(" ", 1)[0]) >= after:
                return float(line.split(" ", 1)[0])
        time.sleep(0.05)
    raise RuntimeError("the printer logged no " + pattern)


def print_job(sim, wait):
    pixels = bytes((i * 29) & 0xFF for i in range(HEIGHT * 48))
    params = {"mode": "1bpp", "intensity": 60, "height": HEIGHT,
              "pixels_b64": base64.b64encode(pixels).decode()}
    if wait:
        params["wait"] = True
    sent = time.time()
    with testbed.Client(SOCKET, timeout=300) as client:
        response = client.request({"id": "b", "method": "print.start", "params": params})
    answered = time.time()
    if not response.get("ok"):
        raise RuntimeError("print.start failed: %s" % response)
    flushed = stamp(sim, "frame code=0xAD", sent)
    line = "wait %-5s: answered after %5.2f s; flush to answer %6.2f s" % (
        wait, answered - sent, answered - flushed)
    if wait:
        complete = stamp(sim, "notify what=print-complete", sent)
        line += "; print-complete to answer %4.0f ms" % ((answered - complete) * 1000)
    print(line)
    # Let an unwaited job finish printing before the next one starts.
    time.sleep(HEIGHT / 100 + 1)


def main():
    testbed.enter_private_tmp()
    reason = testbed.skip_reason()
    if reason:
        print("cannot run: " + reason)
        return 1
    btvirt = testbed.start_btvirt()
    daemon = testbed.start_vornd(["-socket", SOCKET])
    sim = testbed.start_program([testbed.build_path("mxw01-sim"), "--out-dir", "/tmp",
                                 "--hci-socket", testbed.BTVIRT_LE_SOCKET], wait_for=" ready ")
    try:
        print("print.start of %d lines in 1bpp at the emulated printer's default speed "
              "(100 lines a second, %.0f s of printing):" % (HEIGHT, HEIGHT / 100))
        for wait in (False, True):
            print_job(sim, wait)
    finally:
        sim.stop()
        daemon.stop()
        btvirt.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
