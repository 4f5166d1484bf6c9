# SPDX-License-Identifier: Apache-2.0
"""The eight methods through the real vornd, its own BLE stack, btvirt and the emulated
printer: what reaches the printer, what comes back, and how requests meet each other."""

import base64
import json
import os
import signal
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testbed"))

import testbed  # noqa: E402


def raster(line_bytes, height):
    return bytes((i * 37 + i // line_bytes) & 0xFF for i in range(line_bytes * height))


def unpack_4bpp_to_1bpp(data):
    """The 1-bit raster (least significant bit leftmost) that prints the same dots as a
    4-bit one of only full and no ink."""
    out = bytearray()
    for line in range(len(data) // 192):
        nibbles = []
        for byte in data[line * 192:(line + 1) * 192]:
            nibbles += [byte >> 4, byte & 0x0F]  # the high nibble is the left dot
        for i in range(0, 384, 8):
            value = 0
            for bit, nibble in enumerate(nibbles[i:i + 8]):
                if nibble:
                    value |= 1 << bit
            out.append(value)
    return bytes(out)


class MethodsTest(testbed.TestCase):
    def setUp(self):
        super().setUp()
        self.require_programs("vornd", "mxw01-sim")
        self.jobs = self.path("jobs")
        os.mkdir(self.jobs)

    def start(self, *sim_args):
        self.start_btvirt()
        self.sim = self.start_program(
            [testbed.build_path("mxw01-sim"), "--out-dir", self.jobs] + list(sim_args),
            env={"VORND_HCI_SOCKET": testbed.BTVIRT_LE_SOCKET}, wait_for="advertising")
        self.socket = self.path("vornd.sock")
        self.daemon = self.start_vornd(["-socket", self.socket])

    def call(self, method, **params):
        with testbed.Client(self.socket, timeout=40) as client:
            return client.request({"id": "t", "method": method, "params": params})

    def ok(self, method, **params):
        response = self.call(method, **params)
        self.assertTrue(response["ok"], response)
        return response["result"]

    def sim_events(self, event):
        return [line for line in self.sim.lines() if line.split(" ")[1:2] == [event]]

    def wait_event(self, event, count=1, timeout=10.0):
        deadline = time.monotonic() + timeout
        while len(self.sim_events(event)) < count:
            if time.monotonic() > deadline:
                self.fail("no %d %r events:\n%s" % (count, event, self.sim.output()))
            time.sleep(0.02)
        return self.sim_events(event)

    def print_job(self, mode, height, pixels, intensity=80):
        before = len(self.sim_events("job-saved"))
        result = self.ok("print.start", mode=mode, intensity=intensity, height=height,
                         pixels_b64=base64.b64encode(pixels).decode())
        self.assertEqual(result, {"printed": True})
        saved = self.wait_event("job-saved", before + 1)[-1]
        with open(saved.split(" png=")[1].split(" ")[0], "rb") as f:
            png = f.read()
        with open(saved.split(" json=")[1].strip()) as f:
            record = json.load(f)
        return png, record

    def test_paper_motion_sends_the_low_sixteen_bits_of_the_truncated_count(self):
        self.start()
        cases = [
            ("paper.eject", {"lines": 2.9}, {"eject": 2}, "eject lines=2"),
            ("paper.eject", {"lines": -2.9}, {"eject": -2}, "eject lines=65534"),
            ("paper.retract", {"lines": 70000}, {"retract": 70000}, "retract lines=4464"),
            ("paper.retract", {"lines": "5"}, {"retract": 0}, "retract lines=0"),
            ("paper.eject", {}, {"eject": 0}, "eject lines=0"),
            ("paper.eject", {"lines": 7, "address": 42}, {"eject": 7}, "eject lines=7"),
        ]
        for method, params, result, logged in cases:
            with self.subTest(method=method, params=params):
                self.assertEqual(self.ok(method, **params), result)
                self.sim.wait_for_line(logged)

    def test_a_query_finds_the_printer_by_its_address_in_any_case(self):
        self.start("--name", "Kettle")
        ready = self.wait_event("ready")[0]
        address = ready.split(" address=")[1].split(" ")[0]
        self.assertEqual(self.ok("printer.battery.get", address=address.upper()), {"battery": 80})
        # The printer's log line may reach the test after the daemon's answer.
        self.assertEqual(len(self.wait_event("connected")), 1)

    def test_the_list_names_the_printer_in_range_by_address_name_and_signal(self):
        self.start()
        ready = self.wait_event("ready")[0]
        address = ready.split(" address=")[1].split(" ")[0].lower()
        result = self.ok("printer.list", seconds=60, address="00:00:00:00:00:00")
        self.assertEqual([(p["address"], p["name"]) for p in result["printers"]],
                         [(address, "MXW01")])
        # btvirt's controller gives no signal strength (127), which reads as null.
        self.assertIn(result["printers"][0]["rssi"], (None,) + tuple(range(-127, 21)))
        self.assertEqual(self.ok("printer.battery.get"), {"battery": 80})

    def test_print_validation_fails_before_any_radio_activity(self):
        self.start()
        one_line = base64.b64encode(raster(48, 1)).decode()
        cases = [
            ({"height": 0, "mode": "x", "pixels_b64": "!!!!"}, "invalid height"),
            ({"height": 1, "mode": "x", "pixels_b64": "!!!!"},
             "decode pixels: illegal base64 data at input byte 0"),
            ({"height": 1, "mode": "1BPP", "pixels_b64": one_line}, "invalid mode"),
            ({"height": 1, "pixels_b64": one_line}, "invalid mode"),
            ({"height": 70000, "mode": "1bpp", "pixels_b64": one_line}, "invalid height"),
            ({"height": 2, "mode": "1bpp", "pixels_b64": one_line},
             "pixels too short: 2 lines need 96 bytes, got 48"),
            # Read through the daemon's decoder, which keeps only the keys methods read.
            ({"height": 1, "mode": "1bpp", "pixels_b64": one_line, "wait": "yes"}, "invalid wait"),
        ]
        for params, message in cases:
            with self.subTest(params=params):
                response = self.call("print.start", **params)
                self.assertEqual(response["error"], {"code": "EFAIL", "message": message})
        self.assertEqual(self.sim_events("connected"), [])

    def test_both_modes_print_the_same_image_paced_by_the_pause(self):
        self.start("--mtu", "23")
        four_bit = bytes((0x0F if (i // 3) % 2 else 0x00) | (0xF0 if (i // 5) % 2 else 0x00)
                         for i in range(192 * 8))
        png_4bpp, record_4bpp = self.print_job("4bpp", 8, four_bit)
        # A raster longer than the height needs: only the lines needed go out.
        png_1bpp, record_1bpp = self.print_job("1bpp", 8, unpack_4bpp_to_1bpp(four_bit) + b"\xAA" * 48)
        self.assertEqual(png_1bpp, png_4bpp)
        self.assertEqual(record_1bpp["raster_bytes"], 8 * 48)
        for record, chunks in ((record_4bpp, [20] * 9 + [12]), (record_1bpp, [20, 20, 8])):
            raster_writes = [w for w in record["writes"] if w["char"] == "ae03"]
            self.assertEqual([w["size"] for w in raster_writes], chunks * 8)
            # The daemon pauses 6 ms after each chunk has gone to its controller; the
            # controller carries chunks at connection events, so two may arrive closer
            # together, but never the job as a whole faster than its pauses allow. The
            # slack covers one late first chunk (a connection interval and scheduling).
            span_us = raster_writes[-1]["at_us"] - raster_writes[0]["at_us"]
            self.assertGreaterEqual(span_us, (len(raster_writes) - 1) * 6000 - 50000)

    def test_next_print_succeeds_after_a_link_dropped_mid_image(self):
        self.start("--drop-after", "6", "--refuse-mtu")
        response = self.call("print.start", mode="1bpp", intensity=50, height=20,
                             pixels_b64=base64.b64encode(raster(48, 20)).decode())
        self.assertFalse(response["ok"])
        self.assertRegex(response["error"]["message"], r"^line 1 chunk write failed: .+")
        # The printer drops every link after its sixth write; a battery query makes fewer.
        self.assertEqual(self.ok("printer.battery.get"), {"battery": 80})

    def test_a_second_client_waits_for_the_first_exchange(self):
        # The late answer keeps the first exchange at the printer while the second
        # request comes; it stays well inside the daemon's 2 s wait for an answer, so a
        # loaded machine cannot turn the first exchange into a timeout.
        self.start("--answer-delay", "200")
        results = {}

        def query(name):
            results[name] = self.call("printer.battery.get")

        first = threading.Thread(target=query, args=("first",))
        first.start()
        self.wait_event("connected")
        second = threading.Thread(target=query, args=("second",))
        second.start()
        first.join(40)
        second.join(40)
        self.assertEqual(results["first"]["result"], {"battery": 80})
        self.assertEqual(results["second"]["result"], {"battery": 80})
        # The printer logs each link's end after the daemon has answered, and its log is
        # gathered by a thread that may lag behind: wait for the lines compared.
        connected = self.wait_event("connected", 2)
        disconnected = self.wait_event("disconnected", 1)
        self.assertEqual(len(connected), 2)
        self.assertLess(float(disconnected[0].split()[0]), float(connected[1].split()[0]))

    def test_sigterm_during_a_query_ends_the_daemon_cleanly(self):
        self.start("--silent")
        client = testbed.Client(self.socket, timeout=20)
        client.send(json.dumps({"id": "q", "method": "printer.status.get"}) + "\n")
        self.wait_event("cccd")
        self.daemon.send_signal(signal.SIGTERM)
        self.assertEqual(self.daemon.wait(10), 0)
        self.assertIsNone(client.read_line())
        client.close()


if __name__ == "__main__":
    testbed.main()
