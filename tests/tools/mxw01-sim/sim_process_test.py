# SPDX-License-Identifier: Apache-2.0
"""The emulated printer as a whole program on btvirt, driven by a scripted central
(sim_central.py) that checks its advertising, GATT profile, answers, print jobs and
faults byte for byte."""

import json
import os
import re
import signal
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import testbed  # noqa: E402
from grey_png import decode_grey_png as decode_png  # noqa: E402,F401
from sim_central import Central, frame, SIGNALING_CID, SMP_CID  # noqa: E402

# Handles of the default table: AE01 value, AE02 value and its CCCD, AE03 value.
AE01, AE02, CCCD, AE03 = 0x0008, 0x000A, 0x000B, 0x000D


def h(text):
    return bytes.fromhex(text)


def expected_rows(raster, mode, height):
    """The grey rows a raster should print as: 1-bit LSB-first with 1 black; 4-bit high
    nibble first with 15 black."""
    per_line = 192 if mode == 2 else 48
    rows = []
    for y in range(height):
        line = raster[y * per_line:(y + 1) * per_line]
        if mode == 2:
            dots = [255 - 17 * v for byte in line for v in (byte >> 4, byte & 0x0F)]
        else:
            dots = [0 if byte >> bit & 1 else 255 for byte in line for bit in range(8)]
        rows.append(bytes(dots))
    return rows


class SimTestCase(testbed.TestCase):
    def setUp(self):
        super().setUp()
        self.btvirt = self.start_btvirt()
        self.central = Central()
        self.addCleanup(self.central.close)
        self.sim = None

    def start_sim(self, *args):
        if self.sim is not None:
            self.sim.stop()
        self.sim = self.start_program(
            [testbed.build_path("mxw01-sim"), "--hci-socket", testbed.BTVIRT_LE_SOCKET,
             "--out-dir", self.tmp] + list(args),
            wait_for=" ready ")
        return self.sim

    def connect(self, name=b"MXW01"):
        report = self.central.find_printer(name)
        self.central.connect(report.address, report.address_type)
        self.log_line(" connected ")
        return report

    def subscribe(self):
        self.assertEqual(self.central.request(struct.pack("<BH", 0x12, CCCD) + h("0100")), h("13"))

    def query(self, code):
        self.central.write_command(AE01, frame(code, b"\x00"))

    def log_line(self, pattern, timeout=5.0):
        return self.sim.wait_for_line(pattern, timeout=timeout)


class CommandLineTest(testbed.TestCase):
    def run_sim(self, *args):
        return subprocess.run([testbed.build_path("mxw01-sim")] + list(args), capture_output=True,
                              text=True, timeout=10, env={k: v for k, v in os.environ.items()
                                                          if k != "VORND_HCI_SOCKET"})

    def test_exit_statuses(self):
        shown = self.run_sim("--help")
        self.assertEqual(shown.returncode, 0)
        self.assertIn("--drop-after", shown.stdout)
        bad = self.run_sim("--mtu", "5")
        self.assertEqual(bad.returncode, 2)
        self.assertIn("--mtu", bad.stderr)
        missing = self.run_sim("--hci-socket", self.path("none"), "--log", self.path("log"))
        self.assertEqual(missing.returncode, 1)
        self.assertIn("fatal reason=can't open controller: can't connect to " + self.path("none"),
                      missing.stderr)
        with open(self.path("log")) as f:
            self.assertIn(" fatal reason=can't open controller", f.read())


