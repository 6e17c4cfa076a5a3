"""ygwmesg against the real agent yqza610: a message lands in its message
table, a trace command sets its trace masks, a bad one is answered with a
refusal, and the agent keeps serving until SHUTDOWN."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402

YGWMESG = os.path.join(agentrun.BIN, "ygwmesg")


class YgwmesgToAgent(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.folder = tmp.name
        port = agentrun.free_port()
        self.agent = agentrun.Agent(self.folder, trace="0x90", env={
            "QYOGX_IP_PORT": str(port), "YPZ_SCAN_RANGE": "1", "YRP_FAMILIES": "ip"})
        self.addCleanup(self.agent.close)
        self.agent.connect()
        self.address = "ip:127.0.0.1[%d]" % port

    def ygwmesg(self, *args):
        environ = {k: v for k, v in os.environ.items() if not k.startswith(("QTR1_", "QYOGX_"))}
        environ["QTR1_TRACE_FILE"] = os.path.join(self.folder, "ygwmesg-trace.txt")
        run = subprocess.run([YGWMESG, "-h", self.address, *args], env=environ,
                             capture_output=True, text=True, timeout=30)
        return run.returncode

    def test_message_trace_command_and_shutdown(self):
        self.assertEqual(["ADDRESS ip " + self.address, "OK"], self.agent.command("ADDRESSES"))

        self.assertEqual(0, self.ygwmesg("-c", "cat", "-s", "sev", "hello"))
        self.assertIn('MSG severity="sev" category="cat" text="hello"',
                      self.agent.command("MESSAGES"))

        self.assertEqual(0, self.ygwmesg("-t", "0x90"))
        agentrun.poll(lambda: self.agent.traced("Trace masks set to <0x90>"), timeout=10,
                      what="the trace masks line")
        # A mask the agent cannot read: answered 0x21020001, nothing delivered;
        # the status is one that yrpmstc explains.
        for words in (["zz"], ["ALL"]):
            trace = os.path.join(self.folder, "ygwmesg-trace.txt")
            if os.path.exists(trace):
                os.remove(trace)
            self.assertEqual(3, self.ygwmesg("-t", *words))
            with open(os.path.join(self.folder, "ygwmesg-trace.txt")) as f:
                self.assertIn("Unable to send message, status = 21020001", f.read())
        text = subprocess.run([os.path.join(agentrun.BIN, "yrpmstc"), "21020001"],
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(0, text.returncode)
        self.assertIn("request not supported", text.stdout)
        # Units and masks as QTR1_TRACE takes them.
        self.assertEqual(0, self.ygwmesg("-t", "*=0x80", "ygwagrpc=0x90"))
        agentrun.poll(lambda: self.agent.traced("Trace masks set to <*=0x80,ygwagrpc=0x90>"),
                      timeout=10, what="the unit masks line")

        self.assertEqual(0, self.ygwmesg("after"))
        self.assertIn('MSG severity="" category="" text="after"', self.agent.command("MESSAGES"))
        self.assertTrue(self.agent.command("SHUTDOWN")[-1].startswith("OK"))
        self.assertEqual(0, self.agent.wait())


if __name__ == "__main__":
    unittest.main()
