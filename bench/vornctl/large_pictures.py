# SPDX-License-Identifier: Apache-2.0
"""Huge pictures through vornctl beside `vips thumbnail` on the same files.

Makes, with the vips command (package libvips-tools), a 30000 x 30000 PNG, a
30000 x 30000 TIFF (deflate, strips), a 20000 x 15000 JPEG and a 16383 x 16383 WebP
(the largest WebP there is), and a 60000 x 60000 PNG header past vornctl's pixel limit.
For each it runs, in turn, `vornctl print --preview OUT FILE` and
`vips thumbnail FILE OUT 384`, and prints each one's median wall time and median peak
resident set (the finished child's own accounting, from wait4), and vornctl's figures
over vips's. The past-the-limit file is vornctl's alone: it must be refused at once.

Run after building: python3 bench/vornctl/large_pictures.py [--runs N] [--keep DIR]
(VORN_BUILD_DIR for another build tree than build/).
"""

import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def vornctl_program():
    build = os.environ.get("VORN_BUILD_DIR", os.path.join(ROOT, "build"))
    return os.path.join(build, "vornctl")


def vips(*args):
    subprocess.run(["vips", *args], check=True)


def make_pictures(folder):
    """The files, each made in a few seconds, their contents more than one flat tone
    so that the encoders do some work and the preview shows something."""
    pictures = []
    half = os.path.join(folder, "half.v")
    # Left half black, right half mid-grey: a picture the size of a wall poster.
    vips("black", half, "15000", "30000")
    vips("embed", half, os.path.join(folder, "wide.v"), "0", "0", "30000", "30000",
         "--extend", "background", "--background", "128")
    png = os.path.join(folder, "huge.png")
    vips("copy", os.path.join(folder, "wide.v"), png)
    pictures.append(("PNG 30000x30000", png))
    tiff = os.path.join(folder, "huge.tif")
    vips("tiffsave", os.path.join(folder, "wide.v"), tiff, "--compression", "deflate")
    pictures.append(("TIFF 30000x30000", tiff))
    os.unlink(os.path.join(folder, "wide.v"))
    os.unlink(half)
    noise = os.path.join(folder, "noise.v")
    vips("gaussnoise", noise, "20000", "15000")
    jpeg = os.path.join(folder, "huge.jpg")
    vips("jpegsave", noise, jpeg)
    pictures.append(("JPEG 20000x15000", jpeg))
    os.unlink(noise)
    webp_source = os.path.join(folder, "webp.v")
    vips("gaussnoise", webp_source, "16383", "16383")
    webp = os.path.join(folder, "huge.webp")
    vips("webpsave", webp_source, webp)
    pictures.append(("WebP 16383x16383", webp))
    os.unlink(webp_source)
    return pictures


def claimed_png(path, width, height):
    """A PNG header claiming width x height, with a few bytes of data."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(b"\0")))
        out.write(chunk(b"IEND", b""))


def run(command):
    """Wall seconds, peak resident KiB, exit status and standard error of one run."""
    started = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    error = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    return time.monotonic() - started, usage.ru_maxrss, child.returncode, error.decode()


def median_of(runs, commands):
    """Runs the commands in turn, `runs` times; the median wall and peak of each."""
    figures = [[] for _ in commands]
    for _ in range(runs):
        for index, command in enumerate(commands):
            wall, peak, status, error = run(command)
            if status != 0:
                raise RuntimeError("%s failed (%d): %s" % (" ".join(command), status, error))
            figures[index].append((wall, peak))
    return [(statistics.median(w for w, _ in f), statistics.median(p for _, p in f))
            for f in figures]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=3, help="runs of each command (default 3)")
    parser.add_argument("--keep", help="make the files in this folder and keep them")
    args = parser.parse_args()
    if shutil.which("vips") is None:
        sys.exit("large_pictures: the vips command is missing (scripts/setup installs it)")
    vornctl = vornctl_program()
    if not os.access(vornctl, os.X_OK):
        sys.exit("large_pictures: no vornctl at %s; build first" % vornctl)
    folder = args.keep or tempfile.mkdtemp(prefix="vorn-large-pictures-")
    os.makedirs(folder, exist_ok=True)
    try:
        print("making the pictures in %s..." % folder, flush=True)
        pictures = make_pictures(folder)
        preview = os.path.join(folder, "preview.png")
        thumbnail = os.path.join(folder, "thumbnail.png")
        print("%-18s %10s %10s %10s %10s %8s %8s" % (
            "picture", "vornctl s", "vips s", "vornctl MB", "vips MB", "time x", "peak x"))
        for name, path in pictures:
            (ours_wall, ours_peak), (vips_wall, vips_peak) = median_of(args.runs, [
                [vornctl, "print", "--preview", preview, path],
                ["vips", "thumbnail", path, thumbnail, "384"],
            ])
            print("%-18s %10.2f %10.2f %10.1f %10.1f %8.2f %8.2f" % (
                name, ours_wall, vips_wall, ours_peak / 1024, vips_peak / 1024,
                ours_wall / vips_wall, ours_peak / vips_peak), flush=True)
        claimed = os.path.join(folder, "claimed.png")
        claimed_png(claimed, 60000, 60000)
        wall, peak, status, error = run([vornctl, "print", "--preview", preview, claimed])
        print("PNG 60000x60000 (claimed): exit %d in %.2f s, peak %.1f MB: %s" % (
            status, wall, peak / 1024, error.strip()))
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
