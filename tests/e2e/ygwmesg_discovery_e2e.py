"""ygwmesg with an address that names no port: it starts its proxy, probes
the agent ports of the host with registration texts, and sends its command
to the first matching agent that registers back. The agents here are
recording peers on a block of free loopback ports; QYOGX_IP_PORT and
YPZ_SCAN_RANGE point the probes at that block."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrecorder  # noqa: E402
from hubproto import free_block, localhost_resolves  # noqa: E402

LOCALHOST = localhost_resolves()

BIN = os.environ.get("SUITE_BIN", "build/bin")
YGWMESG = os.path.join(BIN, "ygwmesg")
RANGE = 5
PROBE = re.compile(r"REGISTER_UMSG\((ip:127\.0\.0\.1\[\d+\])\)\Z")


def is_probe(call):
    return call["op"] == "StartAgent" and call.get("text", "").startswith("REGISTER_UMSG(")


class Discovery(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.folder = tmp.name
        # Ten ports: the default scan range is probed when a setting is refused.
        self.base = free_block(10)
        self.env = {"QYOGX_IP_PORT": str(self.base), "YPZ_SCAN_RANGE": str(RANGE),
                    "YRP_FAMILIES": "ip", "YRP_COMM_TIMEOUT": "2"}

    def peer(self, offset, node=None, delay=None):
        options = {}
        if node is not None:
            options["register-node"] = node
        if delay is not None:
            options["register-delay"] = str(delay)
        agent = agentrecorder.RecordingAgent(self.folder, port=self.base + offset, **options)
        self.addCleanup(agent.close)
        return agent

    def ygwmesg(self, *args, env=None, isolated=False):
        environ = {k: v for k, v in os.environ.items() if not k.startswith(("QTR1_", "QYOGX_", "YGW_TEST_CLOCK"))}
        trace_file = os.path.join(self.folder, "trace.txt")
        environ["QTR1_TRACE_FILE"] = trace_file
        environ["QTR1_TRACE"] = "0xff"
        environ.update(self.env)
        environ.update(env or {})
        command = [YGWMESG, *args]
        if isolated:
            command = ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$@"', "sh",
                       *command]
        run = subprocess.run(command, env=environ, capture_output=True, text=True, timeout=60)
        self.assertEqual("", run.stdout)
        try:
            with open(trace_file, encoding="utf-8", errors="replace") as f:
                trace = f.read()
        except FileNotFoundError:
            trace = ""
        return run.returncode, trace

    def probe_of(self, agent):
        """The proxy address of the one probe the agent got."""
        probes = [c for c in agent.calls() if is_probe(c)]
        self.assertEqual(1, len(probes), agent.calls())
        match = PROBE.match(probes[0]["text"])
        self.assertIsNotNone(match, probes[0]["text"])
        self.assertEqual(("YPZ", "YGWCOMMAND"), (probes[0]["appl"], probes[0]["table"]))
        return match.group(1), probes[0]

    def commands(self, agent):
        return [c for c in agent.calls() if c["op"] == "StartAgent" and not is_probe(c)]

    def test_a_host_that_cannot_be_resolved_ends_discovery_at_once(self):
        # No probe can be queued, so nothing could register back: discovery
        # fails at once instead of after its 90 s (the run's time-out of 60 s
        # would stop the old wait). The real clock holds: no test clock.
        for address in ("ip:nosuchhost.invalid", "nosuchhost.invalid"):
            with self.subTest(address=address):
                trace_file = os.path.join(self.folder, "trace.txt")
                if os.path.exists(trace_file):
                    os.unlink(trace_file)
                code, trace = self.ygwmesg("-h", address, "hello")
                self.assertEqual(2, code, trace)
                self.assertIn("Unable to resolve host nosuchhost.invalid", trace)
                self.assertIn("No probe could be queued for nosuchhost.invalid", trace)
                self.assertNotIn("Timeout trying to find agent.", trace)
                self.assertIn("Unable to find agent on nosuchhost.invalid", trace)

    def test_a_host_elsewhere_while_listening_on_loopback_only_ends_at_once(self):
        # 198.18.0.1 (a benchmarking range) is not on this machine: an agent
        # there could not register back to a proxy on 127.0.0.1, so nothing
        # is probed and the run ends at once naming the setting to change.
        # It runs in a network namespace of its own with loopback only, so
        # that even a broken build sends nothing off this machine.
        if os.geteuid() != 0 or shutil.which("unshare") is None or shutil.which("ip") is None:
            self.skipTest("needs root, unshare and ip for a network namespace of its own")
        for address in ("ip:198.18.0.1", "198.18.0.1"):
            with self.subTest(address=address):
                trace_file = os.path.join(self.folder, "trace.txt")
                if os.path.exists(trace_file):
                    os.unlink(trace_file)
                code, trace = self.ygwmesg("-h", address, "hello",
                                           env={"YRP_BIND_ADDRESS": "127.0.0.1"},
                                           isolated=True)
                self.assertEqual(2, code, trace)
                self.assertIn("Unable to discover an agent on 198.18.0.1: this process listens on "
                              "127.0.0.1 only", trace)
                self.assertIn("set YRP_BIND_ADDRESS", trace)
                self.assertNotIn("Timeout trying to find agent.", trace)

    def test_trace_command_goes_to_the_matching_agent_only(self):
        other = self.peer(3, "OTHER")
        nodex = self.peer(4, "nodex")
        rc, trace = self.ygwmesg("-h", "ip:127.0.0.1", "-f", "NODEX", "-t", "dchub=0x90",
                                 "ygw=0x80")
        self.assertEqual(0, rc, trace)
        self.assertNotIn("Timeout trying to find agent.", trace)
        proxy = self.probe_of(other)[0]
        self.assertEqual(proxy, self.probe_of(nodex)[0])
        # Both registered back with the proxy the probe named.
        agentrecorder.wait_until(
            lambda: any(c["op"] == "RegisterBack" for c in other.calls()), what="OTHER's reply")
        for agent, node in ((other, "OTHER"), (nodex, "nodex")):
            back = [c for c in agent.calls() if c["op"] == "RegisterBack"]
            self.assertEqual([(node, proxy)], [(c["node"], c["proxy"]) for c in back])
        self.assertEqual([], self.commands(other))
        sent = self.commands(nodex)
        self.assertEqual(1, len(sent), sent)
        call = sent[0]
        self.assertEqual("CLACTRMT", call["table"])
        self.assertEqual("SENDTO(%s)" % proxy, call["text"])
        self.assertEqual("1", call["entries"])
        self.assertEqual(("CLCMD", "trace:dchub=0x90 ygw=0x80 "),
                         (call["e0.column"], call["e0.value"]))
        self.assertIn("Sending command to ip:127.0.0.1[%d]" % nodex.port, trace)

    def test_a_later_matching_agent_changes_nothing(self):
        first = self.peer(1, "nodex")
        late = self.peer(2, "NODEX", delay=300)
        rc, trace = self.ygwmesg("-h", "ip:127.0.0.1", "-f", "nodex", "hello")
        self.assertEqual(0, rc, trace)
        self.probe_of(first)
        self.probe_of(late)
        sent = self.commands(first)
        self.assertEqual(1, len(sent), sent)
        self.assertTrue(sent[0]["text"].startswith("MESSAGE(message=hello)SENDTO(ip:127.0.0.1["),
                        sent[0]["text"])
        agentrecorder.wait_until(
            lambda: any(c["op"] == "RegisterBack" for c in late.calls()), what="the late reply")
        self.assertEqual([], self.commands(late))
        self.assertIn("Sending command to ip:127.0.0.1[%d]" % first.port, trace)

    @unittest.skipUnless(LOCALHOST, "localhost does not resolve here")
    def test_without_an_address_discovery_probes_localhost(self):
        agent = self.peer(0, "anynode")
        silent = self.peer(2)  # records the probe, never registers
        rc, trace = self.ygwmesg("-c", "cat", "hello")
        self.assertEqual(0, rc, trace)
        self.assertIn("Missing agent info from environment.", trace)
        proxy, probe = self.probe_of(agent)
        self.assertEqual("localhost", probe["node"])
        self.assertEqual(proxy, self.probe_of(silent)[0])
        sent = self.commands(agent)
        self.assertEqual(["MESSAGE(category=cat;message=hello)SENDTO(%s)" % proxy],
                         [c["text"] for c in sent])
        self.assertEqual([], self.commands(silent))

    @unittest.skipUnless(LOCALHOST, "localhost does not resolve here")
    def test_bad_settings_fall_back_to_the_defaults(self):
        # A scan range past the last port is refused: the default of ten
        # probes is taken, so a peer at base+9 is still reached.
        self.env["YPZ_SCAN_RANGE"] = "70000"
        agent = self.peer(9, "far")
        rc, trace = self.ygwmesg("-h", "ip:localhost", "hi")
        self.assertEqual(0, rc, trace)
        self.assertIn('Bad value YPZ_SCAN_RANGE="70000"', trace)
        self.assertEqual(1, len(self.commands(agent)))


if __name__ == "__main__":
    unittest.main()
