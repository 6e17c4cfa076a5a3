"""yz6agent through the framework console with the real JVM: start-up and the
agent details, take actions to the Java side, the orderly stops of a console
run, the start-up failures and the service mode under the service manager
stand-in.

Arguments: the Java home, the product library folder (yz6com.jar and the
message bundle) and the test-side library folder."""
import os
import shutil
import signal
import socket
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402

PROGRAM = os.path.join(agentrun.BIN, "yz6agent")
JAVA_HOME, PRODUCT_LIB, TEST_LIB = sys.argv[1:4]
del sys.argv[1:4]
CLEAN = ("YZ6_", "JAVA_HOME", "BRENWICK_HOME", "QORM_")

START = ["state=2 exit=0 hint=2000", "state=2 exit=0 hint=5000", "state=4 exit=0 hint=0"]
STOP = ["state=3 exit=0 hint=1000", "state=3 exit=0 hint=60000"]
STOPPED = "state=1 exit=0 hint=0"


def just_hostname():
    return socket.gethostname()[:24].split(".")[0]


class Home:
    """A temporary BRENWICK_HOME with the property file and the instance
    configuration (which holds the service account's password)."""

    def __init__(self, test, long_home=False):
        """`long_home`: the home lies more than 300 characters deep."""
        tmp = tempfile.TemporaryDirectory()
        test.addCleanup(tmp.cleanup)
        self.root = tmp.name
        self.home = os.path.join(self.root, "home") + "/"
        while long_home and len(self.home) <= 300:
            self.home += "h" * 100 + "/"
        self.config = os.path.join(self.home, "agtqorm6")
        os.makedirs(self.config)
        with open(os.path.join(self.config, "z6details.properties"), "w") as f:
            f.write("YZ6OVERTIMEINTERVAL=1\nAgentType=x\n")
        with open(os.path.join(self.config, "%s_z6.cfg" % just_hostname()), "w") as f:
            f.write("AgentType=y\nPassword=secret\n")
        self.work = os.path.join(self.root, "work")
        os.makedirs(self.work)

    def arm_last_file(self):
        return os.path.join(self.config, "odi", "arm", "ARMLastFile")

    def env(self, lib=PRODUCT_LIB, java_home=JAVA_HOME, **extra):
        env = {"BRENWICK_HOME": self.home, "YZ6_CLASSPATH": lib}
        if java_home is not None:
            env["JAVA_HOME"] = java_home
        env.update(extra)
        return env


def run(test, home, args=("test",), trace="0xff", **env):
    agent = agentrun.Agent(home.work, args=args, env=home.env(**env), program=PROGRAM,
                           trace=trace, clean=CLEAN)
    test.addCleanup(agent.close)
    return agent


def rows(agent, table, *options):
    opened = agent.command(" ".join(["OPEN", table, *options]))
    assert opened[-1].startswith("OK "), opened
    handle = opened[-1].split()[1]
    return handle, agentrun.answer_rows(agent.command("SAMPLE " + handle))


