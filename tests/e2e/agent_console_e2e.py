"""yqza610 in the console (TEST): start-up, a provider's registration, the
framework's console, and the ends of a run."""
import os
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402
import hubpeer  # noqa: E402


class ConsoleRun(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.folder = self.tmp.name

    def start(self, *args, **kw):
        agent = agentrun.Agent(self.folder, *args, **kw)
        self.addCleanup(agent.close)
        return agent

    def test_serves_provider_and_console_then_ends_on_shutdown(self):
        agent = self.start()
        agent.connect()

        # The hub's port is bound and answers a provider's registration.
        with hubpeer.HubPeer(agent.hub_port) as peer:
            status = peer.register("E2EAPP", "End to end", [{
                "name": "GROUP1", "help": "First group", "type": "P", "ttl": 60,
                "dptype": "APIS", "clear": "N",
                "register": hubpeer.register_text([("@HOST", "D", 32, "Host"),
                                                   ("LOAD", "A", 4, "Load")])}])
            self.assertEqual(0, status)

        tables = agent.command("TABLES")
        self.assertTrue(tables[-1].startswith("OK"), tables)
        for line in tables[:-1]:
            self.assertRegex(line, r"^TABLE \S+ \S+ \d+ \d+$")
        self.assertTrue(agent.command("SUBNODES")[-1].startswith("OK"))

        self.assertEqual(["OK"], agent.command("SHUTDOWN"))
        self.assertEqual(0, agent.wait())
        self.assertTrue(agent.traced("Virivoru Agent startup complete."))
        self.assertTrue(agent.traced("Virivoru Agent shutdown complete"))

    def test_ends_with_zero_on_sigterm(self):
        agent = self.start()
        agent.connect()
        agent.signal(signal.SIGTERM)
        self.assertEqual(0, agent.wait())
        self.assertTrue(agent.traced("Virivoru Agent shutdown in progress"))
        self.assertTrue(agent.traced("Virivoru Agent shutdown complete"))

    def test_default_provider_ends_with_the_framework(self):
        # TEST alone starts the ASFS provider; SHUTDOWN must end it too.
        agent = self.start(args=("TEST",))
        agent.connect()
        self.assertEqual(["OK"], agent.command("SHUTDOWN"))
        self.assertEqual(0, agent.wait())
        self.assertTrue(agent.traced("1 Data Provider(s) now being started..."))
        self.assertTrue(agent.traced("Thread for ASFS DP completed."))

    def test_instance_name_follows_the_first_underscore_of_the_task_name(self):
        link = os.path.join(self.folder, "yqza610_inst_a")
        os.symlink(os.path.abspath(agentrun.PROGRAM), link)
        agent = self.start(program=link)
        agent.connect()
        self.assertEqual(["OK"], agent.command("SHUTDOWN"))
        self.assertEqual(0, agent.wait())
        self.assertTrue(agent.traced("Starting instance name <inst_a>"))
        self.assertTrue(agent.traced("New OGX subsystemID <INST_A>"))

    def test_missing_product_name_ends_with_exit_code_1(self):
        product_items = os.path.join(self.folder, "product.items")
        with open(product_items, "w") as f:
            f.write("3=\n")
        agent = self.start(env={"YQZ0_PRODUCT_SPEC": product_items}, trace="0x80")
        self.assertEqual(1, agent.wait())
        # The exit comes after a one-second sleep.
        self.assertGreaterEqual(time.monotonic() - agent.started, 1.0)
        self.assertTrue(agent.traced("productNamePtr<@"), agent.trace())
        self.assertTrue(agent.traced(".  Exiting..."))
        self.assertFalse(agent.traced("startup in progress"))

    def test_client_process_left_running_without_terminate_setting(self):
        pidfile = os.path.join(self.folder, "child.pid")
        child = os.path.join(self.folder, "child.py")
        with open(child, "w") as f:
            f.write("import os, sys, time\n"
                    "open(sys.argv[1] + '.tmp', 'w').write(str(os.getpid()))\n"
                    "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n"
                    "time.sleep(60)\n")
        agent = self.start(env={"YQZA_CLIENT_PROCESS": "%s %s %s" % (sys.executable, child, pidfile),
                                "YQZA_TERMINATE_CLIENT_PROCESS": "N"})
        agent.connect()
        agent.wait_for(lambda: os.path.exists(pidfile), what="client process start")
        with open(pidfile) as f:
            pid = int(f.read())
        self.addCleanup(lambda: agentrun.process_alive(pid) and os.kill(pid, signal.SIGKILL))
        self.assertEqual(["OK"], agent.command("SHUTDOWN"))
        self.assertEqual(0, agent.wait())
        self.assertTrue(agentrun.process_alive(pid))


if __name__ == "__main__":
    unittest.main()
