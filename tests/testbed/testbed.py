# SPDX-License-Identifier: Apache-2.0
"""Helpers for process tests: real programs (vornd, mxw01-sim, ...) on BlueZ's emulated
controllers (btvirt), each test file in a private mount namespace with its own /tmp.

A test file looks like this:

    import testbed

    class ListeningTest(testbed.TestCase):
        def test_says_where_it_listens(self):
            self.start_btvirt()
            daemon = self.start_vornd(["-socket", self.path("d.sock")])
            reply = testbed.Client(self.path("d.sock")).request({"method": "x"})

    if __name__ == "__main__":
        testbed.main()

main() re-runs the file inside `unshare -m` (as root) or `unshare -rm` (otherwise) with a
fresh tmpfs on /tmp, so btvirt's fixed socket paths under /tmp never meet those of
another test or of the user. Where no namespace can be made, tests that need one skip
and say why.

Paths come from the environment that ctest sets: VORN_BUILD_DIR (the build tree: the
programs at its top, the AF_ALG shim under tests/testbed/). Run by hand, the build tree
defaults to build/ at the top of the source tree.

Standard library only.
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD_DIR = os.path.abspath(os.environ.get("VORN_BUILD_DIR") or os.path.join(SOURCE_DIR, "build"))

BTVIRT_LE_SOCKET = "/tmp/bt-server-le"
BTVIRT_BREDRLE_SOCKET = "/tmp/bt-server-bredrle"

# Set in the environment of the re-run test file once /tmp is private; its value
# says which kind of namespace it is ("root" or "user").
_NAMESPACE_ENV = "VORN_TESTBED_NAMESPACE"
# Why no namespace could be made, for the tests that then skip.
_SKIP_ENV = "VORN_TESTBED_SKIP"

# Printed when a test skips for want of a namespace; ctest counts the file as skipped.
SKIP_MARKER = "TESTBED SKIPPED:"

AF_ALG = 38


class TestbedError(Exception):
    pass


def build_path(*parts):
    """A path inside the build tree (the programs are at its top)."""
    return os.path.join(BUILD_DIR, *parts)


def built_with_sanitizers():
    """The sanitizers the build tree was configured with (VORN_SANITIZE), or ""."""
    try:
        with open(build_path("CMakeCache.txt")) as cache:
            for line in cache:
                if line.startswith("VORN_SANITIZE:"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return ""


def shim_path():
    return build_path("tests", "testbed", "libafalg_shim.so")


def in_private_tmp():
    return bool(os.environ.get(_NAMESPACE_ENV))


def namespace_kind():
    """"root" (real root in a mount namespace), "user" (mapped root), or ""."""
    return os.environ.get(_NAMESPACE_ENV, "")


def skip_reason():
    """Why process tests cannot run here, or None."""
    if not in_private_tmp():
        return os.environ.get(_SKIP_ENV) or "not in a private mount namespace (run through testbed.main())"
    if shutil.which("btvirt") is None:
        return "btvirt not found (install bluez-test-tools)"
    return None


def _namespace_commands():
    commands = []
    if os.geteuid() == 0:
        commands.append(("root", ["unshare", "-m", "--propagation", "private"]))
    commands.append(("user", ["unshare", "-r", "-m", "--propagation", "private"]))
    return commands


def enter_private_tmp():
    """Re-executes this program in a mount namespace of its own with a fresh /tmp. Returns
    only when that is impossible (after recording why) or when already inside."""
    if in_private_tmp() or os.environ.get(_SKIP_ENV):
        return
    if shutil.which("unshare") is None:
        os.environ[_SKIP_ENV] = "unshare not found (install util-linux)"
        return
    reasons = []
    for kind, command in _namespace_commands():
        probe = subprocess.run(command + ["sh", "-c", "mount -t tmpfs tmpfs /tmp"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if probe.returncode != 0:
            reasons.append("%s: %s" % (" ".join(command), probe.stderr.strip() or "failed"))
            continue
        env = dict(os.environ)
        env[_NAMESPACE_ENV] = kind
        sys.stdout.flush()
        sys.stderr.flush()
        # The checkout and the build tree stay visible if they lie under /tmp.
        private_tmp = [os.path.join(SOURCE_DIR, "tests", "testbed", "private-tmp"),
                       SOURCE_DIR, BUILD_DIR, os.getcwd(), "--"]
        os.execvpe(command[0], command + private_tmp + [sys.executable] + sys.argv, env)
    os.environ[_SKIP_ENV] = "no private mount namespace: " + "; ".join(reasons)


def mount_private(path):
    """Mounts a fresh tmpfs over `path` (say /run) for the rest of this test file, so a
    program may create files there without touching the host's."""
    if not in_private_tmp():
        raise TestbedError("refusing to mount over %s outside a private namespace" % path)
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", path], check=True)


