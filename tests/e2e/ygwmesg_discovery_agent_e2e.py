"""ygwmesg finds the real agent yqza610 by discovery: the agent serves the
agent interface on a port of the probed range, answers the probe by
registering with ygwmesg's proxy under its origin node, and files the
message that follows."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402
from hubproto import free_block  # noqa: E402

YGWMESG = os.path.join(agentrun.BIN, "ygwmesg")
RANGE = 3


class DiscoverTheAgent(unittest.TestCase):
    def test_message_reaches_the_agent_found_by_discovery(self):
        with tempfile.TemporaryDirectory() as folder:
            base = free_block(RANGE)
            env = {"QYOGX_IP_PORT": str(base), "YPZ_SCAN_RANGE": str(RANGE),
                   "YRP_FAMILIES": "ip"}
            agent = agentrun.Agent(folder, trace="0x90", env=env)
            self.addCleanup(agent.close)
            agent.connect()
            addresses = agent.command("ADDRESSES")
            self.assertEqual("OK", addresses[-1])
            port = int(addresses[0].rsplit("[", 1)[1].rstrip("]"))
            self.assertIn(port, range(base, base + RANGE), addresses)

            environ = {k: v for k, v in os.environ.items()
                       if not k.startswith(("QTR1_", "QYOGX_"))}
            trace_file = os.path.join(folder, "ygwmesg-trace.txt")
            environ.update(env)
            environ.update({"QTR1_TRACE_FILE": trace_file, "QTR1_TRACE": "0x90"})
            run = subprocess.run([YGWMESG, "-h", "ip:127.0.0.1", "-c", "cat", "-s", "sev",
                                  "hello"], env=environ, capture_output=True, text=True,
                                 timeout=100)
            with open(trace_file, encoding="utf-8", errors="replace") as f:
                trace = f.read()
            self.assertEqual(0, run.returncode, trace)
            self.assertIn("Sending command to ip:127.0.0.1[%d]" % port, trace)
            self.assertIn('MSG severity="sev" category="cat" text="hello"',
                          agent.command("MESSAGES"))
            self.assertTrue(agent.command("SHUTDOWN")[-1].startswith("OK"))
            self.assertEqual(0, agent.wait())


if __name__ == "__main__":
    unittest.main()
