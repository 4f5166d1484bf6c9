# SPDX-License-Identifier: Apache-2.0
"""A fault proxy on the H4 byte stream between a host (the daemon) and btvirt's
controller socket: it passes every packet through whole, except those that a rule picks,
which it delays or drops (a controller that withholds its buffer credits drops every
Number Of Completed Packets). It can also hand the host packets of its own (a Hardware
Error event, say).

    proxy = h4proxy.FaultProxy(self.path("hci.sock"))
    proxy.start()
    self.addCleanup(proxy.stop)
    late = proxy.add(h4proxy.TO_HOST, h4proxy.answer_to(h4proxy.LE_CREATE_CONNECTION),
                     h4proxy.DELAY, seconds=12)
    daemon = self.start_vornd([...], hci_socket=proxy.path)
    late.fired.wait(20)

Each host that connects gets a controller of its own from btvirt (a new connection to
its socket), as it would without the proxy. Rules apply to every connection. A delayed
packet holds up the packets behind it in its direction, as a controller or transport
that answers late does: a controller never reorders what it sends.

Standard library only.
"""

import os
import queue
import socket
import threading
import time

import testbed

TO_HOST = "to host"
TO_CONTROLLER = "to controller"

DELAY = "delay"        # pass the packet on after `seconds`; the packets behind it wait too
DROP = "drop"          # never pass it on

COMMAND, ACL, SCO, EVENT, ISO = 0x01, 0x02, 0x03, 0x04, 0x05

RESET = 0x0C03
LE_SET_SCAN_ENABLE = 0x200C
LE_CREATE_CONNECTION = 0x200D
LE_CREATE_CONNECTION_CANCEL = 0x200E
DISCONNECT = 0x0406

COMMAND_COMPLETE, COMMAND_STATUS = 0x0E, 0x0F
HARDWARE_ERROR = 0x10
NUMBER_OF_COMPLETED_PACKETS = 0x13
DISCONNECTION_COMPLETE = 0x05
LE_META = 0x3E
LE_CONNECTION_COMPLETE, LE_ENHANCED_CONNECTION_COMPLETE = 0x01, 0x0A

# Header length after the indicator, and where in it the payload length is.
_HEADERS = {COMMAND: (3, 2, 1), ACL: (4, 2, 2), SCO: (3, 2, 1), EVENT: (2, 1, 1), ISO: (4, 2, 2)}


def command(opcode):
    """The host's command with `opcode`."""
    return lambda p: p[0] == COMMAND and int.from_bytes(p[1:3], "little") == opcode


def answer_to(opcode):
    """A Command Complete or Command Status for `opcode`."""
    def match(p):
        if p[0] != EVENT:
            return False
        if p[1] == COMMAND_COMPLETE:
            return int.from_bytes(p[4:6], "little") == opcode
        if p[1] == COMMAND_STATUS:
            return int.from_bytes(p[5:7], "little") == opcode
        return False
    return match


def event(code):
    return lambda p: p[0] == EVENT and p[1] == code


def connection_complete():
    """An LE Connection Complete or LE Enhanced Connection Complete."""
    return lambda p: (p[0] == EVENT and p[1] == LE_META and len(p) > 3
                      and p[3] in (LE_CONNECTION_COMPLETE, LE_ENHANCED_CONNECTION_COMPLETE))


def completed_packets():
    """Number Of Completed Packets: the controller's ACL buffer credits."""
    return event(NUMBER_OF_COMPLETED_PACKETS)


def hardware_error(code=0x01):
    return bytes([EVENT, HARDWARE_ERROR, 1, code])


class Rule:
    """What to do with the packets of one direction that `match` picks: `action` for the
    first `count` of them (every one with count=None). `fired` is set at the first."""

    def __init__(self, direction, match, action, seconds=0.0, count=1):
        self.direction = direction
        self.match = match
        self.action = action
        self.seconds = seconds
        self.left = count
        self.hits = 0
        self.fired = threading.Event()
        self._lock = threading.Lock()

    def _take(self, packet):
        with self._lock:
            if self.left == 0 or not self.match(packet):
                return False
            if self.left is not None:
                self.left -= 1
            self.hits += 1
        self.fired.set()
        return True

    def disable(self):
        """Picks nothing from now on."""
        with self._lock:
            self.left = 0


