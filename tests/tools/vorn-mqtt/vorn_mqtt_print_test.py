#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""vorn-mqtt with a real mosquitto broker, vornd and the emulated printer: Home
Assistant's discovery configs match the schema Home Assistant documents for each entity,
key by key, and are kept by the broker; a notify text, a picture and a JSON receipt with
a QR code each print exactly as vornctl would print them; the state is published and
kept; availability goes offline by the last will when the bridge is killed; without a
name or address the bridge serves the first printer vornd finds, named by its address."""

import base64
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import mqtt_bed  # noqa: E402
import testbed  # noqa: E402
from grey_png import decode_grey_png  # noqa: E402

PRINTER = mqtt_bed.PRINTER

# The configuration variables Home Assistant documents for MQTT discovery of each
# entity type (its MQTT notify, text, button, sensor and binary sensor pages and the
# discovery page's device and origin), with their types. A config may hold these and
# nothing else; "required" ones it must hold.
STRING, INTEGER, BOOLEAN, LIST, MAP = str, int, bool, list, dict
COMMON = {
    "availability": LIST, "availability_mode": STRING, "availability_template": STRING,
    "availability_topic": STRING, "device": MAP, "default_entity_id": STRING,
    "enabled_by_default": BOOLEAN, "encoding": STRING, "entity_category": STRING,
    "entity_picture": STRING, "icon": STRING, "json_attributes_template": STRING,
    "json_attributes_topic": STRING, "name": STRING, "object_id": STRING, "origin": MAP,
    "payload_available": STRING, "payload_not_available": STRING, "qos": INTEGER,
    "unique_id": STRING,
}
SCHEMAS = {
    "notify": ({"command_template": STRING, "command_topic": STRING, "retain": BOOLEAN}, set()),
    "text": ({"command_template": STRING, "command_topic": STRING, "max": INTEGER, "min": INTEGER,
              "mode": STRING, "pattern": STRING, "retain": BOOLEAN, "state_topic": STRING,
              "value_template": STRING}, {"command_topic"}),
    "button": ({"command_template": STRING, "command_topic": STRING, "device_class": STRING,
                "payload_press": STRING, "retain": BOOLEAN}, set()),
    "sensor": ({"device_class": STRING, "expire_after": INTEGER, "force_update": BOOLEAN,
                "last_reset_value_template": STRING, "options": LIST, "state_class": STRING,
                "state_topic": STRING, "suggested_display_precision": INTEGER,
                "unit_of_measurement": STRING, "value_template": STRING}, {"state_topic"}),
    "binary_sensor": ({"device_class": STRING, "expire_after": INTEGER, "force_update": BOOLEAN,
                       "off_delay": INTEGER, "payload_off": STRING, "payload_on": STRING,
                       "state_topic": STRING, "value_template": STRING}, {"state_topic"}),
}
DEVICE = {"configuration_url": STRING, "connections": LIST, "hw_version": STRING,
          "identifiers": (STRING, LIST), "manufacturer": STRING, "model": STRING, "model_id": STRING,
          "name": STRING, "serial_number": STRING, "suggested_area": STRING, "sw_version": STRING,
          "via_device": STRING}
ORIGIN = {"name": STRING, "sw_version": STRING, "support_url": STRING}
AVAILABILITY = {"topic": STRING, "payload_available": STRING, "payload_not_available": STRING,
                "value_template": STRING}
# Values Home Assistant takes for the keys that name a class.
DEVICE_CLASSES = {"sensor": {"battery", "temperature"}, "binary_sensor": {"connectivity"}}
ENTITY_CATEGORIES = {"config", "diagnostic"}
STATE_CLASSES = {"measurement", "total", "total_increasing"}


def check_keys(case, where, config, schema, required=()):
    for key, value in config.items():
        case.assertIn(key, schema, "%s: key %r is not in Home Assistant's schema" % (where, key))
        case.assertIsInstance(value, schema[key], "%s: %r has the wrong type" % (where, key))
    for key in required:
        case.assertIn(key, config, "%s: required key %r is missing" % (where, key))


class BridgePrintTest(mqtt_bed.BridgeCase):
    def vornctl_preview(self, *args):
        preview = self.path("preview-%d.png" % len(os.listdir(self.tmp)))
        shown = subprocess.run([testbed.build_path("vornctl"), "print", "--preview", preview] + list(args),
                               capture_output=True, text=True, timeout=60)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        with open(preview, "rb") as f:
            return decode_grey_png(f.read())

    def test_discovery_configs_follow_home_assistants_schema_and_are_kept(self):
        self.start_printer("--battery", "77", "--temperature", "31")
        self.start_bridge()
        state = self.next_state()
        self.assertEqual(state, {"reachable": True, "state": "ready", "ok": True, "paper": True,
                                 "battery": 77, "temperature": 31, "problem": None})
        retained = self.retained("homeassistant/#", count=9)
        components = {}
        unique_ids = set()
        for topic, payload in sorted(retained.items()):
            match = re.fullmatch(r"homeassistant/(\w+)/vorn_%s/(\w+)/config" % PRINTER, topic)
            self.assertIsNotNone(match, topic)
            component = match.group(1)
            components.setdefault(component, []).append(match.group(2))
            config = json.loads(payload)
            extra, required = SCHEMAS[component]
            check_keys(self, topic, config, {**COMMON, **extra}, required | {"unique_id", "availability", "device"})
            check_keys(self, topic + " device", config["device"], DEVICE, {"identifiers", "name"})
            check_keys(self, topic + " origin", config["origin"], ORIGIN, {"name"})
            for entry in config["availability"]:
                check_keys(self, topic + " availability", entry, AVAILABILITY, {"topic"})
                self.assertEqual(entry["topic"], "vorn/%s/availability" % PRINTER)
            if "device_class" in config and component in DEVICE_CLASSES:
                self.assertIn(config["device_class"], DEVICE_CLASSES[component], topic)
            if "entity_category" in config:
                self.assertIn(config["entity_category"], ENTITY_CATEGORIES, topic)
            if "state_class" in config:
                self.assertIn(config["state_class"], STATE_CLASSES, topic)
            for member in re.findall(r"value_json\.(\w+)", config.get("value_template", "")):
                self.assertIn(member, state, "%s reads a member the state lacks" % topic)
            for key in ("command_topic", "state_topic"):
                if key in config:
                    self.assertTrue(config[key].startswith("vorn/%s/" % PRINTER), topic)
            self.assertNotIn(config["unique_id"], unique_ids)
            unique_ids.add(config["unique_id"])
        self.assertEqual({c: sorted(o) for c, o in components.items()},
                         {"binary_sensor": ["paper", "reachable"], "button": ["eject", "retract"],
                          "notify": ["print"], "sensor": ["battery", "state", "temperature"],
                          "text": ["print_text"]})
        self.assertEqual(self.kept("availability"), b"online")
        self.assertEqual(json.loads(self.kept("state")), state)

        # Home Assistant coming back online gets every config again.
        before = len(self.watch.messages())
        self.publish(None, "online", topic="homeassistant/status")
        expected = set(retained)
        testbed.poll_until(
            lambda: expected <= {t for t, p, r in self.watch.messages()[before:] if not r},
            30, self.bridge, "it sent the configs again", "the configs were not sent again")

        # --remove-discovery clears the kept configs and nothing else.
        removed = subprocess.run(
            [testbed.build_path("vorn-mqtt"), "--config", "/dev/null", "--host", "127.0.0.1", "--port",
             str(self.broker.port), "--printer-name", PRINTER, "--socket", self.socket,
             "--remove-discovery"], capture_output=True, text=True, timeout=60)
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertEqual(self.retained("homeassistant/#"), {})
        self.assertIsNotNone(self.kept("state"))

    def test_notify_text_a_picture_and_a_receipt_each_print_as_vornctl_prints_them(self):
        self.start_printer()
        self.start_bridge()
        self.availability("online")

        # What notify.send_message sends: the message on print/text.
        self.publish("print/text", "Washing done \u2714 & <dry>")
        result = self.next_result()
        self.assertEqual(result["status"], "printed", result)
        self.assertEqual((result["request"], result["jobs"]), ("print/text", 1))
        expected = self.vornctl_preview("--text", "Washing done \u2714 & <dry>")
        self.assertEqual(result["lines"], len(expected[2]))
        self.assertTrue(decode_grey_png(self.wait_for_job(1)) == expected, "text differs from vornctl's")

        ramp = self.path("ramp.png")
        with open(ramp, "wb") as f:
            f.write(mqtt_bed.grey_png(200, 60, lambda x, y: min(255, x + y)))
        with open(ramp, "rb") as f:
            self.publish("print/image", f.read())
        result = self.next_result()
        self.assertEqual(result["status"], "printed", result)
        self.assertTrue(decode_grey_png(self.wait_for_job(2)) == self.vornctl_preview(ramp),
                        "picture differs from vornctl's")

        receipt = {"id": "receipt-1", "align": "centre", "feed": 20,
                   "items": [{"text": "Total 3.60"}, {"qr": "https://example.org/order/4711"},
                             {"markup": "<b>Thank you!</b>"}]}
        self.publish("print", json.dumps(receipt))
        result = self.next_result()
        self.assertEqual((result["id"], result["status"], result["jobs"]), ("receipt-1", "printed", 1), result)
        self.wait_for_job(3)
        self.assertEqual(self.job_files(), ["job-0001.png", "job-0002.png", "job-0003.png"])
        if shutil.which("zbarimg"):
            scanned = subprocess.run(["zbarimg", "-q", "--raw", os.path.join(self.jobs, "job-0003.png")],
                                     capture_output=True, text=True, timeout=30)
            self.assertEqual(scanned.stdout, "https://example.org/order/4711\n")
        self.sim.wait_for_line("eject")

        # Each print is followed by the printer's state, kept by the broker.
        self.next_state(lambda state: state["battery"] == 80)
        self.assertEqual(json.loads(self.kept("state"))["state"], "ready")

    def test_without_a_name_the_bridge_serves_the_first_printer_vornd_finds(self):
        self.start_printer()
        bridge = self.start_program(
            [testbed.build_path("vorn-mqtt"), "--config", "/dev/null", "--host", "127.0.0.1",
             "--port", str(self.broker.port), "--socket", self.socket], wait_for="connected to the broker")
        address = re.search(r"serving the printer at (\S+)", "\n".join(bridge.lines())).group(1)
        printer_id = address.replace(":", "").lower()
        self.watch.wait_for(lambda t, p, r: t == "vorn/%s/availability" % printer_id and p == b"online",
                            30, "the found printer's availability")
        config = json.loads(self.retained("homeassistant/sensor/vorn_%s/battery/config" % printer_id, count=1)
                            ["homeassistant/sensor/vorn_%s/battery/config" % printer_id])
        self.assertEqual(config["device"]["connections"], [["bluetooth", address]])
        self.publish(None, "Milk", topic="vorn/%s/print/text" % printer_id)
        _, payload, _ = self.watch.wait_for(lambda t, p, r: t == "vorn/%s/job" % printer_id, 60, "its result")
        self.assertEqual(json.loads(payload)["status"], "printed")

    def test_a_killed_bridge_goes_offline_by_its_last_will(self):
        self.start_printer()
        bridge = self.start_bridge()
        self.availability("online")
        bridge.stop(signal.SIGKILL)
        self.availability("offline")
        self.assertEqual(self.kept("availability"), b"offline")

    def test_a_stopped_bridge_says_offline_itself(self):
        self.start_printer()
        bridge = self.start_bridge()
        self.availability("online")
        self.assertEqual(bridge.stop(signal.SIGTERM), 0, bridge.output())
        self.availability("offline")


if __name__ == "__main__":
    testbed.main()
