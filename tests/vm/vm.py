#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Runs a command inside a virtual machine on Debian's own kernel, for the tests that need
the real Linux Bluetooth stack (the HCI user channel, vhci controllers, systemd).

The machine boots /boot/vmlinuz-* (linux-image-amd64) under qemu-system-x86_64, with KVM
where /dev/kvm can be opened and TCG otherwise, from a small initramfs: busybox-static and
the virtio, 9p and overlay modules. The host's root is shared read-only over virtio 9p and
becomes the machine's root under an overlay whose upper layer is a tmpfs, so everything on
the host (the checkout, the build tree, the installed programs) is there and anything may
be written without reaching the host. A second, writable share carries the command in and
its output and exit status out. There is no network device: the machine has loopback
only.

    vm.py [--build-dir DIR] [--kernel DIR] [--root DIR] [--systemd] [--timeout S] -- COMMAND...

runs COMMAND, a shell command line (several words are joined as the shell would quote
them), in the source tree as root, prints its output and exits with its status. With --systemd, systemd is PID 1 and
runs the command as a service once the basic system is up. The kernel and the initramfs
are made once and kept under BUILD_DIR/vm/. Exit status 77 means the machine cannot be
run here (no qemu, no kernel), with the reason on standard error.

--kernel boots another kernel than the host's: DIR holds an unpacked kernel package
(boot/vmlinuz-RELEASE and lib/modules/RELEASE with its modules.dep; tests/vm/debian-kernel
makes one from a Debian release's linux-image-amd64). Its modules are shared into the
machine at /lib/modules/RELEASE. --root shares another system's root instead of the
host's (a chroot of another release, for its systemd); the checkout and the build tree
are then shared into it at their own paths, each under an overlay of its own.

Standard library only.
"""

import argparse
import fcntl
import glob
import gzip
import hashlib
import lzma
import os
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
SKIPPED = 77
SKIP_MARKER = "VM SKIPPED:"

# Modules the initramfs loads, each after what it depends on (modules.dep names the
# rest); the others come from the shared root's /lib/modules once it is mounted.
INITRAMFS_MODULES = ["virtio_pci", "9p", "9pnet_virtio", "overlay"]

# How long a kernel under KVM may take to print its first line before KVM is judged
# unusable here.
KVM_PROBE_SECONDS = 10

# Where the writable share appears inside the machine.
GUEST_OUT = "/vm-out"

INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for module in $(cat /modules/order); do
  insmod /modules/$module || echo "vm: insmod $module failed"
done
ip link set lo up
mkdir -p /lower /upper /newroot
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose root /lower || exec sh
mount -t tmpfs -o mode=0755 upper /upper
mkdir -p /upper/data /upper/work
mount -t overlay -o lowerdir=/lower,upperdir=/upper/data,workdir=/upper/work overlay /newroot || exec sh
mkdir -p /newroot@OUT@
mount -t 9p -o trans=virtio,version=9p2000.L out /newroot@OUT@ || exec sh
# The checkout and the build tree stay visible when they lie under one of the directories
# that get a fresh tmpfs: their view of the shared root is set aside and moved back on top.
keep=
for arg in $(cat /proc/cmdline); do case $arg in vm.keep=*) keep=$(echo ${arg#vm.keep=} | tr : ' ');; esac; done
n=0
for path in $keep; do n=$((n + 1)); mkdir -p /keep/$n; mount -o bind /newroot$path /keep/$n; done
for dir in tmp run var/tmp; do mount -t tmpfs -o mode=1777 tmpfs /newroot/$dir; done
n=0
for path in $keep; do n=$((n + 1)); mkdir -p /newroot$path; mount -o move /keep/$n /newroot$path; done
# Host folders shared on their own (vm.share=TAG=PATH): read-only, each under an overlay
# of its own so that the machine may write there too without reaching the host.
for arg in $(cat /proc/cmdline); do
  case $arg in
    vm.share=*)
      share=${arg#vm.share=}; tag=${share%%=*}; path=${share#*=}
      mkdir -p /shares/$tag /upper/$tag/data /upper/$tag/work /newroot$path
      mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose $tag /shares/$tag || exec sh
      mount -t overlay -o lowerdir=/shares/$tag,upperdir=/upper/$tag/data,workdir=/upper/$tag/work overlay /newroot$path || exec sh
      ;;
  esac
done
chmod 0755 /newroot/run
mode=shell
grep -q vm.systemd /proc/cmdline && mode=systemd
umount /proc /sys
mount -t proc proc /newroot/proc
mount -t sysfs sysfs /newroot/sys
mount -t devtmpfs devtmpfs /newroot/dev
if [ $mode = systemd ]; then
  cp /newroot@OUT@/units/* /newroot/etc/systemd/system/
  # A host that is itself a container leaves its marker, and systemd would then take
  # the machine for one and ignore the kernel's command line.
  rm -f /newroot/.dockerenv
  exec switch_root /newroot /lib/systemd/systemd
fi
exec switch_root /newroot /bin/sh @OUT@/run.sh
"""

# The command's wrapper, run as PID 1's child (systemd) or as PID 1 itself; it writes the
# status last, so a status file means the command ran to its end.
RUN_SH = r"""#!/bin/sh
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
export PYTHONDONTWRITEBYTECODE=1 VORN_IN_VM=1
mountpoint -q /dev/pts || { mkdir -p /dev/pts; mount -t devpts devpts /dev/pts; }
mountpoint -q /dev/shm || { mkdir -p /dev/shm; mount -t tmpfs tmpfs /dev/shm; }
cd @CWD@
@ENV@
/bin/sh @OUT@/command > @OUT@/output 2>&1 < /dev/null
echo $? > @OUT@/status.tmp && mv @OUT@/status.tmp @OUT@/status
sync
@POWEROFF@
"""

# systemd's part: a target that holds the basic system and the command, nothing of what
# the host's own multi-user.target would start.
TEST_TARGET = """[Unit]
Description=VM test
Requires=basic.target vm-test.service
After=basic.target vm-test.service
AllowIsolate=yes
"""
TEST_SERVICE = """[Unit]
Description=VM test command
After=basic.target
SuccessAction=poweroff-force
FailureAction=poweroff-force

[Service]
Type=oneshot
ExecStart=/bin/sh @OUT@/run.sh
StandardOutput=journal+console
"""


class VmUnavailable(Exception):
    pass


def kernel_image(kernel_dir="/"):
    images = sorted(glob.glob(os.path.join(kernel_dir, "boot", "vmlinuz-*")))
    if not images:
        if kernel_dir == "/":
            raise VmUnavailable("no kernel in /boot (install linux-image-amd64)")
        raise VmUnavailable("no kernel in %s/boot" % kernel_dir)
    return images[-1]


def _made_by(what, argv):
    """The folder that a script of the project prints last, for --kernel-of and
    --root-of: both make it once with scripts/chroot, which needs root."""
    if os.geteuid() != 0:
        raise VmUnavailable("%s needs root (it is made in a chroot)" % what)
    if shutil.which("mmdebstrap") is None:
        raise VmUnavailable("%s needs mmdebstrap (scripts/setup chroot installs it)" % what)
    result = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    if result.returncode != 0 or not result.stdout.strip():
        raise RuntimeError("%s: %s failed (%d)" % (what, " ".join(argv), result.returncode))
    return result.stdout.strip().splitlines()[-1]


def release_kernel(release):
    """The folder of a Debian release's own kernel, unpacked by debian-kernel."""
    return _made_by("%s's kernel" % release, [os.path.join(HERE, "debian-kernel"), release])


def release_root(release):
    """A clean root of a Debian release with systemd and what the programs need: its
    build chroot (scripts/chroot RELEASE amd64 build)."""
    return _made_by("a %s root" % release,
                    [os.path.join(SOURCE_DIR, "scripts", "chroot"), release, "amd64", "build"])


def kernel_release(image):
    return os.path.basename(image)[len("vmlinuz-"):]


def _kvm_boots(kernel):
    """Whether the kernel gets as far as its first message under KVM. Some hosts offer a
    /dev/kvm whose guests hang in their first instructions (nested virtualisation that
    lacks a feature), so opening the device is not enough."""
    qemu = shutil.which("qemu-system-x86_64")
    argv = [qemu, "-accel", "kvm", "-cpu", "host", "-m", "256", "-nodefaults", "-no-reboot",
            "-display", "none", "-serial", "stdio", "-kernel", kernel,
            "-append", "console=ttyS0 panic=-1"]
    process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + KVM_PROBE_SECONDS
    seen = b""
    try:
        os.set_blocking(process.stdout.fileno(), False)
        while time.monotonic() < deadline and process.poll() is None:
            chunk = process.stdout.read(4096) or b""
            seen += chunk
            if b"Linux version" in seen:
                return True
            if not chunk:
                time.sleep(0.05)
        return False
    finally:
        process.kill()
        process.wait()


def accelerator(kernel, cache):
    """"kvm" where /dev/kvm opens and runs a guest, else "tcg"; VORN_VM_ACCEL overrides.
    The probe's answer is kept for as long as the host runs (its boot id)."""
    forced = os.environ.get("VORN_VM_ACCEL")
    if forced:
        return forced
    try:
        os.close(os.open("/dev/kvm", os.O_RDWR | os.O_CLOEXEC))
    except OSError:
        return "tcg"
    with open("/proc/sys/kernel/random/boot_id") as f:
        boot_id = f.read().strip()
    record = os.path.join(cache, "accel")
    try:
        with open(record) as f:
            kept_id, kept = f.read().split()
        if kept_id == boot_id:
            return kept
    except (OSError, ValueError):
        pass
    found = "kvm" if _kvm_boots(kernel) else "tcg"
    with open(record, "w") as f:
        f.write("%s %s\n" % (boot_id, found))
    return found


def module_name(path):
    return os.path.basename(path).split(".ko")[0].replace("-", "_")


def module_dependencies(base):
    """Module name -> (path under BASE, dependency paths), and the names of the modules
    built into the kernel (Debian 12's kernel has virtio_pci as a module, 13's has it
    built in)."""
    table = {}
    with open(os.path.join(base, "modules.dep")) as dep:
        for line in dep:
            path, _, deps = line.partition(":")
            table[module_name(path)] = (path, deps.split())
    try:
        with open(os.path.join(base, "modules.builtin")) as builtin:
            built_in = {module_name(line.strip()) for line in builtin if line.strip()}
    except FileNotFoundError:
        built_in = set()
    return table, built_in


def modules_in_order(base, wanted):
    """Paths of the wanted modules and everything they need, dependencies first; those
    built into the kernel need no loading."""
    table, built_in = module_dependencies(base)
    by_path = {path: deps for path, deps in table.values()}
    ordered = []

    def visit(path):
        if path in ordered:
            return
        for dep in by_path.get(path, []):
            visit(dep)
        ordered.append(path)

    for name in wanted:
        if name in built_in:
            continue
        if name not in table:
            raise VmUnavailable("module %s missing from %s" % (name, base))
        visit(table[name][0])
    return ordered


def module_data(path):
    """A module's object as insmod takes it: Debian 13 compresses its modules with xz,
    which busybox's insmod does not read."""
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith(".xz"):
        return lzma.decompress(data)
    if path.endswith(".gz"):
        return gzip.decompress(data)
    if path.endswith(".zst"):
        raise VmUnavailable("%s is compressed with zstd, which vm.py cannot unpack" % path)
    return data


def _cpio_entry(name, mode, data=b""):
    header = "070701" + "".join("%08X" % v for v in (
        0, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name) + 1, 0))
    out = header.encode() + name.encode() + b"\0"
    out += b"\0" * (-len(out) % 4)
    out += data + b"\0" * (-len(data) % 4)
    return out