def afalg_available():
    """Whether the kernel has AF_ALG sockets (else btvirt needs the shim)."""
    try:
        socket.socket(AF_ALG, socket.SOCK_SEQPACKET, 0).close()
        return True
    except OSError:
        return False


def _stat_fields(pid):
    """The fields of /proc/PID/stat after the name (the state first), or None when the
    process is gone. The name, in parentheses, may hold spaces."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None


def _descendants_started(pid):
    """(pid, start time) of each process below `pid`, as /proc shows them now."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        fields = _stat_fields(int(entry))
        if fields is None:
            continue
        # The parent follows the state; the start time, in clock ticks since boot, is
        # the twentieth field after the name.
        children.setdefault(int(fields[1]), []).append((int(entry), fields[19]))
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child[0])
    return found


def descendants(pid):
    """The processes below `pid` in the process tree, as /proc shows them now."""
    return [child for child, _ in _descendants_started(pid)]


class _HeldProcess:
    """A process held by a descriptor of its own (a pidfd), taken while it is known to
    be the one meant, so that a signal sent later reaches it or nothing: its number,
    once it has ended, is another process's soon (pid_max is 32768 on many machines, and
    a busy test run goes through that in seconds), and a kill by number would end that
    one, a program of another test."""

    def __init__(self, pid, started):
        self.pid, self.started, self.fd = pid, started, None
        try:
            self.fd = os.pidfd_open(pid)
        except ProcessLookupError:
            self.started = None
            return
        except OSError:
            # No pidfds here (an older kernel or emulator): the number, checked again
            # when the signal goes.
            return
        if not self._same():
            # The number was already another process's when the descriptor was taken.
            os.close(self.fd)
            self.fd, self.started = None, None

    def _same(self):
        fields = _stat_fields(self.pid)
        return fields is not None and fields[19] == self.started

    def kill(self):
        try:
            if self.fd is not None:
                signal.pidfd_send_signal(self.fd, signal.SIGKILL)
            elif self.started is not None and self._same():
                os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        finally:
            if self.fd is not None:
                os.close(self.fd)
                self.fd = None


class Process:
    """A started program whose standard output and error are gathered line by line."""

    def __init__(self, argv, env=None, cwd=None, preexec_fn=None, name=None):
        self.name = name or os.path.basename(argv[0])
        self.argv = list(argv)
        full_env = dict(os.environ)
        for key, value in (env or {}).items():
            if value is None:
                full_env.pop(key, None)  # None removes a variable
            else:
                full_env[key] = value
        self._lines = {"stdout": [], "stderr": []}
        self._changed = threading.Condition()
        self.popen = subprocess.Popen(self.argv, env=full_env, cwd=cwd, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      preexec_fn=preexec_fn)
        self._readers = [
            threading.Thread(target=self._gather, args=(self.popen.stdout, "stdout"), daemon=True),
            threading.Thread(target=self._gather, args=(self.popen.stderr, "stderr"), daemon=True),
        ]
        for reader in self._readers:
            reader.start()

    def _gather(self, pipe, stream):
        for raw in iter(pipe.readline, b""):
            with self._changed:
                self._lines[stream].append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    @property
    def pid(self):
        return self.popen.pid

    def lines(self, stream="stderr"):
        with self._changed:
            return list(self._lines[stream])

    def output(self):
        """Everything gathered so far, for failure messages."""
        return "%s stdout:\n%s\n%s stderr:\n%s" % (
            self.name, "\n".join(self.lines("stdout")), self.name, "\n".join(self.lines("stderr")))

    def wait_for_line(self, pattern, timeout=10.0, stream="stderr"):
        """The first gathered line that contains `pattern` (a string) or matches it (a
        compiled regular expression). Fails when the program ends or time runs out first."""
        def matches(line):
            return pattern.search(line) if isinstance(pattern, re.Pattern) else pattern in line

        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for line in self._lines[stream]:
                    if matches(line):
                        return line
                if self.popen.poll() is not None and not any(r.is_alive() for r in self._readers):
                    raise TestbedError("%s exited with status %s before printing %r\n%s" % (
                        self.name, self.popen.returncode, getattr(pattern, "pattern", pattern),
                        self._unlocked_output()))
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TestbedError("%s printed no %r within %.0f s\n%s" % (
                        self.name, getattr(pattern, "pattern", pattern), timeout,
                        self._unlocked_output()))
                self._changed.wait(min(left, 0.1))

    def _unlocked_output(self):
        return "%s stdout:\n%s\n%s stderr:\n%s" % (
            self.name, "\n".join(self._lines["stdout"]), self.name, "\n".join(self._lines["stderr"]))

    def send_signal(self, signum):
        self.popen.send_signal(signum)

    def wait(self, timeout=10.0):
        """The exit status; fails when the program is still running after `timeout`."""
        try:
            status = self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TestbedError("%s still running after %.0f s\n%s" % (self.name, timeout, self.output()))
        self._finish_reading()
        return status

    def running(self):
        return self.popen.poll() is None

    def stop(self, signum=signal.SIGTERM, timeout=5.0):
        """Stops the program (the signal, then SIGKILL after `timeout`); its exit status.
        Whatever it started and left running (cupsd's backends, say) is killed too, so
        nothing a test started outlives it."""
        if self.popen.poll() is None:
            left = [_HeldProcess(pid, started) for pid, started in _descendants_started(self.popen.pid)]
            self.popen.send_signal(signum)
            try:
                self.popen.wait(timeout)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()
            for process in left:
                process.kill()
        self._finish_reading()
        return self.popen.returncode

    def _finish_reading(self):
        for reader in self._readers:
            reader.join(5)
        for pipe in (self.popen.stdout, self.popen.stderr):
            if not any(r.is_alive() for r in self._readers):
                pipe.close()


