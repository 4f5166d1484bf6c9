#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The include checker on small made-up trees: what it lets through, what it names."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import check_includes  # noqa: E402


def tree(files):
    """A scratch source tree holding `files` ({path: text}); the caller removes it."""
    root = tempfile.TemporaryDirectory()
    for path, text in files.items():
        full = Path(root.name) / path
        full.parent.mkdir(parents=True, exist_ok=True)
        full.write_text(text)
    return root


BASE = {"src/common/error.h": "", "src/hci/packets.h": "", "src/ble/uuid.h": "",
        "src/mxw01/profile.h": "", "tools/vornctl/raster.h": "",
        "tools/mxw01-sim/gatt_database.h": ""}


class CheckIncludesTest(unittest.TestCase):
    def test_includes_down_the_order_and_within_a_module_pass(self):
        files = dict(BASE)
        files["src/mxw01/profile.cc"] = ('#include "mxw01/profile.h"\n#include "ble/uuid.h"\n'
                                         '#include "common/error.h"\n#include <vector>\n')
        files["tools/vornctl/main.cc"] = '#include "tools/vornctl/raster.h"\n#include "raster.h"\n'
        files["bench/x/b.cc"] = '#include "tools/vornctl/raster.h"\n#include "hci/packets.h"\n'
        with tree(files) as root:
            self.assertEqual(check_includes.check(Path(root)), [])

    def test_each_wrong_include_is_named_with_its_line(self):
        cases = [
            ("src/common/x.cc", '#include "hci/packets.h"\n', "src/common/x.cc:1: common includes"),
            ("src/mxw01/x.cc", '\n#include "hci/packets.h"\n', "src/mxw01/x.cc:2: mxw01 includes"),
            ("src/hci/x.cc", '#include "tools/vornctl/raster.h"\n', "from tools/vornctl"),
            ("tools/vornctl/x.cc", '#include "tools/mxw01-sim/gatt_database.h"\n',
             "from tools/mxw01-sim"),
            ("src/ble/x.cc", '#include "tests/support/run_task.h"\n', "from tests"),
            ("src/ble/x.cc", '#include "nowhere.h"\n', "which is in no module"),
            ("src/newmodule/x.cc", "", "not in the module table"),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path, text=text):
                files = dict(BASE)
                files[path] = text
                with tree(files) as root:
                    faults = check_includes.check(Path(root))
                self.assertEqual(len(faults), 1, faults)
                self.assertIn(expected, faults[0])

    def test_no_tool_may_include_another_even_by_the_table(self):
        table = dict(check_includes.ALLOWED)
        table["tools/vornctl"] = table["tools/vornctl"] | {"tools/mxw01-sim"}
        files = dict(BASE)
        files["tools/vornctl/x.cc"] = '#include "tools/mxw01-sim/gatt_database.h"\n'
        with tree(files) as root:
            faults = check_includes.check(Path(root), table)
        self.assertEqual(faults, ["ALLOWED lets tools/vornctl include tools/mxw01-sim; "
                                  "no tool includes another tool"])
        self.assertEqual(check_includes.table_faults(check_includes.ALLOWED), [])


if __name__ == "__main__":
    unittest.main()
