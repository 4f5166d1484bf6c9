# SPDX-License-Identifier: Apache-2.0
"""Splits one printer exchange, as the daemon's capture shows it, into its steps and
into whose time each moment was.

A step runs from the packet the daemon sends to begin it to the packet it receives
that ends it:

  scan          LE Set Scan Enable (on) .. Command Complete of LE Set Scan Enable (off)
  connect       LE Create Connection .. LE Connection Complete
  mtu           ATT Exchange MTU Request .. its response
  discovery     first Read By Group Type Request .. response to the last Read By Type
                or Read By Group Type Request
  subscription  Find Information Request .. Write Response (the CCCD write)
  answer        the query's Write Command .. Handle Value Notification
  disconnect    Disconnect .. Command Status of Disconnect (what the exchange waits for)

Whose time: between two packets in a row, the time is the daemon's own when the later
one is a packet the daemon sent (it was working out what to send), and waiting on the
radio and the printer when the later one is a packet it received. The request line
counts as received and the response line as sent, so the time before the first packet
and after the last one is the daemon's. The printer's share of the waiting comes from
the emulated printer's log: from each ATT PDU it received to its answer.
"""

DISCOVERY_REQUESTS = ("ATT Read By Group Type Request", "ATT Read By Type Request")
ATT_RESPONSES = ("ATT Exchange MTU Response", "ATT Read By Group Type Response",
                 "ATT Read By Type Response", "ATT Find Information Response",
                 "ATT Write Response", "ATT Error Response")

STEPS = ("scan", "connect", "mtu", "discovery", "subscription", "answer", "disconnect")


class Exchange:
    """The packets of one request's exchange, between the request line's write
    (`started`) and the response line's arrival (`answered`)."""

    def __init__(self, packets, started, answered):
        self.packets = packets
        self.started = started
        self.answered = answered
        self.steps = {}      # step name -> (start, end) in seconds since the epoch
        self.match_time = None
        self.disconnection_complete = None
        self._split()

    def _first(self, name, after=None, sent=None, test=None):
        for index, packet in enumerate(self.packets):
            if after is not None and index <= after:
                continue
            if packet.name == name and (sent is None or packet.sent == sent) and (test is None or test(packet)):
                return index
        return None

    def _next_received(self, names, after):
        for index in range(after + 1, len(self.packets)):
            packet = self.packets[index]
            if not packet.sent and packet.name in names:
                return index
        return None

    def _span(self, step, start, end):
        if start is not None and end is not None:
            self.steps[step] = (self.packets[start].time, self.packets[end].time)

    def _split(self):
        on = self._first("LE Set Scan Enable", sent=True, test=lambda p: p.params[:1] == b"\x01")
        if on is not None:
            report = self._first("LE Advertising Report", after=on)
            if report is not None:
                self.match_time = self.packets[report].time
            off = self._first("LE Set Scan Enable", after=on, sent=True, test=lambda p: p.params[:1] == b"\x00")
            if off is not None:
                self._span("scan", on, self._first("Command Complete LE Set Scan Enable", after=off))
        dial = self._first("LE Create Connection", sent=True)
        if dial is not None:
            self._span("connect", dial, self._first("LE Connection Complete", after=dial))
        mtu = self._first("ATT Exchange MTU Request", sent=True)
        if mtu is not None:
            self._span("mtu", mtu, self._next_received(("ATT Exchange MTU Response", "ATT Error Response"), mtu))
        first = last = None
        for index, packet in enumerate(self.packets):
            if packet.sent and packet.name in DISCOVERY_REQUESTS:
                first = index if first is None else first
                last = index
        if first is not None:
            self._span("discovery", first, self._next_received(ATT_RESPONSES, last))
        find = self._first("ATT Find Information Request", sent=True)
        if find is not None:
            self._span("subscription", find, self._first("ATT Write Response", after=find))
        command = self._first("ATT Write Command", sent=True)
        if command is not None:
            answer = self._first("ATT Handle Value Notification", after=command)
            if answer is not None:
                self._span("answer", command, answer)
        hang_up = self._first("Disconnect", sent=True)
        if hang_up is not None:
            self._span("disconnect", hang_up, self._first("Command Status Disconnect", after=hang_up))
            complete = self._first("Disconnection Complete", after=hang_up)
            if complete is not None:
                self.disconnection_complete = self.packets[complete].time - self.packets[hang_up].time

    def durations(self):
        """Step name -> seconds, for the steps found."""
        return {step: end - start for step, (start, end) in self.steps.items()}

    def daemon_and_waiting(self):
        """(the daemon's own seconds, seconds waiting on radio and printer) from the
        request line to the response line."""
        marks = [(self.started, False)]
        marks += [(p.time, p.sent) for p in self.packets if self.started <= p.time <= self.answered]
        marks.append((self.answered, True))
        own = waiting = 0.0
        for (before, _), (after, sent) in zip(marks, marks[1:]):
            if sent:
                own += after - before
            else:
                waiting += after - before
        return own, waiting


def printer_time(log_events, started, answered):
    """Seconds the emulated printer spent between receiving an ATT PDU and sending its
    answer (att-tx, or the notification that answers a command), within the window."""
    total = 0.0
    received = None
    for when, event in log_events:
        if not started <= when <= answered:
            continue
        if event == "att-rx":
            received = when
        elif event in ("att-tx", "notify") and received is not None:
            total += when - received
            received = None
    return total


def read_printer_log(path):
    """(time, event) of every line of the emulated printer's log."""
    events = []
    with open(path) as log:
        for line in log:
            words = line.split(None, 2)
            if len(words) >= 2:
                try:
                    events.append((float(words[0]), words[1]))
                except ValueError:
                    continue
    return events


def exchanges(packets, windows):
    """One `Exchange` per (started, answered) window, with the packets from the window's
    start up to the next window's start (the Disconnection Complete may come after the
    response)."""
    result = []
    for index, (started, answered) in enumerate(windows):
        until = windows[index + 1][0] if index + 1 < len(windows) else float("inf")
        result.append(Exchange([p for p in packets if started <= p.time < until], started, answered))
    return result