class _Pipe:
    """One host's connection and its controller's, the two pumps between them, and for
    each direction a sender that passes packets on in order, each at its time."""

    def __init__(self, proxy, host):
        self.proxy = proxy
        self.host = host
        self.controller = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.controller.connect(proxy.upstream)
        self.closed = threading.Event()
        self.queues = {TO_HOST: queue.Queue(), TO_CONTROLLER: queue.Queue()}
        self.last_due = {TO_HOST: 0.0, TO_CONTROLLER: 0.0}
        self.lock = threading.Lock()

    def start(self):
        for direction in (TO_HOST, TO_CONTROLLER):
            threading.Thread(target=self._sender, args=(direction,), daemon=True).start()
        for source, direction in ((self.host, TO_CONTROLLER), (self.controller, TO_HOST)):
            threading.Thread(target=self._pump, args=(source, direction), daemon=True).start()

    def destination(self, direction):
        return self.host if direction == TO_HOST else self.controller

    def send(self, direction, packet, delay=0.0):
        """Queues `packet`, to go `delay` seconds from now and never before the one
        queued before it."""
        with self.lock:
            due = max(time.monotonic() + delay, self.last_due[direction])
            self.last_due[direction] = due
            self.queues[direction].put((due, packet))

    def _sender(self, direction):
        while not self.closed.is_set():
            try:
                due, packet = self.queues[direction].get(timeout=0.2)
            except queue.Empty:
                continue
            wait = due - time.monotonic()
            if wait > 0 and self.closed.wait(wait):
                return
            if packet is None:
                self.close()
                return
            try:
                self.destination(direction).sendall(packet)
            except OSError:
                self.close()
                return

    def _packets(self, source):
        pending = b""
        while True:
            while True:
                packet, pending = _split(pending)
                if packet is None:
                    break
                yield packet
            try:
                chunk = source.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            pending += chunk

    def _pump(self, source, direction):
        for packet in self._packets(source):
            self.proxy._route(self, direction, packet)
        # What is still queued goes out before the other side sees the end.
        self.send(direction, None)

    def close(self):
        if self.closed.is_set():
            return
        self.closed.set()
        for s in (self.host, self.controller):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()


def _split(data):
    """(first whole packet, rest), or (None, data) while the packet is incomplete. An
    unknown indicator ends the stream's framing; the rest passes as one piece."""
    if not data:
        return None, data
    header = _HEADERS.get(data[0])
    if header is None:
        return data, b""
    size, at, width = header
    if len(data) < 1 + size:
        return None, data
    length = int.from_bytes(data[1 + at:1 + at + width], "little")
    if data[0] == ISO:
        length &= 0x3FFF
    end = 1 + size + length
    if len(data) < end:
        return None, data
    return data[:end], data[end:]


class FaultProxy:
    """Listens at `path`; each host connection gets its own connection to `upstream`."""

    def __init__(self, path, upstream=testbed.BTVIRT_LE_SOCKET):
        self.path = path
        self.upstream = upstream
        self.rules = []
        self.pipes = []
        self._commands = []
        self._lock = threading.Lock()
        self._listener = None
        self._stopped = threading.Event()

    def start(self):
        if os.path.exists(self.path):
            os.unlink(self.path)
        self._listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._listener.bind(self.path)
        self._listener.listen(8)
        threading.Thread(target=self._accept, daemon=True).start()
        return self

    def stop(self):
        self._stopped.set()
        if self._listener is not None:
            try:
                self._listener.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self._listener.close()
        with self._lock:
            pipes = list(self.pipes)
        for pipe in pipes:
            pipe.close()

    def add(self, direction, match, action, seconds=0.0, count=1):
        rule = Rule(direction, match, action, seconds, count)
        with self._lock:
            self.rules.append(rule)
        return rule

    def inject_to_host(self, packet):
        """Sends `packet` to every connected host, between two whole packets."""
        with self._lock:
            pipes = [p for p in self.pipes if not p.closed.is_set()]
        for pipe in pipes:
            pipe.send(TO_HOST, packet)
        return len(pipes)

    def commands(self):
        """The opcodes of every command the hosts sent so far, in order."""
        with self._lock:
            return list(self._commands)

    def connections(self):
        """How many hosts have connected so far."""
        with self._lock:
            return len(self.pipes)

    def _accept(self):
        while not self._stopped.is_set():
            try:
                host, _ = self._listener.accept()
            except OSError:
                return
            try:
                pipe = _Pipe(self, host)
            except OSError:
                host.close()  # no controller behind the proxy: the host sees it go
                continue
            # Counted before anything passes, so a host that is up is always counted.
            with self._lock:
                self.pipes.append(pipe)
            pipe.start()

    def _route(self, pipe, direction, packet):
        with self._lock:
            rules = [r for r in self.rules if r.direction == direction]
            if direction == TO_CONTROLLER and packet[0] == COMMAND and len(packet) >= 3:
                self._commands.append(int.from_bytes(packet[1:3], "little"))
        for rule in rules:
            if not rule._take(packet):
                continue
            if rule.action == DROP:
                return
            if rule.action == DELAY:
                pipe.send(direction, packet, rule.seconds)
                return
        pipe.send(direction, packet)
