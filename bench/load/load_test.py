# SPDX-License-Identifier: Apache-2.0
"""Load test of the real vornd: many concurrent clients sending good, bad and over-long
lines for a while, as printer exchanges (queries and prints) run against the emulated
printer, all on one btvirt in a private mount namespace (the test bed).

Checks, and exits 1 when one fails:
- every line is answered, in order, with exactly the answer it calls for; an
  over-long line gets no answer and closes its connection;
- every printer exchange succeeds;
- the daemon holds as many descriptors afterwards as before (counted in /proc/PID/fd);
- its resident memory (VmRSS) comes back to its baseline, within a tolerance: see
  MEMORY_TOLERANCE_KIB.

    python3 bench/load/load_test.py                    # 1,000 clients for 60 s
    python3 bench/load/load_test.py --clients 100 --seconds 5

Prints its figures. The short form runs in ctest (reliability_load_short).
"""

import argparse
import asyncio
import base64
import json
import os
import random
import resource
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "testbed"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "reliability"))
import faultbed  # noqa: E402
import testbed  # noqa: E402

MAX_LINE = 1048576
# Memory. glibc keeps freed memory for reuse, and by default raises its mmap threshold
# once a large buffer (the 1 MiB reader of an over-long line) is freed, after which such
# buffers come from the heap and fragment it: VmRSS then drifts by tens of MiB whatever
# the daemon frees. So the daemon runs with the threshold pinned at 128 KiB (large
# buffers are mapped and unmapped), and the baseline is VmRSS after a warm-up round of
# the same load, when the heap holds its working set. Measured from round to round
# this way VmRSS moves by less than 0.2 MiB; a leak of 4 bytes a line or 400 bytes a
# connection over the full run would pass the tolerance.
ALLOCATOR = "glibc.malloc.mmap_threshold=131072"
MEMORY_TOLERANCE_KIB = 2 * 1024
WARM_UP_SECONDS = 5.0
PRINT_HEIGHT = 40


def expected_noimpl(ident):
    return {"id": ident, "ok": False, "error": {"code": "ENOIMPL", "message": "unknown method"}}


def expected_bad_json(message):
    return {"ok": False, "error": {"code": "EBADJSON", "message": message}}


# Each kind of line: how to make it from an id, and the answer it calls for.
LINE_KINDS = {
    "unknown method": (lambda i: json.dumps({"id": i, "method": "no.such.method"}),
                       expected_noimpl),
    "no id": (lambda i: json.dumps({"method": "paper.fold"}), lambda i: expected_noimpl("-")),
    "invalid print": (lambda i: json.dumps({"id": i, "method": "print.start",
                                            "params": {"mode": "1bpp", "height": 0}}),
                      lambda i: {"id": i, "ok": False,
                                 "error": {"code": "EFAIL", "message": "invalid height"}}),
    "truncated JSON": (lambda i: "{", lambda i: expected_bad_json("unexpected end of JSON input")),
    "not an object": (lambda i: "[1,2]", None),
    # Lone surrogates stand for raw bytes: 0xFF is never valid UTF-8.
    "binary junk": (lambda i: "\x00\udcff\udcfe\x1b[0m\"{", None),
}


def encode(line):
    return line.encode("utf-8", "surrogateescape")


class Tally:
    def __init__(self):
        self.sent = {kind: 0 for kind in LINE_KINDS}
        self.answered = 0
        self.overlong_closed = 0
        self.reconnects = 0
        self.printer_ok = {}
        self.faults = []
        self.printer_seconds = []

    def fault(self, text):
        if len(self.faults) < 20:
            self.faults.append(text)


async def open_client(path):
    return await asyncio.open_unix_connection(path, limit=4 * MAX_LINE)


def check_answer(tally, kind, ident, line):
    try:
        answer = json.loads(line)
    except ValueError:
        tally.fault("%s: answer is not JSON: %r" % (kind, line[:200]))
        return
    make_expected = LINE_KINDS[kind][1]
    if make_expected is None:  # any EBADJSON answer without an id
        good = (answer.get("ok") is False and "id" not in answer
                and answer.get("error", {}).get("code") == "EBADJSON")
    else:
        good = answer == make_expected(ident)
    if not good:
        tally.fault("%s %s: wrong answer %r" % (kind, ident, answer))
    tally.answered += 1


