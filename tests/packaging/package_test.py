#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks the Debian package and the install rules from the outside.

The package is built with CPack, unpacked with dpkg-deb -x into a scratch root and read
there; nothing is installed on the host. The unit, sysusers.d entry and manual pages
are also installed on their own (the install component "service") into another scratch
root, for the tests that need no program built. Each is made once per run, by the first
test that needs it, under a lock, and reused while the programs and the packaging files
are unchanged.

Run as: package_test.py --build-dir DIR --source-dir DIR [--program NAME=PATH]... TEST
Exits 77 when the test is skipped (ctest's SKIP_RETURN_CODE), saying why.
"""

import argparse
import configparser
import fcntl
import gzip
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SKIPPED = 77
PROGRAMS = {"vornd": "usr/sbin/vornd", "vornctl": "usr/bin/vornctl", "mxw01-sim": "usr/bin/mxw01-sim",
            "vorn-printer-app": "usr/bin/vorn-printer-app", "vorn-mqtt": "usr/bin/vorn-mqtt"}
MAN_PAGES = {"vornd": "usr/share/man/man8/vornd.8", "vornctl": "usr/share/man/man1/vornctl.1",
             "mxw01-sim": "usr/share/man/man1/mxw01-sim.1",
             "vorn-printer-app": "usr/share/man/man1/vorn-printer-app.1",
             "vorn-mqtt": "usr/share/man/man1/vorn-mqtt.1"}
# Installed compressed, as gzip -9n makes them.
INSTALLED_PAGES = [path + ".gz" for path in MAN_PAGES.values()]
DOCS = ["usr/share/doc/vornd/copyright", "usr/share/doc/vornd/changelog.Debian.gz"]
UNIT = "usr/lib/systemd/system/vornd.service"
SYSUSERS = "usr/lib/sysusers.d/vornd.conf"
# The printer application's PAM service: in /etc, where PAM reads, and a conffile.
PAM_SERVICE = "etc/pam.d/vorn-printer-app"
# The MQTT bridge's unit, and its configuration: a conffile that may hold the broker's
# password, so not readable by others (postinst gives it the group vorn).
MQTT_UNIT = "usr/lib/systemd/system/vorn-mqtt.service"
MQTT_CONFIG = "etc/vorn/mqtt.conf"
# The exposure that `systemd-analyze security` gives the unit, times ten. What is left
# is what the daemon needs: Bluetooth sockets in the host's network and user namespace,
# CAP_NET_RAW and CAP_NET_ADMIN, and chown for the socket's group.
EXPOSURE_LIMIT = 15
# The bridge's, no more than the daemon's: what is left is IP to the broker.
MQTT_EXPOSURE_LIMIT = EXPOSURE_LIMIT

config = None  # the parsed command line


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


class Package:
    """The .deb built from the build tree, and its unpacked contents."""

    def __init__(self, work: Path):
        self.deb = next(work.glob("out/*.deb"))
        self.root = work / "root"
        self.control = work / "control"

    def listing(self):
        """(mode text, owner, path) of every entry in the data archive."""
        out = subprocess.run(["dpkg-deb", "--contents", str(self.deb)], check=True,
                             capture_output=True, text=True).stdout
        entries = []
        for line in out.splitlines():
            fields = line.split(None, 5)
            entries.append((fields[0], fields[1], fields[5].split(" -> ")[0].removeprefix("./")))
        return entries

    def field(self, name):
        return subprocess.run(["dpkg-deb", "--field", str(self.deb), name], check=True,
                              capture_output=True, text=True).stdout.strip()


def require_programs(test, names=None):
    """Skips unless `names` are written and built; by default, every program that is a
    target of this tree (what an install or the package takes)."""
    if names is not None:
        unwritten = [name for name in names if name not in config.programs]
        if unwritten:
            test.skipTest("not written yet: " + ", ".join(unwritten))
    unbuilt = [name for name, path in config.programs.items()
               if (names is None or name in names) and not Path(path).is_file()]
    if unbuilt:
        test.skipTest("not built yet: " + ", ".join(unbuilt) + " (build them first)")


def require_tool(test, tool):
    if shutil.which(tool) is None:
        test.skipTest(f"{tool} is not installed")


def package_key():
    digest = hashlib.sha256()
    inputs = [Path(p) for p in config.programs.values()]
    inputs += sorted((config.source_dir / "packaging").rglob("*"))
    inputs.append(config.build_dir / "CPackConfig.cmake")
    for path in inputs:
        if path.is_file():
            info = path.stat()
            digest.update(f"{path}:{info.st_mtime_ns}:{info.st_size}\n".encode())
    return digest.hexdigest()


def package(test) -> Package:
    require_programs(test)
    require_tool(test, "dpkg-deb")
    work = config.build_dir / "packaging-test"
    work.mkdir(exist_ok=True)
    with open(work / "lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        stamp = work / "stamp"
        key = package_key()
        if not (stamp.is_file() and stamp.read_text() == key):
            for name in ("out", "root", "control"):
                shutil.rmtree(work / name, ignore_errors=True)
            built = run(["cpack", "--config", str(config.build_dir / "CPackConfig.cmake"),
                         "-B", str(work / "out")])
            if built.returncode != 0:
                test.fail("cpack failed:\n" + built.stdout + built.stderr)
            deb = next((work / "out").glob("*.deb"))
            subprocess.run(["dpkg-deb", "-x", str(deb), str(work / "root")], check=True)
            subprocess.run(["dpkg-deb", "-e", str(deb), str(work / "control")], check=True)
            stamp.write_text(key)
    return Package(work)


def service_root(test) -> Path:
    """The unit, sysusers.d entry and manual pages installed with the prefix /usr into a
    scratch root: the install component "service", which needs no program built."""
    work = config.build_dir / "packaging-test"
    work.mkdir(exist_ok=True)
    root = work / "service-root"
    with open(work / "lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        stamp = work / "service-stamp"
        key = package_key()
        if not (stamp.is_file() and stamp.read_text() == key):
            shutil.rmtree(root, ignore_errors=True)
            installed = run(["cmake", "--install", str(config.build_dir), "--component", "service",
                             "--prefix", "/usr"], env={**os.environ, "DESTDIR": str(root)})
            if installed.returncode != 0:
                test.fail("cmake --install --component service failed:\n" + installed.stderr)
            stamp.write_text(key)
    return root


def read_unit(path: Path):
    """The unit's [Service] settings as name -> list of values, in file order."""
    parser = configparser.ConfigParser(strict=False, interpolation=None,
                                       dict_type=MultiDict, empty_lines_in_values=False)
    parser.optionxform = str
    parser.read(path)
    return {section: {key: value.split("\n") for key, value in parser[section].items()}
            for section in parser.sections()}


class MultiDict(dict):
    """Lets configparser keep every assignment of a repeated unit setting."""

    def __setitem__(self, key, value):
        if isinstance(value, list) and key in self:
            self[key].extend(value)
        else:
            super().__setitem__(key, value)


class DebianPackage(unittest.TestCase):
    def test_DebInstallsProgramsManPagesAndUnitWithSafeModes(self):
        require_programs(self, names=list(PROGRAMS))
        pkg = package(self)
        entries = {path.rstrip("/"): (mode, owner) for mode, owner, path in pkg.listing()}
        expected = {**{path: "-rwxr-xr-x" for path in PROGRAMS.values()},
                    **{path: "-rw-r--r--" for path in INSTALLED_PAGES + DOCS},
                    UNIT: "-rw-r--r--", SYSUSERS: "-rw-r--r--", PAM_SERVICE: "-rw-r--r--"}
        for path, mode in expected.items():
            with self.subTest(path=path):
                self.assertIn(path, entries)
                self.assertEqual(entries[path], (mode, "root/root"))
        for path, (mode, owner) in entries.items():
            with self.subTest(path=path):
                self.assertEqual(owner, "root/root")
                self.assertTrue(path in ("", "usr", "etc", "etc/pam.d", PAM_SERVICE, "etc/vorn",
                                         MQTT_CONFIG) or
                                path.startswith("usr/"), "outside /usr")
                self.assertNotIn("s", mode[1:].replace("x", ""), "setuid or setgid")
                self.assertEqual(mode[8], "-", "writable by others")
                self.assertEqual(mode[5], "-", "writable by the group")
        for path in PROGRAMS.values():
            with self.subTest(path=path):
                self.assertTrue(os.access(pkg.root / path, os.X_OK))
        # Debian's own rules check the password and the account; dpkg keeps the
        # administrator's changes to them.
        self.assertEqual(re.findall(r"^@include (\S+)", (pkg.root / PAM_SERVICE).read_text(), re.M),
                         ["common-auth", "common-account"])
        self.assertEqual((pkg.control / "conffiles").read_text().split(),
                         ["/" + PAM_SERVICE, "/" + MQTT_CONFIG])
        # The same unit as a plain install with the prefix /usr, naming /usr/sbin/vornd.
        self.assertEqual((pkg.root / UNIT).read_text(), (service_root(self) / UNIT).read_text())

    def test_ControlDeclaresItsLibrariesAndTheGroupTools(self):
        pkg = package(self)
        self.assertEqual(pkg.field("Package"), "vornd")
        depends = pkg.field("Depends")
        self.assertIn("systemd | adduser", depends)
        self.assertRegex(depends, r"\blibc6 \(>= ", "shared library dependencies missing")
        for script in ("postinst", "prerm", "postrm"):
            with self.subTest(script=script):
                mode = (pkg.control / script).stat().st_mode
                self.assertEqual(stat.S_IMODE(mode), 0o755)
                source = config.source_dir / "packaging" / "deb" / script
                self.assertEqual((pkg.control / script).read_text(), source.read_text())

    def test_SysusersEntryCreatesTheSocketGroup(self):
        lines = [line.split() for line in (service_root(self) / SYSUSERS).read_text().splitlines()
                 if line.strip() and not line.startswith("#")]
        self.assertEqual(lines, [["g", "vorn", "-", "-"], ["g", "lpadmin", "-", "-"]])


class ServiceUnit(unittest.TestCase):
    def test_UnitGrantsOnlyNetRawAndNetAdminToAnUnprivilegedUser(self):
        service = read_unit(service_root(self) / UNIT)["Service"]
        wanted = {"CAP_NET_ADMIN", "CAP_NET_RAW"}
        for key in ("AmbientCapabilities", "CapabilityBoundingSet"):
            with self.subTest(key=key):
                granted = {cap for value in service[key] for cap in value.split()}
                self.assertEqual(granted, wanted)
        self.assertEqual(service["DynamicUser"], ["yes"])
        self.assertNotIn(service["User"][-1], ("root", "0"))
        self.assertEqual(service["NoNewPrivileges"], ["yes"])

    def test_UnitSocketAndGroupMatchRuntimeDirectoryAndSysusers(self):
        service = read_unit(service_root(self) / UNIT)["Service"]
        command = service["ExecStart"][-1].split()
        self.assertEqual(command[0], "/usr/sbin/vornd")
        options = dict(zip(command[1::2], command[2::2]))
        self.assertEqual(options, {"-socket": "/run/vorn/vornd.sock", "-group": "vorn"})
        self.assertEqual(service["RuntimeDirectory"], ["vorn"])
        self.assertEqual(service["RuntimeDirectoryMode"], ["0755"], "group members must reach the socket")
        self.assertEqual(service["Group"], ["vorn"])

    def test_UnitKeepsTheRequiredHardening(self):
        service = read_unit(service_root(self) / UNIT)["Service"]
        required = [
            ("NoNewPrivileges", "yes"),
            ("ProtectSystem", "strict"),
            ("ProtectHome", "yes"),
            ("PrivateTmp", "yes"),
            ("RestrictAddressFamilies", "AF_UNIX AF_BLUETOOTH"),
            ("MemoryDenyWriteExecute", "yes"),
            ("SystemCallFilter", "@system-service"),
        ]
        for key, value in required:
            with self.subTest(key=key):
                self.assertIn(value, service.get(key, []))

    def test_UnitMemoryAndTaskLimitsLeaveHeadroomOverTheDaemonsBounds(self):
        require_programs(self, names=["vornd"])
        service = read_unit(service_root(self) / UNIT)["Service"]
        usage = help_text([config.programs["vornd"], "-h"])
        defaults = {name: int(value) for name, value in
                    re.findall(r"-(max-connections|max-queued-mib) int\n.*\(default (\d+)\)", usage)}
        self.assertEqual(sorted(defaults), ["max-connections", "max-queued-mib"], usage)
        mib = 1 << 20
        # Each connection an unfinished line of 1 MiB and its buffers, the queue, the
        # request at the printer and the daemon itself.
        worst = (defaults["max-connections"] * (mib + 16 * 1024) + defaults["max-queued-mib"] * mib
                 + 8 * mib + 8 * mib)
        memory_max = service["MemoryMax"][-1]
        self.assertRegex(memory_max, r"^\d+M$")
        self.assertGreaterEqual(int(memory_max[:-1]) * mib, 1.25 * worst)
        self.assertGreaterEqual(int(service["TasksMax"][-1]), 4)

    def test_MqttUnitRunsTheBridgeUnprivilegedWithTheDaemonsHardening(self):
        root = service_root(self)
        daemon = read_unit(root / UNIT)["Service"]
        bridge = read_unit(root / MQTT_UNIT)["Service"]
        self.assertEqual(bridge["ExecStart"][-1].split(),
                         ["/usr/bin/vorn-mqtt", "--config", "/" + MQTT_CONFIG,
                          "--socket", "/run/vorn/vornd.sock"])
        self.assertEqual(bridge["DynamicUser"], ["yes"])
        self.assertNotIn(bridge["User"][-1], ("root", "0"))
        self.assertEqual(bridge["SupplementaryGroups"], ["vorn"], "the socket and the configuration's group")
        self.assertEqual(bridge["CapabilityBoundingSet"], [""])
        self.assertNotIn("AmbientCapabilities", bridge)
        self.assertEqual(bridge["RestrictAddressFamilies"], ["AF_UNIX AF_INET AF_INET6"])
        # Every other setting of the daemon's sandbox, the same; the daemon's own needs
        # (its capabilities, Bluetooth, no IP, its socket's directory and group, chown
        # for it, its memory bound) are left out.
        own = {"Type", "ExecStart", "Restart", "RestartSec", "DynamicUser", "User", "Group",
               "RuntimeDirectory", "RuntimeDirectoryMode", "MemoryMax", "TasksMax",
               "AmbientCapabilities", "CapabilityBoundingSet", "RestrictAddressFamilies",
               "IPAddressDeny"}
        for key, values in daemon.items():
            if key in own:
                continue
            expected = [value for value in values if value != "@chown"]
            with self.subTest(key=key):
                self.assertEqual(bridge.get(key), expected)

    def test_MqttUnitPassesSystemdVerifyAndKeepsItsExposure(self):
        require_programs(self, names=["vorn-mqtt"])
        require_tool(self, "systemd-analyze")
        root = service_root(self)
        with tempfile.TemporaryDirectory() as scratch:
            unit = Path(scratch) / "vorn-mqtt.service"
            unit.write_text((root / MQTT_UNIT).read_text().replace(
                "ExecStart=/usr/bin/vorn-mqtt", f"ExecStart={Path(config.programs['vorn-mqtt']).resolve()}"))
            env = {**os.environ, "MANPATH": str(root / "usr/share/man")}
            verified = run(["systemd-analyze", "verify", str(unit)], env=env)
            self.assertEqual(verified.returncode, 0, verified.stderr)
            self.assertEqual(verified.stderr, "")
        result = run(["systemd-analyze", "security", "--offline=true", "--no-pager",
                      f"--threshold={MQTT_EXPOSURE_LIMIT}", str(root / MQTT_UNIT)])
        overall = re.search(r"Overall exposure level for \S+: (\S+)", result.stdout)
        self.assertEqual(result.returncode, 0,
                         f"exposure {overall and overall.group(1)} is above {MQTT_EXPOSURE_LIMIT / 10}:\n"
                         + "\n".join(line for line in result.stdout.splitlines() if "✗" in line))

    def test_UnitPassesSystemdVerify(self):
        require_programs(self, names=["vornd"])
        require_tool(self, "systemd-analyze")
        root = service_root(self)
        with tempfile.TemporaryDirectory() as scratch:
            # verify looks for the program and the manual page on the host; point it at
            # the built daemon and the scratch root's pages.
            unit = Path(scratch) / "vornd.service"
            unit.write_text((root / UNIT).read_text().replace(
                "ExecStart=/usr/sbin/vornd", f"ExecStart={Path(config.programs['vornd']).resolve()}"))
            env = {**os.environ, "MANPATH": str(root / "usr/share/man")}
            result = run(["systemd-analyze", "verify", str(unit)], env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")

    def test_UnitExposureStaysAtTheDaemonsMinimum(self):
        require_tool(self, "systemd-analyze")
        result = run(["systemd-analyze", "security", "--offline=true", "--no-pager",
                      f"--threshold={EXPOSURE_LIMIT}", str(service_root(self) / UNIT)])
        overall = re.search(r"Overall exposure level for \S+: (\S+)", result.stdout)
        self.assertEqual(result.returncode, 0,
                         f"exposure {overall and overall.group(1)} is above {EXPOSURE_LIMIT / 10}:\n"
                         + "\n".join(line for line in result.stdout.splitlines() if "✗" in line))


class PlainInstall(unittest.TestCase):
    def test_InstallWithPrefixPointsTheUnitAtItsDaemon(self):
        require_programs(self, names=["vornd"])
        require_programs(self)
        with tempfile.TemporaryDirectory() as destdir:
            env = {**os.environ, "DESTDIR": destdir}
            result = run(["cmake", "--install", str(config.build_dir), "--prefix", "/opt/vorn"], env=env)
            self.assertEqual(result.returncode, 0, result.stderr)
            root = Path(destdir) / "opt/vorn"
            unit = read_unit(root / "lib/systemd/system/vornd.service")["Service"]
            self.assertEqual(unit["ExecStart"][-1].split()[0], "/opt/vorn/sbin/vornd")
            self.assertTrue(os.access(root / "sbin/vornd", os.X_OK))
            for page in ("share/man/man8/vornd.8.gz", "share/man/man1/vornctl.1.gz",
                         "share/man/man1/mxw01-sim.1.gz", "share/man/man1/vorn-printer-app.1.gz",
                         "lib/sysusers.d/vornd.conf"):
                with self.subTest(page=page):
                    self.assertTrue((root / page).is_file())


class Lintian(unittest.TestCase):
    def test_PackageHasNoErrorsOrWarnings(self):
        require_tool(self, "lintian")
        pkg = package(self)
        result = run(["lintian", "--fail-on", "error,warning", "--no-tag-display-limit", str(pkg.deb)])
        tags = [line for line in result.stdout.splitlines() if re.match(r"^[EW]: ", line)]
        self.assertEqual(tags, [], "lintian: fix the package, or override a tag in "
                         "packaging/deb/lintian-overrides with the reason")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_ChangelogAndCopyrightNameThePackagesVersionAndMaintainer(self):
        pkg = package(self)
        with gzip.open(pkg.root / DOCS[1], "rt") as changelog:
            entry = changelog.read().splitlines()
        self.assertEqual(entry[0], f"vornd ({pkg.field('Version')}) unstable; urgency=medium")
        trailer = [line for line in entry if line.startswith(" -- ")]
        self.assertEqual(trailer[0].split("  ")[0], " -- " + pkg.field("Maintainer"))
        copyright_text = (pkg.root / DOCS[0]).read_text()
        self.assertTrue(copyright_text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("Upstream-Contact: " + pkg.field("Maintainer"), copyright_text)
        self.assertIn("License: Apache-2.0", copyright_text)


# postinst gives the MQTT bridge's configuration the group vorn, as no override says
# otherwise.
CONFIG_GROUP = ["dpkg-statoverride --list /etc/vorn/mqtt.conf", "chgrp vorn /etc/vorn/mqtt.conf",
                "chmod 0640 /etc/vorn/mqtt.conf"]


class MaintainerScripts(unittest.TestCase):
    """Runs the package's scripts with every command they call replaced by a recorder.
    The package's copies are the source's, as ControlDeclares... checks."""

    STUBS = ("systemd-sysusers", "addgroup", "getent", "systemctl", "deb-systemd-invoke", "rm",
             "dpkg-statoverride", "chgrp", "chmod")

    def run_script(self, script, args, sysusers, group_exists, systemd_running, overridden=False):
        script_path = config.source_dir / "packaging" / "deb" / script
        with tempfile.TemporaryDirectory() as scratch:
            stubs = Path(scratch) / "bin"
            stubs.mkdir()
            log = Path(scratch) / "calls"
            for name in self.STUBS:
                if name == "systemd-sysusers" and not sysusers:
                    continue
                status = 0
                if name == "getent" and not group_exists:
                    status = 2
                if name == "dpkg-statoverride" and not overridden:
                    status = 1  # the administrator set no owner or mode of their own
                stub = stubs / name
                stub.write_text(f'#!/bin/sh\necho "{name} $*" >> "{log}"\nexit {status}\n')
                stub.chmod(0o755)
            command = f'exec /bin/sh "{script_path}" {" ".join(args)}'
            argv = ["/bin/sh", "-c", command]
            if systemd_running:
                # The scripts ask systemd only when /run/systemd/system exists, as on a
                # host that booted with it; give them that in a mount namespace.
                tools = {name: shutil.which(name) for name in ("unshare", "mount", "mkdir")}
                if None in tools.values():
                    self.skipTest("needs unshare, mount and mkdir to fake a running systemd")
                command = (f"{tools['mount']} -t tmpfs tmpfs /run && "
                           f"{tools['mkdir']} -p /run/systemd/system && " + command)
                namespace = ["-m"] if os.geteuid() == 0 else ["-r", "-m"]
                argv = [tools["unshare"], *namespace, "--propagation", "private",
                        "/bin/sh", "-c", command]
            result = run(argv, env={"PATH": str(stubs)})
            if systemd_running and result.returncode != 0 and not log.exists():
                self.skipTest("cannot make a mount namespace here: " + result.stderr.strip())
            self.assertEqual(result.returncode, 0, result.stderr)
            return log.read_text().splitlines() if log.exists() else []

    def test_ScriptsCreateTheGroupAndNeverEnableOrStartTheService(self):
        if Path("/run/systemd/system").exists():
            self.skipTest("this host runs systemd, so its absence cannot be shown here")
        cases = [
            # script, arguments, has sysusers, group exists, systemd running, calls
            ("postinst", ["configure", ""], True, False, False,
             ["systemd-sysusers vornd.conf", *CONFIG_GROUP]),
            ("postinst", ["configure", ""], False, False, False,
             ["getent group vorn", "addgroup --system vorn",
              "getent group lpadmin", "addgroup --system lpadmin", *CONFIG_GROUP]),
            ("postinst", ["configure", ""], False, True, False,
             ["getent group vorn", "getent group lpadmin", *CONFIG_GROUP]),
            ("postinst", ["configure", ""], True, False, True,
             ["systemd-sysusers vornd.conf", *CONFIG_GROUP, "systemctl --system daemon-reload"]),
            ("postinst", ["configure", "0.0.9"], True, True, True,
             ["systemd-sysusers vornd.conf", *CONFIG_GROUP, "systemctl --system daemon-reload",
              "deb-systemd-invoke try-restart vornd.service vorn-printer-app.service vorn-mqtt.service"]),
            ("prerm", ["upgrade", "0.2.0"], True, True, True, []),
            ("prerm", ["remove"], True, True, True,
             ["deb-systemd-invoke stop vorn-mqtt.service vorn-printer-app.service vornd.service"]),
            ("postrm", ["remove"], True, True, True, ["systemctl --system daemon-reload"]),
            ("postrm", ["purge"], True, True, False,
             ["rm -f /etc/systemd/system/multi-user.target.wants/vornd.service "
              "/etc/systemd/system/multi-user.target.wants/vorn-printer-app.service "
              "/etc/systemd/system/multi-user.target.wants/vorn-mqtt.service"]),
        ]
        for script, args, sysusers, group_exists, systemd_running, expected in cases:
            with self.subTest(script=script, args=args, sysusers=sysusers,
                              group_exists=group_exists, systemd_running=systemd_running):
                calls = self.run_script(script, [f"'{a}'" for a in args], sysusers,
                                        group_exists, systemd_running)
                self.assertEqual(calls, expected)
        # An owner or mode the administrator set with dpkg-statoverride is kept.
        calls = self.run_script("postinst", ["configure", "''"], True, True, False, overridden=True)
        self.assertEqual(calls, ["systemd-sysusers vornd.conf", CONFIG_GROUP[0]])


class ManualPages(unittest.TestCase):
    def test_PagesRenderWithoutWarningsAndNameThemselves(self):
        require_tool(self, "groff")
        for name in MAN_PAGES:
            page = config.source_dir / "packaging" / Path(MAN_PAGES[name]).name
            with self.subTest(page=page.name):
                rendered = run(["groff", "-man", "-ww", "-z", str(page)])
                self.assertEqual(rendered.stderr, "")
                if shutil.which("lexgrog"):
                    whatis = run(["lexgrog", str(page)])
                    self.assertIn(f'"{name} - ', whatis.stdout, "NAME section unreadable to mandb")

    def test_PagesDocumentEveryOptionAndCommandOfTheirProgram(self):
        require_tool(self, "groff")
        checked = 0
        for name in MAN_PAGES:
            program = config.programs.get(name)
            if not program or not Path(program).is_file():
                continue
            page = config.source_dir / "packaging" / Path(MAN_PAGES[name]).name
            text = run(["groff", "-man", "-Tascii", "-P-cbou", str(page)]).stdout
            for word in help_words(program):
                with self.subTest(program=name, word=word):
                    self.assertRegex(text, rf"(?<![\w-]){re.escape(word)}(?![\w-])",
                                     "in --help but not in the manual page")
            checked += 1
        if checked == 0:
            self.skipTest("not built yet: " + ", ".join(MAN_PAGES))


def help_text(argv):
    result = run(argv, stdin=subprocess.DEVNULL, timeout=20)
    return result.stdout + result.stderr


def help_words(program):
    """The option and command names that a program's help shows, its commands' too."""
    words = set()
    pending = [[program, "--help"]]
    seen_commands = set()
    while pending:
        argv = pending.pop()
        section = ""
        for line in help_text(argv).splitlines():
            heading = re.match(r"^(\w[\w ]*):\s*$", line)
            if heading:
                section = heading.group(1).lower()
                continue
            # An option line: indented, starting with a dash, its names before the gap
            # that opens the description.
            names = re.match(r"^\s+(-\S.*?)(?:\s{2,}|\t|$)", line)
            if names:
                words.update(re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", names.group(1)))
                continue
            command = re.match(r"^\s+([a-z][\w-]*)(?:\s{2,}|$)", line)
            if "command" in section and command:
                name = command.group(1)
                words.add(name)
                if name not in seen_commands:
                    seen_commands.add(name)
                    pending.append([program, name, "--help"])
    return sorted(words - {"-h", "-help", "--help"})


def main():
    global config
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", type=Path, required=True)
    parser.add_argument("--source-dir", type=Path, required=True)
    parser.add_argument("--program", action="append", default=[], metavar="NAME=PATH")
    parser.add_argument("test", help="test method name, e.g. test_UnitPassesSystemdVerify")
    args = parser.parse_args()
    args.programs = dict(item.split("=", 1) for item in args.program)
    config = args

    loader = unittest.TestLoader()
    suite = unittest.TestSuite()
    for case in (DebianPackage, ServiceUnit, PlainInstall, Lintian, MaintainerScripts, ManualPages):
        if args.test in loader.getTestCaseNames(case):
            suite.addTest(case(args.test))
    if suite.countTestCases() != 1:
        parser.error(f"no such test: {args.test}")
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    if not result.wasSuccessful():
        return 1
    return SKIPPED if result.skipped else 0


if __name__ == "__main__":
    sys.exit(main())
