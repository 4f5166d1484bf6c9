# SPDX-License-Identifier: Apache-2.0
"""The vornd process from start to listening: options, the controller, the socket path
and the log."""

import os
import re
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testbed"))
import testbed  # noqa: E402

USAGE = [
    "Usage of %s:",
    "  -group string",
    "    \tGroup name to own the socket (default \"vorn\")",
    "  -line-timeout duration",
    "    \tLongest a request line may stay unfinished before its connection is closed (default 10s)",
    "  -max-connections int",
    "    \tMost client connections served at once; connections over it are closed at once"
    " (default 1024)",
    "  -max-queued-mib int",
    "    \tMost memory in MiB that requests waiting for the printer may hold; over it a printer"
    " request fails with \"daemon busy\" (default 64)",
    "  -socket string",
    "    \tUnix socket path (default: auto-detect)",
]
LOG_PREFIX = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")
AF_BLUETOOTH = 31


def usage(program):
    return [USAGE[0] % program] + USAGE[1:]


def kernel_has_bluetooth():
    try:
        socket.socket(AF_BLUETOOTH, socket.SOCK_RAW, 1).close()
        return True
    except OSError as error:
        return error.errno not in (97, 93)  # EAFNOSUPPORT, EPROTONOSUPPORT


class OptionsTest(testbed.TestCase):
    # A controller path that does not exist: reaching for it would fail start-up with
    # status 1, so status 0 or 2 shows the options ended the process first.
    NO_CONTROLLER = "/tmp/no-controller-here"

    def run_vornd(self, args):
        daemon = self.start_vornd(args, hci_socket=self.NO_CONTROLLER, wait=False)
        return daemon.wait(), daemon.lines()

    def test_help_prints_usage_and_exits_0_before_the_controller(self):
        program = testbed.build_path("vornd")
        for args in (["-h"], ["--help"], ["-help"], ["-socket", "/x", "-h"]):
            status, lines = self.run_vornd(args)
            self.assertEqual(status, 0, args)
            self.assertEqual(lines, usage(program), args)

    def test_each_bad_option_prints_its_error_then_usage_and_exits_2(self):
        program = testbed.build_path("vornd")
        cases = [
            (["-nosuch"], "flag provided but not defined: -nosuch"),
            (["-group"], "flag needs an argument: -group"),
            (["--socket"], "flag needs an argument: -socket"),
            (["---socket=x"], "bad flag syntax: ---socket=x"),
            (["-=x"], "bad flag syntax: -=x"),
            (["-max-connections", "0"], "invalid value \"0\" for flag -max-connections: must be at least 1"),
        ]
        for args, error in cases:
            status, lines = self.run_vornd(args)
            self.assertEqual(status, 2, args)
            self.assertEqual(lines, [error] + usage(program), args)

    def test_options_after_a_plain_argument_are_ignored(self):
        self.start_btvirt()
        sock = self.path("d.sock")
        daemon = self.start_vornd(["-socket", sock, "plain", "-nosuch", "-socket", self.path("other")])
        self.assertTrue(os.path.exists(sock))
        self.assertFalse(os.path.exists(self.path("other")))
        self.assertEqual(daemon.stop(), 0)


