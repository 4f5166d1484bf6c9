# SPDX-License-Identifier: Apache-2.0
"""Faults around the real vornd: the printer or the controller going away, clients that
leave mid-answer, signals, a full disk and a broken standard error. In each the daemon
must answer what it can with a clear error, lose nothing it was given, stay up without
spinning, and stop cleanly when told."""

import glob
import os
import resource
import signal
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testbed"))
sys.path.insert(0, HERE)
import faultbed  # noqa: E402
import testbed  # noqa: E402

IDLE_SECONDS = faultbed.IDLE_SECONDS
FaultTestCase = faultbed.FaultTestCase
line = faultbed.line
print_request = faultbed.print_request
LOST = "Bluetooth controller lost: "
BACK = "Bluetooth controller reopened"


class PrinterGoneTest(FaultTestCase):
    def test_a_printer_killed_during_a_query_fails_it_and_the_next_printer_is_served(self):
        self.start_btvirt()
        self.start_printer("--silent")
        self.start_daemon()
        fds = faultbed.settled_fd_count(self.daemon.pid)
        at_start = testbed.fd_targets(self.daemon.pid)
        client = self.connect(self.socket, timeout=20)
        client.send(line({"id": "q", "method": "printer.status.get"}))
        # Killed once the command is in: earlier, an ATT request would wait out its own
        # 30 s limit, since the radio never reports the link down.
        self.printer.wait_for_line(" frame code=0xA1")
        self.printer.stop(signal.SIGKILL)
        # The query's wait for its answer ends it.
        self.assertEqual(client.read_json(), {"id": "q", "ok": False, "error": {
            "code": "EFAIL", "message": "timeout waiting for notification 0xA1"}})
        self.assertEqual(testbed.wait_fd_count(self.daemon.pid, fds + 1), fds + 1,
                         "descriptors at the start:\n%s\nnow:\n%s" % (
                             "\n".join(at_start), "\n".join(testbed.fd_targets(self.daemon.pid))))

        # The new printer's link gets the dead link's handle; the buffer the dead link
        # never got back must not hold it up.
        self.start_printer()
        for _ in range(3):
            self.assert_ok({"id": "b", "method": "printer.battery.get"}, {"battery": 80})
        self.assert_ok(print_request(20), {"printed": True})

    def test_a_printer_killed_during_a_print_fails_it_as_stalled_and_the_next_printer_is_served(self):
        # A link whose peer vanished ends on a real radio with the supervision timeout;
        # btvirt never ends it and never completes its packets, so the print's next
        # write finds no controller buffer. Its bound ends the print, and the link.
        self.start_btvirt()
        self.start_printer()
        self.start_daemon()
        client = self.connect(self.socket, timeout=20)
        client.send(line(print_request(1000)))
        self.printer.wait_for_line(" job-start ")
        time.sleep(0.2)
        self.printer.stop(signal.SIGKILL)
        self.assert_serves_lines_without_printer()
        answer = client.read_json()
        self.assertFalse(answer["ok"], answer)
        self.assertRegex(answer["error"]["message"], r"^line \d+ chunk write failed: link stalled$")
        self.assert_idle()

        self.start_printer()
        self.assert_ok(print_request(20), {"printed": True})
        self.printer.wait_for_line(" job-saved ")
        self.assert_stops_cleanly()


class ControllerGoneTest(FaultTestCase):
    GONE = "hci: controller closed the connection"

    def test_btvirt_dying_under_a_query_ends_it_with_an_error_and_the_daemon_stays_up(self):
        self.start_btvirt()
        self.start_printer("--silent")
        self.start_daemon()
        client = self.connect(self.socket, timeout=20)
        client.send(line({"id": "q", "method": "printer.status.get"}))
        self.printer.wait_for_line(" frame code=0xA1")  # the query waits for its answer
        self.btvirt.stop(signal.SIGKILL)
        # The lost link does not end the wait for the answer; its time limit does.
        self.assertEqual(client.read_json(), {"id": "q", "ok": False, "error": {
            "code": "EFAIL", "message": "timeout waiting for notification 0xA1"}})
        answer = client.request({"id": "b", "method": "printer.battery.get"})
        self.assertIn(self.GONE, answer["error"]["message"])
        self.assertTrue(self.daemon.running())

    def test_without_its_controller_the_daemon_says_so_and_finds_the_next_one_without_a_restart(self):
        self.start_btvirt()
        self.start_printer()
        self.start_daemon()
        self.assert_ok({"id": "b", "method": "printer.battery.get"}, {"battery": 80})
        self.btvirt.stop(signal.SIGKILL)
        self.printer.wait()
        self.daemon.wait_for_line(LOST + self.GONE)
        self.assertTrue(self.daemon.running())

        # Meanwhile every printer request fails at once, and the daemon stays idle.
        requests = [{"id": "b", "method": "printer.battery.get"},
                    {"id": "e", "method": "paper.eject", "params": {"lines": 3}},
                    print_request(10)]
        for request in requests:
            started = time.monotonic()
            answer = self.call(request, timeout=5)
            self.assertLess(time.monotonic() - started, 2)
            self.assertFalse(answer["ok"], answer)
            self.assertIn("no controller: " + self.GONE, answer["error"]["message"], request["method"])
        self.assertEqual(self.call({"id": "u", "method": "nope"})["error"]["code"], "ENOIMPL")
        self.assert_idle()

        # The daemon tries again, with growing pauses, the way it found the first one.
        self.start_btvirt()
        self.daemon.wait_for_line(BACK, timeout=30)
        self.start_printer()
        self.assert_ok({"id": "b", "method": "printer.battery.get"}, {"battery": 80})
        self.assert_ok(print_request(20), {"printed": True})
        self.assertEqual(len([l for l in self.daemon.lines() if LOST in l]), 1)
        self.assertEqual(len([l for l in self.daemon.lines() if BACK in l]), 1)
        self.assert_stops_cleanly()


