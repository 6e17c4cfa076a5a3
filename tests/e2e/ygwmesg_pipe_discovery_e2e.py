"""ygwmesg finds yqza610 over ip.pipe: the agent serves ip.pipe on the first
free well-known port (8191, 12287, ... 65535), which discovery probes, and
files the message that follows. The agent is named by QYOGX_HOSTNAME and
looked for with -f, so that an agent of a test running beside this one on
another well-known port cannot answer for it."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402
from hubproto import free_block  # noqa: E402

YGWMESG = os.path.join(agentrun.BIN, "ygwmesg")


class DiscoverOverIpPipe(unittest.TestCase):
    def test_both_address_forms_reach_the_agent_on_its_well_known_port(self):
        with tempfile.TemporaryDirectory() as folder:
            host = "pipe%d" % os.getpid()
            agent = agentrun.Agent(folder, trace="0x90", env={
                "QYOGX_HOSTNAME": host, "QYOGX_IP_PORT": str(free_block(3)),
                "YPZ_SCAN_RANGE": "3"})
            self.addCleanup(agent.close)
            agent.connect()
            addresses = dict(line.split(" ")[1:] for line in agent.command("ADDRESSES")[:-1])
            pipe = addresses["ip.pipe"]
            port = int(pipe.rsplit("[", 1)[1].rstrip("]"))
            self.assertEqual(0xfff, port & 0xfff, pipe)
            self.assertGreaterEqual(port, 8191, pipe)

            cases = [
                ("family in the address", ["-h", "ip.pipe:127.0.0.1"], "ip,ip.pipe"),
                ("default family ip.pipe", ["-h", "127.0.0.1"], "ip.pipe,ip"),
            ]
            for number, (name, where, families) in enumerate(cases):
                with self.subTest(name):
                    environ = {k: v for k, v in os.environ.items()
                               if not k.startswith(("QTR1_", "QYOGX_", "YRP_"))}
                    trace_file = os.path.join(folder, "ygwmesg-%d.txt" % number)
                    environ.update({"QTR1_TRACE_FILE": trace_file, "QTR1_TRACE": "0x90",
                                    "YRP_FAMILIES": families})
                    text = "hello%d" % number
                    run = subprocess.run([YGWMESG, *where, "-f", host + ":QZ", "-c", "cat",
                                          text], env=environ, capture_output=True, text=True,
                                         timeout=100)
                    with open(trace_file, encoding="utf-8", errors="replace") as f:
                        trace = f.read()
                    self.assertEqual(0, run.returncode, trace)
                    self.assertIn("Sending command to %s" % pipe, trace)
                    self.assertIn('MSG severity="" category="cat" text="%s"' % text,
                                  agent.command("MESSAGES"))
            self.assertTrue(agent.command("SHUTDOWN")[-1].startswith("OK"))
            self.assertEqual(0, agent.wait())


if __name__ == "__main__":
    unittest.main()