async def line_client(number, path, deadline, tally, rng):
    """Sends batches of one to four lines in one write, reads their answers, and now
    and then ends a batch with an over-long line, then reconnects."""
    reader, writer = await open_client(path)
    serial = 0
    try:
        while time.monotonic() < deadline:
            batch = []
            for _ in range(rng.randint(1, 4)):
                kind = rng.choice(list(LINE_KINDS))
                serial += 1
                ident = "c%d-%d" % (number, serial)
                batch.append((kind, ident, LINE_KINDS[kind][0](ident)))
                tally.sent[kind] += 1
            writer.write(b"".join(encode(line) + b"\n" for _, _, line in batch))
            await writer.drain()
            for kind, ident, _ in batch:
                line = await reader.readline()
                if not line.endswith(b"\n"):
                    tally.fault("%s %s: connection ended before its answer" % (kind, ident))
                    return
                check_answer(tally, kind, ident, line)
            if rng.random() < 0.02:
                writer.write(b"x" * (MAX_LINE + 1 + rng.randint(0, 4096)) + b"\n")
                try:
                    await writer.drain()
                    rest = await reader.read()
                except (ConnectionError, OSError):
                    rest = b""
                if rest:
                    tally.fault("over-long line answered: %r" % rest[:200])
                tally.overlong_closed += 1
                writer.close()
                reader, writer = await open_client(path)
                tally.reconnects += 1
    finally:
        writer.close()


async def printer_client(number, path, deadline, tally):
    """Queries and prints in turn, each to succeed."""
    pixels = base64.b64encode(bytes((i * 7) & 0xFF for i in range(48 * PRINT_HEIGHT))).decode()
    requests = [
        ("printer.battery.get", {}, {"battery": 80}),
        ("print.start", {"mode": "1bpp", "intensity": 60, "height": PRINT_HEIGHT,
                         "pixels_b64": pixels}, {"printed": True}),
        ("printer.status.get", {}, None),
        ("paper.eject", {"lines": 5}, {"eject": 5}),
    ]
    reader, writer = await open_client(path)
    turn = number
    try:
        while time.monotonic() < deadline:
            method, params, result = requests[turn % len(requests)]
            turn += 1
            ident = "p%d-%d" % (number, turn)
            started = time.monotonic()
            writer.write((json.dumps({"id": ident, "method": method, "params": params}) + "\n").encode())
            await writer.drain()
            line = await reader.readline()
            tally.printer_seconds.append(time.monotonic() - started)
            answer = json.loads(line) if line else None
            good = (answer is not None and answer.get("id") == ident and answer.get("ok") is True
                    and (result is None or answer.get("result") == result))
            tally.printer_ok.setdefault(method, [0, 0])[0 if good else 1] += 1
            if not good:
                tally.fault("%s: %r" % (method, answer))
    finally:
        writer.close()


async def sample_rss(pid, stop, peaks):
    while not stop.is_set():
        peaks.append(faultbed.rss_kib(pid))
        try:
            await asyncio.wait_for(stop.wait(), 0.25)
        except asyncio.TimeoutError:
            pass


async def run_load(path, pid, clients, seconds, seed):
    tally = Tally()
    deadline = time.monotonic() + seconds
    stop = asyncio.Event()
    peaks = []
    sampler = asyncio.ensure_future(sample_rss(pid, stop, peaks))
    tasks = [line_client(n, path, deadline, tally, random.Random(seed + n)) for n in range(clients)]
    tasks += [printer_client(n, path, deadline, tally) for n in range(2)]
    results = await asyncio.gather(*tasks, return_exceptions=True)
    stop.set()
    await sampler
    for result in results:
        if isinstance(result, BaseException):
            tally.fault("client failed: %r" % result)
    return tally, max(peaks) if peaks else 0


def runs_under_address_sanitizer(pid):
    with open("/proc/%d/maps" % pid) as maps:
        return "libasan" in maps.read()


