# SPDX-License-Identifier: Apache-2.0
"""Stopping the real vornd, and its accept loop under a shortage of descriptors."""

import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testbed"))
import testbed  # noqa: E402

LOG_PREFIX = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")


def wait_until(condition, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.01)
    return True


def traced(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("TracerPid:"):
                return line.split()[1] != "0"
    return False


class ShutdownTest(testbed.TestCase):
    def test_sigterm_and_sigint_remove_the_socket_and_exit_0(self):
        self.start_btvirt()
        for signum in (signal.SIGTERM, signal.SIGINT):
            sock = self.path("d.sock")
            daemon = self.start_vornd(["-socket", sock])
            busy = self.connect(sock)  # a connection still open does not hold the exit up
            busy.request({"id": "1"})
            daemon.send_signal(signum)
            self.assertEqual(daemon.wait(), 0, signum)
            self.assertFalse(os.path.exists(sock), signum)
            self.assertIsNone(busy.read_line())
            self.assertIn(testbed.LISTENING, daemon.lines()[-1])  # stopping logs nothing

    def test_a_request_at_the_printer_gets_no_answer_and_does_not_hold_the_exit_up(self):
        self.start_btvirt()
        sock = self.path("d.sock")
        daemon = self.start_vornd(["-socket", sock])
        client = self.connect(sock)
        # No printer answers on the emulated radio: the request scans for up to 10 s.
        client.send('{"id":"1","method":"printer.battery.get"}\n')
        time.sleep(0.3)
        daemon.send_signal(signal.SIGTERM)
        self.assertEqual(daemon.wait(timeout=5), 0)
        self.assertFalse(os.path.exists(sock))
        self.assertIsNone(client.read_line())

    def test_a_second_signal_changes_nothing(self):
        self.start_btvirt()
        sock = self.path("d.sock")
        daemon = self.start_vornd(["-socket", sock])
        daemon.send_signal(signal.SIGTERM)
        daemon.send_signal(signal.SIGINT)
        self.assertEqual(daemon.wait(), 0)
        self.assertFalse(os.path.exists(sock))

    def test_a_signal_while_the_daemon_exits_is_still_caught(self):
        # A daemon that gave SIGINT and SIGTERM their default action back on its way out
        # would be killed by a signal that lands there. strace holds every sigaction call
        # back for 0.3 s after it is made, so a signal sent once the socket is gone lands
        # in that window whenever the daemon makes such a call while stopping.
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        self.start_btvirt()
        sock = self.path("d.sock")
        daemon = self.start_vornd(["-socket", sock])
        tracer = subprocess.Popen(
            ["strace", "-qq", "-o", "/dev/null", "-e", "trace=rt_sigaction",
             "-e", "inject=rt_sigaction:delay_exit=300000", "-p", str(daemon.pid)],
            stderr=subprocess.PIPE, text=True)
        self.addCleanup(tracer.wait, 10)
        self.addCleanup(tracer.kill)
        self.assertTrue(wait_until(lambda: traced(daemon.pid)), "strace did not attach")
        daemon.send_signal(signal.SIGTERM)
        self.assertTrue(wait_until(lambda: not os.path.exists(sock)))
        daemon.send_signal(signal.SIGINT)
        self.assertEqual(daemon.wait(), 0)

    def test_sigpipe_does_not_end_the_daemon(self):
        self.start_btvirt()
        sock = self.path("d.sock")
        daemon = self.start_vornd(["-socket", sock])
        daemon.send_signal(signal.SIGPIPE)
        time.sleep(0.1)
        self.assertTrue(daemon.running())
        self.assertEqual(self.connect(sock).request({"id": "x"})["id"], "x")

    def test_out_of_descriptors_the_accept_loop_backs_off_and_recovers(self):
        if testbed.built_with_sanitizers():
            # The sanitizers' runtime itself needs descriptors to check memory.
            self.skipTest("vornd built with sanitizers (%s)" % testbed.built_with_sanitizers())
        self.start_btvirt()
        sock = self.path("d.sock")
        limit = 48
        daemon = self.start_vornd(["-socket", sock], preexec_fn=lambda: resource.setrlimit(
            resource.RLIMIT_NOFILE, (limit, limit)))
        clients = []
        for _ in range(limit + 8):  # more than the daemon can take
            c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            c.connect(sock)
            clients.append(c)
        daemon.wait_for_line("accept error: too many open files")
        time.sleep(1.5)
        errors = [l for l in daemon.lines() if "accept error" in l]
        # Pauses of 5, 10, 20, ... ms up to a second allow about ten tries in 1.5 s;
        # a loop without them makes thousands.
        self.assertLessEqual(len(errors), 15, errors[:3])
        self.assertTrue(all(LOG_PREFIX.sub("", l) == "accept error: too many open files" for l in errors))
        for c in clients:
            c.close()
        # Served again within the longest pause once descriptors are free.
        self.assertEqual(self.connect(sock, timeout=5).request({"id": "back"})["id"], "back")
        daemon.send_signal(signal.SIGTERM)
        self.assertEqual(daemon.wait(), 0)


if __name__ == "__main__":
    testbed.main()
