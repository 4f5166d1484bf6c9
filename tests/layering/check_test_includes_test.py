#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The test-include checker on small made-up trees: what it lets through, what it names."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import check_test_includes  # noqa: E402

BASE = {"src/hci/packets.h": "", "tests/support/hex.h": "", "tests/l2cap/script.h": ""}


class CheckTestIncludesTest(unittest.TestCase):
    def check(self, path, text):
        files = dict(BASE)
        files[path] = text
        with tempfile.TemporaryDirectory() as root:
            for name, content in files.items():
                full = Path(root) / name
                full.parent.mkdir(parents=True, exist_ok=True)
                full.write_text(content)
            return check_test_includes.check(Path(root))

    def test_root_paths_and_product_paths_pass(self):
        text = ('#include "tests/support/hex.h"\n#include "hci/packets.h"\n'
                '#include "tests/l2cap/script.h"\n#include <vector>\n')
        self.assertEqual(self.check("tests/att/x_test.cc", text), [])

    def test_each_bare_or_unknown_name_is_named_with_its_line(self):
        cases = [
            ("beside the file", "tests/l2cap/x_test.cc", '\n#include "script.h"\n',
             'tests/l2cap/x_test.cc:2: includes "script.h"', 'name it "tests/l2cap/script.h"'),
            ("another folder's header", "tests/att/x_test.cc", '#include "hex.h"\n',
             'tests/att/x_test.cc:1: includes "hex.h"', "no path from the root"),
            ("a path from the wrong folder", "tests/att/x_test.cc", '#include "l2cap/script.h"\n',
             'includes "l2cap/script.h"', "no path from the root"),
        ]
        for what, path, text, where, why in cases:
            with self.subTest(what):
                faults = self.check(path, text)
                self.assertEqual(len(faults), 1, faults)
                self.assertIn(where, faults[0])
                self.assertIn(why, faults[0])


if __name__ == "__main__":
    unittest.main()
