"""yqza610 as the service "DUDIVA" under the service manager stand-in: the
status it reports through WIN_SERVICE_STATUS_FILE, the stop by SIGTERM, and
the client process it starts and ends."""
import os
import signal
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402

START_AND_RUN = ["state=2 exit=0 hint=5000", "state=2 exit=0 hint=1000",
                 "state=2 exit=0 hint=5000", "state=4 exit=0 hint=0"]
STOP = ["state=3 exit=0 hint=15000", "state=1 exit=0 hint=0"]


class ServiceRun(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.folder = self.tmp.name

    def start(self, env):
        agent = agentrun.Agent(self.folder, args=(), env=env)
        self.addCleanup(agent.close)
        return agent

    def run_and_stop(self, agent):
        agent.wait_for(lambda: START_AND_RUN[-1] in agent.status_lines(), what="running")
        agent.connect()
        self.assertTrue(agent.command("TABLES")[-1].startswith("OK"))
        agent.signal(signal.SIGTERM)
        self.assertEqual(0, agent.wait())
        self.assertEqual(START_AND_RUN + STOP, agent.status_lines())
        self.assertTrue(agent.traced("Virivoru Agent service being stopped"))
        self.assertTrue(agent.traced("Virivoru Agent shutdown complete"))

    def test_reports_states_and_stops_on_sigterm(self):
        self.run_and_stop(self.start({"YQZA_STARTUP_DP": "NODP"}))

    def test_stops_with_its_default_provider(self):
        agent = self.start({})
        self.run_and_stop(agent)
        self.assertTrue(agent.traced("Thread for ASFS DP completed."))

    def test_client_process_is_started_and_ended(self):
        pidfile = os.path.join(self.folder, "child.pid")
        child = os.path.join(self.folder, "child.py")
        with open(child, "w") as f:
            f.write("import os, sys, time\n"
                    "open(sys.argv[1] + '.tmp', 'w').write(str(os.getpid()))\n"
                    "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n"
                    "time.sleep(60)\n")
        agent = self.start({"YQZA_STARTUP_DP": "NODP",
                            "YQZA_CLIENT_PROCESS": "%s %s %s" % (sys.executable, child, pidfile),
                            "YQZA_TERMINATE_CLIENT_PROCESS": "Y"})
        agent.wait_for(lambda: os.path.exists(pidfile), what="client process start")
        with open(pidfile) as f:
            pid = int(f.read())
        self.addCleanup(lambda: agentrun.process_alive(pid) and os.kill(pid, signal.SIGKILL))
        self.assertTrue(agentrun.process_alive(pid))
        self.run_and_stop(agent)
        agentrun.poll(lambda: not agentrun.process_alive(pid), 10, "client process %d ended" % pid,
                      interval=0.05)
        self.assertFalse(agentrun.process_alive(pid))


if __name__ == "__main__":
    unittest.main()
