# SPDX-License-Identifier: Apache-2.0
"""The Debian package and its unit under a real systemd: systemd is PID 1 of the test
machine (tests/vm/vm.py --systemd), the .deb that cpack built is installed with dpkg, and
the service takes a vhci controller while mxw01-sim holds the other one of the radio.
The MQTT bridge's service runs beside it, against a mosquitto started in the machine.

The package is found in VORN_VM_PACKAGE_DIR (the host side builds it before booting)."""

import base64
import glob
import grp
import http.client
import os
import re
import shutil
import ssl
import stat
import subprocess
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import vmbed  # noqa: E402
from vmbed import testbed  # noqa: E402

SOCKET = "/run/vorn/vornd.sock"
CAP_NET_ADMIN = 12
CAP_NET_RAW = 13
MEMBER, OUTSIDER = "vorn-member", "vorn-outsider"
# The printer application's administrator, and a password for each user.
ADMIN = "vorn-admin"
PASSWORDS = {ADMIN: "Admin-pass-29", OUTSIDER: "Outsider-pass-29"}
# An address of this machine that is not loopback's: a request to it is one from the
# network, as the printer application tells them apart.
SHARED_ADDRESS = "10.29.0.1"
PRINTER_APP_PORT = 8631


def run(*argv, check=True, user=None):
    if user:
        argv = ("runuser", "-u", user, "--") + argv
    env = {k: v for k, v in os.environ.items() if k != "XDG_RUNTIME_DIR"}
    result = subprocess.run(argv, capture_output=True, text=True, env=env, timeout=120)
    if check and result.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(argv), result.returncode,
                                                         result.stdout, result.stderr))
    return result


def main_pid():
    return int(run("systemctl", "show", "-p", "MainPID", "--value", "vornd").stdout.strip() or 0)


def capabilities(pid):
    """The capability sets of a process, as {"CapEff": bits, ...}."""
    sets = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in ("CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"):
                sets[name] = int(value.strip(), 16)
    return sets


def wait_until(predicate, what, timeout=60):
    vmbed.wait_until(predicate, what, timeout=timeout, interval=0.1)