class AdvertisingTest(SimTestCase):
    def test_advertises_connectably_with_flags_and_name(self):
        cases = [
            ([], h("02010a 0609") + b"MXW01", None),
            (["--name-in-scan-response"], h("02010a"), h("0609") + b"MXW01"),
            (["--short-name"], h("02010a 0408") + b"MXW" + h("0609") + b"MXW01", None),
        ]
        for args, advertising, scan_response in cases:
            with self.subTest(args=args):
                self.start_sim(*args)
                reports = self.central.scan(3.0, until=lambda rs: any(r.event_type == 0x04 for r in rs))
                adv = [r for r in reports if r.event_type == 0x00]
                self.assertTrue(adv, "no connectable advertisement")
                self.assertEqual(adv[-1].data, advertising)
                responses = [r.data for r in reports if r.event_type == 0x04]
                self.assertIn(scan_response or b"", responses)

    def test_random_address(self):
        self.start_sim("--random-address", "c0:12:34:ab:cd:ef")
        report = self.central.find_printer()
        self.assertEqual((report.address_type, report.address_text), (1, "c0:12:34:ab:cd:ef"))
        self.central.connect(report.address, report.address_type)
        self.log_line(" connected ")

    def test_records_a_btsnoop_capture(self):
        self.start_sim("--btsnoop", self.path("sim.btsnoop"))
        self.connect()
        with open(self.path("sim.btsnoop"), "rb") as f:
            capture = f.read()
        self.assertEqual(capture[:8], b"btsnoop\0")
        self.assertEqual(struct.unpack_from(">II", capture, 8), (1, 1002))
        self.assertGreater(len(capture), 16 + 24 * 10)  # bring-up and the connection at least

    def test_stops_with_status_0_on_sigterm(self):
        sim = self.start_sim()
        self.assertEqual(sim.stop(signal.SIGTERM), 0)

    def test_advertises_again_after_each_disconnection(self):
        self.start_sim()
        for _ in range(2):
            self.connect()
            self.central.disconnect()
            self.log_line(re.compile(r"disconnected .*\n?"), timeout=5.0)
        self.connect()


class DiscoveryTest(SimTestCase):
    def test_discovery_finds_the_profile(self):
        self.start_sim()
        self.connect()
        c = self.central
        self.assertEqual(c.request(h("02 6400")), h("03 b600"))
        self.assertEqual(c.request(h("10 0100 ffff 0028")), h("11 06 0100 0500 0018 0600 0d00 30ae"))
        self.assertEqual(c.request(h("10 0e00 ffff 0028")), h("01 10 0e00 0a"))
        self.assertEqual(c.request(h("08 0600 0d00 0328")),
                         h("09 07 0700 04 0800 01ae 0900 10 0a00 02ae 0c00 04 0d00 03ae"))
        self.assertEqual(c.request(h("08 0e00 0d00 0328")), h("01 08 0e00 01"))
        self.assertEqual(c.request(h("04 0b00 0b00")), h("05 01 0b00 0229"))
        self.assertEqual(c.request(h("0a 0300")), h("0b") + b"MXW01")
        self.assertEqual(c.request(h("18 01")), h("01 18 0000 06"))

    def test_faults_reshape_the_profile(self):
        cases = [
            (["--ae30-128"], "10 0600 ffff 0028", "11 14 0600 0d00 fb349b5f80000080 00100000 30ae0000"),
            (["--no-ae02"], "08 0600 ffff 0328", "09 07 0700 04 0800 01ae 0900 04 0a00 03ae"),
            (["--no-ae03"], "08 0600 ffff 0328", "09 07 0700 04 0800 01ae 0900 10 0a00 02ae"),
            (["--two-ae01"], "08 0c00 ffff 0328", "09 07 0c00 04 0d00 03ae 0e00 04 0f00 01ae"),
            (["--refuse-mtu"], "02 6400", "01 02 0000 06"),
            (["--mtu", "247"], "02 0002", "03 f700"),
            (["--mtu", "23"], "02 6400", "03 1700"),
        ]
        for args, request, response in cases:
            with self.subTest(args=args):
                self.start_sim(*args)
                self.connect()
                self.assertEqual(self.central.request(h(request)), h(response))
                self.central.disconnect()

    def test_only_the_higher_of_two_command_characteristics_acts(self):
        self.start_sim("--two-ae01")
        self.connect()
        self.subscribe()
        self.central.write_command(AE01, frame(0xAB, b"\x00"))
        self.log_line("write-ignored char=ae01 handle=0x0008")
        self.central.write_command(0x000F, frame(0xAB, b"\x00"))
        self.assertEqual(self.central.notification(), (AE02, h("2221ab00010050b7ff")))
        self.assertEqual(self.central.notifications(quiet=0.3), [])


