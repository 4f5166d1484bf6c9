#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""vorn-mqtt reads the printer's state by itself every --state-minutes, with no request
asking: with a real mosquitto broker, vornd and the emulated printer, and the shortest
period (a minute), a second reading follows the first one at start, and each is kept by
the broker. A file of its own, as it spends most of its minute waiting."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import mqtt_bed  # noqa: E402
import testbed  # noqa: E402


class StateEveryTest(mqtt_bed.BridgeCase):
    def test_the_state_is_read_again_after_the_period_without_a_request(self):
        self.start_printer("--battery", "64")
        self.start_bridge("--state-minutes", "1")
        first = self.next_state()
        self.assertEqual((first["reachable"], first["battery"]), (True, 64))
        queries = len([line for line in self.sim.lines() if " connected " in line])
        # The next reading comes a minute after the first; 90 s leaves room for a slow
        # machine without waiting on any race.
        second = self.next_state(timeout=90)
        self.assertEqual(second, first)
        self.assertGreater(len([line for line in self.sim.lines() if " connected " in line]), queries,
                           "the second state was read from the printer, not repeated")
        self.assertEqual(json.loads(self.kept("state")), second)


if __name__ == "__main__":
    testbed.main()
