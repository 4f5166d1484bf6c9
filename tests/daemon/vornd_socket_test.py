# SPDX-License-Identifier: Apache-2.0
"""The vornd listening socket: its group and mode, what it replaces at its path, the
length of its address, and the abstract namespace."""

import grp
import os
import re
import socket
import stat
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testbed"))
import testbed  # noqa: E402

LOG_PREFIX = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")
XDG_HINT = "Hint: if running unprivileged, prefer an XDG runtime socket (set $XDG_RUNTIME_DIR)"


def messages(process):
    return [LOG_PREFIX.sub("", line) for line in process.lines()]


def write_file(path, text):
    with open(path, "w") as f:
        f.write(text)


def own_group():
    return grp.getgrgid(os.getgid()).gr_name


class PermissionsTest(testbed.TestCase):
    def test_an_existing_group_owns_the_socket_with_mode_0660(self):
        self.start_btvirt()
        sock = self.path("d.sock")
        daemon = self.start_vornd(["-socket", sock, "-group", own_group()])
        info = os.stat(sock)
        self.assertTrue(stat.S_ISSOCK(info.st_mode))
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o660)
        self.assertEqual(info.st_gid, os.getgid())
        self.assertEqual(messages(daemon), ["vornd listening on " + sock])

    def test_a_missing_group_warns_with_the_hint_and_serves_anyway(self):
        self.start_btvirt()
        sock = self.path("d.sock")
        # A mask that would leave the socket open to everyone: it is born 0660 anyway.
        daemon = self.start_vornd(["-socket", sock, "-group", "no-such-group-vornd"],
                                  preexec_fn=lambda: os.umask(0))
        self.assertEqual(messages(daemon), [
            "Warning: failed to set socket permissions: group: unknown group no-such-group-vornd",
            XDG_HINT,
            "vornd listening on " + sock,
        ])
        self.assertEqual(stat.S_IMODE(os.stat(sock).st_mode), 0o660)
        with self.connect(sock) as client:
            self.assertEqual(client.request({"method": "x"})["id"], "-")


class SocketPathContentsTest(testbed.TestCase):
    def test_a_stale_socket_is_replaced(self):
        self.start_btvirt()
        sock = self.path("d.sock")
        stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stale.bind(sock)
        stale.close()  # the file stays, with nobody listening
        self.start_vornd(["-socket", sock])
        with self.connect(sock) as client:
            self.assertIn("error", client.request({"id": "a"}))

    def test_a_second_daemon_refuses_a_socket_that_is_served_and_the_first_goes_on(self):
        self.start_btvirt()
        for sock in (self.path("d.sock"), "@vornd-live-%d" % os.getpid()):
            first = self.start_vornd(["-socket", sock])
            second = self.start_vornd(["-socket", sock], wait=False)
            self.assertEqual(second.wait(), 1, sock)
            self.assertEqual(messages(second), ["another vornd is listening on " + sock])
            self.assertTrue(first.running())
            with self.connect(sock) as client:
                self.assertEqual(client.request({"id": "b"})["id"], "b")
            self.assertEqual(first.stop(), 0)
            self.assertFalse(os.path.exists(sock))

    def test_anything_but_a_socket_or_empty_directory_is_left_alone_and_listening_fails(self):
        self.start_btvirt()
        os.makedirs(self.path("full", "inner"))
        cases = {
            "regular": lambda p: write_file(p, "a user's file\n"),
            "full": None,  # a directory with something in it
            "link": lambda p: os.symlink(self.path("regular"), p),
        }
        for name, make in cases.items():
            target = self.path(name)
            if make:
                make(target)
            before = os.lstat(target)
            daemon = self.start_vornd(["-socket", target], wait=False)
            self.assertEqual(daemon.wait(), 1, name)
            lines = messages(daemon)
            self.assertEqual(len(lines), 1, lines)
            self.assertTrue(lines[0].startswith("Listen failed: listen unix %s: " % target), lines)
            if name == "regular":
                self.assertEqual(lines[0], "Listen failed: listen unix %s: a regular file is in the "
                                 "way (remove it, or give vornd another -socket path)" % target)
            after = os.lstat(target)
            self.assertEqual((before.st_ino, before.st_mode), (after.st_ino, after.st_mode), name)
        with open(self.path("regular")) as kept:
            self.assertEqual(kept.read(), "a user's file\n")

    def test_an_empty_directory_at_the_path_is_replaced(self):
        self.start_btvirt()
        sock = self.path("d.sock")
        os.mkdir(sock)
        self.start_vornd(["-socket", sock])
        self.assertTrue(stat.S_ISSOCK(os.lstat(sock).st_mode))

    def test_a_socket_dir_that_cannot_be_made_is_fatal(self):
        self.start_btvirt()
        write_file(self.path("file"), "")
        daemon = self.start_vornd(["-socket", self.path("file", "d.sock")], wait=False)
        self.assertEqual(daemon.wait(), 1)
        self.assertEqual(messages(daemon), [
            "Failed to create socket dir: mkdir %s: not a directory" % self.path("file")])


class AddressTest(testbed.TestCase):
    def path_of_length(self, length):
        base = self.path("")
        return base + "p" * (length - len(base))

    def test_107_bytes_fit_and_108_do_not(self):
        self.start_btvirt()
        fits, too_long = self.path_of_length(107), self.path_of_length(108)
        self.assertEqual((len(fits), len(too_long)), (107, 108))
        daemon = self.start_vornd(["-socket", fits])
        with self.connect(fits) as client:
            client.request({"id": "x"})
        self.assertEqual(daemon.stop(), 0)

        daemon = self.start_vornd(["-socket", too_long], wait=False)
        self.assertEqual(daemon.wait(), 1)
        lines = messages(daemon)
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("Listen failed: listen unix %s: " % too_long), lines)

    def test_an_at_sign_listens_in_the_abstract_namespace_without_a_file(self):
        self.start_btvirt()
        name = "@vornd-test-%d" % os.getpid()
        daemon = self.start_vornd(["-socket", name, "-group", own_group()], cwd=self.tmp)
        lines = messages(daemon)
        self.assertEqual(lines[0], "Warning: failed to set socket permissions: chown %s: "
                         "an abstract socket has no file" % name)
        self.assertEqual(lines[1:], [XDG_HINT, "vornd listening on " + name])
        self.assertEqual(os.listdir(self.tmp), [])
        with self.connect(name) as client:
            self.assertEqual(client.request({"id": "abs"})["id"], "abs")
        self.assertEqual(daemon.stop(), 0)

    def test_an_abstract_name_of_107_bytes_after_the_at_sign_is_served(self):
        self.start_btvirt()
        name = "@" + ("vornd-%d-" % os.getpid()).ljust(107, "n")
        self.assertEqual(len(name), 108)
        daemon = self.start_vornd(["-socket", name])
        with self.connect(name) as client:
            self.assertEqual(client.request({"id": "long"})["id"], "long")
        self.assertEqual(daemon.stop(), 0)


if __name__ == "__main__":
    testbed.main()
