"""yqza610 serving the agent interface: a peer on the client stubs files a
message, sets the trace masks, has the agent register with it, and a hostile
call leaves the agent serving; a request list whose count no body could hold
is refused without the memory that count would take."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402

PEER = os.path.join(agentrun.BIN, "agent_peer")


class AgentRpcRun(unittest.TestCase):
    def start(self, **env):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.port = agentrun.free_port()
        environ = {"QYOGX_IP_PORT": str(self.port), "YPZ_SCAN_RANGE": "1", "YRP_FAMILIES": "ip"}
        environ.update(env)
        self.agent = agentrun.Agent(tmp.name, trace="0x80", env=environ)
        self.addCleanup(self.agent.close)
        self.agent.connect()
        self.address = "ip:127.0.0.1[%d]" % self.port

    def peer(self, *args):
        run = subprocess.run([PEER, self.address, *args], capture_output=True, text=True,
                             timeout=30)
        return run.returncode, run.stdout.split("\n")

    def test_message_trace_register_hostile_then_shutdown(self):
        self.start()
        self.assertEqual(["ADDRESS ip " + self.address, "OK"], self.agent.command("ADDRESSES"))

        rc, out = self.peer("message", "MESSAGE(category=cat;severity=sev;message=hello)SENDTO()")
        self.assertEqual((0, "STATUS 0x0"), (rc, out[-2]), out)
        self.assertIn('MSG severity="sev" category="cat" text="hello"',
                      self.agent.command("MESSAGES"))

        rc, out = self.peer("trace", "trace:0x90 ")
        self.assertEqual("STATUS 0x0", out[-2], out)
        agentrun.poll(lambda: self.agent.traced("Trace masks set to <0x90>"),
                      timeout=10, what="the trace line")
        rc, out = self.peer("trace", "trace:zz ")
        self.assertEqual("STATUS 0x21020001", out[-2], out)

        rc, out = self.peer("register")
        self.assertEqual(0, rc, out)
        self.assertEqual("STATUS 0x0", out[-2], out)
        register = [line for line in out if line.startswith("REGISTER ")]
        self.assertEqual(1, len(register), out)
        self.assertIn(" port=%d version=0 level=1" % self.port, register[0])
        node = register[0].split(" ")[1][len("node="):]
        self.assertTrue(node, register)

        rc, out = self.peer("table", "OTHERTAB", "MESSAGE(message=x)")
        self.assertEqual("STATUS 0x21020001", out[-2], out)
        rc, out = self.peer("message", "NOTAMESSAGE")
        self.assertEqual("STATUS 0x21020001", out[-2], out)

        rc, out = self.peer("hostile")
        self.assertEqual("STATUS 0x1c000007", out[-2], out)
        rc, out = self.peer("message", "MESSAGE(severity=s2;message=after)")
        self.assertEqual("STATUS 0x0", out[-2], out)

        self.assertTrue(self.agent.command("SHUTDOWN")[-1].startswith("OK"))
        self.assertEqual(0, self.agent.wait())

    def peak_kib(self):
        with open("/proc/%d/status" % self.agent.proc.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        raise AssertionError("no VmHWM line")

    def test_request_list_count_beyond_its_body_takes_no_memory(self):
        self.start()
        rc, out = self.peer("requestlist")
        self.assertEqual("STATUS 0x21020001", out[-2], out)  # served, not supported
        # The peak RSS starts again from the present one (clear_refs 5).
        with open("/proc/%d/clear_refs" % self.agent.proc.pid, "w") as f:
            f.write("5")
        before = self.peak_kib()
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                # 14 bytes that announce 65535 records of 164 bytes (10.7 MB).
                rc, out = self.peer("hugelist")
                self.assertEqual("STATUS 0x1c000007", out[-2], out)
                rc, out = self.peer("requestlist")
                self.assertEqual("STATUS 0x21020001", out[-2], out)
        grown = self.peak_kib() - before
        self.assertLess(grown, 2048, "peak RSS grew by %d KiB" % grown)
        self.assertTrue(self.agent.command("SHUTDOWN")[-1].startswith("OK"))
        self.assertEqual(0, self.agent.wait())

    def test_no_agent_interface_when_switched_off(self):
        self.start(YGW_AGENT_RPC="N")
        self.assertEqual(["OK"], self.agent.command("ADDRESSES"))
        rc, out = self.peer("message", "MESSAGE(message=x)")
        self.assertNotEqual("STATUS 0x0", out[-2], out)
        self.assertTrue(self.agent.command("SHUTDOWN")[-1].startswith("OK"))
        self.assertEqual(0, self.agent.wait())


if __name__ == "__main__":
    unittest.main()
