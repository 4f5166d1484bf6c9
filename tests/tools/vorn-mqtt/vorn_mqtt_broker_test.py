#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""vorn-mqtt and a broker that asks for TLS and a password, as a real mosquitto does
with its own certificate authority: with the authority's certificate (as a file, or as
the system's store) and the right password the bridge connects and publishes; with
another authority, or a wrong password, it does not, says why and tries again; the
password is taken from a file or the configuration, never from the command line, and
appears in nothing the bridge writes."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import mqtt_bed  # noqa: E402
import testbed  # noqa: E402

PASSWORD = "s3cret-Pa55"
BROKER_HOST = "127.0.0.1"


def make_authority(directory, name):
    """A certificate authority and, signed by it, a certificate for the loopback address.

    The broker listens on 127.0.0.1 alone and is named by that address: "localhost" may
    come first as ::1 (Debian's /etc/hosts lists both), and libmosquitto's asynchronous
    connect tries only the first address a name resolves to."""
    def openssl(*args):
        subprocess.run(["openssl"] + list(args), cwd=directory, check=True, capture_output=True, timeout=60)

    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *key, "-keyout", name + "-ca.key", "-out", name + "-ca.pem", "-days", "2",
            "-subj", "/CN=" + name + " test authority")
    openssl("req", *key, "-keyout", name + "-server.key", "-out", name + "-server.csr", "-subj", "/CN=" + BROKER_HOST)
    with open(os.path.join(directory, "san"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", name + "-server.csr", "-CA", name + "-ca.pem", "-CAkey", name + "-ca.key",
            "-CAcreateserial", "-out", name + "-server.pem", "-days", "2", "-extfile", "san")
    return os.path.join(directory, name + "-ca.pem")


class BrokerSecurityTest(mqtt_bed.BridgeCase):
    def setUp(self):
        testbed.TestCase.setUp(self)
        self.certs = self.path("certs")
        os.mkdir(self.certs)
        self.ca = make_authority(self.certs, "house")
        self.other_ca = make_authority(self.certs, "other")
        passwords = os.path.join(self.certs, "passwd")
        subprocess.run(["mosquitto_passwd", "-b", "-c", passwords, "printer", PASSWORD], check=True,
                       capture_output=True, timeout=30)
        settings = ("cafile %s\ncertfile %s\nkeyfile %s\nallow_anonymous false\npassword_file %s\n"
                    % (self.ca, os.path.join(self.certs, "house-server.pem"),
                       os.path.join(self.certs, "house-server.key"), passwords))
        self.broker = mqtt_bed.Broker(self, self.path("broker"), settings).start()
        self.socket = self.path("vornd.sock")
        self.password_file = self.path("password")
        with open(self.password_file, "w") as f:
            f.write(PASSWORD + "\n")

    def bridge(self, *args, env=None, wait_for=None):
        return self.start_program(
            [testbed.build_path("vorn-mqtt"), "--config", "/dev/null", "--host", BROKER_HOST,
             "--port", str(self.broker.port), "--printer-name", mqtt_bed.PRINTER, "--socket", self.socket,
             "--tls", "--username", "printer"] + list(args), env=env, wait_for=wait_for, timeout=30)

    def kept_securely(self, topic):
        got = subprocess.run(
            ["mosquitto_sub", "-h", BROKER_HOST, "-p", str(self.broker.port), "--cafile", self.ca,
             "-u", "printer", "-P", PASSWORD, "-t", topic, "--retained-only", "-C", "1", "-W", "30"],
            capture_output=True, text=True, timeout=60)
        return got.stdout.strip()

    def test_connects_with_the_authoritys_certificate_and_the_password(self):
        bridge = self.bridge("--ca-file", self.ca, "--password-file", self.password_file,
                             wait_for="connected to the broker at " + BROKER_HOST)
        self.assertEqual(self.kept_securely("vorn/%s/availability" % mqtt_bed.PRINTER), "offline")
        self.assertTrue(self.kept_securely("homeassistant/notify/vorn_%s/print/config" % mqtt_bed.PRINTER))
        self.assertEqual(bridge.stop(), 0)
        self.assertNotIn(PASSWORD, bridge.output())

    def test_the_systems_store_is_used_without_a_ca_file(self):
        # OpenSSL's default store, which libmosquitto takes, is where SSL_CERT_FILE says.
        self.bridge("--password-file", self.password_file, env={"SSL_CERT_FILE": self.ca},
                    wait_for="connected to the broker at " + BROKER_HOST)

    def test_the_password_may_come_from_the_configuration_file(self):
        conf = self.path("mqtt.conf")
        with open(conf, "w") as f:
            f.write("tls = yes\nca_file = %s\nusername = printer\npassword = %s\n" % (self.ca, PASSWORD))
        bridge = self.start_program(
            [testbed.build_path("vorn-mqtt"), "--config", conf, "--host", BROKER_HOST, "--port",
             str(self.broker.port), "--printer-name", mqtt_bed.PRINTER, "--socket", self.socket],
            wait_for="connected to the broker at " + BROKER_HOST, timeout=30)
        self.assertEqual(bridge.stop(), 0)
        self.assertNotIn(PASSWORD, bridge.output())

    def test_another_authority_or_a_wrong_password_does_not_connect_and_says_why(self):
        wrong_ca = self.bridge("--ca-file", self.other_ca, "--password-file", self.password_file,
                               wait_for="connecting to the broker again in")
        self.assertFalse([line for line in wrong_ca.lines() if "connected to the broker" in line])
        self.assertTrue([line for line in wrong_ca.lines() if "lost the broker" in line or "cannot connect" in line],
                        wrong_ca.output())
        wrong_ca.stop()

        wrong = self.path("wrong")
        with open(wrong, "w") as f:
            f.write("not-" + PASSWORD + "\n")
        refused = self.bridge("--ca-file", self.ca, "--password-file", wrong, wait_for="refused the connection")
        refused.wait_for_line("connecting to the broker again in")
        self.assertNotIn(PASSWORD, refused.output())

    def test_a_password_on_the_command_line_is_refused(self):
        given = subprocess.run([testbed.build_path("vorn-mqtt"), "--config", "/dev/null", "--password", PASSWORD],
                               capture_output=True, text=True, timeout=30)
        self.assertEqual(given.returncode, 2)
        self.assertIn("--password", given.stderr)


if __name__ == "__main__":
    testbed.main()
