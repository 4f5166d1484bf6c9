# SPDX-License-Identifier: Apache-2.0
"""End-to-end figures of the real vornd against the emulated printer (mxw01-sim) on
BlueZ's emulated controllers (btvirt), in a private mount namespace (the test bed).

Times come from three clocks that are one clock (the system's wall clock): the
daemon's btsnoop capture (VORND_BTSNOOP), the emulated printer's log and job records,
and this client. The daemon's CPU time comes from /proc/PID/schedstat (nanoseconds on
the CPU), with /proc/PID/stat (clock ticks) beside it.

Sections (all by default, or the ones named with --only):
  exchange  each step of a battery query's exchange, and the daemon's CPU per exchange
  queries   each query end to end: the daemon's own time, the printer's, the radio's
  load      a battery query's round trip alone and beside 100 clients that keep
            sending unrouted requests
  print     "print.start" of 1,000 lines at MTU 100 and 23, both modes, against the
            pause floor (height x chunks a line x 6 ms), and the smallest gap in the
            daemon's capture from a raster write to the next write (never under 6 ms)
  bystander the daemon's CPU during a print of 1,000 lines at MTU 100, 1bpp, as a share
            of a core: the print alone five times, each followed by the same steps done
            with plain system calls (bench_bare_step, when built: what any program pays
            this machine for them) and through Asio's event loop as the daemon does
            them, then with another client's round trips (a line that is not JSON,
            answered without the printer) beside it, whose times are given with the
            daemon idle and during that print; beside them, what bare pauses of the
            pacer cost here (bench_pause_overshoot, when built)
  memory    the daemon's CPU time and peak memory (VmHWM) while it handles a request
            line of nearly 1 MiB (a 4-bit job of 4,090 lines)

Run after building (vornd, mxw01-sim, afalg_shim):
  python3 bench/e2e/e2e_bench.py [--only SECTION ...] [--rounds N] [--quick]
VORN_BUILD_DIR names another build tree than build/. --quick runs a few rounds of
short jobs, to check that the benchmark itself works.
"""

import argparse
import base64
import json
import multiprocessing
import os
import selectors
import socket
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "testbed"))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
import btsnoop  # noqa: E402
import exchange_steps  # noqa: E402
from proc_figures import cpu_seconds, restart_peak, status_kib  # noqa: E402
import testbed  # noqa: E402

SOCKET = "/tmp/e2e-bench/vornd.sock"
WORK = "/tmp/e2e-bench"
CAPTURE = WORK + "/vornd.snoop"
PRINTER_LOG = WORK + "/printer.log"
PAUSE = 0.006
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
QUERIES = ("printer.status.get", "printer.battery.get", "printer.version.get",
           "printer.printtype.get", "printer.querycount.get")
SECTIONS = ("exchange", "queries", "load", "print", "bystander", "memory")


# What the figures could not be read from: the benchmark's own faults (or the
# daemon's), reported at the end and, with --quick, turned into a failing exit status.
PROBLEMS = []


def ms(seconds):
    return "%8.2f ms" % (seconds * 1000)