class ClientGoneTest(FaultTestCase):
    def test_a_client_that_closes_in_the_middle_of_its_answers_costs_nothing(self):
        self.start_btvirt()
        self.start_printer()
        self.start_daemon()
        fds = faultbed.settled_fd_count(self.daemon.pid)
        # Each answer repeats its 256 KiB id: the first alone is more than the socket
        # holds, so the daemon is still writing it when the client goes.
        requests = "".join(line({"id": str(n) * 262144, "method": "none"}) for n in range(4))
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.connect(self.socket)
        sock.setblocking(False)
        data = requests.encode()
        stalled_since = None
        while data:
            try:
                data = data[sock.send(data):]
                stalled_since = None
            except BlockingIOError:
                stalled_since = stalled_since or time.monotonic()
                if time.monotonic() - stalled_since > 0.5:
                    break
                time.sleep(0.01)
        sock.setblocking(True)
        self.assertTrue(sock.recv(100).startswith(b'{"id":"0000'))
        sock.close()

        self.assertEqual(testbed.wait_fd_count(self.daemon.pid, fds), fds)
        self.assertTrue(self.daemon.running())
        self.assert_ok({"id": "b", "method": "printer.battery.get"}, {"battery": 80})

    def test_a_print_sent_by_a_client_that_closes_mid_answer_still_prints(self):
        self.start_btvirt()
        self.start_printer()
        self.start_daemon()
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.connect(self.socket)
        sock.sendall((line({"id": "x" * 300000, "method": "none"}) + line(print_request(30))).encode())
        self.assertTrue(sock.recv(10))
        sock.close()
        self.printer.wait_for_line(" job-saved ", timeout=20)


class SignalTest(FaultTestCase):
    def test_sigterm_during_a_print_exits_0_removes_the_socket_and_closes_the_client(self):
        self.start_btvirt()
        self.start_printer()
        self.start_daemon()
        client = self.connect(self.socket, timeout=20)
        client.send(line(print_request(1000)))
        self.printer.wait_for_line(" job-start ")
        self.daemon.send_signal(signal.SIGTERM)
        self.assertEqual(self.daemon.wait(5), 0)
        self.assertFalse(os.path.exists(self.socket))
        self.assertIsNone(client.read_line())
        time.sleep(0.3)
        self.assertEqual(self.printer_events("job-saved"), [])  # no flush: nothing printed
        self.assertIn(testbed.LISTENING, self.daemon.lines()[-1])

    def test_a_burst_of_signals_while_serving_ends_in_one_clean_exit(self):
        self.start_btvirt()
        self.start_printer()
        self.start_daemon()
        clients = [self.connect(self.socket, timeout=20) for _ in range(20)]
        clients[0].send(line(print_request(500)))
        self.printer.wait_for_line(" job-start ")
        for c in clients[1:]:
            c.send(line({"id": "w", "method": "none"}))
        for n in range(300):
            os.kill(self.daemon.pid, (signal.SIGTERM, signal.SIGINT)[n % 2])
        self.assertEqual(self.daemon.wait(5), 0)
        self.assertFalse(os.path.exists(self.socket))
        self.assertIn(testbed.LISTENING, self.daemon.lines()[-1])

    def test_signals_it_does_not_handle_leave_serving_untouched(self):
        self.start_btvirt()
        self.start_printer()
        self.start_daemon()
        client = self.connect(self.socket, timeout=20)
        stop = threading.Event()

        def pester():
            while not stop.is_set():
                for signum in (signal.SIGPIPE, signal.SIGCHLD, signal.SIGWINCH, signal.SIGURG):
                    os.kill(self.daemon.pid, signum)

        pesterer = threading.Thread(target=pester)
        pesterer.start()
        try:
            client.send("".join(line({"id": str(n), "method": "none"}) for n in range(500)))
            for n in range(500):
                self.assertEqual(client.read_json()["id"], str(n))
            self.assertEqual(client.request({"id": "b", "method": "printer.battery.get"})["result"],
                             {"battery": 80})
        finally:
            stop.set()
            pesterer.join()
        self.assertTrue(self.daemon.running())


