"""yqza610 start-up variants not met by the console and service scenarios:
the hub port of an instance and of personality mode, a second copy on the
same table list file, missing product-specification items, a client process
that cannot be started, and the end of a console run on SIGTERM from a
parent in another process group or from timeout(1)."""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402
import hubpeer  # noqa: E402

PRODUCT = "Virivoru Agent"
ANOTHER_COPY = "Determine if another copy of %s is already active on this system.  Exiting..." % PRODUCT


def hold_port(port):
    """Binds `port` on loopback for TCP (listening) and UDP; the two sockets,
    or None when either is taken."""
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        tcp.bind(("127.0.0.1", port))
        tcp.listen(1)
        udp.bind(("127.0.0.1", port))
        return tcp, udp
    except OSError:
        tcp.close()
        udp.close()
        return None


def port_free(port):
    held = hold_port(port)
    if held is None:
        return False
    for s in held:
        s.close()
    return True


class StartupCase(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.folder = tmp.name

    def start(self, folder=None, product_items=None, **kw):
        folder = folder or self.folder
        if product_items is not None:
            path = os.path.join(folder, "product.items")
            with open(path, "w") as f:
                f.write(product_items)
            kw.setdefault("env", {})["YQZ0_PRODUCT_SPEC"] = path
        agent = agentrun.Agent(folder, **kw)
        self.addCleanup(agent.close)
        return agent

    def hold(self, port):
        self.assertTrue(self.try_hold(port), "port %d not free" % port)

    def try_hold(self, port):
        """Holds `port` until the test ends; False when it is taken."""
        held = hold_port(port)
        if held is None:
            return False
        for s in held:
            self.addCleanup(s.close)
        return True

    def assert_took_first_free(self, agent, candidates):
        """The candidate port the agent took, after it stepped over every
        one before it as one it could not bind. Ports that were free when
        the test looked can be taken by another program before the agent
        tries them (the instance ports lie in the range the system hands
        out), so which one it takes is not known beforehand."""
        trace = agent.trace()
        text = "\n".join(trace)
        taken = [c for c in candidates if "Assigned DCH port number to %d" % c in text]
        self.assertEqual(1, len(taken), trace)
        for port in candidates[:candidates.index(taken[0])]:
            # Taken on both sides, or a bind that failed on one (the port of
            # an outgoing connection, say).
            failed = re.findall(r"%s DCH port %d, UDP Errno: (-?\d+), TCP Errno: (-?\d+)" % (PRODUCT, port), text)
            self.assertTrue(("DCH port number %d is already in use, retrying..." % port) in text or
                            any(e != ("0", "0") for e in failed),
                            "stepped over %d, not in use: %s" % (port, trace))
        return taken[0]

    def assert_serves_on(self, agent, port, appl):
        with hubpeer.HubPeer(port) as peer:
            self.assertEqual(0, peer.register(appl, "Start-up", [{
                "name": "G" + appl, "register": hubpeer.register_text([("NAME", "D", 16, "Name")])}]))

    def shutdown(self, agent):
        self.assertEqual(["OK"], agent.command("SHUTDOWN"))
        self.assertEqual(0, agent.wait())


class HubPort(StartupCase):
    def test_personality_mode_steps_from_the_configured_port_by_the_offset(self):
        offset = 7
        for _ in range(50):
            port = agentrun.free_port()
            if port + 2 * offset <= 65535 and port_free(port + offset):
                break
        # The configured port itself is taken: the next candidate is bound.
        self.hold(port)
        agent = self.start(product_items="0=P\n17=9\n22=%d\n" % offset, env={"YQZA_DCH_PORT": str(port)})
        agent.connect()
        taken = self.assert_took_first_free(agent, [port + k * offset for k in range(3)])
        self.assertNotEqual(port, taken)
        self.assert_serves_on(agent, taken, "PERSONA")
        self.shutdown(agent)

    def test_instance_on_the_default_port_takes_the_first_free_instance_port(self):
        candidates = [1919 + 46300 + 1000 * i for i in range(1, 11)]
        free = [c for c in candidates if port_free(c)]
        if len(free) < 2:
            self.skipTest("instance ports taken on this machine")
        # Hold the first free candidate, so that the agent steps over it.
        held = None
        for port in free:
            if self.try_hold(port):
                held = port
                break
        if held is None or held == candidates[-1]:
            self.skipTest("instance ports taken on this machine")
        link = os.path.join(self.folder, "yqza610_e2einst")
        os.symlink(os.path.abspath(agentrun.PROGRAM), link)
        agent = self.start(program=link, env={"YQZA_DCH_PORT": "1919"})
        agent.connect()
        self.assertTrue(agent.traced("Instance <e2einst> of %s is being started" % PRODUCT), agent.trace())
        taken = self.assert_took_first_free(agent, candidates)
        self.assertGreater(taken, held)
        self.assert_serves_on(agent, taken, "INSTPORT")
        self.shutdown(agent)


class SecondCopy(StartupCase):
    def test_second_copy_on_the_same_table_list_file_ends_and_the_first_serves(self):
        first = self.start()
        first.connect()
        agentrun.serves_fresh_provider(first, "FIRSTCOPY")
        table_file = os.path.join(self.folder, "YQZATBLS")
        with open(table_file) as f:
            before = f.read()
        self.assertIn("FIRSTCOPY00 ", before)

        other = os.path.join(self.folder, "second")
        os.mkdir(other)
        second = self.start(folder=other, env={"YQZ0_WORK_DIR": self.folder})
        # Five tries three seconds apart, then the end of the process.
        self.assertEqual(1, second.wait(timeout=60))
        self.assertEqual(4, agentrun.trace_count(second, "is currently in use, retrying..."))
        self.assertTrue(second.traced(ANOTHER_COPY), second.trace())
        self.assertFalse(second.traced("startup complete"))

        with open(table_file) as f:
            self.assertEqual(before, f.read())
        agentrun.serves_fresh_provider(first, "AFTERCOPY")
        self.shutdown(first)


class ProductSpecification(StartupCase):
    def test_missing_items_end_the_start_up_with_exit_code_1(self):
        cases = [
            ("1=\n", "productCodePtr<@(nil)>"),
            ("2=\n", "Error: nodeTypePtr<@(nil)>"),
            ("4=\n", "affPtr<@(nil)>"),
            # Without a table list file name only product code QZ has a default.
            ("1=XY\n31=\n", "Error: Query for YQZ2_YQZATBLS_FILENAME failed.  Exiting..."),
            ("0=P\n22=1\n", "Error: YQZ0_QueryProductSpec(YQZ2_DP_TO_START) returned NULL.  Exiting..."),
        ]
        for product_items, message in cases:
            with self.subTest(product_items=product_items):
                folder = tempfile.mkdtemp(dir=self.folder)
                agent = self.start(folder=folder, product_items=product_items, trace="0x80")
                self.assertEqual(1, agent.wait(timeout=30))
                self.assertTrue(agent.traced(message), agent.trace())
                self.assertFalse(agent.traced("startup complete"))

    def test_missing_table_list_name_with_product_code_qz_uses_the_default(self):
        agent = self.start(product_items="31=\n")
        agent.connect()
        self.assertTrue(agent.traced("Warning: Query for YQZ2_YQZATBLS_FILENAME failed. Using defaults <YQZATBLS>"))
        agentrun.serves_fresh_provider(agent, "DEFAULTTBL")
        self.assertTrue(os.path.exists(os.path.join(self.folder, "YQZATBLS")))
        self.shutdown(agent)

    def test_unreadable_specification_file_ends_the_start_up(self):
        agent = self.start(env={"YQZ0_PRODUCT_SPEC": os.path.join(self.folder, "missing.items")},
                           trace="0x80")
        self.assertEqual(1, agent.wait(timeout=30))
        self.assertTrue(agent.traced("Error: Initialization of Product Specification File failed.  Exiting..."))


class ClientProcess(StartupCase):
    def test_client_process_that_cannot_start_leaves_the_agent_running(self):
        missing = os.path.join(self.folder, "no-such-client")
        agent = self.start(env={"YQZA_CLIENT_PROCESS": missing, "YQZA_TERMINATE_CLIENT_PROCESS": "Y"})
        agent.connect()
        agent.wait_for(lambda: agent.traced("Error: failed to start process <%s>" % missing),
                       what="client start failure traced")
        self.assertTrue(agent.traced("startup complete."))
        agentrun.serves_fresh_provider(agent, "NOCLIENT")
        self.shutdown(agent)
        self.assertFalse(agent.traced("Child process with handle"))


class EndOnSigterm(StartupCase):
    """SIGTERM from outside the agent's process group, at start-up and once
    it serves: the console run ends with its shutdown steps and code 0."""

    def test_parent_in_another_process_group(self):
        setsid = shutil.which("setsid")
        if setsid is None:
            self.skipTest("no setsid")
        for moment in ("start-up", "serving"):
            with self.subTest(moment=moment):
                folder = tempfile.mkdtemp(dir=self.folder)
                # setsid execs the agent itself, in a session of its own.
                agent = self.start(folder=folder, program=setsid, args=(agentrun.PROGRAM, "TEST", "NODP"))
                agent.wait_for(lambda: os.path.basename(os.readlink("/proc/%d/exe" % agent.proc.pid))
                               == "yqza610", what="agent exec")
                self.assertNotEqual(os.getpgid(0), os.getpgid(agent.proc.pid))
                if moment == "serving":
                    agent.connect()
                    agent.command("TABLES")
                else:
                    time.sleep(0.5)
                agent.signal(signal.SIGTERM)
                self.assertEqual(0, agent.wait(timeout=30))
                self.assertTrue(agent.traced("%s shutdown complete" % PRODUCT), agent.trace())

    def test_timeout_command(self):
        timeout = shutil.which("timeout")
        if timeout is None:
            self.skipTest("no timeout(1)")
        # timeout runs the agent in a process group of its own, sends it
        # SIGTERM after 5 s and passes on the agent's own exit status.
        agent = self.start(program=timeout,
                           args=("--preserve-status", "-s", "TERM", "5", agentrun.PROGRAM, "TEST", "NODP"))

        def end_group():
            try:
                os.killpg(agent.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.addCleanup(end_group)
        self.assertEqual(0, agent.wait(timeout=40))
        self.assertTrue(agent.traced("Signal 15 received, stopping the agent"))
        self.assertTrue(agent.traced("%s shutdown complete" % PRODUCT), agent.trace())


if __name__ == "__main__":
    unittest.main()
