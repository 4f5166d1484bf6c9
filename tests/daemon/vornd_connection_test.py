# SPDX-License-Identifier: Apache-2.0
"""Clients of the real vornd: framing of lines, the error answers, and clients that
misbehave without hurting the others."""

import errno
import json
import os
import resource
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testbed"))
import testbed  # noqa: E402

MAX_LINE_BYTES = 1048576
UNKNOWN = {"code": "ENOIMPL", "message": "unknown method"}


class ConnectionTest(testbed.TestCase):
    def setUp(self):
        super().setUp()
        self.start_btvirt()
        self.sock = self.path("d.sock")
        self.daemon = self.start_vornd(["-socket", self.sock])

    def test_a_bad_line_gets_ebadjson_without_id(self):
        client = self.connect(self.sock)
        for line in ("{", "[1]", '{"id":7}', ""):
            raw = client.request(line)
            self.assertNotIn("id", raw, line)
            self.assertEqual(raw["ok"], False)
            self.assertEqual(raw["error"]["code"], "EBADJSON", line)
            self.assertTrue(raw["error"]["message"], line)
        self.assertEqual(client.request("{")["error"]["message"], "unexpected end of JSON input")
        self.assertEqual(client.request({"id": "next", "method": "m"})["id"], "next")

    def test_an_unrouted_method_gets_enoimpl_with_its_id_or_dash(self):
        client = self.connect(self.sock)
        cases = [
            ('{"id":"7","method":"printer.nothing.get"}', "7"),
            ('{"method":"Print.Start"}', "-"),
            ('{"id":"","method":""}', "-"),
            ("null", "-"),
        ]
        for line, want_id in cases:
            self.send_and_expect(client, line, {"id": want_id, "ok": False, "error": UNKNOWN})

    def send_and_expect(self, client, line, want):
        client.send(line + "\n")
        raw = client.read_line()
        self.assertEqual(json.loads(raw), want, line)
        self.assertEqual(list(json.loads(raw)), ["id", "ok", "error"], "member order")

    def test_three_lines_in_one_write_get_three_answers_in_order_and_a_last_line_without_lf(self):
        client = self.connect(self.sock)
        client.send('{"id":"1"}\n{"id":"2"}\r\n{"id":"3"}')
        client.sock.shutdown(socket.SHUT_WR)
        self.assertEqual([client.read_json()["id"] for _ in range(3)], ["1", "2", "3"])
        self.assertIsNone(client.read_line())  # then the daemon closes

    def test_an_overlong_line_closes_that_connection_and_no_other(self):
        bystander = self.connect(self.sock)
        self.assertEqual(bystander.request({"id": "before"})["id"], "before")
        offender = self.connect(self.sock)
        try:
            offender.send(b" " * (MAX_LINE_BYTES + 1) + b'\n{"id":"after"}\n')
        except (BrokenPipeError, ConnectionResetError):
            pass  # the daemon may close before the last bytes are sent
        try:
            self.assertIsNone(offender.read_line())
        except ConnectionResetError:
            pass  # closed with the rest of the line unread: also a close
        self.assertEqual(bystander.request({"id": "still"})["id"], "still")
        self.assertEqual(self.connect(self.sock).request({"id": "new"})["id"], "new")

    def test_a_line_of_exactly_the_limit_is_answered(self):
        client = self.connect(self.sock)
        line = '{"id":"big","pad":"%s"}' % ("x" * (MAX_LINE_BYTES - 21))
        self.assertEqual(len(line), MAX_LINE_BYTES)
        self.assertEqual(client.request(line)["id"], "big")

    def test_a_client_that_sends_and_closes_at_once_does_not_stop_the_daemon(self):
        for _ in range(20):
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as hasty:
                hasty.connect(self.sock)
                hasty.sendall(b'{"id":"gone","method":"m"}\n' * 50)
        self.assertEqual(self.connect(self.sock).request({"id": "after"})["id"], "after")
        self.assertTrue(self.daemon.running())

    def test_a_client_that_never_reads_holds_up_nobody(self):
        stuck = self.connect(self.sock)
        stuck.sock.setblocking(False)
        request = b'{"id":"1","method":"m"}\n' * 4096
        refused = 0
        while refused < 20:  # until the daemon's answers fill the connection
            try:
                stuck.sock.send(request)
                refused = 0
            except BlockingIOError:
                refused += 1
                time.sleep(0.01)
        self.assertEqual(self.connect(self.sock, timeout=5).request({"id": "other"})["id"], "other")

    def test_ten_thousand_idle_connections_leave_room_for_one_more(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard < 10100:
            self.skipTest("hard file limit %d is below 10100" % hard)
        # The daemon starts with the common soft limit and must raise it itself.
        sock = self.path("many.sock")
        self.start_vornd(["-socket", sock, "-max-connections", "10001"], preexec_fn=lambda: resource.setrlimit(
            resource.RLIMIT_NOFILE, (1024, hard)))
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        idle = []
        try:
            deadline = time.monotonic() + 60
            for _ in range(10000):
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                idle.append(s)
                s.setblocking(False)
                # A full backlog refuses at once; the daemon empties it as it accepts.
                result = s.connect_ex(sock)
                while result == errno.EAGAIN:
                    self.assertLess(time.monotonic(), deadline, "the daemon stopped accepting")
                    time.sleep(0.001)
                    result = s.connect_ex(sock)
                self.assertEqual(result, 0, os.strerror(result))
            self.assertEqual(self.connect(sock).request({"id": "one more"})["id"], "one more")
        finally:
            for s in idle:
                s.close()
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))



