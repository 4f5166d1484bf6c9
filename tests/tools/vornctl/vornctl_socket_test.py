# SPDX-License-Identifier: Apache-2.0
"""vornctl finds the real daemon by the daemon's own socket rules, in a private mount
namespace with a /run of its own: the system path when neither --socket nor
XDG_RUNTIME_DIR is given, the runtime directory (cleaned) when it is set, and an
abstract name given with --socket. Nothing here can reach a daemon of the host."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testbed"))

import testbed  # noqa: E402

SYSTEM_SOCKET = "/run/vorn/vornd.sock"


class VornctlSocketTest(testbed.TestCase):
    def setUp(self):
        super().setUp()
        testbed.mount_private("/run")
        self.start_btvirt()
        self.start_program([testbed.build_path("mxw01-sim"), "--hci-socket",
                            testbed.BTVIRT_LE_SOCKET, "--battery", "9"], wait_for=" ready ")

    def vornctl(self, args, xdg_runtime_dir=None):
        env = {key: value for key, value in os.environ.items() if key != "XDG_RUNTIME_DIR"}
        if xdg_runtime_dir is not None:
            env["XDG_RUNTIME_DIR"] = xdg_runtime_dir
        return subprocess.run([testbed.build_path("vornctl")] + args, env=env,
                              capture_output=True, text=True, timeout=60)

    def assert_battery(self, run):
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, "battery: 9%\n")

    def test_without_socket_or_runtime_dir_both_use_the_system_path(self):
        daemon = self.start_vornd([], env={"XDG_RUNTIME_DIR": None})
        self.assertTrue(os.path.exists(SYSTEM_SOCKET))
        self.assert_battery(self.vornctl(["battery"]))
        self.assert_battery(self.vornctl(["battery"], xdg_runtime_dir=""))
        self.assertEqual(daemon.stop(), 0)
        gone = self.vornctl(["battery"])
        self.assertEqual(gone.returncode, 1)
        self.assertTrue(gone.stderr.startswith(
            "vornctl: cannot connect to %s: no such file or directory" % SYSTEM_SOCKET), gone.stderr)

    def test_the_runtime_dir_is_cleaned_the_same_way_on_both_sides(self):
        runtime = self.path("runtime")
        os.mkdir(runtime)
        self.start_vornd([], env={"XDG_RUNTIME_DIR": runtime + "/"})
        self.assertTrue(os.path.exists(os.path.join(runtime, "vorn", "vornd.sock")))
        self.assertFalse(os.path.exists(SYSTEM_SOCKET))
        self.assert_battery(self.vornctl(["battery"], xdg_runtime_dir=runtime + "//./"))
        missing = self.vornctl(["battery"])
        self.assertEqual(missing.returncode, 1)
        self.assertIn("cannot connect to %s" % SYSTEM_SOCKET, missing.stderr)

    def test_an_explicit_abstract_name_wins_over_the_runtime_dir(self):
        name = "@vornctl-socket-test-%d" % os.getpid()
        self.start_vornd(["-socket", name])
        self.assert_battery(self.vornctl(["--socket", name, "battery"],
                                         xdg_runtime_dir=self.path("nowhere")))


if __name__ == "__main__":
    testbed.main()