class QueryTest(SimTestCase):
    def test_each_query_is_answered_with_its_bytes(self):
        self.start_sim("--state", "1", "--battery", "77", "--temperature", "41",
                       "--version", "V2.3", "--version-print-type", "2", "--print-type", "1",
                       "--query-count", "00 01 2c 00 00 0a")
        self.connect()
        self.subscribe()
        cases = [
            (0xA1, "2221a1 0008 00 01 0000 4d 29 00 00 00"),
            (0xAB, "2221ab 0001 00 4d"),
            (0xB0, "2221b0 0001 00 01"),
            (0xA7, "2221a7 0006 00 00012c00000a"),
            (0xB1, "2221b1 0004 00" + b"V2.3".hex() + "00000000 32 000000"),
        ]
        for code, prefix in cases:
            with self.subTest(code=hex(code)):
                self.query(code)
                handle, value = self.central.notification()
                self.assertEqual(handle, AE02)
                self.assertTrue(value.startswith(h(prefix)), value.hex())
        self.assertEqual(self.central.notifications(quiet=0.3), [])

    def test_status_in_error(self):
        self.start_sim("--error-flag", "1", "--error-code", "9")
        self.connect()
        self.subscribe()
        self.query(0xA1)
        _, value = self.central.notification()
        self.assertEqual((value[12], value[13]), (1, 9))

    def test_bad_frame_is_logged_and_not_acted_on(self):
        self.start_sim()
        self.connect()
        self.subscribe()
        bad = bytearray(frame(0xAB, b"\x00"))
        bad[7] ^= 0xFF
        self.central.write_command(AE01, bytes(bad))
        self.log_line("frame-bad bytes=2221ab00010000ffff reason=bad CRC-8: frame has 0xFF, payload gives 0x00")
        self.assertEqual(self.central.notifications(quiet=0.3), [])

    def test_no_notification_without_subscription(self):
        self.start_sim()
        self.connect()
        self.query(0xAB)
        self.log_line("notify-skipped what=answer reason=not subscribed")
        self.assertEqual(self.central.notifications(quiet=0.3), [])


class QueryFaultTest(SimTestCase):
    def answers_to_battery_query(self, *args, expected=0):
        """The `expected` notifications, each awaited within the central's bound, and any
        that follow them before a quiet spell."""
        self.start_sim(*args)
        self.connect()
        self.subscribe()
        self.query(0xAB)
        values = [self.central.notification()[1] for _ in range(expected)]
        return values + [value for _, value in self.central.notifications(quiet=0.5)]

    def test_silent_never_answers(self):
        self.assertEqual(self.answers_to_battery_query("--silent"), [])
        self.log_line("query-unanswered code=0xAB")

    def test_late_answer_comes_after_the_delay(self):
        self.start_sim("--answer-delay", "1500")
        self.connect()
        self.subscribe()
        # Taken before the query is sent, so a slow machine only makes the time longer.
        sent = time.monotonic()
        self.query(0xAB)
        self.assertEqual(self.central.notification(), (AE02, h("2221ab00010050b7ff")))
        self.assertGreaterEqual(time.monotonic() - sent, 1.5)

    def test_other_and_malformed_notifications_come_first(self):
        values = self.answers_to_battery_query("--malformed-first", "2", "--foreign-first", "2",
                                               expected=5)
        self.assertEqual(len(values), 5)
        self.assertEqual(values[0], h("2221ab0001"))
        self.assertEqual(values[1][:2], h("2122"))
        self.assertEqual([v[2] for v in values[2:4]], [0xA1, 0xA7])
        self.assertEqual(values[4], h("2221ab00010050b7ff"))

    def test_burst_sends_more_than_eight_at_once(self):
        self.assertEqual(self.answers_to_battery_query("--burst", "9", expected=9),
                         [h("2221ab00010050b7ff")] * 9)


