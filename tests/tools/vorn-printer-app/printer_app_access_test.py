# SPDX-License-Identifier: Apache-2.0
"""vorn-printer-app shared on the network (share=yes), reached from a second machine: a
network namespace of the test's own joined to the printer's by a veth pair. Anyone
there prints and reads the printer's state with no login, as a phone does, and a CUPS
queue there prints through it; nothing there changes the printer, deletes it, stops it,
cancels another user's job or reads its name without an administrator's login, which is
taken over TLS only; a wrong password and a user outside the admin group are refused; an administrator
limits printing to a group on the Security page.

The administrators are real users: the test's mount namespace gets a private copy of
/etc, where useradd, usermod and chpasswd make a user in lpadmin and one outside it and
the package's PAM file is installed; the host's own users are never touched. That takes
root (the test skips, saying so, otherwise)."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import printer_app_bed as bed  # noqa: E402
import testbed  # noqa: E402
from printer_app_ipp_test import BAND, grey_png  # noqa: E402

# The two machines' addresses, in a private range, on the veth pair between them.
PRINTER_ADDRESS = "10.29.0.1"
PHONE_ADDRESS = "10.29.0.2"
ADMIN = ("vornadmin", "Admin-pass-29")
OUTSIDER = ("vornguest", "Guest-pass-29")
ADMIN_GROUP = "lpadmin"
PAM_FILE = os.path.join(testbed.SOURCE_DIR, "packaging", "vorn-printer-app.pam")
# Set once the test file runs in a network namespace of its own: the printer's machine.
_NETNS_ENV = "VORN_ACCESS_TEST_NETNS"
# What ipptool says when the printer closed the connection before the whole request was
# sent: libcups could not write its end and read no answer at all.
_CONNECTION_LOST = re.compile(r"RECEIVED: 0 bytes in response\s+status-code = "
                              r"server-error-internal-error \(Unable to finish request\.\)")
# How often a request whose connection was lost is sent, in all (see phone_ipp).
_ATTEMPTS = 5

# Run on the other machine: one HTTP request described on standard input, its answer
# on standard output, both as JSON. TLS without a check of the printer's self-signed
# certificate, as a browser told to go on would.
PHONE_HTTP = r"""
import base64, http.client, json, ssl, sys
request = json.load(sys.stdin)
if request["tls"]:
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    connection = http.client.HTTPSConnection(request["host"], request["port"], timeout=60, context=context)
else:
    connection = http.client.HTTPConnection(request["host"], request["port"], timeout=60)
headers = dict(request["headers"])
if request["login"]:
    headers["Authorization"] = "Basic " + base64.b64encode(":".join(request["login"]).encode()).decode()
if request["body"] is not None:
    headers["Content-Type"] = "application/x-www-form-urlencoded"
