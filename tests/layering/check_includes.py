#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Fails on any #include "..." that points up or sideways in the module order.

Every quoted include in src/, tools/, bench/ and fuzz/ is read and placed: the file that
includes belongs to a module (its folder under src/, or a tool), and so does the header
it names. The include is allowed when the header's module is in the includer's row of
ALLOWED below; that table is the one place the order is written. No row may let one
tool include another. A header named without
a folder ("commands.h") is looked up beside the including file.

Run as: check_includes.py SOURCE_DIR
"""

import re
import sys
from pathlib import Path

# The modules of src/, bottom up, and what each may include besides itself. The order
# is the one docs/architecture.md shows; each row names only rows above it.
ALLOWED = {
    "common": set(),
    "ipc": {"common"},
    "hci": {"common"},
    "l2cap": {"common", "hci"},
    "att": {"common", "hci", "l2cap"},
    "ble": {"common"},
    "gatt": {"common", "hci", "l2cap", "att", "ble"},
    "host": {"common", "hci", "l2cap", "att", "ble", "gatt"},
    "mxw01": {"common", "ble"},
    # The method rows: each printer method as one exchange with the printer, and the
    # readers of its params.
    "methods": {"common", "ipc", "ble", "mxw01"},
    "daemon": {"common", "ipc", "hci", "l2cap", "att", "ble", "gatt", "host", "mxw01",
               "methods"},
    # From a picture or a text to the printer's raster and its print requests.
    "raster": {"common", "ipc"},
    # The tools' one way to the daemon: socket, exchange, answers, failure kinds.
    "client": {"common", "ipc"},
    # The programs beside the daemon: each sees the modules it is built from, never
    # another tool, and nothing in src/ sees a tool.
    "tools/vornctl": {"common", "ipc", "ble", "raster", "client"},
    "tools/mxw01-sim": {"common", "hci", "l2cap", "att", "ble", "gatt", "mxw01"},
    "tools/vorn-printer-app": {"common", "ipc", "ble", "raster", "client"},
    # The MQTT bridge prints with the raster library and reads vornd's answers with
    # the client library, as vornctl does.
    "tools/vorn-mqtt": {"common", "ipc", "ble", "raster", "client"},
    # Benchmarks and fuzz targets drive the product code from outside and may use test
    # support; product code never includes them.
    "bench": {"common", "ipc", "hci", "l2cap", "att", "ble", "gatt", "host", "mxw01",
              "methods", "daemon", "raster", "client", "tools/vornctl", "tools/mxw01-sim",
              "tests"},
    "fuzz": {"common", "ipc", "hci", "l2cap", "att", "ble", "gatt", "host", "mxw01",
             "methods", "daemon", "raster", "client", "tools/vornctl", "tools/mxw01-sim",
             "tools/vorn-mqtt", "tests"},
}

SCANNED = ("src", "tools", "bench", "fuzz")
SOURCE_SUFFIXES = {".h", ".cc", ".c", ".hpp", ".cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def module_of(relative: Path):
    """The module a path inside the tree belongs to, or None outside every module."""
    parts = relative.parts
    if len(parts) >= 2 and parts[0] == "src":
        return parts[1]
    if len(parts) >= 2 and parts[0] == "tools":
        return "tools/" + parts[1]
    if parts and parts[0] in ("bench", "fuzz", "tests"):
        return parts[0]
    return None


def header_module(root: Path, includer: Path, name: str):
    """The module of the header `name` as `includer` names it; None when unknown."""
    beside = includer.parent / name
    if "/" not in name and beside.is_file():
        return module_of(beside.relative_to(root))
    first = name.split("/")[0]
    if first in ("tools", "bench", "fuzz", "tests"):
        return module_of(Path(name))
    if (root / "src" / first).is_dir():
        return first
    if beside.is_file():
        return module_of(beside.resolve().relative_to(root))
    return None


def table_faults(allowed):
    """Rows of the table that let one tool include another: what two tools share belongs
    in a module of src/ below both (the client and raster libraries, say)."""
    return [f"ALLOWED lets {row} include {other}; no tool includes another tool"
            for row, below in sorted(allowed.items()) if row.startswith("tools/")
            for other in sorted(below) if other.startswith("tools/") and other != row]


def check(root: Path, allowed=None):
    allowed = ALLOWED if allowed is None else allowed
    faults = table_faults(allowed)
    for top in SCANNED:
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            relative = path.relative_to(root)
            includer = module_of(relative)
            if includer not in allowed:
                faults.append(f"{relative}: its folder is not in the module table; add a row")
                continue
            lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
            for number, line in enumerate(lines, start=1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                name = match.group(1)
                target = header_module(root, path, name)
                if target is None:
                    faults.append(f"{relative}:{number}: includes \"{name}\", which is in no module")
                elif target != includer and target not in allowed[includer]:
                    faults.append(
                        f"{relative}:{number}: {includer} includes \"{name}\" from {target}, "
                        f"which is not below it (allowed: {', '.join(sorted(allowed[includer])) or 'none'})")
    return faults


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check_includes.py SOURCE_DIR")
    faults = check(Path(sys.argv[1]).resolve())
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) point up or sideways; the order is ALLOWED in "
              f"{Path(__file__).name}")
        sys.exit(1)
    print("every include points down the module order")


if __name__ == "__main__":
    main()