class CpuMeter:
    """The daemon's CPU time: nanoseconds on the CPU from schedstat (every thread), and
    user + system clock ticks from stat."""

    def __init__(self, pid):
        self.pid = pid

    def schedstat_seconds(self):
        return cpu_seconds(self.pid)

    def stat_seconds(self):
        with open("/proc/%d/stat" % self.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS

    def sample(self):
        return self.schedstat_seconds(), self.stat_seconds()


class Rig:
    """btvirt, the emulated printer and vornd with its capture."""

    def __init__(self):
        os.makedirs(WORK, exist_ok=True)
        self.btvirt = testbed.start_btvirt()
        self.printer = None
        self.start_printer()
        self.daemon = testbed.start_vornd(["-socket", SOCKET], env={"VORND_BTSNOOP": CAPTURE})
        self.cpu = CpuMeter(self.daemon.pid)
        self.client = testbed.Client(SOCKET, timeout=300)

    def start_printer(self, *args):
        if self.printer is not None:
            self.printer.stop()
        self.printer = testbed.start_program(
            [testbed.build_path("mxw01-sim"), "--hci-socket", testbed.BTVIRT_LE_SOCKET,
             "--out-dir", WORK, "--log", PRINTER_LOG] + list(args), wait_for=None)
        deadline = time.monotonic() + 10
        while " advertising" not in self.printer_log_text():
            if time.monotonic() > deadline or not self.printer.running():
                raise RuntimeError("the emulated printer did not start\n" + self.printer.output())
            time.sleep(0.02)

    def printer_log_text(self):
        try:
            with open(PRINTER_LOG) as log:
                return log.read()
        except FileNotFoundError:
            return ""

    def call(self, method, **params):
        """(started, answered, result) of one request on the rig's connection."""
        line = json.dumps({"id": "b", "method": method, "params": params})
        started = time.time()
        response = self.client.request(line)
        answered = time.time()
        if not response.get("ok"):
            raise RuntimeError("%s failed: %s" % (method, response))
        return started, answered, response["result"]

    def exchanges(self, windows):
        time.sleep(0.05)  # the last Disconnection Complete
        return exchange_steps.exchanges(btsnoop.read_capture(CAPTURE), windows)

    def stop(self):
        self.client.close()
        for process in (self.daemon, self.printer, self.btvirt):
            if process is not None:
                process.stop()


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[int(fraction * (len(ordered) - 1))]


def spread(values):
    return "%s  (min %s, max %s)" % (ms(statistics.median(values)), ms(min(values)).strip(),
                                     ms(max(values)).strip())


def bench_exchange(rig, rounds):
    rig.call("printer.battery.get")  # the first exchange after start-up
    cpu_before = rig.cpu.sample()
    windows = [rig.call("printer.battery.get")[:2] for _ in range(rounds)]
    cpu_after = rig.cpu.sample()
    found = rig.exchanges(windows)
    print("\nExchange steps of a battery query, median of %d (from the daemon's capture):" % rounds)
    for step in exchange_steps.STEPS:
        values = [e.durations()[step] for e in found if step in e.steps]
        if len(values) != len(found):
            PROBLEMS.append("step %s found in %d of %d exchanges" % (step, len(values), len(found)))
        if values:
            print("  %-13s %s" % (step, spread(values)))
    to_match = [e.match_time - e.steps["scan"][0] for e in found if e.match_time and "scan" in e.steps]
    if to_match:
        print("  %-13s %s" % ("scan: match", spread(to_match)))
    complete = [e.disconnection_complete for e in found if e.disconnection_complete is not None]
    if complete:
        print("  %-13s %s" % ("disconnected", spread(complete)))
    walls = [answered - started for started, answered in windows]
    stepped = [sum(e.durations().values()) for e in found]
    print("  %-13s %s" % ("whole request", spread(walls)))
    print("  %-13s %s" % ("in the steps", spread(stepped)))
    sched = (cpu_after[0] - cpu_before[0]) / rounds
    ticks = (cpu_after[1] - cpu_before[1]) / rounds
    print("  daemon CPU per exchange: %.3f ms (schedstat), %.2f ms (stat, %d Hz ticks)"
          % (sched * 1000, ticks * 1000, CLOCK_TICKS))


def bench_queries(rig, rounds):
    print("\nEach query end to end, median of %d:" % rounds)
    print("  %-24s %11s %11s %11s %11s %11s" % ("", "wall", "daemon", "printer", "radio", "daemon CPU"))
    for method in QUERIES:
        windows, cpus = [], []
        for _ in range(rounds):
            before = rig.cpu.schedstat_seconds()
            windows.append(rig.call(method)[:2])
            cpus.append(rig.cpu.schedstat_seconds() - before)
        found = rig.exchanges(windows)
        log = exchange_steps.read_printer_log(PRINTER_LOG)
        walls, own, printer, radio = [], [], [], []
        for exchange in found:
            mine, waiting = exchange.daemon_and_waiting()
            theirs = exchange_steps.printer_time(log, exchange.started, exchange.answered)
            walls.append(exchange.answered - exchange.started)
            own.append(mine)
            printer.append(theirs)
            radio.append(waiting - theirs)
        print("  %-24s %s %s %s %s %s" % (method, ms(statistics.median(walls)), ms(statistics.median(own)),
                                           ms(statistics.median(printer)), ms(statistics.median(radio)),
                                           ms(statistics.median(cpus))))
    print("  (daemon: time between a packet it received and the next it sent, plus request parsing\n"
          "   and the answer; printer: from each ATT PDU it received to its answer; radio: the rest\n"
          "   of the wait, btvirt's emulated link and controllers)")


def unrouted_clients(count, stop, served):
    """Keeps `count` connections busy, each sending an unrouted request as soon as its
    last one is answered; counts the answers in `served`."""
    line = b'{"id":"x","method":"no.such.method"}\n'
    selector = selectors.DefaultSelector()
    for _ in range(count):
        client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        client.connect(SOCKET)
        client.sendall(line)
        selector.register(client, selectors.EVENT_READ, bytearray())
    answers = 0
    while not stop.is_set():
        for key, _ in selector.select(0.1):
            data = key.fileobj.recv(65536)
            if not data:
                raise RuntimeError("the daemon closed a busy client's connection")
            key.data.extend(data)
            lines = key.data.count(b"\n")
            if lines:
                answers += lines
                del key.data[:key.data.rindex(b"\n") + 1]
                key.fileobj.sendall(line * lines)
        served.value = answers


def bench_load(rig, rounds):
    quiet = [rig.call("printer.battery.get") for _ in range(rounds)]
    stop = multiprocessing.Event()
    served = multiprocessing.Value("q", 0)
    load = multiprocessing.Process(target=unrouted_clients, args=(100, stop, served))
    load.start()
    time.sleep(1.0)
    counted_from, at = served.value, time.monotonic()
    cpu_before = rig.cpu.schedstat_seconds()
    busy = [rig.call("printer.battery.get") for _ in range(rounds)]
    cpu = rig.cpu.schedstat_seconds() - cpu_before
    rate = (served.value - counted_from) / (time.monotonic() - at)
    stop.set()
    load.join(10)
    if load.exitcode != 0:
        raise RuntimeError("the busy clients failed")
    quiet_walls = [answered - started for started, answered, _ in quiet]
    busy_walls = [answered - started for started, answered, _ in busy]
    print("\nBattery query round trip, median of %d:" % rounds)
    print("  alone:                                  %s" % spread(quiet_walls))
    print("  beside 100 clients' unrouted requests:  %s" % spread(busy_walls))
    print("  (meanwhile the daemon answered %.0f unrouted requests a second, and was on the CPU"
          " %.0f%% of the time)" % (rate, 100 * cpu / sum(busy_walls)))
    for label, calls in (("alone", quiet), ("beside the busy clients", busy)):
        found = rig.exchanges([(started, answered) for started, answered, _ in calls])
        to_first = [e.packets[0].time - e.started for e in found if e.packets]
        after_last = [e.answered - e.steps["disconnect"][1] for e in found if "disconnect" in e.steps]
        steps = [sum(e.durations().values()) for e in found]
        print("  %-24s request line to first packet %s, in the steps %s, disconnect to answer %s"
              % (label + ":", ms(statistics.median(to_first)).strip(), ms(statistics.median(steps)).strip(),
                 ms(statistics.median(after_last)).strip()))


def job_record(before):
    jobs = sorted(name for name in os.listdir(WORK) if name.startswith("job-") and name.endswith(".json"))
    new = [name for name in jobs if name not in before]
    if len(new) != 1:
        return None
    with open(os.path.join(WORK, new[0])) as record:
        return json.load(record)


def raster_gaps(record):
    """Gaps between raster writes (AE03) as the printer received them, in seconds, from
    its job record."""
    stamps = [write["at_us"] for write in record.get("writes", []) if write.get("char") == "ae03"]
    return [(b - a) / 1e6 for a, b in zip(stamps, stamps[1:])]


def print_job(rig, mode, height, line_bytes):
    """One print job; (wall, set-up, pacing, tail, daemon CPU, printer's job record)."""
    before = set(os.listdir(WORK))
    pixels = bytes((i * 29) & 0xFF for i in range(height * line_bytes))
    cpu_before = rig.cpu.schedstat_seconds()
    started, answered, _ = rig.call("print.start", mode=mode, intensity=60, height=height,
                                    pixels_b64=base64.b64encode(pixels).decode())
    cpu = rig.cpu.schedstat_seconds() - cpu_before
    exchange = rig.exchanges([(started, answered)])[0]
    writes = [p.time for p in exchange.packets if p.sent and p.name == "ATT Write Command"]
    setup = writes[0] - started
    pacing = writes[-1] - writes[0]
    tail = answered - writes[-1]
    # From each raster write to the write after it (the next raster write, or the flush
    # after the last), as the daemon sent them; the print command is not paced.
    periods = [b - a for a, b in zip(writes[2:-1], writes[3:])]
    time.sleep(0.1)
    return (answered - started, setup, pacing, tail, cpu, job_record(before), len(writes), periods,
            late_credit_excess(exchange.packets))


def late_credit_excess(packets):
    """(seconds over 6 ms in all raster periods, seconds over 6 ms in the periods where the
    controller freed its buffer (Number Of Completed Packets) more than 6 ms after the
    write, so that the next write had to wait for it). With one LE ACL buffer, a late
    credit stretches the pause: the next chunk cannot go before the buffer is free."""
    total = late = 0.0
    last_write = None
    credit = None
    for packet in packets:
        if packet.sent and packet.name == "ATT Write Command":
            if last_write is not None:
                excess = max(0.0, packet.time - last_write - PAUSE)
                total += excess
                if credit is not None and credit - last_write > PAUSE:
                    late += excess
            last_write, credit = packet.time, None
        elif not packet.sent and packet.name == "Number Of Completed Packets" and credit is None:
            credit = packet.time
    return total, late


def bench_print(rig, height):
    print("\nprint.start of %d lines (floor = lines x chunks a line x 6 ms):" % height)
    print("  %-11s %9s %9s %7s %9s %9s %7s %9s %9s %11s" % (
        "", "wall", "floor", "ratio", "set-up", "goal", "met", "pacing", "tail", "daemon CPU"))
    details = []
    for mtu in (100, 23):
        rig.start_printer("--mtu", str(mtu), "--lines-per-second", "100000")
        rig.call("printer.battery.get")
        for mode, line_bytes in (("1bpp", 48), ("4bpp", 192)):
            chunks = -(-line_bytes // (mtu - 3))
            floor = height * chunks * PAUSE
            wall, setup, pacing, tail, cpu, record, writes, periods, excess = print_job(rig, mode, height,
                                                                                        line_bytes)
            # Every pause lasts its full 6 ms, and each wake comes the platform's latency
            # (tens of microseconds) after it.
            goal = 1.02 * floor + setup
            print("  MTU %3d %s %s %s %7.4f %s %s %7s %s %s %s" % (
                mtu, mode, ms(wall), ms(floor), wall / floor, ms(setup), ms(goal),
                "yes" if wall <= goal else "NO", ms(pacing), ms(tail), ms(cpu)))
            raster = raster_gaps(record) if record else []
            details.append((mtu, mode, writes, height * chunks + 3, raster, pacing, height * chunks, periods,
                            excess))
    print("  (set-up: request line to the job's first write; pacing: first to last write; tail:\n"
          "   last write to the response line; goal: 1.02 x floor + set-up)")
    for mtu, mode, writes, expected, raster, pacing, chunk_count, periods, excess in details:
        if writes != expected or len(raster) != chunk_count - 1:
            PROBLEMS.append("MTU %d %s: %d writes in the capture, %d raster gaps at the printer; expected %d and %d"
                            % (mtu, mode, writes, len(raster), expected, chunk_count - 1))
        print("  MTU %3d %s: %d writes (expected %d); pacing / (chunks x 6 ms) = %.4f; time over the"
              " pauses %.0f ms, %.0f ms of it behind a buffer freed late by the controller" % (
                  mtu, mode, writes, expected, pacing / (chunk_count * PAUSE), excess[0] * 1000,
                  excess[1] * 1000))
        for where, gaps in (("daemon's capture", periods), ("printer's record", raster)):
            if gaps:
                print("    raster write to next write, %-16s min %.3f ms, p10 %.3f, median %.3f, p90 %.3f,"
                      " max %.3f" % (where + ":", min(gaps) * 1000, percentile(gaps, 0.1) * 1000,
                                     percentile(gaps, 0.5) * 1000, percentile(gaps, 0.9) * 1000,
                                     max(gaps) * 1000))
        if periods:
            # The capture stamps a write before it is handed to the controller, and the
            # pause begins once it has returned, so no gap here may be under the pause
            # (the stamps are whole microseconds of the wall clock, held here as seconds
            # since the epoch: a difference is exact only once rounded to microseconds).
            under = sum(1 for gap in periods if round(gap * 1e6) < round(PAUSE * 1e6))
            print("    smallest gap at the daemon %.3f ms: %s" % (
                min(periods) * 1000, "none under 6 ms" if not under else "%d UNDER 6 ms" % under))
    print("  (bench_pause_overshoot gives what a bare 6 ms pause on an event loop lasts here)")


def round_trips(path, count):
    """Round trips of `count` lines that are not JSON, one at a time, on a connection of
    their own."""
    times = []
    with testbed.Client(path, timeout=60) as client:
        for _ in range(count):
            started = time.perf_counter()
            client.request("x")
            times.append(time.perf_counter() - started)
    return times


def context_switches(pid):
    """(sleeps, preemptions): the process's voluntary and involuntary context switches."""
    counts = {}
    with open("/proc/%d/status" % pid) as status:
        for row in status:
            key, _, value = row.partition(":")
            if key in ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"):
                counts[key] = int(value)
    return counts["voluntary_ctxt_switches"], counts["nonvoluntary_ctxt_switches"]


def bare_steps(steps):
    """The rows of bench_bare_step for `steps` steps, plainly and through Asio, or None
    when it is not built."""
    program = testbed.build_path("bench", "e2e", "bench_bare_step")
    if not os.path.exists(program):
        return None
    found = []
    for mode, label in (([], "bare step"), (["--through-asio"], "through asio")):
        rows = subprocess.run([program] + mode + [str(steps)], capture_output=True, text=True,
                              timeout=steps * 0.006 + 60).stdout.splitlines()
        found.append(next((row.strip() for row in rows if label in row), None))
    return found


def step_microseconds(row):
    """The CPU a step from a row of bench_bare_step."""
    return float(row.split("CPU")[1].split("us")[0])


def bench_bystander(rig, height, count, repeats):
    # A daemon of its own, as it runs in service: without the capture, whose two writes
    # a packet would count in its CPU time.
    print("\nA print of %d lines (MTU 100, 1bpp) on a daemon without capture, alone (%s by the"
          " same steps with plain system calls and through Asio) and then with another client's"
          " round trips (a line that is not JSON, %d in a row) beside it:" % (
              height, "once, followed" if repeats == 1 else "%d times, each followed" % repeats, count))
    rig.start_printer("--mtu", "100", "--lines-per-second", "100000")
    path = os.path.join(WORK, "bystander.sock")
    daemon = testbed.start_vornd(["-socket", path])
    cpu = CpuMeter(daemon.pid)
    client = testbed.Client(path, timeout=300)
    outcomes, bare_rows = [], []
    try:
        idle = round_trips(path, count)
        client.request({"id": "q", "method": "printer.battery.get"})
        pixels = base64.b64encode(bytes((i * 29) & 0xFF for i in range(height * 48))).decode()
        line = json.dumps({"id": "p", "method": "print.start", "params": {
            "mode": "1bpp", "intensity": 60, "height": height, "pixels_b64": pixels}})

        def printing(outcome):
            switches_before = context_switches(daemon.pid)
            cpu_before = cpu.schedstat_seconds()
            started = time.time()
            outcome["ok"] = client.request(line).get("ok")
            outcome["wall"] = time.time() - started
            outcome["cpu"] = cpu.schedstat_seconds() - cpu_before
            switches_after = context_switches(daemon.pid)
            outcome["sleeps"], outcome["preemptions"] = (
                (after - before) / height for after, before in zip(switches_after, switches_before))

        for repeat in range(repeats):
            alone = {}
            printing(alone)
            outcomes.append(("alone" if repeats == 1 else "alone, %d of %d" % (repeat + 1, repeats), alone))
            # The same machine a moment later, at what a step costs any program here.
            bare_rows.append(bare_steps(min(height, 500)))
        beside = {}
        job = threading.Thread(target=printing, args=(beside,))
        job.start()
        time.sleep(0.5)  # into the raster
        during = round_trips(path, count)
        job.join()
        outcomes.append(("beside the round trips", beside))
    finally:
        client.close()
        daemon.stop()
    for label, outcome in outcomes:
        if not outcome.get("ok"):
            PROBLEMS.append("the bystander section's print %s failed" % label)
            return
    for label, times in (("daemon idle", idle), ("during the print", during)):
        print("  round trip, %-17s median %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms" % (
            label + ":", percentile(times, 0.5) * 1000, percentile(times, 0.9) * 1000,
            percentile(times, 0.99) * 1000, max(times) * 1000))
    for (label, outcome), bare in zip(outcomes, bare_rows + [None]):
        print("  the print %-22s %.3f s; daemon CPU %5.1f ms, %.3f ms a line, %.2f %% of one core;"
              " %.2f sleeps and %.2f preemptions a line" % (
                  label + ":", outcome["wall"], outcome["cpu"] * 1000, outcome["cpu"] * 1000 / height,
                  100 * outcome["cpu"] / outcome["wall"], outcome["sleeps"], outcome["preemptions"]))
        for row in bare or []:
            if row:
                print("    then, " + row)
    shares = [100 * outcome["cpu"] / outcome["wall"] for _, outcome in outcomes[:repeats]]
    print("  the print alone: daemon CPU %.2f %% of one core at the median of %d (%.2f to %.2f)" % (
        statistics.median(shares), len(shares), min(shares), max(shares)))
    plain = [step_microseconds(rows[0]) for rows in bare_rows if rows and rows[0]]
    looped = [step_microseconds(rows[1]) for rows in bare_rows if rows and rows[1]]
    if plain and looped:
        lines = statistics.median([1e6 * outcome["cpu"] / height for _, outcome in outcomes[:repeats]])
        plain, looped = statistics.median(plain), statistics.median(looped)
        print("  per line, at the medians: the daemon %.1f us, the same steps through Asio %.1f us,"
              " with plain system calls %.1f us; the daemon pays %.2f times the bare step, and"
              " %.2f times the steps through Asio" % (
                  lines, looped, plain, lines / plain, lines / looped))
    pauses = testbed.build_path("bench", "e2e", "bench_pause_overshoot")
    if os.path.exists(pauses):
        # What the platform charges for the pauses alone: each line's write comes on top.
        rows = subprocess.run([pauses, str(min(height, 500))], capture_output=True, text=True,
                              timeout=60).stdout.splitlines()
        for row in rows:
            if "pacer" in row:
                print("  for comparison, bare pauses of the pacer on an event loop here:\n  " + row.strip())


def bench_memory(rig, height):
    rig.start_printer("--lines-per-second", "100000")
    rig.call("printer.battery.get")
    line_bytes = 192
    pixels_b64 = base64.b64encode(bytes((i * 7) & 0xFF for i in range(height * line_bytes))).decode()
    request_bytes = len(json.dumps({"id": "b", "method": "print.start", "params": {
        "mode": "4bpp", "intensity": 60, "height": height, "pixels_b64": pixels_b64}})) + 1
    rss_before = status_kib(rig.daemon.pid, "VmRSS")
    restart_peak(rig.daemon.pid)
    hwm_reset = status_kib(rig.daemon.pid, "VmHWM")
    cpu_before = rig.cpu.sample()
    started, answered, _ = rig.call("print.start", mode="4bpp", intensity=60, height=height,
                                    pixels_b64=pixels_b64)
    cpu_after = rig.cpu.sample()
    hwm = status_kib(rig.daemon.pid, "VmHWM")
    print("\nA request line of %d bytes (4bpp, %d lines, link MTU 100):" % (request_bytes, height))
    print("  wall %.2f s; daemon CPU %.1f ms (schedstat), %.0f ms (stat)" % (
        answered - started, (cpu_after[0] - cpu_before[0]) * 1000, (cpu_after[1] - cpu_before[1]) * 1000))
    print("  resident before %d KiB; peak while handling it %d KiB (VmHWM, restarted at %d KiB),"
          " so %d KiB more; resident after %d KiB" % (
              rss_before, hwm, hwm_reset, hwm - hwm_reset, status_kib(rig.daemon.pid, "VmRSS")))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--only", nargs="+", choices=SECTIONS, help="run only these sections")
    parser.add_argument("--rounds", type=int, default=20, help="requests per figure (default 20)")
    parser.add_argument("--quick", action="store_true",
                        help="a check of the benchmark itself: 2 rounds, 20-line print jobs, a 100-line"
                        " large request, and a failing exit status when a figure cannot be read")
    args = parser.parse_args()
    sections = args.only or SECTIONS
    rounds = 2 if args.quick else args.rounds
    testbed.enter_private_tmp()
    reason = testbed.skip_reason()
    if reason:
        print("%s %s" % (testbed.SKIP_MARKER, reason))
        return 0
    rig = Rig()
    try:
        print("vornd %s, mxw01-sim and btvirt; %d rounds; load average %.1f on %d CPUs"
              % (testbed.build_path("vornd"), rounds, os.getloadavg()[0], os.cpu_count()))
        if "exchange" in sections:
            bench_exchange(rig, rounds)
        if "queries" in sections:
            bench_queries(rig, max(2, rounds // 2))
        if "load" in sections:
            bench_load(rig, rounds)
        if "print" in sections:
            bench_print(rig, 20 if args.quick else 1000)
        if "bystander" in sections:
            bench_bystander(rig, 200 if args.quick else 1000, 200 if args.quick else 2000,
                            1 if args.quick else 5)
        if "memory" in sections:
            bench_memory(rig, 100 if args.quick else 4090)
        print("\nload average at the end: %.1f" % os.getloadavg()[0])
    finally:
        rig.stop()
    for problem in PROBLEMS:
        print("problem: " + problem)
    return 1 if PROBLEMS and args.quick else 0


if __name__ == "__main__":
    sys.exit(main())