class ConsoleRun(unittest.TestCase):
    def test_start_details_actions_and_orderly_stop(self):
        home = Home(self)
        script = os.path.join(home.root, "script.txt")
        # The Java side's message waits for this file, so that it arrives
        # after the type-1 request below is open.
        release = os.path.join(home.root, "release-messages")
        with open(script, "w") as f:
            f.write("action 503 YZ6 missing\naction 0 YZ6 run ok\n"
                    "gate %s\n"
                    "message 1700000005|6|JAVAMSG01|x|the Java text|Worker.java, run, line 3\n"
                    "row RealmRequest realm1|host1|user1|hunter2|basic|digest\n"
                    "event 1700000001|sitA|scpt|perl|cmd|start|~|~|first\n"
                    "event 1700000002|sitB|scpt|perl|cmd|end|v|e|second\n" % release)
        agent = run(self, home, lib=TEST_LIB, YZ6_TEST_SCRIPT=script)
        agent.connect(timeout=60)

        tables = agent.command("TABLES")
        self.assertEqual("OK 22", tables[-1])
        self.assertEqual(22, sum(1 for line in tables if line.startswith("TABLE YZ6 Z6")))

        _, details = rows(agent, "Z6AGNTDTS")
        values = {r["property"]: r["value"] for r in details}
        self.assertEqual(len(details), len(values))
        self.assertEqual("y", values["AgentType"])
        self.assertEqual(home.home + "agtqorm6", values["AgentBaseDir"])
        self.assertEqual("********", values["Password"])
        self.assertEqual("1", values["YZ6OVERTIMEINTERVAL"])
        self.assertEqual(TEST_LIB, values["AgentLibDir"])
        for r in details:
            self.assertEqual(r["timestamp"], r["sampletime"])

        _, messages = rows(agent, "Z6AGNTMSGS")
        self.assertIn("YZ6AG0001I", [m["msgid"] for m in messages])
        # The Java side's scripted message, through the message dispatcher:
        # an event of an open type-1 request, and a row of the table.
        opened = agent.command("OPEN Z6AGNTMSGS sample=1 sit=M1")
        self.assertTrue(opened[-1].startswith("OK "), opened)
        open(release, "w").close()
        message_events = []

        def java_event():
            message_events.extend(agentrun.answer_rows(agent.command(
                "EVENTS %s wait=500" % opened[-1].split()[1])))
            return [m for m in message_events if m["msgid"] == "JAVAMSG01"]
        agent.wait_for(java_event, timeout=20, what="the Java side's message as an event")
        self.assertEqual(["the Java text"], [m["msgtext"] for m in java_event()])

        def java_message():
            return [m for m in rows(agent, "Z6AGNTMSGS")[1] if m["msgid"] == "JAVAMSG01"]
        agent.wait_for(java_message, timeout=20, what="the Java side's message")
        self.assertEqual("the Java text", java_message()[0]["msgtext"])

        _, realms = rows(agent, "Z6REALMS")
        self.assertEqual(1, len(realms), realms)
        self.assertEqual("realm1", realms[0]["realmname"])
        self.assertEqual("********", realms[0]["password"])

        opened = agent.command("OPEN Z6PBEVENT sample=4 sit=EV1")
        self.assertTrue(opened[-1].startswith("OK "), opened)
        events = []

        def both_events():
            events.extend(agentrun.answer_rows(agent.command("EVENTS %s wait=500"
                                                             % opened[-1].split()[1])))
            return len(events) >= 2
        agent.wait_for(both_events, timeout=20, what="two scripted events")
        self.assertEqual(2, len(events), events)

        self.assertEqual(['OK rc=503 status=1 msg="Missing script name"'],
                         agent.command("ACTION YZ6 missing"))
        self.assertEqual(['OK rc=0 status=0 msg="Executed successfully"'],
                         agent.command("ACTION YZ6 run ok"))

        self.assertFalse(os.path.exists(home.arm_last_file()))
        agent.send("SHUTDOWN")
        self.assertEqual(0, agent.wait(timeout=60))
        self.assertTrue(os.path.isdir(os.path.join(home.config, "arm", "log", "yz6")))
        self.assertTrue(os.path.exists(home.arm_last_file()))
        self.assertTrue(agent.traced("Analyzer Completed Shutdown."))
        with open(agent.trace_file, encoding="utf-8", errors="replace") as f:
            text = f.read()
        self.assertNotIn("secret", text)
        self.assertNotIn("hunter2", text)

    def test_home_of_over_300_characters(self):
        home = Home(self, long_home=True)
        agent = run(self, home, trace="0x90")
        agent.connect(timeout=60)
        # Both files under the long home were read.
        _, details = rows(agent, "Z6AGNTDTS")
        values = {r["property"]: r["value"] for r in details}
        self.assertEqual(("y", "1"), (values["AgentType"], values["YZ6OVERTIMEINTERVAL"]))
        self.assertTrue(agent.traced("YZ2_ConfigPath = %s/%s_z6.cfg"
                                     % (home.config, just_hostname())))
        agent.send("SHUTDOWN")
        self.assertEqual(0, agent.wait(timeout=60))

    def test_java_exception_in_take_action(self):
        home = Home(self)
        script = os.path.join(home.root, "script.txt")
        with open(script, "w") as f:
            f.write("throw AgentJNI.handleTakeAction\n")
        agent = run(self, home, lib=TEST_LIB, YZ6_TEST_SCRIPT=script, trace="0x80")
        agent.connect(timeout=60)
        answer = agent.command("ACTION YZ6 anything")
        self.assertTrue(answer[-1].startswith("OK rc=501 status=1"), answer)
        agent.signal(signal.SIGTERM)
        self.assertEqual(0, agent.wait(timeout=60))
        self.assertTrue(os.path.exists(home.arm_last_file()))

    def test_sighup_is_ignored_and_sigint_stops_orderly(self):
        home = Home(self)
        agent = run(self, home, trace="0x90")
        agent.connect(timeout=60)
        agent.signal(signal.SIGHUP)
        agentrun.wait_trace_count(agent, "Using JavaHome", 1)
        self.assertEqual("OK 22", agent.command("TABLES")[-1])
        self.assertIsNone(agent.proc.poll())
        agent.signal(signal.SIGINT)
        self.assertEqual(0, agent.wait(timeout=60))
        self.assertTrue(os.path.exists(home.arm_last_file()))
        self.assertTrue(agent.traced("Analyzer Completed Shutdown."))


