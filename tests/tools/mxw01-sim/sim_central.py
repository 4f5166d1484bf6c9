# SPDX-License-Identifier: Apache-2.0
"""A scripted BLE central for the emulated printer's process tests: it speaks H4 to a
controller of btvirt's, scans, connects, and sends and reads ATT, L2CAP signalling and
SMP packets byte for byte, so that every answer of the printer can be checked exactly.
Field layouts follow the Bluetooth Core Specification (Vol 4, Part E for HCI; Vol 3,
Parts A, F and H for L2CAP, ATT and SMP).

Standard library only.
"""

import socket
import struct
import threading
import time

COMMAND, ACL, EVENT = 0x01, 0x02, 0x04
EV_DISCONNECTION_COMPLETE = 0x05
EV_COMMAND_COMPLETE = 0x0E
EV_COMMAND_STATUS = 0x0F
EV_NUMBER_OF_COMPLETED_PACKETS = 0x13
EV_LE_META = 0x3E
LE_CONNECTION_COMPLETE = 0x01
LE_ADVERTISING_REPORT = 0x02
LE_CONNECTION_UPDATE_COMPLETE = 0x03

ATT_CID, SIGNALING_CID, SMP_CID = 4, 5, 6


def opcode(ogf, ocf):
    return (ogf << 10) | ocf


RESET = opcode(0x03, 0x0003)
SET_EVENT_MASK = opcode(0x03, 0x0001)
LE_SET_EVENT_MASK = opcode(0x08, 0x0001)
LE_READ_BUFFER_SIZE = opcode(0x08, 0x0002)
LE_SET_SCAN_PARAMETERS = opcode(0x08, 0x000B)
LE_SET_SCAN_ENABLE = opcode(0x08, 0x000C)
LE_CREATE_CONNECTION = opcode(0x08, 0x000D)
LE_CONNECTION_UPDATE = opcode(0x08, 0x0013)
DISCONNECT = opcode(0x01, 0x0006)


class CentralError(Exception):
    pass


class Report:
    def __init__(self, event_type, address_type, address, data):
        self.event_type = event_type
        self.address_type = address_type
        self.address = address  # over-the-air order
        self.data = data

    @property
    def address_text(self):
        return ":".join("%02x" % b for b in reversed(self.address))

    def structures(self):
        """The AD structures as (type, data) pairs."""
        out, i = [], 0
        while i < len(self.data) and self.data[i] != 0:
            length = self.data[i]
            if i + 1 + length > len(self.data):
                break
            out.append((self.data[i + 1], bytes(self.data[i + 2:i + 1 + length])))
            i += 1 + length
        return out


