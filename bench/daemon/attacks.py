# SPDX-License-Identifier: Apache-2.0
"""What the real vornd's bounds hold against local clients that try to take it for
themselves, each attack run against the daemon and measured from outside: the daemon's
resident memory (VmRSS, and its peak VmHWM), its descriptors, and the round trip of a
bystander that sends one request at a time.

Attacks (all by default, or the ones named with --only):
  amplify     40 clients, each a print request of 1 MiB whose params hold an array of
              small numbers (then one of many keys), queued behind a print
  stall       20, then 60, clients sending 1 MiB lines of small numbers without pause,
              beside a bystander's unknown methods
  flood       clients that connect, send a request and close at once, as fast as 16
              threads can, for 5 s
  partial     300 connections that each hold a line of 1,048,575 bytes without its end
  stderr      standard error a full pipe that nobody reads, while connection-limit bursts
              are logged
  burst       10,000 connections come and go, 1,000 at a time and then (with the limit
              raised) all at once; VmRSS after against the idle baseline

Run after building (vornd, mxw01-sim, afalg_shim), in a private mount namespace of its
own:  python3 bench/daemon/attacks.py [--only ATTACK ...]
VORN_BUILD_DIR names another build tree than build/. Traffic stays on this machine
(Unix sockets), bounded in count and time.
"""

import argparse
import base64
import json
import os
import resource
import socket
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "testbed"))
sys.path.insert(0, os.path.join(HERE, ".."))
from proc_figures import restart_peak, settle, status_kib  # noqa: E402
import testbed  # noqa: E402

