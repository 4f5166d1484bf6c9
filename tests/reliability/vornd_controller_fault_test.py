# SPDX-License-Identifier: Apache-2.0
"""A controller that answers late, drops answers, withholds buffer credits or goes away,
between the real vornd and btvirt (the fault proxy of tests/testbed/h4proxy.py). Each
fault ends the request it meets with an error text within its bound, and the request
after it succeeds without a restart of the daemon."""

import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testbed"))
sys.path.insert(0, HERE)
import faultbed  # noqa: E402
import h4proxy  # noqa: E402
import testbed  # noqa: E402

# Past the 10 s a command waits for its answer.
LATE = 12.0
BATTERY = {"id": "b", "method": "printer.battery.get"}
NO_RESPONSE = "hci: no response to command"
LOST = "Bluetooth controller lost: "
BACK = "Bluetooth controller reopened"


class ControllerFaultTest(faultbed.FaultTestCase):
    def setUp(self):
        super().setUp()
        self.proxy = h4proxy.FaultProxy(self.path("hci-proxy.sock"))

    def start_proxied_daemon(self):
        self.proxy.start()
        self.addCleanup(self.proxy.stop)
        return self.start_daemon(hci_socket=self.proxy.path)

    def start_named_printer(self, name, *fault_args):
        jobs = self.path("jobs-" + name)
        os.mkdir(jobs)
        printer = self.start_program(faultbed.printer_argv(jobs, *fault_args), wait_for="advertising")
        address = re.search(r" address=(\S+)", printer.wait_for_line(" ready ")).group(1)
        return printer, address

    def assert_fails(self, request, message, limit):
        started = time.monotonic()
        answer = self.call(request)
        took = time.monotonic() - started
        self.assertFalse(answer["ok"], answer)
        self.assertEqual(answer["error"]["message"], message)
        self.assertLess(took, limit, "the failure took %.1f s" % took)

    def test_a_late_scan_enable_answer_fails_that_query_and_the_next_is_served(self):
        self.start_btvirt()
        self.start_printer()
        self.start_proxied_daemon()
        late = self.proxy.add(h4proxy.TO_HOST, h4proxy.answer_to(h4proxy.LE_SET_SCAN_ENABLE),
                              h4proxy.DELAY, seconds=LATE)
        self.assert_fails(BATTERY, "scan error: can't start scan: " + NO_RESPONSE, 30)
        self.assertTrue(late.fired.is_set())
        for _ in range(3):
            self.assert_ok(BATTERY, {"battery": 80})
        # Before it scans again the daemon resets the controller, which turns off the
        # scan that the late command left on (btvirt would accept a second enable; other
        # controllers refuse it with Command Disallowed).
        sent = self.proxy.commands()
        first = sent.index(h4proxy.LE_SET_SCAN_ENABLE)
        self.assertEqual(sent[first + 1], h4proxy.RESET, [hex(c) for c in sent])

    def test_a_late_or_dropped_connection_answer_fails_that_print_and_frees_the_printer(self):
        for action in (h4proxy.DELAY, h4proxy.DROP):
            with self.subTest(action):
                self.start_btvirt()
                self.start_printer()
                self.proxy = h4proxy.FaultProxy(self.path("hci-proxy-%s.sock" % action))
                self.start_proxied_daemon()
                # Late, the answer holds up the link's completion behind it; dropped,
                # the completion comes while the request still waits for the answer.
                rule = self.proxy.add(h4proxy.TO_HOST, h4proxy.answer_to(h4proxy.LE_CREATE_CONNECTION),
                                      action, seconds=LATE)
                self.assert_fails(faultbed.print_request(10),
                                  "can't dial: " + NO_RESPONSE + ", hci connection failed", 30)
                self.assertTrue(rule.fired.is_set())
                # The controller took the request and connected: the printer must be
                # let go of, or it never advertises again.
                self.printer.wait_for_line(" disconnected ")
                self.assertEqual(self.printer_events("job-start"), [])
                self.assert_ok(faultbed.print_request(20), {"printed": True})
                self.assert_ok(BATTERY, {"battery": 80})
                for program in (self.daemon, self.printer, self.btvirt):
                    program.stop()
                self.proxy.stop()

    def test_a_late_connection_of_the_first_printer_never_takes_the_print_for_the_second(self):
        self.start_btvirt()
        first, first_address = self.start_named_printer("a")
        second, second_address = self.start_named_printer("b")
        self.start_proxied_daemon()
        # The first printer's link comes up at once, but the controller's answer to the
        # request, and with it everything after it, reaches the daemon late.
        self.proxy.add(h4proxy.TO_HOST, h4proxy.answer_to(h4proxy.LE_CREATE_CONNECTION),
                       h4proxy.DELAY, seconds=LATE)
        to_first = faultbed.print_request(10, "a")
        to_first["params"]["address"] = first_address
        to_second = faultbed.print_request(30, "b")
        to_second["params"]["address"] = second_address
        self.assert_fails(to_first, "can't dial: " + NO_RESPONSE + ", hci connection failed", 30)

        self.assert_ok(to_second, {"printed": True})
        second.wait_for_line(" job-saved ")
        self.assertFalse([l for l in first.lines() if " job-start " in l], first.output())
        # The first printer was let go of, and serves its own print.
        self.assert_ok(to_first, {"printed": True})
        first.wait_for_line(" job-saved ")

    def test_a_disconnection_the_controller_never_got_is_made_before_the_next_request(self):
        self.start_btvirt()
        self.start_printer()
        self.start_proxied_daemon()
        lost = self.proxy.add(h4proxy.TO_CONTROLLER, h4proxy.command(h4proxy.DISCONNECT), h4proxy.DROP)
        # The query has its answer; only its link's end goes unanswered.
        self.assert_ok(BATTERY, {"battery": 80})
        self.assertTrue(lost.fired.is_set())
        self.assertEqual(self.printer_events("disconnected"), [])
        self.assert_ok(BATTERY, {"battery": 80})
        sent = self.proxy.commands()
        second = sent.index(h4proxy.DISCONNECT, sent.index(h4proxy.DISCONNECT) + 1)
        self.assertEqual(sent[second + 1], h4proxy.RESET, [hex(c) for c in sent])

    def test_a_controller_that_withholds_buffer_credits_fails_the_print_as_stalled(self):
        self.start_btvirt()
        self.start_printer()
        self.start_proxied_daemon()
        self.assert_ok(BATTERY, {"battery": 80})
        client = self.connect(self.socket, timeout=40)
        client.send(faultbed.line(faultbed.print_request(500)))
        self.printer.wait_for_line(" job-start ")
        withheld = self.proxy.add(h4proxy.TO_HOST, h4proxy.completed_packets(), h4proxy.DROP, count=None)
        started = time.monotonic()
        answer = client.read_json()
        self.assertLess(time.monotonic() - started, 15)
        self.assertFalse(answer["ok"], answer)
        self.assertRegex(answer["error"]["message"], r"^line \d+ chunk write failed: link stalled$")
        withheld.disable()
        self.assert_ok(faultbed.print_request(20), {"printed": True})
        self.printer.wait_for_line(" job-saved ")

    def test_a_hardware_error_loses_the_controller_and_a_new_one_is_opened(self):
        self.start_btvirt()
        self.start_printer()
        self.start_proxied_daemon()
        self.assert_ok(BATTERY, {"battery": 80})
        self.assertEqual(self.proxy.inject_to_host(h4proxy.hardware_error(0x05)), 1)
        lost = self.daemon.wait_for_line(LOST)
        self.assertIn("hci: controller reported a hardware error (code 0x05)", lost)
        self.daemon.wait_for_line(BACK, timeout=30)
        self.assertEqual(self.proxy.connections(), 2)
        self.assert_ok(BATTERY, {"battery": 80})
        self.assert_ok(faultbed.print_request(20), {"printed": True})
        self.assertEqual(len([l for l in self.daemon.lines() if LOST in l]), 1)
        self.assertEqual(len([l for l in self.daemon.lines() if BACK in l]), 1)


if __name__ == "__main__":
    testbed.main()
