# SPDX-License-Identifier: Apache-2.0
"""The soak in full: 200 jobs (PDF, PNG, JPEG and plain text, two pages each but the
text) through a cupsd of its own, vorn-printer-app, vornd, btvirt and mxw01-sim, with
a fault before every fifth job in turn (out of paper and back, overheated and cooled,
the printer off and on, its link dropped mid-job) and btvirt restarted once, halfway.
It is the ctest printer_app_soak_test (30 jobs) at a larger count.

Prints its figures on one line: jobs, faults, printed once, failed with a reason, lost
and duplicated pages, each long-lived process's resident memory after the run over
after the first 20 jobs, and their descriptors then and after.

Run after building: python3 bench/soak/soak.py [--jobs N]  (VORN_BUILD_DIR for another
build tree than build/). Some 7 s a job on the development machine.
"""

import argparse
import os
import subprocess
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--jobs", type=int, default=200, help="jobs to send (default 200, at most 511)")
    args = parser.parse_args()
    env = dict(os.environ)
    env.setdefault("VORN_BUILD_DIR", os.path.join(ROOT, "build"))
    env["VORN_SOAK_JOBS"] = str(args.jobs)
    env["PYTHONPATH"] = os.path.join(ROOT, "tests", "testbed")
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    test = os.path.join(ROOT, "tests", "tools", "vorn-printer-app", "printer_app_soak_test.py")
    run = subprocess.run([sys.executable, test], env=env, capture_output=True, text=True)
    figures = [line for line in (run.stdout + run.stderr).splitlines() if "soak: " in line]
    for line in figures:
        print(line[line.index("soak: "):])
    if run.returncode != 0 or not figures:
        sys.stderr.write(run.stdout[-6000:] + run.stderr[-6000:])
        sys.exit(1)


if __name__ == "__main__":
    main()