class LinkFaultTest(SimTestCase):
    def test_requests_a_connection_parameter_update(self):
        self.start_sim("--conn-param-update")
        self.connect()
        request = self.central.recv_l2cap(SIGNALING_CID)
        self.assertEqual(request[0], 0x12)
        self.assertEqual(request[2:], h("0800 1800 2800 0000 f401"))
        self.central.send_l2cap(SIGNALING_CID, bytes([0x13, request[1]]) + h("0200 0000"))
        self.log_line("conn-param-update-response result=0")

    def test_sends_a_pairing_request(self):
        self.start_sim("--pairing-request")
        self.connect()
        self.assertEqual(self.central.recv_l2cap(SMP_CID), h("01 03 00 01 10 00 00"))
        self.central.send_l2cap(SMP_CID, h("05 05"))
        self.log_line("pairing-failed reason=0x05")

    def test_refuses_pairing_and_signalling_requests_from_the_central(self):
        self.start_sim()
        self.connect()
        self.central.send_l2cap(SMP_CID, h("01 03 00 01 10 07 07"))
        self.assertEqual(self.central.recv_l2cap(SMP_CID), h("05 05"))
        self.central.send_l2cap(SIGNALING_CID, h("12 07 0800 1800 2800 0000 f401"))
        self.assertEqual(self.central.recv_l2cap(SIGNALING_CID), h("01 07 0200 0000"))

    def test_drops_the_link_after_n_writes(self):
        self.start_sim("--drop-after", "3")
        self.connect()
        self.subscribe()  # the first write
        self.query(0xAB)
        self.central.notification()
        self.central.write_command(AE03, b"\x00" * 20)  # the third
        self.assertEqual(self.central.wait_disconnected(timeout=5.0), 0x13)  # remote user terminated
        self.log_line("dropping handle=")
        self.log_line(" disconnected ")
        self.log_line(" advertising", timeout=5.0)


class PrintJobTest(SimTestCase):
    def print_job(self, mode, height, raster, mtu_request=None, intensity=80):
        c = self.central
        mtu = 23
        if mtu_request:
            response = c.request(struct.pack("<BH", 0x02, mtu_request))
            mtu = min(mtu_request, struct.unpack_from("<H", response, 1)[0])
        self.subscribe()
        c.write_command(AE01, frame(0xA2, bytes([intensity])))
        c.write_command(AE01, frame(0xA9, struct.pack("<HBB", height, 0x30, mode)))
        per_line, chunk = (192 if mode == 2 else 48), mtu - 3
        sizes = []
        for y in range(height):
            line = raster[y * per_line:(y + 1) * per_line]
            for offset in range(0, per_line, chunk):
                c.write_command(AE03, line[offset:offset + chunk])
                sizes.append(len(line[offset:offset + chunk]))
        c.write_command(AE01, frame(0xAD, b"\x00"))
        saved = self.log_line("job-saved ")
        png = saved.split(" png=")[1].split(" ")[0]
        record = saved.split(" json=")[1].strip()
        return png, record, sizes, mtu

    def check_job(self, mode, height, mtu_request):
        self.start_sim("--lines-per-second", "20")
        self.connect()
        per_line = 192 if mode == 2 else 48
        raster = bytes((i * 37 + i // per_line) & 0xFF for i in range(per_line * height))
        png, record, sizes, mtu = self.print_job(mode, height, raster, mtu_request)

        with open(png, "rb") as f:
            width, rows_height, rows = decode_png(f.read())
        self.assertEqual((width, rows_height), (384, height))
        self.assertEqual(rows, expected_rows(raster, mode, height))

        with open(record) as f:
            job = json.load(f)
        self.assertEqual((job["intensity"], job["height"], job["mode"], job["mtu"]), (80, height, mode, mtu))
        self.assertEqual(job["raster_bytes"], len(raster))
        writes = job["writes"]
        self.assertEqual([w["char"] for w in writes], ["ae01", "ae01"] + ["ae03"] * len(sizes) + ["ae01"])
        self.assertEqual([w["size"] for w in writes[2:-1]], sizes)
        times = [w["at_us"] for w in writes]
        self.assertEqual(times, sorted(times))
        self.assertGreater(times[0], 1_600_000_000_000_000)  # microseconds since the epoch

        # Printing takes height / 20 seconds, then the printer says it is done.
        self.assertEqual(self.central.notification(timeout=5.0), (AE02, h("2221aa000100 00 00ff")))

    def test_one_bit_job_at_mtu_100(self):
        self.check_job(mode=0, height=12, mtu_request=100)

    def test_four_bit_job_at_mtu_23(self):
        self.check_job(mode=2, height=5, mtu_request=None)

    def test_link_lost_mid_job_saves_nothing(self):
        self.start_sim()
        self.connect()
        self.central.write_command(AE01, frame(0xA9, struct.pack("<HBB", 10, 0x30, 0)))
        self.central.write_command(AE03, b"\xff" * 20)
        self.log_line("write char=ae03")
        self.central.disconnect()
        self.log_line("job-abandoned raster_bytes=20")
        self.assertFalse([n for n in os.listdir(self.tmp) if n.startswith("job-")])


if __name__ == "__main__":
    testbed.main()