def fd_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def fd_targets(pid):
    """What each descriptor of the process refers to, for a failure's message."""
    targets = []
    for fd in sorted(os.listdir("/proc/%d/fd" % pid), key=int):
        try:
            targets.append("%s -> %s" % (fd, os.readlink("/proc/%d/fd/%s" % (pid, fd))))
        except OSError:
            pass
    return targets


def wait_fd_count(pid, expected, limit=10.0):
    """The descriptor count once it is `expected` again (or whatever it is after `limit`):
    a connection a client has just closed is let go by the server a moment later."""
    deadline = time.monotonic() + limit
    count = fd_count(pid)
    while count != expected and time.monotonic() < deadline:
        time.sleep(0.05)
        count = fd_count(pid)
    return count


def start_program(argv, env=None, wait_for=None, stream="stderr", timeout=10.0, **kwargs):
    """Starts `argv` with `env` added to the environment (a value of None removes that
    variable) and, with `wait_for`, waits
    until it prints a line containing (or matching) it on `stream`."""
    process = Process(argv, env=env, **kwargs)
    if wait_for is not None:
        try:
            process.wait_for_line(wait_for, timeout=timeout, stream=stream)
        except TestbedError:
            process.stop()
            raise
    return process


def poll_until(ready, timeout, process, before, late):
    """Polls `ready()` until it is true. Fails, saying so, when `process` (if any) ends
    first ("NAME exited before `before`") or `timeout` passes (`late`)."""
    deadline = time.monotonic() + timeout
    while not ready():
        if process is not None and not process.running():
            raise TestbedError("%s exited before %s\n%s" % (process.name, before, process.output()))
        if time.monotonic() > deadline:
            raise TestbedError(late)
        time.sleep(0.01)


def wait_for_path(path, timeout=10.0, process=None):
    poll_until(lambda: os.path.exists(path), timeout, process, "%s appeared" % path,
               "%s did not appear within %.0f s" % (path, timeout))


def wait_for_listener(path, timeout=10.0, process=None):
    """Waits until a connect to the Unix socket at `path` succeeds. The file appears at
    bind, a moment before the listen that lets connections in: a connect in between is
    refused."""
    def accepts():
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
            try:
                probe.connect(socket_address(path))
                return True
            except (ConnectionRefusedError, BlockingIOError):
                return False

    wait_for_path(path, timeout, process)
    poll_until(accepts, timeout, process, "it listened on %s" % path,
               "nothing accepted connections on %s within %.0f s" % (path, timeout))