def warm_up(path):
    """One of every kind of traffic, so that what the daemon keeps for good (its
    allocator's first arenas, the BLE stack's tables) is in the baseline."""
    with testbed.Client(path, timeout=60) as client:
        for method in ("printer.battery.get", "paper.eject"):
            answer = client.request({"id": "warm", "method": method, "params": {"lines": 1}})
            if not answer.get("ok"):
                raise testbed.TestbedError("warm-up %s failed: %r" % (method, answer))
        pixels = base64.b64encode(bytes(48 * PRINT_HEIGHT)).decode()
        answer = client.request({"id": "warm", "method": "print.start", "params": {
            "mode": "1bpp", "intensity": 50, "height": PRINT_HEIGHT, "pixels_b64": pixels}})
        if not answer.get("ok"):
            raise testbed.TestbedError("warm-up print failed: %r" % answer)
        for make, _ in LINE_KINDS.values():
            client.send(encode(make("warm")) + b"\n")
            if client.read_line() is None:
                raise testbed.TestbedError("warm-up line got no answer")
    with testbed.Client(path, timeout=60) as client:
        client.send(b"x" * (MAX_LINE + 1) + b"\n")
        if client.read_line() is not None:
            raise testbed.TestbedError("warm-up over-long line was answered")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--clients", type=int, default=1000, help="concurrent line clients (default 1000)")
    parser.add_argument("--seconds", type=float, default=60.0, help="how long they send (default 60)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the line mix")
    args = parser.parse_args()

    testbed.enter_private_tmp()
    reason = testbed.skip_reason()
    if reason:
        print("%s %s" % (testbed.SKIP_MARKER, reason))
        return 0
    for program in ("vornd", "mxw01-sim"):
        if not os.path.exists(testbed.build_path(program)):
            print("%s %s not built" % (testbed.SKIP_MARKER, program))
            return 0
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard < args.clients + 64:
        print("cannot run: the hard descriptor limit %d is below %d" % (hard, args.clients + 64))
        return 1
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    jobs = "/tmp/jobs"
    os.makedirs(jobs, exist_ok=True)
    btvirt = testbed.start_btvirt()
    printer = testbed.start_program(faultbed.printer_argv(jobs, "--lines-per-second", "100000"),
                                    wait_for="advertising")
    path = "/tmp/load.sock"
    # Every client is to be served: room for all of them, and for the reconnects of
    # over-long lines whose old connections the daemon has not seen close yet.
    limit = str(2 * (args.clients + 2) + 64)
    daemon = testbed.start_vornd(["-socket", path, "-max-connections", limit],
                                 env={"GLIBC_TUNABLES": ALLOCATOR})
    try:
        warm_up(path)
        fds_before = faultbed.settled_fd_count(daemon.pid)  # the warm-up connections closed
        rss_cold = faultbed.settled_rss_kib(daemon.pid)
        warm_tally, _ = asyncio.run(run_load(path, daemon.pid, args.clients,
                                             min(WARM_UP_SECONDS, args.seconds), args.seed + 1))
        testbed.wait_fd_count(daemon.pid, fds_before)
        rss_before = faultbed.settled_rss_kib(daemon.pid, quiet=1.0)
        cpu_before = faultbed.cpu_seconds(daemon.pid)
        started = time.monotonic()
        tally, rss_peak = asyncio.run(run_load(path, daemon.pid, args.clients, args.seconds, args.seed))
        elapsed = time.monotonic() - started
        cpu_used = faultbed.cpu_seconds(daemon.pid) - cpu_before
        fds_after = testbed.wait_fd_count(daemon.pid, fds_before)
        rss_after = faultbed.settled_rss_kib(daemon.pid, quiet=1.0)
        running = daemon.running()
        sanitized = runs_under_address_sanitizer(daemon.pid)
    finally:
        daemon.stop()
        printer.stop()
        btvirt.stop()

    lines = sum(tally.sent.values())
    printer_total = sum(ok + bad for ok, bad in tally.printer_ok.values())
    print("load: %d line clients and 2 printer clients for %.1f s (seed %d)"
          % (args.clients, elapsed, args.seed))
    print("lines sent: %d (%s), answered: %d, %.0f lines/s"
          % (lines, ", ".join("%s %d" % kv for kv in tally.sent.items()), tally.answered,
             tally.answered / elapsed))
    print("over-long lines: %d, each closed its connection; reconnects: %d"
          % (tally.overlong_closed, tally.reconnects))
    print("printer exchanges: %d (%s); time each: median %.2f s, longest %.2f s"
          % (printer_total, ", ".join("%s %d ok %d failed" % (m, ok, bad)
                                      for m, (ok, bad) in sorted(tally.printer_ok.items())),
             sorted(tally.printer_seconds)[len(tally.printer_seconds) // 2] if tally.printer_seconds else 0,
             max(tally.printer_seconds, default=0)))
    print("daemon CPU: %.1f s over %.1f s (%.0f%% of one core)" % (cpu_used, elapsed, 100 * cpu_used / elapsed))
    print("daemon VmRSS: %d KiB at start, %d KiB after the warm-up round (baseline), %d KiB peak, "
          "%d KiB after (tolerance %d KiB)"
          % (rss_cold, rss_before, rss_peak, rss_after, MEMORY_TOLERANCE_KIB))
    print("daemon descriptors: %d before, %d after" % (fds_before, fds_after))

    failures = list(warm_tally.faults) + list(tally.faults)
    if not running:
        failures.append("the daemon is no longer running; its standard error ends:\n"
                        + "\n".join(daemon.lines()[-30:]))
    if tally.answered != lines:
        failures.append("%d lines sent but %d answered" % (lines, tally.answered))
    if printer_total == 0 or any(bad for _, bad in tally.printer_ok.values()):
        failures.append("printer exchanges failed or none ran")
    if fds_after != fds_before:
        failures.append("descriptors: %d before, %d after" % (fds_before, fds_after))
    if sanitized:
        print("VmRSS not compared: AddressSanitizer's quarantine keeps freed memory resident")
    elif rss_after - rss_before > MEMORY_TOLERANCE_KIB:
        failures.append("VmRSS grew by %d KiB" % (rss_after - rss_before))
    for failure in failures:
        print("FAIL: " + failure)
    print("load test " + ("failed" if failures else "passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
