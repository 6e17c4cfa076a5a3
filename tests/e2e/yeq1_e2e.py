"""yeq1 run as a user runs it: the library report, an echo server and its
ping client on loopback, the resolver, the configuration loader and the
abnormal end. Only "localhost" and numeric addresses are resolved, so no
look-up leaves the machine."""
import os
import re
import resource
import select
import signal
import socket
import subprocess
import tempfile
import time
import unittest

YEQ1 = os.path.join(os.environ.get("SUITE_BIN", "build/bin"), "yeq1")


def no_core():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class Yeq1(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name
        self.trace = os.path.join(self.dir, "trace.log")
        self.env = dict(os.environ, QTR1_TRACE="0xff", QTR1_TRACE_FILE=self.trace)

    def run_yeq1(self, *args):
        return subprocess.run([YEQ1] + list(args), capture_output=True, text=True, timeout=60,
                              env=self.env, preexec_fn=no_core)

    def trace_text(self):
        if not os.path.exists(self.trace):
            return ""
        with open(self.trace) as f:
            return f.read()

    def start_echo(self, word="echo"):
        """Starts the echo server; returns it and the loopback port it told."""
        server = subprocess.Popen([YEQ1, word], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True, env=self.env)
        self.addCleanup(self.stop, server)
        # Raw reads: a buffered reader would hide lines from select.
        fd = server.stderr.fileno()
        deadline = time.monotonic() + 10
        told = ""
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], deadline - time.monotonic())
            if not ready:
                break
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            told += chunk.decode()
            found = re.search(r"^Listening on 127\.0\.0\.1\[(\d+)\]$", told, re.M)
            if found:
                return server, int(found.group(1))
        self.fail("no loopback binding announced: %r" % told)

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        for pipe in (process.stdout, process.stderr):
            if pipe:
                pipe.close()

    def test_without_arguments_reports_library_network_and_interfaces(self):
        done = self.run_yeq1()
        self.assertEqual(done.returncode, 0, done.stderr)
        out = done.stdout
        self.assertRegex(out, r"^Implementation Info:\n\t +Driver Info: .+\n\t +Update Info: .+\n"
                              r"\t +Major Revision: \d+\n\t +Minor Revision: \d+\n\n")
        network = re.search(r"Network Info:\n\t +Families: (\d+)\n\t +Transports: (\d+)\n"
                            r"\t +Interfaces: (\d+)\n\t +Protocols: (\d+)\n\t +Address Size: (\d+)\n\n",
                            out)
        self.assertIsNotNone(network, out)
        interfaces = re.findall(r"^Interface ([0-9a-f]{4}): (.+)$", out, re.M)
        self.assertEqual(len(interfaces), int(network.group(3)))
        self.assertIn("127.0.0.1", [address for _, address in interfaces])

    def test_ping_an_echo_server(self):
        server, port = self.start_echo()
        ping = self.run_yeq1("ping", "127.0.0.1[%d]" % port)
        self.assertEqual(ping.returncode, 0, ping.stderr)
        self.assertEqual(ping.stdout, "packet received\n" * 5)
        self.assertEqual(ping.stderr, "")
        server.send_signal(signal.SIGTERM)
        out, _ = server.communicate(timeout=10)
        self.assertEqual(out, "event 00000001 received\n" * 5)

    def test_echo_server_events_and_trace(self):
        server, port = self.start_echo()
        client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(client.close)
        client.settimeout(10)
        for payload in (b"one", b"\x00\x01binary\xff", b"x" * 3000):
            client.sendto(payload, ("127.0.0.1", port))
            echoed, sender = client.recvfrom(65536)
            self.assertEqual(echoed, payload)
            self.assertEqual(sender, ("127.0.0.1", port))
        # The listen that saw the data has dumped its results by now.
        deadline = time.monotonic() + 5
        while "listen results (24 bytes)" not in self.trace_text() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn("listen results (24 bytes)", self.trace_text())
        server.send_signal(signal.SIGTERM)
        out, _ = server.communicate(timeout=10)
        self.assertEqual(out.count("event 00000001 received\n"), 3)

    def test_echo_server_stops_in_order_on_sigterm_and_sigint(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                server, port = self.start_echo()
                client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                self.addCleanup(client.close)
                client.settimeout(10)
                client.sendto(b"ping", ("127.0.0.1", port))
                self.assertEqual(client.recvfrom(65536)[0], b"ping")
                server.send_signal(sig)
                out, _ = server.communicate(timeout=10)
                self.assertEqual(0, server.returncode)
                self.assertEqual(out, "event 00000001 received\n")
                self.assertIn("Echo server deleted, status 0", self.trace_text())
                os.remove(self.trace)

    def test_command_words_ignore_case_and_must_be_whole(self):
        server, _ = self.start_echo("EcHo")
        self.assertIsNone(server.poll())
        for word in ("ec", "echoo", "nosuch"):
            done = self.run_yeq1(word)
            self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""), word)

    def test_ping_failures_end_zero(self):
        usage = self.run_yeq1("ping")
        self.assertEqual(usage.returncode, 0)
        self.assertEqual(usage.stdout, "")
        self.assertIn("Usage: yeq1 ping", usage.stderr)

        bad = self.run_yeq1("ping", "127.0.0.1[99999]")
        self.assertEqual(bad.returncode, 0)
        self.assertRegex(bad.stderr, r"^YEQ1_StringToAddress\(\d+\): 127\.0\.0\.1\[99999\]\n$")

        # Nothing listens on a port just released: every round fails, none hangs.
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        probe.bind(("127.0.0.1", 0))
        closed = probe.getsockname()[1]
        probe.close()
        gone = self.run_yeq1("ping", "127.0.0.1[%d]" % closed)
        self.assertEqual(gone.returncode, 0)
        self.assertEqual(gone.stdout, "")
        self.assertEqual(len(re.findall(r"^YEQ1_(Receive|Wait)\(\d+\)$", gone.stderr, re.M)), 5,
                         gone.stderr)

    def test_resolve(self):
        try:
            socket.getaddrinfo("localhost", None, socket.AF_INET)
        except OSError:
            self.skipTest("localhost does not resolve here")
        done = self.run_yeq1("resolve", "localhost", "127.0.0.1[99999]", "127.0.0.1[8080]")
        self.assertEqual(done.returncode, 0, done.stderr)
        dump = "00000000  02 00 00 00 7f 00 00 01 00 00 00 00 00 00 00 00  |................|\n"
        self.assertEqual(
            done.stdout,
            "'localhost'\n\n" + dump + "\n    String: '127.0.0.1'\n      Name: 'localhost'\n\n\n"
            "'127.0.0.1[99999]': YEQ1_StringToAddress(0x1C4A8002)\n"
            "'127.0.0.1[8080]'\n\n"
            "00000000  02 00 1f 90 7f 00 00 01 00 00 00 00 00 00 00 00  |................|\n"
            "\n    String: '127.0.0.1':8080\n      Name: 'localhost':8080\n\n\n")

    def test_gwxml_loads_each_configuration(self):
        good = os.path.join(self.dir, "good.xml")
        bad = os.path.join(self.dir, "bad.xml")
        with open(good, "w") as f:
            f.write("<?xml version='1.0'?><gateway><zone name='a'/></gateway>\n")
        with open(bad, "w") as f:
            f.write("<gateway><zone></gateway>\n")
        done = self.run_yeq1("gwxml", good, bad, os.path.join(self.dir, "none.xml"))
        self.assertEqual((done.returncode, done.stdout), (0, ""))
        trace = self.trace_text()
        self.assertIn("gateway configuration [%s] line 1" % bad, trace)
        self.assertIn("none.xml] cannot be opened", trace)
        self.assertNotIn("[%s]" % good, trace)

    def test_abend_ends_by_a_signal(self):
        done = self.run_yeq1("abend")
        self.assertLess(done.returncode, 0)
        self.assertEqual((done.stdout, done.stderr), ("", ""))


if __name__ == "__main__":
    unittest.main()
