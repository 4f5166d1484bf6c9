# SPDX-License-Identifier: Apache-2.0
"""The MQTT bridge's test bed: a real mosquitto broker on a private port of the loopback
interface (its persistence in the test's scratch directory, so that a restart keeps the
sessions), mosquitto_sub and mosquitto_pub as the other clients, and vorn-mqtt with
vornd, btvirt and the emulated printer behind it (testbed.py).

    class PrintTest(mqtt_bed.BridgeCase):
        def test_prints(self):
            self.start_printer()
            self.start_bridge()
            self.publish("print/text", b"Milk")
            result = self.next_result()

Standard library only.
"""

import json
import os
import pwd
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testbed"))

import testbed  # noqa: E402
from grey_png import pixels_png as grey_png  # noqa: E402

PRINTER = "c0123456789a"  # the bridge's printer name in these tests: topics vorn/PRINTER/...


def free_port():
    """A port nobody on this machine listens on now (the broker takes it a moment later)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Broker:
    """mosquitto on 127.0.0.1:port with a persistence file of its own."""

    def __init__(self, case, directory, settings=""):
        """`settings`: more lines of mosquitto.conf, for the listener (TLS, passwords)."""
        self.case = case
        self.port = free_port()
        self.directory = directory
        os.makedirs(directory, exist_ok=True)
        self.conf = os.path.join(directory, "mosquitto.conf")
        with open(self.conf, "w") as f:
            # As root, mosquitto would change to the user "mosquitto", who may not write
            # the scratch directory: it stays who it was started as.
            f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence true\n"
                    "persistence_location %s/\nautosave_interval 1\nuser %s\n"
                    % (self.port, directory, pwd.getpwuid(os.geteuid()).pw_name) + settings)
        self.process = None

    def start(self):
        self.process = self.case.start_program(["mosquitto", "-c", self.conf])
        deadline = time.monotonic() + 10
        while True:
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
                if probe.connect_ex(("127.0.0.1", self.port)) == 0:
                    return self
            if not self.process.running() or time.monotonic() > deadline:
                raise testbed.TestbedError("mosquitto did not listen on %d\n%s" % (self.port, self.process.output()))
            time.sleep(0.02)

    def stop(self):
        """SIGTERM: mosquitto saves its sessions and retained messages on the way out."""
        self.process.stop()


class Subscriber:
    """mosquitto_sub on every topic; messages gathered as (topic, payload bytes, retained)."""

    def __init__(self, case, port, topic="#"):
        self.process = case.start_program(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-t", topic, "-q", "1",
             "-F", "%r %t %x"])
        self.seen = 0  # messages taken by next()

    def messages(self):
        found = []
        for line in self.process.lines("stdout"):
            retained, topic, payload = (line.split(" ", 2) + [""])[:3]
            found.append((topic, bytes.fromhex(payload), retained == "1"))
        return found

    def wait_for(self, match, timeout=30.0, what="a message"):
        """The first message (topic, payload, retained) after those already taken for
        which match(...) holds; the messages before it are taken too."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.messages()
            for index in range(self.seen, len(found)):
                if match(*found[index]):
                    self.seen = index + 1
                    return found[index]
            if time.monotonic() > deadline or not self.process.running():
                raise AssertionError("no %s within %.0f s; seen:\n%s" % (
                    what, timeout, "\n".join("%s %r" % (t, p[:200]) for t, p, _ in found[self.seen:])))
            time.sleep(0.05)


class BridgeCase(testbed.TestCase):
    """A broker, and on demand the printer behind vornd and the bridge."""

    def setUp(self):
        super().setUp()
        self.broker = Broker(self, self.path("broker")).start()
        self.watch = Subscriber(self, self.broker.port)
        self.socket = self.path("vornd.sock")
        self.jobs = self.path("jobs")
        os.mkdir(self.jobs)
        self.bridge = None
        self.sim = None
        self.vornd = None

    def start_printer(self, *sim_args):
        """btvirt, the emulated printer (with `sim_args`) and vornd."""
        self.start_btvirt()
        self.sim = self.start_program([testbed.build_path("mxw01-sim"), "--hci-socket",
                                       testbed.BTVIRT_LE_SOCKET, "--out-dir", self.jobs]
                                      + list(sim_args), wait_for=" ready ")
        self.vornd = self.start_vornd(["-socket", self.socket])

    def start_bridge(self, *args, wait=True):
        self.bridge = self.start_program(
            [testbed.build_path("vorn-mqtt"), "--config", "/dev/null", "--host", "127.0.0.1",
             "--port", str(self.broker.port), "--printer-name", PRINTER, "--socket", self.socket]
            + list(args), wait_for="connected to the broker" if wait else None)
        return self.bridge

    def topic(self, leaf):
        return "vorn/%s/%s" % (PRINTER, leaf)

    def publish(self, leaf, payload, qos=1, topic=None):
        if isinstance(payload, str):
            payload = payload.encode()
        # An empty message cannot come from standard input: -n sends one.
        source = ["-s"] if payload else ["-n"]
        sent = subprocess.run(
            ["mosquitto_pub", "-h", "127.0.0.1", "-p", str(self.broker.port), "-q", str(qos),
             "-t", topic or self.topic(leaf)] + source, input=payload, capture_output=True, timeout=30)
        self.assertEqual(sent.returncode, 0, sent.stderr)

    def next_result(self, timeout=60.0):
        """The next result on …/job, decoded."""
        _, payload, _ = self.watch.wait_for(lambda t, p, r: t == self.topic("job"), timeout, "result on job")
        return json.loads(payload)

    def next_state(self, match=lambda state: True, timeout=60.0):
        _, payload, _ = self.watch.wait_for(
            lambda t, p, r: t == self.topic("state") and match(json.loads(p)), timeout, "state")
        return json.loads(payload)

    def availability(self, value, timeout=30.0):
        self.watch.wait_for(lambda t, p, r: t == self.topic("availability") and p == value.encode(),
                            timeout, "availability %s" % value)

    def retained(self, topic_filter="#", count=None):
        """What the broker keeps for a new subscriber: {topic: payload}. With `count`, the
        first `count` kept messages (they come at once, on subscribing); without it, all
        that come within 2 s, for a check that none is kept."""
        limit = ["-C", str(count), "-W", "30"] if count else ["-W", "2"]
        got = subprocess.run(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.broker.port), "-t", topic_filter,
             "--retained-only", "-F", "%t %x"] + limit, capture_output=True, text=True, timeout=60)
        retained = {}
        for line in got.stdout.splitlines():
            topic, payload = (line.split(" ", 1) + [""])[:2]
            retained[topic] = bytes.fromhex(payload)
        return retained

    def kept(self, leaf):
        """The payload the broker keeps on …/leaf."""
        return self.retained(self.topic(leaf), count=1).get(self.topic(leaf))

    def job_files(self):
        return sorted(name for name in os.listdir(self.jobs) if name.endswith(".png"))

    def wait_for_job(self, number, timeout=30.0):
        png = os.path.join(self.jobs, "job-%04d.png" % number)
        record = os.path.join(self.jobs, "job-%04d.json" % number)
        testbed.poll_until(lambda: os.path.exists(png) and os.path.exists(record), timeout, None,
                           "", "the printer wrote no %s" % png)
        with open(png, "rb") as f:
            return f.read()