def start_btvirt(timeout=10.0):
    """Starts `btvirt -s` in this namespace's /tmp (with the AF_ALG shim where the
    kernel lacks AF_ALG, and SIGPIPE ignored) and waits for its LE controller socket. Every client that
    connects to BTVIRT_LE_SOCKET gets a controller of its own, up to 16 in all."""
    if not in_private_tmp():
        raise TestbedError("btvirt would use the shared /tmp: run the test through testbed.main()")
    for name in os.listdir("/tmp"):
        if name.startswith("bt-server-"):
            os.unlink(os.path.join("/tmp", name))
    env = {}
    if not afalg_available():
        if not os.path.exists(shim_path()):
            raise TestbedError("AF_ALG stand-in not built: %s" % shim_path())
        env["LD_PRELOAD"] = shim_path()
    # btvirt does not ignore SIGPIPE itself: a write to a controller client that has just
    # gone (a stopped or killed program) would kill it, and every other program on the
    # radio would lose its controller. The ignored disposition survives exec.
    process = Process(["btvirt", "-s"], env=env,
                      preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
    try:
        wait_until_listening(process.popen.pid, BTVIRT_LE_SOCKET, timeout, process)
    except TestbedError:
        process.stop()
        raise
    return process


def wait_until_listening(pid, path, timeout=10.0, process=None):
    """Waits until process `pid` listens on the Unix socket at `path`, without connecting
    to it: for programs to which a probe's connection would count (btvirt makes a
    controller for each, a daemon may hold a slot of its few connections for it). The
    file appears at bind, a moment before the listen, and a connect in between is
    refused."""
    wait_for_path(path, timeout, process)
    poll_until(lambda: listens_on(pid, path), timeout, process, "it listened on %s" % path,
               "nothing listened on %s within %.0f s" % (path, timeout))


def listens_on(pid, path):
    """Whether process `pid` holds a Unix socket bound to `path` that listens. Other test
    files' namespaces may have a socket of the same path, so it must be one of its own."""
    inodes = set()
    try:
        fds = os.listdir("/proc/%d/fd" % pid)
    except OSError:
        return False
    for fd in fds:
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    accepting = 0x10000  # __SO_ACCEPTCON in the Flags column: listen() was called
    with open("/proc/net/unix") as table:
        next(table)
        for row in table:
            fields = row.split()
            if (len(fields) >= 8 and fields[7] == path and fields[6] in inodes
                    and int(fields[3], 16) & accepting):
                return True
    return False


LISTENING = "vornd listening on "


def start_vornd(args=(), env=None, hci_socket=BTVIRT_LE_SOCKET, wait=True, timeout=10.0, **kwargs):
    """Starts build/vornd with VORND_HCI_SOCKET set to `hci_socket` (None leaves it
    unset: the daemon then looks for a host controller) and, with `wait`, waits for its
    listening line."""
    full_env = {"VORND_HCI_SOCKET": hci_socket}
    full_env.update(env or {})
    return start_program([build_path("vornd")] + list(args), env=full_env,
                         wait_for=LISTENING if wait else None, timeout=timeout, **kwargs)


def socket_address(path):
    """The address to connect to: a leading "@" names the abstract namespace."""
    return "\0" + path[1:] if path.startswith("@") else path


class Client:
    """One connection to the daemon, speaking JSON lines."""

    def __init__(self, path, timeout=10.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock.connect(socket_address(path))
                break
            except BlockingIOError:
                # A full listen backlog refuses a Unix connect at once rather than
                # making it wait; the daemon empties the backlog as it accepts.
                if time.monotonic() >= deadline:
                    raise
                time.sleep(0.001)
        self._pending = b""

    def send(self, data):
        self.sock.sendall(data.encode() if isinstance(data, str) else data)

    def read_line(self):
        """The next line without its LF, or None at end of stream."""
        while b"\n" not in self._pending:
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self._pending += chunk
        line, self._pending = self._pending.split(b"\n", 1)
        return line

    def read_json(self):
        line = self.read_line()
        if line is None:
            raise TestbedError("connection closed before a response")
        return json.loads(line)

    def request(self, request):
        """Sends one request (a dict, or a line without LF) and returns the response."""
        line = json.dumps(request) if isinstance(request, dict) else request
        self.send(line + "\n")
        return self.read_json()

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class TestCase(unittest.TestCase):
    """Skips when no namespace or btvirt is to be had; gives each test a scratch
    directory under the private /tmp and stops what it started."""

    def setUp(self):
        reason = skip_reason()
        if reason:
            print("%s %s" % (SKIP_MARKER, reason), flush=True)
            self.skipTest(reason)
        self.tmp = tempfile.mkdtemp(dir="/tmp")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def require_programs(self, *programs):
        """Skips the test when one of the build tree's programs is not built."""
        for program in programs:
            if not os.path.exists(build_path(program)):
                self.skipTest(program + " not built")

    def _track(self, process):
        self.addCleanup(process.stop, signal.SIGKILL)
        return process

    def start_program(self, argv, **kwargs):
        return self._track(start_program(argv, **kwargs))

    def start_btvirt(self):
        return self._track(start_btvirt())

    def start_vornd(self, args=(), **kwargs):
        return self._track(start_vornd(args, **kwargs))

    def connect(self, path, timeout=10.0):
        client = Client(path, timeout)
        self.addCleanup(client.close)
        return client


def main():
    """The entry point of a process test file."""
    enter_private_tmp()
    unittest.main(verbosity=2)