class BrokenOutputTest(FaultTestCase):
    def fill(self, path, size_kib):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk" % size_kib, "tmpfs", path], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", path])

    def test_a_capture_on_a_disk_that_fills_up_does_not_stop_serving(self):
        disk = self.path("disk")
        os.mkdir(disk)
        self.fill(disk, 8)
        capture = os.path.join(disk, "vornd.snoop")
        self.start_btvirt()
        self.start_printer()
        self.start_daemon(env={"VORND_BTSNOOP": capture})
        for _ in range(10):
            self.assert_ok({"id": "b", "method": "printer.battery.get"}, {"battery": 80})
        self.assertEqual(os.statvfs(disk).f_bavail, 0)  # the capture has filled the disk
        self.assert_ok(print_request(50), {"printed": True})
        self.printer.wait_for_line(" job-saved ")

    def test_a_capture_that_cannot_start_is_reported_and_serving_goes_on(self):
        self.start_btvirt()
        self.start_printer()
        self.start_daemon(env={"VORND_BTSNOOP": "/dev/full"})
        self.daemon.wait_for_line("(no capture)")
        self.assert_ok({"id": "b", "method": "printer.battery.get"}, {"battery": 80})

    def test_a_broken_standard_error_does_not_stop_serving(self):
        def closed():
            os.close(2)

        def full():
            fd = os.open("/dev/full", os.O_WRONLY)
            os.dup2(fd, 2)
            os.close(fd)

        def reader_gone():
            read_end, write_end = os.pipe()
            os.close(read_end)
            os.dup2(write_end, 2)
            os.close(write_end)

        # A pipe whose reader is open and never reads, full before the daemon starts (a
        # terminal stopped with Ctrl-S is the same): every write to it would block.
        unread, stuck = os.pipe()
        self.addCleanup(os.close, unread)
        self.addCleanup(os.close, stuck)
        os.set_blocking(stuck, False)
        try:
            while True:
                os.write(stuck, b"x" * 4096)
        except BlockingIOError:
            pass
        os.set_blocking(stuck, True)

        def nobody_reads():
            os.dup2(stuck, 2)

        limit = 40

        def sanitizer_reports(prefix):
            text = ""
            for path in sorted(glob.glob(prefix + ".*")):
                with open(path, errors="replace") as f:
                    text += "\n%s:\n%s" % (path, f.read())
            return text

        for name, break_stderr in (("closed", closed), ("/dev/full", full), ("pipe without reader", reader_gone),
                                   ("full pipe that nobody reads", nobody_reads)):
            with self.subTest(name):
                # What a failed case started is stopped, or the next case would meet it.
                started = []
                try:
                    started.append(self.start_btvirt())
                    started.append(self.start_printer())

                    def prepare():
                        break_stderr()
                        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

                    # Standard error is broken on purpose, and a sanitizer's report would
                    # be lost in it: in a sanitized build the reports go to files instead.
                    reports = self.path("sanitizer-" + name.replace(" ", "-").replace("/", ""))
                    env = {variable: ":".join(filter(None, [os.environ.get(variable), "log_path=" + reports]))
                           for variable in ("ASAN_OPTIONS", "UBSAN_OPTIONS")}
                    daemon = self.start_vornd(["-socket", self.socket], env=env, wait=False,
                                              preexec_fn=prepare)
                    self.daemon = daemon
                    started.append(daemon)
                    testbed.wait_for_listener(self.socket, process=daemon)
                    if name == "closed":
                        # /dev/null takes the closed descriptor, not the first socket opened.
                        self.assertEqual(os.readlink("/proc/%d/fd/2" % daemon.popen.pid), "/dev/null")
                    self.assert_ok({"id": "b", "method": "printer.battery.get"}, {"battery": 80})
                    # More clients than descriptors: the accept loop logs its errors into
                    # the broken stream, and serves again once they are gone.
                    crowd = []
                    for _ in range(limit + 8):
                        c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                        c.connect(self.socket)
                        crowd.append(c)
                    time.sleep(0.5)
                    for c in crowd:
                        c.close()
                    self.assertTrue(daemon.running(), "the daemon ended with status %s%s" % (
                        daemon.popen.poll(), sanitizer_reports(reports)))
                    self.assert_ok({"id": "b", "method": "printer.battery.get"}, {"battery": 80})
                    self.assert_ok(print_request(20), {"printed": True})
                    self.assert_stops_cleanly()
                    self.assertEqual(sanitizer_reports(reports), "")
                    self.printer.stop()
                    self.btvirt.stop()
                finally:
                    for process in reversed(started):
                        process.stop(signal.SIGKILL)


if __name__ == "__main__":
    testbed.main()
