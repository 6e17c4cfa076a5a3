"""ygwmesg against the recording agent: what one run sends, the exit codes
a script sees, and the texts the trace shows."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrecorder  # noqa: E402

BIN = os.environ.get("SUITE_BIN", "build/bin")
YGWMESG = os.path.join(BIN, "ygwmesg")
USAGE = ("Usage:\nygwmesg [-h host] [-f for_node] [-c category] [-s severity] [-n sitname] "
         "[-o originnode] [-r table] [-w timestamp] message\n\t[-h host] [-f for_node] -t trace command")


class YgwmesgRun(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.folder = tmp.name
        self.trace_file = os.path.join(self.folder, "trace.txt")

    def recorder(self, **options):
        agent = agentrecorder.RecordingAgent(self.folder, **options)
        self.addCleanup(agent.close)
        return agent

    def ygwmesg(self, *args, env=None):
        """Exit code of one run and its trace; nothing may reach stdout."""
        environ = {k: v for k, v in os.environ.items() if not k.startswith(("QTR1_", "QYOGX_"))}
        environ["QTR1_TRACE_FILE"] = self.trace_file
        environ.update(env or {})
        if os.path.exists(self.trace_file):
            os.remove(self.trace_file)
        run = subprocess.run([YGWMESG, *args], env=environ, capture_output=True, text=True,
                             timeout=30)
        self.assertEqual("", run.stdout)
        try:
            with open(self.trace_file, encoding="utf-8", errors="replace") as f:
                trace = f.read()
        except FileNotFoundError:
            trace = ""
        return run.returncode, trace

    def assertOneCall(self, agent, since=0, **fields):
        """The one call recorded after the first `since` calls."""
        calls = agent.calls()[since:]
        self.assertEqual(1, len(calls), calls)
        call = calls[0]
        for key, value in fields.items():
            self.assertEqual(value, call.get(key), "%s in %r" % (key, call))
        return call

    def test_message_from_option_and_from_environment(self):
        agent = self.recorder()
        for args, env in ((["-h", agent.address], None),
                          ([], {"QYOGX_AGENT_SOCK": agent.address})):
            with self.subTest(args=args, env=env):
                since = len(agent.calls())
                rc, trace = self.ygwmesg(*args, "-c", "cat", "-s", "sev", "hello", env=env)
                self.assertEqual(0, rc, trace)
                self.assertOneCall(
                    agent, since, op="StartAgent", first="0", word0="1", word1="0", appl="YPZ",
                    table="YGWCOMMAND", node="", type="3", interval="0", sit="",
                    text="MESSAGE(category=cat;severity=sev;message=hello)SENDTO()",
                    thr="1,0,78,0", entries="0")

    def test_trace_command_goes_as_one_threshold(self):
        agent = self.recorder()
        rc, trace = self.ygwmesg("-h", agent.address, "-t", "dchub=0x90", "ygw=0x80")
        self.assertEqual(0, rc, trace)
        self.assertOneCall(agent, table="CLACTRMT", text="SENDTO()", thr="1,1,78,77",
                           entries="1", **{"e0.op": "1", "e0.column": "CLCMD",
                                           "e0.value": "trace:dchub=0x90 ygw=0x80 "})

    def test_stream_family(self):
        agent = self.recorder(family="ip.pipe")
        self.assertTrue(agent.address.startswith("ip.pipe:127.0.0.1["), agent.address)
        rc, trace = self.ygwmesg("-h", agent.address, "hello")
        self.assertEqual(0, rc, trace)
        self.assertOneCall(agent, text="MESSAGE(message=hello)SENDTO()")

    def test_nonzero_status_is_not_delivered(self):
        agent = self.recorder(status=5)
        rc, trace = self.ygwmesg("-h", agent.address, "hello")
        self.assertEqual(3, rc, trace)
        self.assertIn("Unable to send message, status = 5", trace)
        self.assertOneCall(agent, text="MESSAGE(message=hello)SENDTO()", status="5")

    def test_nothing_listening_is_refused_not_timed_out(self):
        port = agentrecorder.free_port()
        rc, trace = self.ygwmesg("-h", "ip:127.0.0.1[%d]" % port, "hello")
        self.assertEqual(3, rc, trace)
        # Refused (0x1c010002), not the end of the call's time-out.
        self.assertIn("Unable to send message, status = 1c010002", trace)

    def test_refusals_send_nothing(self):
        agent = self.recorder()
        long_message = "m" * (4096 - len("MESSAGE(message=)SENDTO()") + 1)
        cases = [
            ([], 1, [USAGE]),
            (["-h", "127.0.0.1[5]", "x"], 1, ["127.0.0.1[5] missing family specification."]),
            (["-h", "bogus:h[5]", "x"], 1, ["Unable to determine family from bogus:h[5]"]),
            (["-h", agent.address, long_message], 1, ["Message too long, 4096 max chars.", USAGE]),
            (["-h", agent.address, "-f", "a" * 20, "-f", "b" * 20, "x"], 1,
             ["Node name too long, 33 max chars.", USAGE]),
            (["-h", agent.address, "-C", "x", "y"], 1, ["Unknown option -C", USAGE]),
            (["-h", agent.address, "-t", "w" * 45], 1,
             ["Trace command too long, 50 max chars.", USAGE]),
            # Nothing to send: refused at once, before any discovery (which
            # would wait 90 seconds for an agent on localhost).
            (["-h"], 1, ["Nothing to send: no message and no -t", USAGE]),
            (["-h", agent.address], 1, ["Nothing to send: no message and no -t", USAGE]),
            (["--help"], 1, ["Unknown option --help", USAGE]),
            (["-?"], 1, ["Unknown option -?", USAGE]),
            # An address without a port starts discovery, which waits 90
            # seconds for an agent: those runs are in ygwmesg_discovery_*.
        ]
        for args, want_rc, texts in cases:
            with self.subTest(args=[a[:30] for a in args]):
                rc, trace = self.ygwmesg(*args)
                self.assertEqual(want_rc, rc, trace)
                for text in texts:
                    self.assertIn(text, trace)
        self.assertEqual([], agent.calls())
        self.assertEqual(0, agent.stop())


if __name__ == "__main__":
    unittest.main()
