"""ygwmesg's discovery wait in real time: with no agent (with -h and
without any address), and with an agent that registers under another name
than -f asks for, the run ends after the 90-second wait with exit 2 and
sends nothing. The runs wait at once."""
import os
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrecorder  # noqa: E402
from hubproto import free_block, localhost_resolves  # noqa: E402

BIN = os.environ.get("SUITE_BIN", "build/bin")
YGWMESG = os.path.join(BIN, "ygwmesg")


class DiscoveryTimeout(unittest.TestCase):
    @unittest.skipUnless(localhost_resolves(), "localhost does not resolve here")
    def test_no_matching_agent_after_ninety_seconds(self):
        with tempfile.TemporaryDirectory() as folder:
            empty = free_block(3)
            empty2 = free_block(3)
            block = free_block(3)
            other = agentrecorder.RecordingAgent(folder, port=block + 1, lifetime=140,
                                                 **{"register-node": "OTHER"})
            self.addCleanup(other.close)
            runs = {}

            def run(name, base, args):
                environ = {k: v for k, v in os.environ.items()
                           if not k.startswith(("QTR1_", "QYOGX_"))}
                trace_file = os.path.join(folder, "trace-%s.txt" % name)
                environ.update({"QTR1_TRACE_FILE": trace_file, "QTR1_TRACE": "0x80",
                                "QYOGX_IP_PORT": str(base), "YPZ_SCAN_RANGE": "3",
                                "YRP_FAMILIES": "ip"})
                proc = subprocess.run([YGWMESG, *args], env=environ, capture_output=True,
                                      text=True, timeout=130)
                with open(trace_file, encoding="utf-8", errors="replace") as f:
                    runs[name] = (proc.returncode, proc.stdout, f.read())

            threads = [
                threading.Thread(target=run, args=("none", empty, ["-h", "ip:127.0.0.1", "hello"])),
                threading.Thread(target=run, args=("other", block,
                                                   ["-h", "ip:127.0.0.1", "-f", "NODEX", "hello"])),
                # No -h and no QYOGX_AGENT_SOCK: discovery on localhost.
                threading.Thread(target=run, args=("noaddress", empty2, ["-f", "node1", "x"])),
            ]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            # Without -f the line names the host searched.
            for name, named in (("none", "on 127.0.0.1"), ("other", "NODEX"),
                                ("noaddress", "node1")):
                with self.subTest(name):
                    rc, out, trace = runs[name]
                    self.assertEqual(2, rc, trace)
                    self.assertEqual("", out)
                    self.assertIn("Timeout trying to find agent.", trace)
                    self.assertIn("Unable to find agent %s\n" % named, trace)
                    self.assertNotIn("Sending command to", trace)
            calls = other.calls()
            self.assertEqual(["StartAgent", "RegisterBack"], [c["op"] for c in calls], calls)
            self.assertTrue(calls[0]["text"].startswith("REGISTER_UMSG("))
            self.assertEqual("0", calls[1]["result"], "the proxy took the registration")


if __name__ == "__main__":
    unittest.main()