class ServiceTest(vmbed.TestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if vmbed.skip_reason():
            return
        debs = glob.glob(os.path.join(os.environ.get("VORN_VM_PACKAGE_DIR", ""), "vornd_*.deb"))
        if len(debs) != 1:
            raise AssertionError("want one package in VORN_VM_PACKAGE_DIR, found %r" % debs)
        # man-db's trigger would rebuild its whole index for the one package's pages:
        # minutes in an emulated processor. The machine's root is a throw-away overlay.
        if os.path.exists("/var/lib/man-db/auto-update"):
            os.unlink("/var/lib/man-db/auto-update")
        run("dpkg", "-i", debs[0])
        run("useradd", "--no-create-home", "-G", "vorn", MEMBER)
        run("useradd", "--no-create-home", OUTSIDER)
        run("useradd", "--no-create-home", "-G", "lpadmin", ADMIN)
        chpasswd = subprocess.run(["chpasswd"], input="".join(
            "%s:%s\n" % entry for entry in PASSWORDS.items()), text=True, timeout=60)
        assert chpasswd.returncode == 0
        cls.btvirt = vmbed.Btvirt(2)
        cls.jobs = "/tmp/jobs"
        os.makedirs(cls.jobs, exist_ok=True)
        cls.sim = testbed.start_program(["/usr/bin/mxw01-sim", "--out-dir", cls.jobs],
                                        env={"VORND_HCI_SOCKET": None}, wait_for="advertising", timeout=30)

    @classmethod
    def tearDownClass(cls):
        if hasattr(cls, "sim"):
            run("systemctl", "stop", "vornd", check=False)
            cls.sim.stop()
            cls.btvirt.stop()

    def setUp(self):
        super().setUp()
        run("systemctl", "enable", "--now", "vornd")
        # The socket's file appears at bind, a moment before the daemon listens.
        testbed.wait_for_listener(SOCKET, 60)

    def test_enable_now_starts_the_daemon_with_only_its_two_capabilities_on_a_group_socket(self):
        # The daemon logs its listening line just after it listens, and journald takes
        # the line in on its own time.
        listening = re.compile(r"\d\d:\d\d:\d\d vornd listening on /run/vorn/vornd\.sock")
        wait_until(lambda: listening.search(
            run("journalctl", "-u", "vornd", "-o", "cat", "--no-pager").stdout),
            "the listening line in the journal")
        self.assertEqual(run("systemctl", "is-enabled", "vornd").stdout.strip(), "enabled")
        # Ambient capabilities are inheritable ones too; every set holds the two alone.
        two = (1 << CAP_NET_ADMIN) | (1 << CAP_NET_RAW)
        self.assertEqual(capabilities(main_pid()),
                         {"CapInh": two, "CapPrm": two, "CapEff": two, "CapBnd": two, "CapAmb": two})
        self.assertNotEqual(os.stat("/proc/%d" % main_pid()).st_uid, 0)
        info = os.stat(SOCKET)
        self.assertTrue(stat.S_ISSOCK(info.st_mode))
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o660)
        self.assertEqual(run("stat", "-c", "%G", SOCKET).stdout.strip(), "vorn")

    def test_a_member_of_the_group_prints_and_anyone_else_is_refused(self):
        saved_before = len(glob.glob(os.path.join(self.jobs, "job-*.png")))
        printed = run("vornctl", "print", os.path.join(testbed.SOURCE_DIR, "docs", "sample.png"),
                      user=MEMBER)
        self.assertEqual(printed.returncode, 0)
        self.assertEqual(len(glob.glob(os.path.join(self.jobs, "job-*.png"))), saved_before + 1)
        self.assertEqual(run("vornctl", "battery", user=MEMBER).returncode, 0)

        refused = run("vornctl", "battery", user=OUTSIDER, check=False)
        self.assertEqual(refused.returncode, 1, refused)
        self.assertIn("permission denied", refused.stderr.lower())

    def test_stop_removes_the_socket_and_a_killed_daemon_is_started_again(self):
        run("systemctl", "stop", "vornd")
        self.assertFalse(os.path.exists(SOCKET))
        run("systemctl", "start", "vornd")
        wait_until(lambda: os.path.exists(SOCKET) and main_pid(), "the daemon started")
        killed = main_pid()
        run("kill", "-9", str(killed))
        wait_until(lambda: main_pid() not in (0, killed), "the daemon started again")
        # Not the file alone: the killed daemon's may still be there, and the new one's
        # appears a moment before it listens.
        testbed.wait_for_listener(SOCKET, 60)
        self.assertEqual(run("vornctl", "battery", user=MEMBER).returncode, 0)
        self.assertGreaterEqual(int(run("systemctl", "show", "-p", "NRestarts", "--value",
                                        "vornd").stdout.strip()), 1)

    def test_the_shared_printer_application_takes_a_login_from_its_admin_group_only(self):
        # The service as the README shares it, running as its transient user: PAM's
        # check of the password must work inside the unit's sandbox.
        with open("/etc/default/vorn-printer-app", "w") as f:
            f.write("VORN_PRINTER_APP_OPTIONS=-o share=yes\n")
        run("ip", "address", "add", SHARED_ADDRESS + "/32", "dev", "lo")
        run("systemctl", "start", "vorn-printer-app")
        self.addCleanup(run, "systemctl", "stop", "vorn-printer-app", check=False)

        def answer(method, path, login=None, form=None):
            context = ssl.create_default_context()
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE  # the application's own self-signed one
            connection = http.client.HTTPSConnection(SHARED_ADDRESS, PRINTER_APP_PORT,
                                                     timeout=60, context=context)
            headers = {}
            if login:
                secret = "%s:%s" % login
                headers["Authorization"] = "Basic " + base64.b64encode(secret.encode()).decode()
            body = urllib.parse.urlencode(form) if form is not None else None
            if body is not None:
                headers["Content-Type"] = "application/x-www-form-urlencoded"
            try:
                connection.request(method, path, body=body, headers=headers)
                response = connection.getresponse()
                return response.status, response.read().decode("utf-8", "replace")
            finally:
                connection.close()

        def status_page():
            try:
                return answer("GET", "/MXW01/")
            except OSError:
                return None
        def journal():
            return run("journalctl", "-u", "vorn-printer-app", "-o", "cat",
                       "--no-pager").stdout[-3000:]
        try:
            wait_until(lambda: (status_page() or (0,))[0] == 200, "the status page over TLS")
        except testbed.TestbedError as error:
            self.fail("%s\n%s" % (error, journal()))
        token = re.search(r'name="session" value="([^"]+)"', status_page()[1]).group(1)
        form = {"location": "Front desk", "session": token}
        for login, refused in ((None, 401), ((ADMIN, "wrong"), 401),
                               ((OUTSIDER, PASSWORDS[OUTSIDER]), 403)):
            with self.subTest(login=login):
                status, _ = answer("POST", "/MXW01/config", login, form)
                self.assertEqual(status, refused, journal())
        status, body = answer("GET", "/MXW01/config", (ADMIN, PASSWORDS[ADMIN]))
        self.assertEqual(status, 200, journal())
        form["session"] = re.search(r'name="session" value="([^"]+)"', body).group(1)
        status, body = answer("POST", "/MXW01/config", (ADMIN, PASSWORDS[ADMIN]), form)
        self.assertEqual(status, 200, journal())
        self.assertIn("Changes saved.", body)
        self.assertIn("Front desk", answer("GET", "/MXW01/")[1])

    def test_the_mqtt_bridge_runs_unprivileged_in_the_group_vorn_and_prints(self):
        if not (shutil.which("mosquitto") and shutil.which("mosquitto_pub") and shutil.which("mosquitto_sub")):
            self.skipTest("mosquitto and its clients are not on this machine's root")
        config = "/etc/vorn/mqtt.conf"
        info = os.stat(config)
        self.assertEqual((stat.S_IMODE(info.st_mode), info.st_uid, grp.getgrgid(info.st_gid).gr_name),
                         (0o640, 0, "vorn"), "the password's file is for root and the group vorn")
        with open(config, "a") as f:
            f.write("printer_name = vm\n")
        # Debian's broker as it starts with no configuration: on localhost, for anyone there.
        broker = testbed.start_program(["mosquitto"])
        self.addCleanup(broker.stop)

        def sub(*args):
            return run("mosquitto_sub", "-q", "1", "-c", "-i", "vm-watcher", *args, check=False).stdout

        wait_until(lambda: run("mosquitto_pub", "-t", "probe", "-n", check=False).returncode == 0,
                   "the broker to listen")
        sub("-t", "vorn/vm/job", "-W", "1")  # the watcher's session, which keeps results for it
        run("systemctl", "start", "vorn-mqtt")
        self.addCleanup(run, "systemctl", "stop", "vorn-mqtt", check=False)
        wait_until(lambda: run("mosquitto_sub", "-t", "vorn/vm/availability", "--retained-only", "-C", "1",
                               "-W", "5", check=False).stdout.strip() == "online", "the bridge online")
        pid = int(run("systemctl", "show", "-p", "MainPID", "--value", "vorn-mqtt").stdout.strip())
        self.assertNotEqual(os.stat("/proc/%d" % pid).st_uid, 0)
        with open("/proc/%d/status" % pid) as f:
            groups = next(line for line in f if line.startswith("Groups:")).split()[1:]
        self.assertIn(str(grp.getgrnam("vorn").gr_gid), groups)
        self.assertEqual(set(capabilities(pid).values()), {0})

        saved_before = len(glob.glob(os.path.join(self.jobs, "job-*.png")))
        run("mosquitto_pub", "-q", "1", "-t", "vorn/vm/print/text", "-m", "Printed from MQTT")
        result = sub("-t", "vorn/vm/job", "-C", "1", "-W", "120")
        self.assertIn('"status":"printed"', result)
        self.assertEqual(len(glob.glob(os.path.join(self.jobs, "job-*.png"))), saved_before + 1)

    def test_security_analysis_gives_the_units_exposure(self):
        analysis = run("systemd-analyze", "security", "--no-pager", "vornd.service").stdout
        overall = re.search(r"Overall exposure level for vornd\.service: ([0-9.]+) (\w+)", analysis)
        self.assertIsNotNone(overall, analysis)
        print("systemd-analyze security vornd: %s %s" % overall.groups(), flush=True)


if __name__ == "__main__":
    testbed.main()
