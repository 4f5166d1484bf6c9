# SPDX-License-Identifier: Apache-2.0
"""vornd and mxw01-sim on the real kernel's HCI user channel, on vhci controllers made by
`btvirt -l`: which controller the daemon takes, what it says when none is free, the
eight methods against the emulated printer, a controller that goes away while the
daemon serves, and SIGTERM. Runs inside the test machine (tests/vm/vm.py)."""

import base64
import os
import re
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import vmbed  # noqa: E402
from vmbed import testbed  # noqa: E402
from grey_png import decode_grey_png  # noqa: E402

STAMP = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ")
HINT = ["Hint: vornd needs CAP_NET_RAW and CAP_NET_ADMIN. Example:",
        "  sudo setcap cap_net_raw,cap_net_admin=eip $(which vornd)",
        "Exiting."]


def messages(process):
    """The daemon's log lines without their date and time."""
    return [STAMP.sub("", line) for line in process.lines()]


def dots_1bpp(raster, height):
    """The PNG rows mxw01-sim writes for a 1-bit raster: black 0, white 255."""
    rows = []
    for y in range(height):
        line = raster[y * 48:(y + 1) * 48]
        rows.append(bytes(0 if line[x // 8] >> (x % 8) & 1 else 255 for x in range(384)))
    return rows


def dots_4bpp(raster, height):
    rows = []
    for y in range(height):
        line = raster[y * 192:(y + 1) * 192]
        levels = []
        for byte in line:
            levels += [byte >> 4, byte & 0x0F]
        rows.append(bytes(255 - 17 * v for v in levels))
    return rows


class UserChannelTest(vmbed.TestCase):
    def setUp(self):
        super().setUp()
        self.jobs = self.path("jobs")
        os.mkdir(self.jobs)

    def start_sim(self, *args):
        """mxw01-sim on the first free host controller."""
        return self.start_program([testbed.build_path("mxw01-sim"), "--out-dir", self.jobs] + list(args),
                                  env={"VORND_HCI_SOCKET": None}, wait_for="advertising", timeout=30)

    def daemon(self, name="vornd.sock", wait=True):
        socket = self.path(name)
        return socket, self.start_user_vornd(["-socket", socket, "-group", "root"], wait=wait, timeout=30)

    def call(self, socket, method, **params):
        with testbed.Client(socket, timeout=60) as client:
            return client.request({"id": "t", "method": method, "params": params})

    def test_takes_free_controllers_in_the_kernels_order_and_names_each_when_none_is_free(self):
        btvirt = self.start_btvirt_local(2)
        order = [name for name, _ in vmbed.device_list() if name in btvirt.names]
        self.assertEqual(len(order), 2)
        first_socket, first = self.daemon("first.sock")
        self.assertEqual(messages(first), ["vornd listening on " + first_socket])
        self.assertEqual([up for name, up in vmbed.device_list() if name in order], [True, False])
        second_socket, second = self.daemon("second.sock")
        self.assertEqual(messages(second), ["vornd listening on " + second_socket])
        self.assertEqual([up for name, up in vmbed.device_list() if name in order], [True, True])

        _, third = self.daemon("third.sock", wait=False)
        self.assertEqual(third.wait(30), 1)
        busy = "can't down device: device or resource busy"
        self.assertEqual(messages(third), [
            "Failed to open BLE device: can't init hci: no devices available: "
            "(hci0: %s)(hci1: %s)" % (busy, busy)] + HINT)
        self.assertFalse(os.path.exists(self.path("third.sock")))

    def test_every_method_reaches_the_printer_on_the_other_controller(self):
        self.start_btvirt_local(2)
        sim = self.start_sim("--state", "1", "--battery", "77", "--temperature", "41",
                             "--version", "V2.3", "--version-print-type", "2", "--print-type", "1",
                             "--query-count", "00 01 2c 00 00 0a")
        socket, _ = self.daemon()
        # Each result holds at least these fields.
        cases = [
            ("printer.status.get", {}, {"ok": True, "state": "Printing", "battery": 77, "temp": 41}),
            ("printer.battery.get", {}, {"battery": 77}),
            ("printer.version.get", {}, {"version": "V2.3", "printType": "High pressure"}),
            ("printer.printtype.get", {}, {"printType": "High pressure"}),
            ("printer.querycount.get", {}, {"queryCount": "00 01 2C 00 00 0A"}),
            ("paper.eject", {"lines": 40}, {"eject": 40}),
            ("paper.retract", {"lines": 25}, {"retract": 25}),
        ]
        for method, params, expected in cases:
            with self.subTest(method=method):
                response = self.call(socket, method, **params)
                self.assertTrue(response["ok"], response)
                self.assertEqual({k: response["result"].get(k) for k in expected}, expected, response)
        sim.wait_for_line("eject lines=40")
        sim.wait_for_line("retract lines=25")

        one_bit = bytes((i * 37 + i // 48) & 0xFF for i in range(48 * 30))
        four_bit = bytes((i * 11 + i // 192) & 0xFF for i in range(192 * 12))
        for mode, height, raster, expected in (("1bpp", 30, one_bit, dots_1bpp(one_bit, 30)),
                                               ("4bpp", 12, four_bit, dots_4bpp(four_bit, 12))):
            with self.subTest(mode=mode):
                saved_before = len([l for l in sim.lines() if " job-saved " in l])
                response = self.call(socket, "print.start", mode=mode, intensity=70, height=height,
                                     pixels_b64=base64.b64encode(raster).decode())
                self.assertEqual(response.get("result"), {"printed": True}, response)
                vmbed.wait_until(lambda: len([l for l in sim.lines() if " job-saved " in l]) > saved_before,
                                 "the printed job")
                saved = [l for l in sim.lines() if " job-saved " in l][-1]
                with open(saved.split(" png=")[1].split(" ")[0], "rb") as f:
                    width, rows_height, rows = decode_grey_png(f.read())
                self.assertEqual((width, rows_height), (384, height))
                self.assertEqual([bytes(r) for r in rows], expected)

    def test_a_controller_that_goes_away_fails_requests_by_name_and_the_daemon_stays_up(self):
        btvirt = self.start_btvirt_local(2)
        self.start_sim()
        socket, daemon = self.daemon()
        self.assertEqual(self.call(socket, "printer.battery.get")["result"], {"battery": 80})
        btvirt.stop()
        for attempt in range(2):
            with self.subTest(attempt=attempt):
                response = self.call(socket, "printer.battery.get")
                self.assertFalse(response["ok"], response)
                self.assertRegex(response["error"]["message"], r"hci: |controller")
                self.assertTrue(daemon.running(), daemon.output())

    def test_a_controller_that_appears_after_the_loss_is_taken_once_the_kernel_has_set_it_up(self):
        btvirt = self.start_btvirt_local(1)
        socket, daemon = self.daemon()
        btvirt.stop()
        self.assertFalse(self.call(socket, "printer.battery.get")["ok"])
        # The daemon tries to reopen a controller all along, so it meets the new one at
        # any moment of the kernel's set-up. The printer takes btvirt's H4 socket on the
        # same radio, and no two programs race for the one vhci controller.
        for name in os.listdir("/tmp"):
            if name.startswith("bt-server-"):
                os.unlink(os.path.join("/tmp", name))
        # Its socket listens a moment after the file appears; a probe's connect would
        # make btvirt a controller for it.
        radio = self.start_btvirt_local(1, ["-s"], wait=False)
        testbed.wait_until_listening(radio.process.pid, testbed.BTVIRT_LE_SOCKET, 20, radio.process)
        self.start_program([testbed.build_path("mxw01-sim"), "--out-dir", self.jobs,
                            "--hci-socket", testbed.BTVIRT_LE_SOCKET], wait_for="advertising", timeout=30)

        def answered():
            return self.call(socket, "printer.battery.get").get("result") == {"battery": 80}
        vmbed.wait_until(answered, "a query on the new controller", timeout=60, interval=0.5)
        self.assertTrue(daemon.running())
        self.assertFalse([line for line in messages(daemon) if "not finished setting" in line])

    def test_sigterm_removes_the_socket_and_gives_the_controller_back(self):
        btvirt = self.start_btvirt_local(1)
        socket, daemon = self.daemon()
        self.assertEqual([up for name, up in vmbed.device_list() if name in btvirt.names], [True])
        daemon.send_signal(signal.SIGTERM)
        self.assertEqual(daemon.wait(10), 0)
        self.assertFalse(os.path.exists(socket))
        self.assertEqual([up for name, up in vmbed.device_list() if name in btvirt.names], [False])
        again_socket, again = self.daemon("again.sock")
        self.assertIn("vornd listening on " + again_socket, messages(again))


if __name__ == "__main__":
    testbed.main()