class Failures(unittest.TestCase):
    def ends(self, agent, code=1):
        self.assertEqual(code, agent.wait(timeout=60))

    def test_unknown_options(self):
        home = Home(self)
        for option in ("TEST", "run", "tes"):
            with self.subTest(option=option):
                agent = run(self, home, args=(option,), trace="0x80")
                self.ends(agent)
                self.assertTrue(agent.traced(
                    'Error: Unknown option "%s" was specified.  Ending process.' % option))

    def test_no_java_home(self):
        home = Home(self)
        agent = run(self, home, java_home=None, trace="0x80")
        self.ends(agent)
        self.assertTrue(agent.traced('Error: "JAVA_HOME" must be specified.  Ending process.'))

    def test_no_libjvm(self):
        home = Home(self)
        empty = os.path.join(home.root, "nojava")
        os.makedirs(empty)
        agent = run(self, home, java_home=empty, trace="0xff")
        self.ends(agent)
        trace = agent.trace()
        self.assertTrue(any("libjvm not found at" in line for line in trace), trace)
        self.assertIn("Tarnix Agent exiting ...", trace[-1])
        # At the default trace level the one line that ends the agent says
        # where the Java virtual machine was looked for.
        agent = run(self, home, java_home=empty, trace="0x80")
        self.ends(agent)
        last = agent.trace()[-1]
        self.assertIn("Tarnix Agent exiting ...", last)
        self.assertIn(empty + "/lib/server/libjvm.so", last)
        self.assertIn(empty + "/jre/lib/client/libjvm.so", last)

    def test_java_init_returns_0(self):
        home = Home(self)
        script = os.path.join(home.root, "script.txt")
        with open(script, "w") as f:
            f.write("init 0\n")
        agent = run(self, home, lib=TEST_LIB, YZ6_TEST_SCRIPT=script, trace="0x80")
        self.ends(agent)
        trace = agent.trace()
        at = [i for i, line in enumerate(trace) if "Error: Java initialization code failed" in line]
        self.assertTrue(at, trace)
        self.assertTrue(any("Exiting ..." in line for line in trace[at[0]:]), trace)


class ServiceRun(unittest.TestCase):
    def start(self, home, **env):
        return run(self, home, args=(), trace="0x90", **env)

    def running(self, agent):
        agent.wait_for(lambda: START[-1] in agent.status_lines(), what="running")

    def test_start_and_stop_on_sigterm(self):
        home = Home(self)
        agent = self.start(home)
        self.running(agent)
        agent.connect(timeout=60)
        self.assertEqual("OK 22", agent.command("TABLES")[-1])
        agent.signal(signal.SIGTERM)
        self.assertEqual(0, agent.wait(timeout=90))
        self.assertEqual(START + STOP + [STOPPED], agent.status_lines())
        self.assertTrue(agent.traced("Analyzer Completed Shutdown."))
        self.assertTrue(os.path.exists(home.arm_last_file()))

    def test_sighup_ends_at_once(self):
        home = Home(self)
        agent = self.start(home)
        self.running(agent)
        agent.connect(timeout=60)
        agent.signal(signal.SIGHUP)
        self.assertEqual(0, agent.wait(timeout=30))
        self.assertEqual(START + [STOPPED], agent.status_lines())
        self.assertFalse(agent.traced("Waiting for Analyzer to shutdown."))
        self.assertFalse(os.path.exists(home.arm_last_file()))

    def test_sigterm_as_soon_as_running(self):
        home = Home(self)
        agent = self.start(home)
        self.running(agent)
        agent.signal(signal.SIGTERM)
        self.assertEqual(0, agent.wait(timeout=90))
        self.assertEqual(START + STOP + [STOPPED], agent.status_lines())

    def test_failed_status_report_and_no_java_home(self):
        home = Home(self)
        agent = self.start(home, WIN_SERVICE_STATUS_FAIL_AT="3:6")
        self.assertEqual(6, agent.wait(timeout=60))
        home2 = Home(self)
        agent = self.start(home2, java_home=None)
        self.assertEqual(1, agent.wait(timeout=60))
        self.assertNotIn(STOPPED, agent.status_lines())
        self.assertTrue(agent.traced('Error: "JAVA_HOME" must be specified.  Ending process.'))


if __name__ == "__main__":
    unittest.main()