def write_initramfs(path, modules_base):
    """An uncompressed newc archive: busybox, /init and the modules with their order."""
    busybox = shutil.which("busybox") or "/bin/busybox"
    with open(busybox, "rb") as f:
        busybox_data = f.read()
    if b"GLIBC" in busybox_data[:4096] or not os.path.exists(busybox):
        raise VmUnavailable("busybox is not the static build (install busybox-static)")
    modules = modules_in_order(modules_base, INITRAMFS_MODULES)
    names = []
    archive = bytearray()
    for directory in ("bin", "dev", "proc", "sys", "modules"):
        archive += _cpio_entry(directory, stat.S_IFDIR | 0o755)
    archive += _cpio_entry("bin/busybox", stat.S_IFREG | 0o755, busybox_data)
    archive += _cpio_entry("init", stat.S_IFREG | 0o755, INIT.replace("@OUT@", GUEST_OUT).encode())
    for module in modules:
        name = module_name(module) + ".ko"
        archive += _cpio_entry("modules/" + name, stat.S_IFREG | 0o644,
                               module_data(os.path.join(modules_base, module)))
        names.append(name)
    archive += _cpio_entry("modules/order", stat.S_IFREG | 0o644, ("\n".join(names) + "\n").encode())
    archive += _cpio_entry("TRAILER!!!", 0)
    with open(path + ".tmp", "wb") as f:
        f.write(archive)
    os.replace(path + ".tmp", path)


