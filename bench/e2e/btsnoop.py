# SPDX-License-Identifier: Apache-2.0
"""Reads the daemon's btsnoop capture (VORND_BTSNOOP) into named HCI events.

Each record becomes a `Packet`: its time (seconds since the epoch, the clock the
emulated printer's log and the client use too), whether the daemon sent or received
it, and what it is, as far as the exchange's steps need: the HCI command or event by
name, or, for ACL data, the ATT opcode of the L2CAP frame it starts.

Standard library only.
"""

import struct

HEADER = b"btsnoop\0" + struct.pack(">II", 1, 1002)
# Microseconds from midnight, 1 January of year 0 to the Unix epoch.
EPOCH_OFFSET_US = 0x00DCDDB30F2F8000

COMMANDS = {
    0x0406: "Disconnect",
    0x0C03: "Reset",
    0x200B: "LE Set Scan Parameters",
    0x200C: "LE Set Scan Enable",
    0x200D: "LE Create Connection",
    0x200E: "LE Create Connection Cancel",
}

ATT_OPCODES = {
    0x01: "Error Response",
    0x02: "Exchange MTU Request",
    0x03: "Exchange MTU Response",
    0x04: "Find Information Request",
    0x05: "Find Information Response",
    0x08: "Read By Type Request",
    0x09: "Read By Type Response",
    0x10: "Read By Group Type Request",
    0x11: "Read By Group Type Response",
    0x12: "Write Request",
    0x13: "Write Response",
    0x1B: "Handle Value Notification",
    0x52: "Write Command",
}

ATT_CID = 0x0004


class Packet:
    """One captured HCI packet. `name` is, for instance, "LE Set Scan Enable" (a
    command), "Command Complete LE Set Scan Enable" (its completion), "LE Advertising
    Report", "LE Connection Complete", "Disconnection Complete", "Number Of Completed
    Packets", "ATT Write Command", or "ACL" for data that starts no ATT PDU. `params`
    holds the command's parameters (commands), the ATT PDU after its opcode (ATT), or
    the event's parameters (events)."""

    __slots__ = ("time", "sent", "kind", "name", "params", "size")

    def __init__(self, time, sent, kind, name, params, size):
        self.time = time
        self.sent = sent
        self.kind = kind
        self.name = name
        self.params = params
        self.size = size

    def __repr__(self):
        return "%.6f %s %s" % (self.time, "->" if self.sent else "<-", self.name)


def _event_name(payload):
    if len(payload) < 2:
        return "Event (short)", b""
    code, params = payload[0], payload[2:]
    if code in (0x0E, 0x0F):
        at = 1 if code == 0x0E else 2
        opcode = struct.unpack_from("<H", params, at)[0] if len(params) >= at + 2 else 0
        prefix = "Command Complete " if code == 0x0E else "Command Status "
        return prefix + COMMANDS.get(opcode, "0x%04X" % opcode), params
    if code == 0x05:
        return "Disconnection Complete", params
    if code == 0x13:
        return "Number Of Completed Packets", params
    if code == 0x3E and params:
        sub = params[0]
        if sub == 0x02:
            return "LE Advertising Report", params[1:]
        if sub in (0x01, 0x0A):
            return "LE Connection Complete", params[1:]
        return "LE Meta 0x%02X" % sub, params[1:]
    return "Event 0x%02X" % code, params


def _acl_name(payload):
    if len(payload) < 4:
        return "ACL", b""
    handle_flags, = struct.unpack_from("<H", payload, 0)
    data = payload[4:]
    continuing = (handle_flags >> 12) & 0x3 == 0x1
    if continuing or len(data) < 5:
        return "ACL", b""
    cid, = struct.unpack_from("<H", data, 2)
    if cid != ATT_CID:
        return "ACL", b""
    opcode = data[4]
    return "ATT " + ATT_OPCODES.get(opcode, "0x%02X" % opcode), data[5:]


def decode(h4, sent, time):
    if not h4:
        return Packet(time, sent, "?", "Empty", b"", 0)
    kind, payload = h4[0], h4[1:]
    if kind == 0x01 and len(payload) >= 3:
        opcode, = struct.unpack_from("<H", payload, 0)
        return Packet(time, sent, "command", COMMANDS.get(opcode, "Command 0x%04X" % opcode),
                      payload[3:], len(h4))
    if kind == 0x04:
        name, params = _event_name(payload)
        return Packet(time, sent, "event", name, params, len(h4))
    if kind == 0x02:
        name, params = _acl_name(payload)
        return Packet(time, sent, "acl", name, params, len(h4))
    return Packet(time, sent, "?", "H4 0x%02X" % kind, b"", len(h4))


def read_capture(path):
    """Every packet of the capture at `path`, in the order recorded."""
    with open(path, "rb") as capture:
        data = capture.read()
    if data[:len(HEADER)] != HEADER:
        raise ValueError("%s is not a btsnoop capture of H4 packets" % path)
    packets = []
    at = len(HEADER)
    while at + 24 <= len(data):
        _, included, flags, _, stamp = struct.unpack_from(">IIIIQ", data, at)
        at += 24
        h4 = data[at:at + included]
        at += included
        if len(h4) < included:
            break  # the daemon was still writing this record
        packets.append(decode(h4, not flags & 1, (stamp - EPOCH_OFFSET_US) / 1e6))
    return packets
