#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""vorn-mqtt when things go wrong, with a real mosquitto broker, vornd and the emulated
printer: every kind of bad input gets its result on …/job and nothing is printed; a
print published with QoS 1 while the broker restarts and the bridge is cut off prints
once when the bridge is back, which sends its kept topics again; a printer that overheats
fails that job with the reason, and the next print waits until it has cooled, as
vornctl's does; vornd's going away makes
the entities unavailable and fails the request that meets it, and the bridge finds the
daemon again by itself; a printer switched off fails the job with the reason; a printer
out of paper is reported on …/state and its job fails as vornctl's does; requests past
the queue's bound are refused while the others print in order."""

import base64
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import mqtt_bed  # noqa: E402
import testbed  # noqa: E402

NO_PAPER = ["--error-flag", "1", "--error-code", "1"]
# A black line warms the head by 1 degree from 35: the 21st reaches 55, where it stops;
# it prints again at 45, which it reaches some 33 s later at 0.3 degrees a second: still
# hot when the bridge asks why the job was not confirmed (after vornd's 24 s), with room
# to spare.
HOT_HEAD = ["--heat-per-line", "1", "--overheat-at", "55", "--resume-at", "45", "--cooling", "0.3",
            "--lines-per-second", "1000"]


class BridgeFaultTest(mqtt_bed.BridgeCase):
    def test_every_bad_input_gets_its_result_and_nothing_prints(self):
        self.start_printer()
        self.start_bridge("--max-payload-kib", "64")
        self.availability("online")
        png_head = base64.b64encode(b"\x89PNG\r\n\x1a\n" + b"\0" * 40).decode()
        cases = [
            ("print/text", b"", None, "empty text: nothing to print"),
            ("print/text", b"\xff\xfe caf\xe9", None, "text is not UTF-8"),
            ("print/text", b"x" * (64 * 1024 + 1), None, "the message is too large (65537 bytes; at most 65536)"),
            ("print/image", b"GIF89a\x01\x00", None, "the image is not a PNG, JPEG, WebP or PDF file"),
            ("print/image", b"\x89PNG\r\n\x1a\n" + b"\0" * 40, None, "cannot read the image: "),
            ("print", b'{"id":"a","text":"x","colour":"red"}', "a", 'unknown key "colour"'),
            ("print", b'{"id":"b","size":"large","text":"x"}', "b", '"size" must be a whole number from 4 to 1000'),
            ("print", b'{"id":"c","image":"%s"}' % png_head.encode(), "c", "cannot read the image: "),
            ("print", b'{"id":"d","text":"ok","items":[{"qr":"x"}]}', "d",
             'give the content either in "items" or as text, markup, image and qr, not both'),
            ("print", b'{"id":"e","markup":"<b>unclosed"}', "e", "cannot print the markup: "),
            ("print", b"not json", None, "the request is not JSON: "),
            ("eject", b"lots", None, "the line count must be a whole number from 0 to 65535"),
        ]
        for leaf, payload, request_id, reason in cases:
            with self.subTest(leaf=leaf, payload=payload[:40]):
                self.publish(leaf, payload)
                result = self.next_result()
                self.assertEqual(result["status"], "failed", result)
                self.assertEqual(result.get("id"), request_id)
                self.assertEqual(result["request"], leaf)
                self.assertTrue(result["reason"].startswith(reason), result["reason"])
        self.assertTrue(self.bridge.running(), self.bridge.output())
        self.assertEqual(self.job_files(), [])
        self.assertFalse([line for line in self.sim.lines() if "job-start" in line], "nothing was sent")

    def test_a_print_asked_for_while_the_broker_restarts_prints_once_when_the_bridge_is_back(self):
        self.start_printer()
        bridge = self.start_bridge()
        self.availability("online")
        self.broker.stop()
        # Two failed attempts: the bridge is now in a pause of at least 4 s.
        bridge.wait_for_line("connecting to the broker again in 4 s", timeout=30)
        self.broker.start()
        self.watch = mqtt_bed.Subscriber(self, self.broker.port)
        connected_before = len([l for l in bridge.lines() if "connected to the broker" in l])
        self.publish("print", json.dumps({"id": "while-away", "text": "Buy milk"}), qos=1)
        self.assertEqual(len([l for l in bridge.lines() if "connected to the broker" in l]), connected_before,
                         "the print was published before the bridge was back")
        result = self.next_result()
        self.assertEqual((result["id"], result["status"]), ("while-away", "printed"), result)
        self.wait_for_job(1)
        # Back, the bridge sent its kept topics again.
        self.assertEqual(self.kept("availability"), b"online")
        self.assertEqual(len(self.retained("homeassistant/#", count=9)), 9)
        self.assertEqual(json.loads(self.kept("state"))["state"], "ready")
        self.assertEqual(self.job_files(), ["job-0001.png"], "printed once")

    def test_vornd_going_away_makes_the_entities_unavailable_until_it_is_back(self):
        self.start_printer()
        self.start_bridge()
        self.availability("online")
        self.vornd.stop()
        self.availability("offline")
        self.publish("print/text", "Milk")
        result = self.next_result()
        self.assertEqual(result["status"], "failed")
        self.assertEqual(result["reason"], "cannot connect to vornd at %s: no such file or directory "
                                           "\u2014 is vornd running? (systemctl status vornd)" % self.socket)
        self.vornd = self.start_vornd(["-socket", self.socket])
        self.availability("online", timeout=60)
        self.publish("print/text", "Milk")
        self.assertEqual(self.next_result()["status"], "printed")

    def test_a_printer_switched_off_fails_the_job_with_the_reason(self):
        self.start_printer()
        self.start_bridge()
        self.availability("online")
        self.next_state(lambda state: state["reachable"])
        self.sim.stop()
        self.publish("print", json.dumps({"id": "off", "text": "Milk"}))
        result = self.next_result(timeout=90)
        self.assertEqual((result["id"], result["status"]), ("off", "failed"), result)
        self.assertIn("is it switched on and in range?", result["reason"])
        state = self.next_state(lambda state: not state["reachable"], timeout=90)
        self.assertEqual((state["state"], state["battery"], state["paper"]), ("unreachable", None, None))

    def test_a_printer_out_of_paper_is_reported_and_its_job_fails_as_vornctls_does(self):
        self.start_printer(*NO_PAPER)
        self.start_bridge()
        state = self.next_state()
        self.assertEqual((state["paper"], state["ok"], state["state"]), (False, False, "out of paper"))
        self.assertEqual(state["problem"], "the printer is out of paper")
        self.publish("print/text", "Milk")
        result = self.next_result()
        self.assertEqual((result["status"], result["reason"]), ("failed", "the printer is out of paper"))
        self.assertFalse([line for line in self.sim.lines() if "job-start" in line], "nothing was sent")

    def test_a_printer_that_overheats_fails_that_job_and_the_next_waits_until_it_has_cooled(self):
        self.start_printer(*HOT_HEAD)
        self.start_bridge()
        self.availability("online")
        black = mqtt_bed.grey_png(384, 40, lambda x, y: 0)
        self.publish("print", json.dumps({"id": "hot", "image": base64.b64encode(black).decode()}))
        self.publish("print", json.dumps({"id": "after", "text": "cooled"}))
        hot = self.next_result(timeout=120)
        self.assertEqual((hot["id"], hot["status"]), ("hot", "failed"), hot)
        self.assertTrue(hot["reason"].startswith("print not confirmed: "), hot)
        self.assertTrue(hot["reason"].endswith("; the printer is overheated; let it cool down"), hot)
        self.sim.wait_for_line("job-cut lines=21 of=90 reason=overheated")
        after = self.next_result(timeout=120)
        self.assertEqual((after["id"], after["status"]), ("after", "printed"), after)
        self.bridge.wait_for_line("waiting for it to cool down (at most 10 min)")
        self.sim.wait_for_line(" cooled temperature=")
        self.next_state(lambda state: state["state"] == "ready")

    def test_requests_past_the_queue_bound_are_refused_and_the_rest_print_in_order(self):
        # 20 lines a second: each job prints for some seconds, long enough for a queue.
        self.start_printer("--lines-per-second", "20")
        self.start_bridge("--queue-limit", "1")
        self.availability("online")
        for number in range(1, 5):
            self.publish("print", json.dumps({"id": number, "text": "ticket %d" % number}))
        results = [self.next_result(timeout=120) for _ in range(4)]
        by_id = {result["id"]: result for result in results}
        printed = [result["id"] for result in results if result["status"] == "printed"]
        refused = [result for result in results if result["status"] == "failed"]
        self.assertEqual(printed, [1, 2], results)
        self.assertEqual(sorted(result["id"] for result in refused), [3, 4])
        self.assertTrue(by_id[3]["reason"].startswith("the bridge is busy"), by_id[3])
        self.assertEqual(self.job_files(), ["job-0001.png", "job-0002.png"])


if __name__ == "__main__":
    testbed.main()