SOCKET = "/tmp/attacks.sock"
MAX_LINE_BYTES = 1048576
ATTACKS = ("amplify", "stall", "flood", "partial", "stderr", "burst")


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def zeros_line(method, key="address"):
    head = '{"id":"a","method":"%s","params":{"%s":[0' % (method, key)
    return (head + ",0" * ((MAX_LINE_BYTES - len(head) - 4) // 2) + "]}}").encode() + b"\n"


def keys_line(method):
    parts = ['{"id":"a","method":"%s","params":{"k0":0' % method]
    size = len(parts[0])
    i = 1
    while size + 16 < MAX_LINE_BYTES:
        part = ',"k%d":0' % i
        parts.append(part)
        size += len(part)
        i += 1
    return ("".join(parts) + "}}").encode() + b"\n"


class Bystander:
    """One client sending unknown methods one at a time; its round trips."""

    def __init__(self):
        self.times = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        with testbed.Client(SOCKET, timeout=120) as client:
            while not self.stop.is_set():
                started = time.perf_counter()
                client.request({"id": "b", "method": "nothing"})
                self.times.append(time.perf_counter() - started)
                time.sleep(0.005)

    def finish(self):
        self.stop.set()
        self.thread.join()
        times = sorted(self.times)
        return "bystander round trip over %d: median %.2f ms, p99 %.2f ms, max %.2f ms" % (
            len(times), statistics.median(times) * 1000, times[int(len(times) * 0.99)] * 1000,
            times[-1] * 1000)


def start_daemon(*args):
    daemon = testbed.start_vornd(["-socket", SOCKET] + list(args))
    with testbed.Client(SOCKET) as warm:
        warm.request({"id": "warm"})
    return daemon


def start_printer():
    return testbed.start_program([testbed.build_path("mxw01-sim"), "--hci-socket", testbed.BTVIRT_LE_SOCKET,
                                  "--out-dir", "/tmp", "--lines-per-second", "100000"],
                                 wait_for="advertising")


def print_in_background(lines):
    """A print that holds the printer for about lines x 6 ms."""
    pixels = base64.b64encode(bytes(48 * lines)).decode()
    done = threading.Event()

    def run():
        with testbed.Client(SOCKET, timeout=300) as client:
            client.request({"id": "p", "method": "print.start",
                            "params": {"mode": "1bpp", "height": lines, "pixels_b64": pixels}})
        done.set()

    threading.Thread(target=run, daemon=True).start()
    time.sleep(1.0)  # connected and into the raster
    return done


def attack_amplify():
    print("\namplify: 40 clients, each a print request of 1 MiB, queued behind a print")
    printer = start_printer()
    daemon = start_daemon()
    try:
        for shape, line in (("an array of 524,000 zeros", zeros_line("print.start")),
                            ("74,000 keys", keys_line("print.start"))):
            done = print_in_background(1500)
            before = status_kib(daemon.pid, "VmRSS")
            restart_peak(daemon.pid)
            clients = []
            for _ in range(40):
                client = testbed.Client(SOCKET, timeout=300)
                client.send(line)
                clients.append(client)
            time.sleep(1.0)  # every line read and queued
            queued = status_kib(daemon.pid, "VmRSS")
            peak = status_kib(daemon.pid, "VmHWM")
            answers = [client.read_json() for client in clients]
            done.wait(60)
            for client in clients:
                client.close()
            kinds = {}
            for answer in answers:
                key = "ok" if answer.get("ok") else answer["error"]["message"].split(":")[0]
                kinds[key] = kinds.get(key, 0) + 1
            print("  %s: VmRSS %d KiB before, %d KiB with the 40 queued (peak %d KiB), %d KiB after;"
                  " answers %s" % (shape, before, queued, peak, settle(daemon.pid, 30), kinds))
    finally:
        daemon.stop()
        printer.stop()


def attack_stall():
    print("\nstall: clients sending 1 MiB lines of small numbers without pause")
    daemon = start_daemon()
    line = zeros_line("nothing")
    try:
        for attackers in (20, 60):
            stop = threading.Event()

            def attack():
                with testbed.Client(SOCKET, timeout=120) as client:
                    while not stop.is_set():
                        client.send(line)
                        client.read_line()

            threads = [threading.Thread(target=attack) for _ in range(attackers)]
            cpu_before = sum(os.times()[:2])
            for thread in threads:
                thread.start()
            time.sleep(0.5)
            bystander = Bystander()
            time.sleep(5)
            report = bystander.finish()
            stop.set()
            for thread in threads:
                thread.join()
            print("  %d attackers: %s" % (attackers, report))
            del cpu_before
    finally:
        daemon.stop()


def attack_flood():
    print("\nflood: connect, send a request and close at once, 16 threads for 5 s")
    daemon = start_daemon()
    try:
        fds_before = descriptors(daemon.pid)
        stop = threading.Event()
        counts = []

        def flood():
            n = 0
            while not stop.is_set():
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as hasty:
                    try:
                        hasty.connect(SOCKET)
                        hasty.sendall(b'{"id":"gone","method":"m"}\n')
                    except OSError:
                        pass
                n += 1
            counts.append(n)

        threads = [threading.Thread(target=flood) for _ in range(16)]
        for thread in threads:
            thread.start()
        bystander = Bystander()
        most_fds = 0
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            most_fds = max(most_fds, descriptors(daemon.pid))
            time.sleep(0.05)
        stop.set()
        for thread in threads:
            thread.join()
        report = bystander.finish()
        time.sleep(0.5)
        errors = [line for line in daemon.lines() if "accept error" in line or "limit" in line]
        print("  %d connections (%.0f a second); daemon descriptors %d before, at most %d, %d after;"
              " log lines about accept errors or the limit: %d" % (
                  sum(counts), sum(counts) / 5, fds_before, most_fds, descriptors(daemon.pid), len(errors)))
        print("  " + report)
    finally:
        daemon.stop()


def attack_partial():
    print("\npartial: 300 connections each holding a line of 1,048,575 bytes without its end")
    daemon = start_daemon()
    try:
        before = settle(daemon.pid, 30)
        clients = []
        part = b"x" * (MAX_LINE_BYTES - 1)
        started = time.monotonic()
        for _ in range(300):
            client = testbed.Client(SOCKET, timeout=60)
            client.send(part)
            clients.append(client)
        time.sleep(1.0)
        held = status_kib(daemon.pid, "VmRSS")
        closed = 0
        for client in clients:
            client.sock.settimeout(60)
            if client.sock.recv(1) == b"":
                closed += 1
        elapsed = time.monotonic() - started
        for client in clients:
            client.close()
        print("  VmRSS %d KiB before, %d KiB while held; %d of 300 closed by the daemon within"
              " %.1f s of the first; VmRSS %d KiB after" % (before, held, closed, elapsed, settle(daemon.pid, 30)))
    finally:
        daemon.stop()


def attack_stderr():
    print("\nstderr: a full pipe that nobody reads, while connection-limit bursts are logged")
    reader, writer = os.pipe()
    os.set_blocking(writer, False)
    filled = 0
    try:
        while True:
            filled += os.write(writer, b"x" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(writer, True)
    env = dict(os.environ, VORND_HCI_SOCKET=testbed.BTVIRT_LE_SOCKET)
    daemon = subprocess.Popen([testbed.build_path("vornd"), "-socket", SOCKET, "-max-connections", "2"],
                              stderr=writer, env=env)
    try:
        # Not a probe's connect: the daemon may not have seen it close when the two
        # holders come, and the second would then be over the limit.
        testbed.wait_until_listening(daemon.pid, SOCKET, 10)
        holders = [testbed.Client(SOCKET) for _ in range(2)]
        for holder in holders:
            holder.request({"id": "h"})
        bystander_times = []
        for round_number in range(50):
            for holder in holders[1:]:
                holder.close()
            refused = []
            for _ in range(5):  # a burst over the limit, each logged in the old daemon
                try:
                    refused.append(testbed.Client(SOCKET, timeout=5))
                except OSError:
                    pass
            for client in refused:
                client.close()
            holders = holders[:1]
            started = time.perf_counter()
            holders[0].request({"id": "b%d" % round_number})
            bystander_times.append(time.perf_counter() - started)
            time.sleep(0.02)
            holders.append(testbed.Client(SOCKET, timeout=5))
        drained = 0
        os.set_blocking(reader, False)
        try:
            while True:
                drained += len(os.read(reader, 65536))
        except BlockingIOError:
            pass
        holders[0].request({"id": "after"})
        # One more over the limit: its log line, and the count of those lost before it.
        testbed.Client(SOCKET, timeout=5).close()
        time.sleep(0.2)
        print("  pipe of %d bytes full before the start; 50 rounds of bursts; a connection's requests"
              " answered in at most %.2f ms (median %.2f ms)" % (
                  filled, max(bystander_times) * 1000, statistics.median(bystander_times) * 1000))
        for holder in holders:
            holder.close()
        daemon.terminate()
        daemon.wait(10)
        tail = b""
        try:
            while True:
                tail += os.read(reader, 65536)
        except (BlockingIOError, OSError):
            pass
        logged = [line.split(" ", 2)[2] for line in tail.decode(errors="replace").splitlines()
                  if line[:1].isdigit()]
        print("  exit status %d; logged once drained: %s" % (daemon.returncode, logged))
    finally:
        if daemon.poll() is None:
            daemon.kill()
        os.close(reader)
        os.close(writer)


def attack_burst():
    print("\nburst: 10,000 connections come and go")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    for label, args, at_once in (("1,000 at a time", [], 1000),
                                 ("all at once, limit 10,001", ["-max-connections", "10001"], 10000)):
        if at_once + 100 > hard:
            print("  %s: skipped, the hard file limit %d is too low" % (label, hard))
            continue
        daemon = start_daemon(*args)
        try:
            baseline = settle(daemon.pid, 30)
            restart_peak(daemon.pid)
            for _ in range(10000 // at_once):
                clients = []
                for i in range(at_once):
                    c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    c.connect(SOCKET)
                    c.sendall(b'{"id":"%d"}\n' % i)
                    clients.append(c)
                for c in clients:
                    c.settimeout(30)
                    c.recv(4096)
                for c in clients:
                    c.close()
            time.sleep(0.5)
            peak = status_kib(daemon.pid, "VmHWM")
            after = settle(daemon.pid, 30)
            print("  %s: VmRSS %d KiB idle, peak %d KiB, %d KiB after (%.2f x the idle baseline)" % (
                label, baseline, peak, after, after / baseline))
        finally:
            daemon.stop()
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--only", nargs="+", choices=ATTACKS, help="run only these attacks")
    args = parser.parse_args()
    testbed.enter_private_tmp()
    reason = testbed.skip_reason()
    if reason:
        print("cannot run: " + reason)
        return 1
    btvirt = testbed.start_btvirt()
    try:
        print("vornd %s; load average %.1f on %d CPUs" % (
            testbed.build_path("vornd"), os.getloadavg()[0], os.cpu_count()))
        for attack in args.only or ATTACKS:
            globals()["attack_" + attack]()
        print("\nload average at the end: %.1f" % os.getloadavg()[0])
    finally:
        btvirt.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