class ControllerTest(testbed.TestCase):
    def assert_fatal_open_failure(self, lines, reason_start):
        self.assertEqual(len(lines), 4, lines)
        for line in lines:
            self.assertRegex(line, LOG_PREFIX)
        messages = [LOG_PREFIX.sub("", line) for line in lines]
        self.assertTrue(messages[0].startswith("Failed to open BLE device: " + reason_start), messages[0])
        self.assertEqual(messages[1:], [
            "Hint: vornd needs CAP_NET_RAW and CAP_NET_ADMIN. Example:",
            "  sudo setcap cap_net_raw,cap_net_admin=eip $(which vornd)",
            "Exiting.",
        ])

    def test_without_bluetooth_in_the_kernel_start_up_fails_with_status_1(self):
        if kernel_has_bluetooth():
            self.skipTest("this kernel has Bluetooth")
        daemon = self.start_vornd(["-socket", self.path("d.sock")], hci_socket=None, wait=False)
        self.assertEqual(daemon.wait(), 1)
        self.assert_fatal_open_failure(daemon.lines(), "can't init hci: can't create socket: ")
        self.assertFalse(os.path.exists(self.path("d.sock")))

    def test_an_h4_socket_that_is_not_there_fails_start_up(self):
        missing = self.path("no-such-controller")
        daemon = self.start_vornd(["-socket", self.path("d.sock")], hci_socket=missing, wait=False)
        self.assertEqual(daemon.wait(), 1)
        self.assert_fatal_open_failure(daemon.lines(), "can't init hci: can't connect to %s: " % missing)

    def test_listens_on_btvirt_and_logs_only_the_listening_line(self):
        self.start_btvirt()
        sock = self.path("d.sock")
        daemon = self.start_vornd(["-socket", sock, "-group", self.group_name()])
        messages = [LOG_PREFIX.sub("", line) for line in daemon.lines()]
        self.assertEqual(messages, ["vornd listening on " + sock])
        self.assertRegex(daemon.lines()[0], LOG_PREFIX)
        with self.connect(sock) as client:
            self.assertEqual(client.request({"id": "1", "method": "x"})["id"], "1")
        self.assertEqual(daemon.stop(), 0)
        self.assertEqual([LOG_PREFIX.sub("", line) for line in daemon.lines()], messages)

    @staticmethod
    def group_name():
        import grp
        return grp.getgrgid(os.getgid()).gr_name


class SocketPathTest(testbed.TestCase):
    def listening_path(self, args=(), env=None):
        daemon = self.start_vornd(list(args), env=env)
        line = daemon.wait_for_line(testbed.LISTENING)
        path = line.split(testbed.LISTENING, 1)[1]
        self.assertEqual(daemon.stop(), 0)
        return path

    def test_xdg_runtime_dir_gives_a_cleaned_path_and_its_directory_is_made(self):
        self.start_btvirt()
        runtime = self.path("runtime")
        os.mkdir(runtime)
        for xdg in (runtime, runtime + "/", runtime + "//./"):
            path = self.listening_path(env={"XDG_RUNTIME_DIR": xdg})
            self.assertEqual(path, runtime + "/vorn/vornd.sock", xdg)
        self.assertEqual(os.stat(runtime + "/vorn").st_mode & 0o777, 0o755 & ~self.umask())

    def test_explicit_socket_wins_over_xdg_and_its_parents_are_made(self):
        self.start_btvirt()
        sock = self.path("a", "b", "d.sock")
        path = self.listening_path(["-socket", sock], env={"XDG_RUNTIME_DIR": self.path("runtime")})
        self.assertEqual(path, sock)
        self.assertFalse(os.path.exists(self.path("runtime")))

    def test_without_socket_or_xdg_the_system_path_is_used(self):
        self.start_btvirt()
        testbed.mount_private("/run")
        for args, env in (([], {"XDG_RUNTIME_DIR": None}), (["-socket="], {"XDG_RUNTIME_DIR": ""})):
            self.assertEqual(self.listening_path(args, env=env), "/run/vorn/vornd.sock")
            self.assertTrue(os.path.isdir("/run/vorn"))

    def test_a_relative_socket_path_stays_relative_to_the_working_directory(self):
        self.start_btvirt()
        daemon = self.start_vornd(["-socket", "sub/d.sock"], cwd=self.tmp)
        self.assertTrue(os.path.exists(self.path("sub", "d.sock")))
        self.assertEqual(daemon.stop(), 0)

    @staticmethod
    def umask():
        mask = os.umask(0)
        os.umask(mask)
        return mask


if __name__ == "__main__":
    testbed.main()
