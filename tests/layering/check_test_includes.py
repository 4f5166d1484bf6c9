#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Fails on a quoted #include in tests/ that does not name its header from the root.

A test names each header by its path from the root of the tree ("tests/support/hex.h",
"tests/methods/method_test_support.h") or, for the product, from src/ ("hci/packets.h"),
as the product does. A bare name ("hex.h") finds only a header beside the including file
or on an include path that a test folder adds for itself, and hides where a shared
helper lives: shared helpers are in tests/support/.

Run as: check_test_includes.py SOURCE_DIR
"""

import re
import sys
from pathlib import Path

SOURCE_SUFFIXES = {".h", ".cc", ".c", ".hpp", ".cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def check(root: Path):
    faults = []
    for path in sorted((root / "tests").rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(root)
        lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
        for number, line in enumerate(lines, start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            name = match.group(1)
            if (root / name).is_file() or (root / "src" / name).is_file():
                continue
            hint = ""
            if (path.parent / name).is_file():
                hint = f"; name it \"{(path.parent / name).relative_to(root)}\""
            faults.append(f"{relative}:{number}: includes \"{name}\", "
                          f"which is no path from the root{hint}")
    return faults


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check_test_includes.py SOURCE_DIR")
    faults = check(Path(sys.argv[1]).resolve())
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) in tests/ name no path from the root")
        sys.exit(1)
    print("every include in tests/ names its header from the root")


if __name__ == "__main__":
    main()