def closed_without_answer(client, timeout=30.0):
    """True once the daemon has closed `client` without sending anything."""
    client.sock.settimeout(timeout)
    return client.sock.recv(1) == b""


class BoundsTest(testbed.TestCase):
    def setUp(self):
        super().setUp()
        self.start_btvirt()
        self.sock = self.path("bounds.sock")

    def test_connections_over_the_limit_are_closed_at_once_with_one_log_line_a_burst(self):
        daemon = self.start_vornd(["-socket", self.sock, "-max-connections", "3"])
        served = [self.connect(self.sock) for _ in range(3)]
        for i, client in enumerate(served):
            self.assertEqual(client.request({"id": str(i)})["id"], str(i))
        for _ in range(2):
            self.assertTrue(closed_without_answer(self.connect(self.sock)))
        served.pop().close()
        # The daemon notices the closed connection a moment later; until then new ones
        # are still over the limit.
        deadline = time.monotonic() + 30
        while True:
            self.assertLess(time.monotonic(), deadline, "no connection was served again")
            client = self.connect(self.sock)
            try:
                if client.request({"id": "again"}).get("id") == "again":
                    break
            except (OSError, testbed.TestbedError):
                pass
            time.sleep(0.05)
        limit_line = "connection limit of 3 reached: closing new connections at once"
        daemon.wait_for_line(limit_line, timeout=30)
        messages = [line.split(" ", 2)[2] for line in daemon.lines()]
        self.assertEqual([m for m in messages if "limit" in m], [limit_line], messages)

    def test_an_unfinished_line_closes_its_connection_and_an_idle_one_stays(self):
        self.start_vornd(["-socket", self.sock, "-line-timeout", "1s"])
        idle = self.connect(self.sock)
        self.assertEqual(idle.request({"id": "idle"})["id"], "idle")
        for part in (b'{"id":"half"', b"x" * (MAX_LINE_BYTES - 1)):
            client = self.connect(self.sock)
            client.send(part)
            self.assertTrue(closed_without_answer(client), part[:12])
        # Idle for longer than the limit, with nothing begun: still served.
        self.assertEqual(idle.request({"id": "still"})["id"], "still")
        # A line sent in pieces is answered when its end comes in time.
        client = self.connect(self.sock)
        client.send(b'{"id":')
        client.send(b'"pieces"}\n')
        self.assertEqual(client.read_json()["id"], "pieces")


if __name__ == "__main__":
    testbed.main()