connection.request(request["method"], request["path"], body=request["body"], headers=headers)
response = connection.getresponse()
json.dump({"status": response.status, "body": response.read().decode("utf-8", "replace")}, sys.stdout)
"""


def run(argv, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, timeout=120, **kwargs)
    if result.returncode != 0:
        raise AssertionError("%s failed: %s%s" % (" ".join(argv), result.stdout, result.stderr))
    return result.stdout


class PrinterAppAccessTest(bed.PrinterAppCase):
    phone = None  # the process holding the other machine's network namespace

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if testbed.namespace_kind() != "root" or not os.environ.get(_NETNS_ENV):
            return
        if not bed.PrinterAppCase.run_is_private:
            testbed.mount_private("/run")
            bed.PrinterAppCase.run_is_private = True
        cls.make_users()
        cls.make_network()

    @classmethod
    def tearDownClass(cls):
        if cls.phone is not None:
            cls.phone.send_signal(signal.SIGKILL)
            cls.phone.wait()
        super().tearDownClass()

    @classmethod
    def make_users(cls):
        # /etc, copied and bound over the real one in this mount namespace alone, so the
        # tools write their files as they would on a real machine.
        etc = tempfile.mkdtemp(prefix="etc-", dir="/tmp")
        run(["cp", "-a", "/etc/.", etc])
        run(["mount", "--bind", etc, "/etc"])
        shutil.copyfile(PAM_FILE, "/etc/pam.d/vorn-printer-app")
        run(["groupadd", "-f", ADMIN_GROUP])
        for name, _ in (ADMIN, OUTSIDER):
            run(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", name])
        run(["usermod", "-a", "-G", ADMIN_GROUP, ADMIN[0]])
        run(["chpasswd"], input="%s:%s\n%s:%s\n" % (ADMIN + OUTSIDER))

    @classmethod
    def make_network(cls):
        run(["ip", "link", "set", "lo", "up"])
        cls.phone = subprocess.Popen(["unshare", "--net", "sleep", "infinity"])
        # The namespace exists once unshare has made it and run sleep in it.
        bed.wait_until(lambda: os.readlink("/proc/%d/ns/net" % cls.phone.pid) !=
                       os.readlink("/proc/self/ns/net") and
                       os.readlink("/proc/%d/exe" % cls.phone.pid).endswith("sleep"),
                       10, "the other machine's namespace")
        run(["ip", "link", "add", "vorn-printer", "type", "veth", "peer", "name", "vorn-phone",
             "netns", str(cls.phone.pid)])
        run(["ip", "address", "add", PRINTER_ADDRESS + "/24", "dev", "vorn-printer"])
        run(["ip", "link", "set", "vorn-printer", "up"])
        for command in (["address", "add", PHONE_ADDRESS + "/24", "dev", "vorn-phone"],
                        ["link", "set", "vorn-phone", "up"], ["link", "set", "lo", "up"]):
            run(cls.on_phone_argv(["ip"] + command))

    @classmethod
    def on_phone_argv(cls, argv):
        return ["nsenter", "--target", str(cls.phone.pid), "--net", "--"] + argv

    def setUp(self):
        reason = None
        if testbed.namespace_kind() != "root":
            reason = "makes users and network namespaces: needs root"
        elif not os.environ.get(_NETNS_ENV):
            reason = "not started in a network namespace of its own (run the file itself)"
        for program in ("ip", "nsenter", "useradd", "chpasswd", "ipptool"):
            if not reason and not shutil.which(program):
                reason = program + " not installed"
        if reason:
            # ctest counts the file as skipped by the testbed's marker.
            print("%s %s" % (testbed.SKIP_MARKER, reason), flush=True)
            self.skipTest(reason)
        super().setUp()

    def start_app(self, *options, **kwargs):
        return super().start_app("share=yes", *options, **kwargs)

    # --- The other machine ---

    def phone_uri(self, scheme="ipp", login=None, service="print"):
        user = "%s:%s@" % login if login else ""
        return "%s://%s%s:%d/ipp/%s" % (scheme, user, PRINTER_ADDRESS, self.port, service)

    def phone_ipp(self, operation, lines, scheme="ipp", login=None, service="print"):
        """One IPP request from the other machine: (its status, ipptool's output)."""
        test = self.path("phone-%s.test" % operation)
        with open(test, "w") as f:
            f.write("\n".join(["{", "OPERATION %s" % operation, "GROUP operation-attributes-tag",
                               "ATTR charset attributes-charset utf-8",
                               "ATTR naturalLanguage attributes-natural-language en",
                               "ATTR uri %s-uri $uri" % ("system" if service == "system" else "printer")]
                              + lines + ["STATUS successful-ok", "}"]) + "\n")
        argv = self.on_phone_argv(["ipptool", "-T", "30", "-t", self.phone_uri(scheme, login, service), test])
        # The framework refuses a request (426 over plain ipp://, 401 or 403 over TLS)
        # after it has told the client to go on with its document (100 Continue), and
        # closes the connection at once without reading that document. A client still
        # sending it gets a reset and never reads the refusal: libcups says "Unable to
        # finish request." and read no answer. That is a lost connection, not the printer's
        # answer, and nothing was queued on it; a phone sends the request again, and so
        # does this, then only. ipptool loses that race when it runs some 0.2 ms late
        # after the 100 Continue: measured, 7% of plain Print-Jobs with every core busy
        # (stress-ng --cpu 15 and four copies of this test), none of 440 otherwise. Five
        # attempts leave about one request in a million failing under that load.
        lost = []
        for _ in range(_ATTEMPTS):
            result = subprocess.run(argv, capture_output=True, text=True, timeout=120,
                                    cwd=bed.IPPTOOL_DIR, env=dict(os.environ, HOME=self.path()))
            output = result.stdout + result.stderr
            if not _CONNECTION_LOST.search(output):
                break
            lost.append(output)
        refused = re.search(r"status-code = (\S+)", output)
        status = "successful-ok" if result.returncode == 0 else (
            refused.group(1) if refused else "no answer")
        if lost:
            output = "".join("lost connection, attempt %d:\n%s\n" % (i + 1, text)
                             for i, text in enumerate(lost)) + ("" if output in lost else output)
        return status, output

    def phone_http(self, method, path, form=None, tls=True, login=None, headers=None):
        """One HTTP request from the other machine: (status, body)."""
        request = {"host": PRINTER_ADDRESS, "port": self.port, "tls": tls, "method": method,
                   "path": path, "headers": headers or {}, "login": list(login) if login else None,
                   "body": urllib.parse.urlencode(form) if form is not None else None}
        out = run(self.on_phone_argv([sys.executable, "-c", PHONE_HTTP]), input=json.dumps(request))
        answer = json.loads(out)
        return answer["status"], answer["body"]

    def session_token(self):
        """The form token that the status page, open to all, hands out."""
        status, body = self.phone_http("GET", "/MXW01/", tls=False)
        self.assertEqual(status, 200, body[-2000:])
        return re.search(r'name="session" value="([^"]+)"', body).group(1)

    # --- The printer, asked on its own machine ---

    def printer_state(self):
        return self.attributes("printer-location", "printer-state", "printer-is-accepting-jobs")

    def held_job(self, owner):
        """A job from `owner` on the printer's own machine, held so that it waits."""
        png = self.write("held.png", grey_png(BAND))
        status, output = self.ipp_operation("Print-Job", [
            "ATTR name requesting-user-name %s" % owner, "ATTR name job-name %s-secret" % owner,
            "ATTR mimeMediaType document-format image/png", "GROUP job-attributes-tag",
            "ATTR keyword job-hold-until indefinite", "FILE %s" % png,
            "STATUS successful-ok", "DISPLAY job-id"])
        self.assertEqual(status, 0, output)
        job_id = int(re.search(r"job-id \(integer\) = (\d+)", output).group(1))
        self.wait_job_state(job_id, ("pending-held",))
        return job_id

    def cancel_from_phone(self, job_id, user, **kwargs):
        """Cancel-Job from the other machine as `user`: (its status, ipptool's output)."""
        return self.phone_ipp("Cancel-Job", ["ATTR integer job-id %d" % job_id,
                                             "ATTR name requesting-user-name %s" % user], **kwargs)

    def jobs_from_phone(self, user, *lines, **kwargs):
        """Get-Jobs from the other machine as `user`, with each job's number, owner and
        name displayed: (its status, ipptool's output)."""
        return self.phone_ipp("Get-Jobs", ["ATTR name requesting-user-name %s" % user] + list(lines)
                              + ["DISPLAY job-id", "DISPLAY job-originating-user-name",
                                 "DISPLAY job-name"], scheme="ipps", **kwargs)

    # --- The tests ---

    def test_from_the_network_without_a_login_nothing_changes(self):
        job_id = self.held_job("alice")
        before = self.printer_state()
        token = self.session_token()
        refusals = [
            ("the settings form", "POST", "/MXW01/config", {"location": "Mallory's desk"}),
            ("deleting the printer", "POST", "/MXW01/delete", {}),
            ("pausing it on its status page", "POST", "/MXW01/", {"action": "pause-printer"}),
            ("making it the default", "POST", "/MXW01/", {"action": "set-as-default"}),
            ("adding a printer", "POST", "/addprinter",
             {"printer_name": "Other", "driver_name": "mxw01", "device_uri": "vorn:"}),
            ("the security page", "POST", "/security", {"admin_group": "users"}),
        ]
        for what, method, path, form in refusals:
            form = dict(form, session=token)
            for tls, refused in ((False, 426), (True, 401)):
                with self.subTest(what=what, tls=tls):
                    status, body = self.phone_http(method, path, form, tls=tls)
                    self.assertEqual(status, refused, body[-2000:])
                    # Not a word of the form comes back before a login.
                    self.assertNotIn('name="session"', body)
        for operation, service, lines in (
                ("Disable-Printer", "print", []), ("Pause-Printer", "print", []),
                ("Set-Printer-Attributes", "print",
                 ["GROUP printer-attributes-tag", "ATTR text printer-location \"Mallory desk\""]),
                ("Delete-Printer", "system", ["ATTR integer printer-id 1"])):
            for scheme in ("ipp", "ipps"):
                with self.subTest(operation=operation, scheme=scheme):
                    # Over plain ipp:// ipptool is told to upgrade (426) and does, to be
                    # asked for a login in turn.
                    status, output = self.phone_ipp(
                        operation, ["ATTR name requesting-user-name mallory"] + lines,
                        scheme=scheme, service=service)
                    self.assertEqual(status, "client-error-not-authenticated", output)
        with self.subTest("another user's job"):
            for operation, lines in (("Cancel-Job", []), ("Get-Job-Attributes", [
                    "ATTR keyword requested-attributes job-name", "DISPLAY job-name"])):
                status, output = self.phone_ipp(operation, [
                    "ATTR integer job-id %d" % job_id,
                    "ATTR name requesting-user-name mallory"] + lines, scheme="ipps")
                self.assertEqual(status, "client-error-not-authenticated", output)
                self.assertNotIn("alice-secret", output)

        with self.subTest("another user's job's name"):
            # Anyone sees that the job is there and whose it is, not what it is.
            for asked in ("job-id,job-name,job-originating-user-name", "all"):
                status, output = self.jobs_from_phone(
                    "mallory", "ATTR keyword requested-attributes %s" % asked)
                self.assertEqual(status, "successful-ok", output)
                self.assertIn("job-originating-user-name (nameWithoutLanguage) = alice", output)
                self.assertNotIn("alice-secret", output)
            status, page = self.phone_http("GET", "/MXW01/", tls=False)
            self.assertEqual(status, 200, page[-2000:])
            self.assertRegex(page, r"<td>%d</td><td>\(private\)</td><td>alice</td>" % job_id)
            self.assertNotIn("alice-secret", page)
            # Its owner asks for their own jobs and reads it; so does this machine.
            status, output = self.jobs_from_phone(
                "alice", "ATTR boolean my-jobs true", "ATTR keyword requested-attributes all")
            self.assertEqual(status, "successful-ok", output)
            self.assertIn("alice-secret", output)
            status, output = self.ipp_operation("Get-Jobs", [
                "ATTR keyword requested-attributes job-name", "DISPLAY job-name"])
            self.assertIn("alice-secret", output)

        # The printer, its settings and the job are as they were.
        self.assertEqual(self.printer_state(), before)
        self.assertEqual(before["printer-is-accepting-jobs"], "true")
        self.assertNotEqual(before["printer-state"], "stopped")
        self.assertEqual(self.job_state(job_id)["job-state"], "pending-held")
        self.assertEqual(self.attributes("printer-name", uri=self.printer_uri)["printer-name"], "MXW01")
        # So a job from this machine still prints.
        self.print_file(self.write("after.png", grey_png(BAND)),
                        "image/png")
        self.wait_printed(1)

        with self.subTest("the Host check"):
            status, _ = self.phone_http("GET", "/", tls=False, headers={"Host": "printer.example.com"})
            self.assertEqual(status, 400)

    def test_an_administrator_logs_in_over_tls_and_nobody_else_can(self):
        token = self.session_token()
        form = {"location": "Front desk", "session": token}
        for what, login, tls, refused in (
                ("a wrong password", (ADMIN[0], "wrong-29"), True, 401),
                ("a user outside the group", OUTSIDER, True, 403),
                ("a login in the clear", ADMIN, False, 426),
                ("a user that does not exist", ("nobody-here", "x"), True, 401)):
            with self.subTest(what):
                status, body = self.phone_http("POST", "/MXW01/config", form, tls=tls, login=login)
                self.assertEqual(status, refused, body[-2000:])
                self.assertEqual(self.printer_state()["printer-location"], "", what)
        status, body = self.phone_http("GET", "/MXW01/config", login=ADMIN)
        self.assertEqual(status, 200, body[-2000:])
        token = re.search(r'name="session" value="([^"]+)"', body).group(1)
        status, body = self.phone_http("POST", "/MXW01/config", dict(form, session=token), login=ADMIN)
        self.assertEqual(status, 200, body[-2000:])
        self.assertIn("Changes saved.", body)
        self.assertEqual(self.printer_state()["printer-location"], "Front desk")

        # Over IPP: a job's owner cancels it with no login, as CUPS's default policy
        # has it; the administrator cancels anyone's; someone else logged in may not.
        own, others = self.held_job("alice"), self.held_job("bob")
        # The administrator reads every job's name: a job's attributes (ipptool, like
        # every client on CUPS's library, logs in when asked to) and the status page's
        # list (a browser sends its login with every page once it has logged in). A user
        # who is not the job's owner reads it nowhere.
        for job_id, name in ((own, "alice-secret"), (others, "bob-secret")):
            status, output = self.phone_ipp("Get-Job-Attributes", [
                "ATTR integer job-id %d" % job_id, "ATTR name requesting-user-name %s" % ADMIN[0],
                "ATTR keyword requested-attributes job-name", "DISPLAY job-name"],
                scheme="ipps", login=ADMIN)
            self.assertEqual(status, "successful-ok", output)
            self.assertIn(name, output)
        status, page = self.phone_http("GET", "/MXW01/", login=ADMIN)
        self.assertEqual(status, 200, page[-2000:])
        self.assertIn("bob-secret", page)
        for viewer in (OUTSIDER, None):
            with self.subTest(viewer=viewer):
                status, page = self.phone_http("GET", "/MXW01/", login=viewer)
                self.assertEqual(status, 200, page[-2000:])
                self.assertNotIn("bob-secret", page)
        status, output = self.jobs_from_phone(
            OUTSIDER[0], "ATTR keyword requested-attributes job-name", login=OUTSIDER)
        self.assertEqual(status, "successful-ok", output)
        self.assertNotIn("bob-secret", output)
        status, output = self.cancel_from_phone(others, OUTSIDER[0], scheme="ipps", login=OUTSIDER)
        self.assertEqual(status, "client-error-forbidden", output)
        status, output = self.phone_ipp("Disable-Printer", [], scheme="ipps", login=OUTSIDER)
        self.assertEqual(status, "client-error-forbidden", output)
        self.assertEqual(self.job_state(others)["job-state"], "pending-held")
        self.assertEqual(self.printer_state()["printer-is-accepting-jobs"], "true")
        status, output = self.cancel_from_phone(own, "alice", scheme="ipps")
        self.assertEqual(status, "successful-ok", output)
        status, output = self.cancel_from_phone(others, ADMIN[0], scheme="ipps", login=ADMIN)
        self.assertEqual(status, "successful-ok", output)
        for job_id in (own, others):
            self.assertEqual(self.job_state(job_id)["job-state"], "canceled")
        status, output = self.phone_ipp("Disable-Printer", [], scheme="ipps", login=ADMIN)
        self.assertEqual(status, "successful-ok", output)
        self.assertEqual(self.printer_state()["printer-is-accepting-jobs"], "false")

    def test_an_administrator_limits_printing_to_a_group_on_the_security_page(self):
        status, body = self.phone_http("GET", "/security", login=ADMIN)
        self.assertEqual(status, 200, body[-2000:])
        token = re.search(r'name="session" value="([^"]+)"', body).group(1)
        status, body = self.phone_http("POST", "/security", {"print_group": ADMIN_GROUP,
                                                             "session": token}, login=ADMIN)
        self.assertEqual(status, 200, body[-2000:])
        self.assertIn("Group changes saved.", body)
        png = self.write("limited.png", grey_png(BAND))
        lines = ["ATTR name requesting-user-name phone",
                 "ATTR mimeMediaType document-format image/png", "FILE %s" % png]
        for login, expected in ((None, "client-error-not-authenticated"),
                                (OUTSIDER, "client-error-forbidden"), (ADMIN, "successful-ok")):
            with self.subTest(login=login):
                status, output = self.phone_ipp("Print-Job", lines, scheme="ipps", login=login)
                self.assertEqual(status, expected, output)
        self.assertEqual(len(self.wait_printed(1)), 1)

    def test_a_phone_prints_with_no_login(self):
        status, output = self.phone_ipp("Get-Printer-Attributes", [
            "ATTR keyword requested-attributes printer-state,printer-uri-supported",
            "DISPLAY printer-uri-supported"])
        self.assertEqual(status, "successful-ok", output)
        self.assertIn("ipps://", output)
        # A phone follows its jobs by the printer's events; the system's, which cover
        # every printer, are the administrators'. The event of a new job, which names
        # it, is left out for anyone else.
        subscription = ["ATTR name requesting-user-name phone", "GROUP subscription-attributes-tag",
                        "ATTR keyword notify-pull-method ippget",
                        "ATTR keyword notify-events job-created,job-completed"]
        status, output = self.phone_ipp("Create-Printer-Subscriptions",
                                        subscription + ["DISPLAY notify-subscription-id"],
                                        scheme="ipps")
        self.assertEqual(status, "successful-ok", output)
        subscription_id = int(re.search(r"notify-subscription-id \(integer\) = (\d+)", output).group(1))
        status, output = self.phone_ipp("Create-System-Subscriptions", subscription,
                                        scheme="ipps", service="system")
        self.assertEqual(status, "client-error-not-authenticated", output)
        # Over plain ipp:// the printer asks for TLS first (426) and ipptool, like every
        # client on CUPS's library, upgrades the connection and sends the job again.
        png = self.write("phone.png", grey_png(BAND))
        for scheme in ("ipp", "ipps"):
            with self.subTest(scheme=scheme):
                status, output = self.phone_ipp("Print-Job", [
                    "ATTR name requesting-user-name phone",
                    "ATTR mimeMediaType document-format image/png", "FILE %s" % png],
                    scheme=scheme)
                self.assertEqual(status, "successful-ok", output)
        self.held_job("alice")
        jobs = self.wait_printed(2)
        for _, (width, _, rows) in jobs:
            self.assertEqual(width, 384)
            self.assertAlmostEqual(len(bed.inked_rows(rows)), 40, delta=4)
        _, output = self.phone_ipp("Get-Notifications", [
            "ATTR name requesting-user-name phone",
            "ATTR integer notify-subscription-ids %d" % subscription_id,
            "ATTR boolean notify-wait false", "DISPLAY notify-subscribed-event",
            "DISPLAY job-name"], scheme="ipps")
        # ipptool fails the answer for libpappl 1.3's empty notify-subscription-uuid in
        # each event, and still shows the events.
        self.assertIn("notify-subscribed-event (keyword) = job-completed", output)
        self.assertNotIn("job-created", output)
        self.assertNotIn("alice-secret", output)

    def test_a_cups_queue_on_the_other_machine_prints_through_it(self):
        for program in ("cupsd", "lpadmin", "lp"):
            if not shutil.which(program) and not os.path.exists("/usr/sbin/" + program):
                self.skipTest(program + " not installed")
        cups_dir = self.path("cups")
        for sub in ("", "spool", "spool/tmp", "cache", "state", "log", "ppd"):
            os.makedirs(os.path.join(cups_dir, sub), exist_ok=True)
        # cupsd runs its filters and backends as lp: they must reach the spool.
        for path in (self.tmp, cups_dir, os.path.join(cups_dir, "spool"),
                     os.path.join(cups_dir, "spool", "tmp")):
            os.chmod(path, 0o1777)
        cups_socket = os.path.join(cups_dir, "cups.sock")
        with open(os.path.join(cups_dir, "cupsd.conf"), "w") as f:
            f.write("\n".join([
                "Listen %s" % cups_socket, "Browsing No", "WebInterface No", "LogLevel info",
                "DefaultAuthType None", "<Location />", "Order allow,deny", "Allow all",
                "</Location>", "<Policy default>", "<Limit All>", "Order deny,allow",
                "</Limit>", "</Policy>"]) + "\n")
        with open(os.path.join(cups_dir, "cups-files.conf"), "w") as f:
            d = cups_dir
            f.write("\n".join([
                "ServerRoot %s" % d, "RequestRoot %s/spool" % d, "TempDir %s/spool/tmp" % d,
                "CacheDir %s/cache" % d, "StateDir %s/state" % d,
                "ErrorLog %s/log/error_log" % d, "AccessLog %s/log/access_log" % d,
                "PageLog %s/log/page_log" % d, "Printcap %s/printcap" % d,
                "ServerBin /usr/lib/cups", "DataDir /usr/share/cups", "SystemGroup root",
                "FileDevice No"]) + "\n")

        def cups_log():
            try:
                with open(os.path.join(cups_dir, "log", "error_log")) as f:
                    return f.read()[-4000:]
            except OSError:
                return ""

        # cupsd on the other machine: its socket is a path, which this machine reaches
        # to give it commands, while the queue's own traffic goes over the veth pair.
        cupsd = self.start_program(self.on_phone_argv([
            "/usr/sbin/cupsd", "-f", "-c", os.path.join(cups_dir, "cupsd.conf"),
            "-s", os.path.join(cups_dir, "cups-files.conf")]))
        testbed.wait_for_listener(cups_socket, 20, cupsd)
        env = dict(os.environ, CUPS_SERVER=cups_socket)
        run(["lpadmin", "-p", "mxw01", "-E", "-v", self.phone_uri(), "-m", "everywhere"], env=env)
        png = self.write("queue.png", grey_png(BAND))
        # The queue's PPD, made from the printer's attributes, is there before a job.
        ppd = os.path.join(cups_dir, "ppd", "mxw01.ppd")
        def ppd_made():
            try:
                with open(ppd) as f:
                    return "IPP Everywhere" in f.read()
            except OSError:
                return False
        bed.wait_until(ppd_made, 20, "the queue's PPD", cups_log)
        run(["lp", "-d", "mxw01", png], env=env)
        jobs = bed.wait_until(lambda: self.printed() or None, 90, "the queue's page",
                              lambda: self.app.output()[-3000:] + cups_log())
        self.assertEqual(jobs[0][1][0], 384)


if __name__ == "__main__":
    if os.geteuid() == 0 and not os.environ.get(_NETNS_ENV) and shutil.which("unshare"):
        # The printer's machine: a network namespace of this file's own, with only its
        # loopback and the veth pair to the other machine.
        os.environ[_NETNS_ENV] = "1"
        sys.stdout.flush()
        os.execvp("unshare", ["unshare", "--net", "--", sys.executable] + sys.argv)
    testbed.main()
