# SPDX-License-Identifier: Apache-2.0
"""vorn-printer-app's web interface in headless Chromium: the printer's status page
shows the printer and its state, its supplies page the battery, and the "Add Printer"
page the printers in range. The screenshots stay in the build tree
(tests/tools/vorn-printer-app/printer-app-status.png, -supplies.png, -add.png) for a
person to look at."""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import printer_app_bed as bed  # noqa: E402
import testbed  # noqa: E402

SCREENSHOTS = {name: testbed.build_path("tests", "tools", "vorn-printer-app",
                                        "printer-app-%s.png" % name)
               for name in ("status", "supplies", "add")}


class PrinterAppWebTest(bed.PrinterAppCase):
    def chromium(self, *args):
        browser = shutil.which("chromium") or shutil.which("chromium-browser")
        if not browser:
            self.skipTest("chromium not installed")
        argv = [browser, "--headless", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--user-data-dir=" + self.path("chromium"),
                "--window-size=1000,1200"]
        if os.geteuid() == 0:
            argv.append("--no-sandbox")
        run = subprocess.run(argv + list(args), capture_output=True, text=True, timeout=90,
                             env=dict(os.environ, HOME=self.path()))
        self.assertEqual(run.returncode, 0, run.stderr[-3000:])
        return run.stdout

    def test_the_printer_page_shows_the_printer_its_state_and_battery(self):
        # The first look at the printer reads its state; the page then shows it.
        attrs = self.attributes("printer-state", "printer-supply-description")
        self.assertIn("Battery", attrs.get("printer-supply-description", ""), attrs)
        status_page = "http://localhost:%d/MXW01/" % self.port
        dom = self.chromium("--dump-dom", status_page)
        for shown in ("MXW01 Thermal Printer", "Idle"):
            self.assertIn(shown, dom)
        supplies_page = status_page + "supplies"
        dom = self.chromium("--dump-dom", supplies_page)
        self.assertIn("Battery", dom)
        self.assertIn("80%", dom)
        add_page = "http://localhost:%d/addprinter" % self.port
        dom = self.chromium("--dump-dom", add_page)
        ready = [line for line in self.sim.lines() if " ready " in line][0]
        address = ready.split(" address=")[1].split(" ")[0].lower()
        self.assertIn('value="vorn:?address=%s|' % address, dom)
        self.assertIn(">MXW01 %s" % address, dom)
        for name, page in (("status", status_page), ("supplies", supplies_page), ("add", add_page)):
            if os.path.exists(SCREENSHOTS[name]):
                os.unlink(SCREENSHOTS[name])
            self.chromium("--screenshot=" + SCREENSHOTS[name], page)
            self.assertGreater(os.path.getsize(SCREENSHOTS[name]), 1000)


if __name__ == "__main__":
    testbed.main()