def prepare_boot_files(build_dir, kernel_dir="/"):
    """The kernel and initramfs under BUILD_DIR/vm/, made when missing or out of date,
    and the kernel's modules folder. Tests that boot side by side share them: one makes
    them, under a lock."""
    image = kernel_image(kernel_dir)
    release = kernel_release(image)
    modules_base = os.path.join(kernel_dir, "lib", "modules", release)
    cache = os.path.join(build_dir, "vm")
    os.makedirs(cache, exist_ok=True)
    with open(os.path.abspath(__file__), "rb") as f:
        stamp = hashlib.sha256(f.read() + release.encode()).hexdigest()[:16]
    kernel = os.path.join(cache, "vmlinuz-" + release)
    initramfs = os.path.join(cache, "initramfs-%s-%s.cpio" % (release, stamp))
    with open(os.path.join(cache, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(kernel) or os.path.getmtime(kernel) < os.path.getmtime(image):
            shutil.copyfile(image, kernel + ".tmp")
            os.replace(kernel + ".tmp", kernel)
        if not os.path.exists(initramfs):
            # Only this kernel's older ones: another kernel's may be booting beside.
            for old in glob.glob(os.path.join(cache, "initramfs-%s-*.cpio" % release)):
                os.unlink(old)
            write_initramfs(initramfs, modules_base)
        accel = accelerator(kernel, cache)
    return kernel, initramfs, accel, release, modules_base


# Directories of the shared root that the machine covers with a tmpfs of its own.
FRESH_DIRS = ("/tmp", "/run", "/var/tmp")


def hidden_paths(*paths):
    """Those of `paths` that lie under a directory the machine covers with a tmpfs."""
    real = list(dict.fromkeys(os.path.realpath(p) for p in paths))
    hidden = [p for p in real if any(p.startswith(d + "/") for d in FRESH_DIRS)]
    return [p for p in hidden if not any(p.startswith(q + "/") for q in hidden)]


def qemu_command(kernel, initramfs, accel, out_dir, systemd, memory_mb, cpus, keep=(),
                 root="/", shares=()):
    """`shares`: (host folder, path inside the machine) pairs, each its own 9p share."""
    qemu = shutil.which("qemu-system-x86_64")
    accel = ["-accel", "kvm", "-cpu", "host"] if accel == "kvm" else ["-accel", "tcg", "-cpu", "max"]
    append = "console=ttyS0 panic=-1 quiet loglevel=4 rw"
    if keep:
        append += " vm.keep=" + ":".join(keep)
    if systemd:
        append += " vm.systemd systemd.unit=vm-test.target systemd.show_status=0"
    share_devices = []
    for n, (host, inside) in enumerate(shares):
        tag = "share%d" % n
        append += " vm.share=%s=%s" % (tag, inside)
        share_devices += ["-fsdev", "local,id=%s,path=%s,security_model=none,readonly=on,multidevs=remap"
                          % (tag, host),
                          "-device", "virtio-9p-pci,fsdev=%s,mount_tag=%s" % (tag, tag)]
    return [qemu, *accel, "-machine", "q35", "-m", str(memory_mb), "-smp", str(cpus),
            "-nodefaults", "-no-reboot", "-display", "none", "-nic", "none",
            "-serial", "file:" + os.path.join(out_dir, "console.log"),
            "-kernel", kernel, "-initrd", initramfs, "-append", append,
            "-fsdev", "local,id=root,path=%s,security_model=none,readonly=on,multidevs=remap" % root,
            "-device", "virtio-9p-pci,fsdev=root,mount_tag=root",
            "-fsdev", "local,id=out,path=%s,security_model=none" % out_dir,
            "-device", "virtio-9p-pci,fsdev=out,mount_tag=out", *share_devices]


def run(command, build_dir, systemd=False, timeout=600, env=None, cwd=SOURCE_DIR,
        memory_mb=1024, cpus=2, kernel_dir="/", root="/"):
    """Boots, runs `command` (a shell command line) inside and powers off. Returns
    (exit status, output, console log). Raises VmUnavailable where qemu cannot run."""
    if shutil.which("qemu-system-x86_64") is None:
        raise VmUnavailable("qemu-system-x86_64 not found (install qemu-system-x86)")
    if root != "/":
        # What the tests run inside, from the root's own packages.
        needed = ["sh", "python3", "btvirt", "modprobe", "useradd", "runuser"]
        if systemd:
            needed.append("systemctl")
        missing = [c for c in needed if not any(
            os.path.exists(os.path.join(root, d, c)) for d in ("usr/bin", "usr/sbin", "bin", "sbin"))]
        if missing:
            raise VmUnavailable("%s lacks %s" % (root, ", ".join(missing)))
    kernel, initramfs, accel, release, modules_base = prepare_boot_files(build_dir, kernel_dir)
    shares = []
    if os.path.realpath(modules_base) != os.path.realpath(
            os.path.join(root, "lib", "modules", release)):
        shares.append((modules_base, "/lib/modules/" + release))
    keep = ()
    if root == "/":
        keep = hidden_paths(SOURCE_DIR, build_dir)
    else:
        for path in dict.fromkeys(os.path.realpath(p) for p in (SOURCE_DIR, build_dir)):
            if not any(path.startswith(inside + "/") for _, inside in shares):
                shares.append((path, path))
    out_dir = tempfile.mkdtemp(prefix="run-", dir=os.path.join(build_dir, "vm"))
    remove = True  # cleared when the machine gave no status, for a look at what it left
    try:
        exports = "\n".join("export %s=%s" % (k, shlex.quote(v)) for k, v in (env or {}).items())
        poweroff = "" if systemd else "echo o > /proc/sysrq-trigger; sleep 10"
        with open(os.path.join(out_dir, "run.sh"), "w") as f:
            f.write(RUN_SH.replace("@OUT@", GUEST_OUT).replace("@CWD@", shlex.quote(cwd))
                    .replace("@ENV@", exports).replace("@POWEROFF@", poweroff))
        with open(os.path.join(out_dir, "command"), "w") as f:
            f.write(command + "\n")
        if systemd:
            units = os.path.join(out_dir, "units")
            os.makedirs(units)
            with open(os.path.join(units, "vm-test.target"), "w") as f:
                f.write(TEST_TARGET)
            with open(os.path.join(units, "vm-test.service"), "w") as f:
                f.write(TEST_SERVICE.replace("@OUT@", GUEST_OUT))
        argv = qemu_command(kernel, initramfs, accel, out_dir, systemd, memory_mb, cpus,
                            keep=keep, root=root, shares=shares)
        started = time.monotonic()
        qemu_errors = ""
        try:
            qemu_errors = subprocess.run(argv, stdin=subprocess.DEVNULL, timeout=timeout, check=False,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                         text=True, errors="replace").stderr
        except subprocess.TimeoutExpired:
            qemu_errors = "stopped after %.0f s" % timeout
        elapsed = time.monotonic() - started

        def read(name):
            try:
                with open(os.path.join(out_dir, name), errors="replace") as f:
                    return f.read()
            except OSError:
                return ""

        output, console = read("output"), read("console.log")
        status_text = read("status").strip()
        if not status_text:
            remove = False
            raise RuntimeError("the machine stopped after %.0f s without the command's status (kept: %s)\n"
                               "--- qemu ---\n%s\n--- output ---\n%s\n--- console ---\n%s"
                               % (elapsed, out_dir, qemu_errors, output, console))
        return int(status_text), output, console
    finally:
        if remove:
            shutil.rmtree(out_dir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.environ.get("VORN_BUILD_DIR") or
                        os.path.join(SOURCE_DIR, "build"))
    parser.add_argument("--kernel", default="/", metavar="DIR",
                        help="an unpacked kernel package to boot instead of the host's")
    parser.add_argument("--kernel-of", metavar="RELEASE",
                        help="boot that Debian release's kernel (tests/vm/debian-kernel)")
    parser.add_argument("--root", default="/", metavar="DIR",
                        help="the machine's root, shared read-only (default: the host's)")
    parser.add_argument("--root-of", metavar="RELEASE",
                        help="that Debian release's root (its build chroot) as the machine's")
    parser.add_argument("--systemd", action="store_true", help="systemd as PID 1")
    parser.add_argument("--timeout", type=float, default=600, help="seconds before the machine is stopped")
    parser.add_argument("--console", action="store_true", help="print the serial console's log too")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="a variable for the command's environment")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    command = args.command[0] if len(args.command) == 1 else shlex.join(args.command)
    build_dir = os.path.abspath(args.build_dir)
    env = {"VORN_BUILD_DIR": build_dir}
    env.update(item.split("=", 1) for item in args.env)
    try:
        kernel_dir = release_kernel(args.kernel_of) if args.kernel_of else args.kernel
        root = release_root(args.root_of) if args.root_of else args.root
        status, output, console = run(command, build_dir, systemd=args.systemd,
                                      timeout=args.timeout, env=env,
                                      kernel_dir=os.path.abspath(kernel_dir),
                                      root=os.path.abspath(root))
    except VmUnavailable as why:
        print("%s %s" % (SKIP_MARKER, why), flush=True)
        return SKIPPED
    if args.console:
        sys.stdout.write(console)
    sys.stdout.write(output)
    return status


if __name__ == "__main__":
    sys.exit(main())