class Central:
    def __init__(self, path="/tmp/bt-server-le", timeout=10.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.timeout = timeout
        self._cond = threading.Condition()
        self._events = []
        self._l2cap = []  # (cid, payload)
        self._partial = None
        self._closed = False
        self.handle = None
        self.acl_length = 27
        self.acl_free = 1
        self.disconnect_reason = None
        self._reader = threading.Thread(target=self._read_loop, daemon=True)
        self._reader.start()
        self.command(RESET)
        self.command(SET_EVENT_MASK, struct.pack("<Q", (1 << 4) | (1 << 61)))
        self.command(LE_SET_EVENT_MASK, struct.pack("<Q", 0x1F))
        params = self.command(LE_READ_BUFFER_SIZE)
        self.acl_length, self.acl_free = struct.unpack_from("<HB", params, 1)

    def close(self):
        self._closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    # --- H4 in -----------------------------------------------------------------

    def _recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def _read_loop(self):
        try:
            while True:
                indicator = self._recv_exact(1)[0]
                if indicator == EVENT:
                    code, length = self._recv_exact(2)
                    self._on_event(code, self._recv_exact(length))
                elif indicator == ACL:
                    header = self._recv_exact(4)
                    handle_flags, length = struct.unpack("<HH", header)
                    self._on_acl(handle_flags >> 12 & 0x3, self._recv_exact(length))
                else:
                    raise CentralError("unexpected H4 indicator %#x" % indicator)
        except (EOFError, OSError):
            with self._cond:
                self._closed = True
                self._cond.notify_all()

    def _on_event(self, code, params):
        with self._cond:
            if code == EV_NUMBER_OF_COMPLETED_PACKETS:
                count = params[0]
                for i in range(count):
                    self.acl_free += struct.unpack_from("<H", params, 1 + 4 * i + 2)[0]
            elif code == EV_DISCONNECTION_COMPLETE:
                self.disconnect_reason = params[3]
            self._events.append((code, params))
            self._cond.notify_all()

    def _on_acl(self, boundary, data):
        with self._cond:
            if boundary != 0x01:
                length = struct.unpack_from("<H", data)[0]
                self._partial = [length, bytearray(data)]
            elif self._partial is not None:
                self._partial[1] += data
            if self._partial and len(self._partial[1]) >= 4 + self._partial[0]:
                frame = bytes(self._partial[1])
                self._partial = None
                cid = struct.unpack_from("<H", frame, 2)[0]
                self._l2cap.append((cid, frame[4:]))
                self._cond.notify_all()

    def _wait(self, take, timeout, what):
        """Waits until take() returns something other than None, which it returns."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        with self._cond:
            while True:
                found = take()
                if found is not None:
                    return found
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self._closed:
                    raise CentralError("no %s within the time limit" % what)
                self._cond.wait(remaining)

    def _take_event(self, match):
        for i, (code, params) in enumerate(self._events):
            if match(code, params):
                return self._events.pop(i)
        return None

    def wait_event(self, match, timeout=None, what="event"):
        return self._wait(lambda: self._take_event(match), timeout, what)

    def wait_le_meta(self, subevent, timeout=None):
        return self.wait_event(lambda c, p: c == EV_LE_META and p[0] == subevent, timeout,
                               "LE subevent %#x" % subevent)[1][1:]

    # --- HCI out ---------------------------------------------------------------

    def _send(self, data):
        self.sock.sendall(data)

    def command(self, op, params=b"", check=True):
        """Sends a command; its Command Complete return parameters, or for a Command
        Status the status byte alone."""
        self._send(struct.pack("<BHB", COMMAND, op, len(params)) + params)

        def match(code, p):
            if code == EV_COMMAND_COMPLETE:
                return struct.unpack_from("<H", p, 1)[0] == op
            return code == EV_COMMAND_STATUS and struct.unpack_from("<H", p, 2)[0] == op
        code, p = self.wait_event(match, what="answer to command %#06x" % op)
        result = p[3:] if code == EV_COMMAND_COMPLETE else p[:1]
        if check and result and result[0] != 0:
            raise CentralError("command %#06x failed with status %#x" % (op, result[0]))
        return result

    def scan(self, seconds, until=None):
        """Active scan; the reports gathered. With `until` (a predicate on the reports so
        far), stops as soon as it holds."""
        self.command(LE_SET_SCAN_PARAMETERS, struct.pack("<BHHBB", 0x01, 0x0010, 0x0010, 0x00, 0x00))
        self.command(LE_SET_SCAN_ENABLE, bytes([0x01, 0x00]))
        reports = []
        deadline = time.monotonic() + seconds
        try:
            while time.monotonic() < deadline:
                try:
                    _, p = self.wait_event(lambda c, q: c == EV_LE_META and q[0] == LE_ADVERTISING_REPORT,
                                           timeout=max(0.01, deadline - time.monotonic()))
                except CentralError:
                    break
                reports.extend(self._parse_reports(p[1:]))
                if until is not None and until(reports):
                    break
        finally:
            self.command(LE_SET_SCAN_ENABLE, bytes([0x00, 0x00]))
        return reports

    @staticmethod
    def _parse_reports(p):
        count, i, out = p[0], 1, []
        for _ in range(count):
            event_type, address_type = p[i], p[i + 1]
            address = bytes(p[i + 2:i + 8])
            length = p[i + 8]
            data = bytes(p[i + 9:i + 9 + length])
            i += 9 + length + 1
            out.append(Report(event_type, address_type, address, data))
        return out

    def find_printer(self, name=b"MXW01", seconds=5.0):
        """The first connectable advertisement carrying the complete local name."""
        def has_name(reports):
            return any(r.event_type == 0x00 and (0x09, name) in r.structures() for r in reports)
        reports = self.scan(seconds, until=has_name)
        for r in reports:
            if r.event_type == 0x00 and (0x09, name) in r.structures():
                return r
        raise CentralError("no advertisement named %r" % name)

    def connect(self, address, address_type):
        params = struct.pack("<HHBB6sBHHHHHH", 0x0010, 0x0010, 0x00, address_type, address, 0x00,
                             0x0006, 0x0006, 0x0000, 0x0048, 0x0000, 0x0000)
        status = self.command(LE_CREATE_CONNECTION, params)
        if status[0] != 0:
            raise CentralError("LE Create Connection refused: %#x" % status[0])
        p = self.wait_le_meta(LE_CONNECTION_COMPLETE)
        if p[0] != 0:
            raise CentralError("connection failed: %#x" % p[0])
        self.handle = struct.unpack_from("<H", p, 1)[0]
        self.disconnect_reason = None
        return self.handle

    def disconnect(self):
        self.command(DISCONNECT, struct.pack("<HB", self.handle, 0x13), check=False)
        self.wait_disconnected()

    def wait_disconnected(self, timeout=None):
        self.wait_event(lambda c, p: c == EV_DISCONNECTION_COMPLETE, timeout, "disconnection")
        return self.disconnect_reason

    # --- L2CAP -----------------------------------------------------------------

    def send_l2cap(self, cid, payload):
        frame = struct.pack("<HH", len(payload), cid) + payload
        first = True
        while frame:
            fragment, frame = frame[:self.acl_length], frame[self.acl_length:]
            self._wait(lambda: True if self.acl_free > 0 else None, None, "free controller buffer")
            with self._cond:
                self.acl_free -= 1
            flags = (0x00 if first else 0x01) << 12
            self._send(struct.pack("<BHH", ACL, self.handle | flags, len(fragment)) + fragment)
            first = False

    def _take_l2cap(self, cid, match):
        for i, (c, payload) in enumerate(self._l2cap):
            if c == cid and (match is None or match(payload)):
                return self._l2cap.pop(i)[1]
        return None

    def recv_l2cap(self, cid, match=None, timeout=None):
        return self._wait(lambda: self._take_l2cap(cid, match), timeout, "packet on channel %d" % cid)

    # --- ATT -------------------------------------------------------------------

    def request(self, pdu, timeout=None):
        """Sends an ATT request; its response or Error Response."""
        self.send_l2cap(ATT_CID, pdu)
        return self.recv_l2cap(ATT_CID, lambda p: p[0] not in (0x1B, 0x1D), timeout)

    def write_command(self, handle, value):
        self.send_l2cap(ATT_CID, struct.pack("<BH", 0x52, handle) + value)

    def notification(self, timeout=None):
        """The next Handle Value Notification as (handle, value)."""
        pdu = self.recv_l2cap(ATT_CID, lambda p: p[0] == 0x1B, timeout)
        return struct.unpack_from("<H", pdu, 1)[0], pdu[3:]

    def notifications(self, quiet=0.5):
        """Every notification until none has come for `quiet` seconds."""
        out = []
        while True:
            try:
                out.append(self.notification(timeout=quiet))
            except CentralError:
                return out


def crc8(data):
    """CRC-8/SMBUS: polynomial 0x07, initial 0, no reflection, no final XOR."""
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def frame(code, payload):
    return bytes([0x22, 0x21, code, 0x00]) + struct.pack("<H", len(payload)) + payload + \
        bytes([crc8(payload), 0xFF])
