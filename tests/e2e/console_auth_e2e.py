"""The framework console's AUTH line on a real agent: yqza610, or yz6agent
with the real JVM when given the Java home, the product library folder and
the test-side library folder. Only a connection whose first line carries the
token from the agent's token file is served; the file is the agent user's
alone, never written through a link, and gone after an orderly stop."""
import os
import signal
import socket
import stat
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402

YZ6 = len(sys.argv) >= 4
if YZ6:
    JAVA_HOME, PRODUCT_LIB, TEST_LIB = sys.argv[1:4]
    del sys.argv[1:4]
REFUSED_TRACE = "console connection closed: its first line is not AUTH with the token"
TOKEN_ERROR = "Error: console token file <"
LATE_TRACE = "console connection closed: no AUTH line within"
MAX_AUTHORISED = 16  # authorised console connections served at once


class ConsoleAuth(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.folder = os.path.join(tmp.name, "work")
        os.mkdir(self.folder)
        self.marker = os.path.join(tmp.name, "made-by-the-action")
        if YZ6:
            # A home with the property files yz6agent reads at start.
            home = os.path.join(tmp.name, "home") + "/"
            config = os.path.join(home, "agtqorm6")
            os.makedirs(config)
            with open(os.path.join(config, "z6details.properties"), "w") as f:
                f.write("AgentType=x\n")
            host = socket.gethostname()[:24].split(".")[0]
            with open(os.path.join(config, "%s_z6.cfg" % host), "w") as f:
                f.write("AgentType=y\n")
            self.kw = dict(args=("test",), program=os.path.join(agentrun.BIN, "yz6agent"),
                           clean=("YZ6_", "JAVA_HOME", "BRENWICK_HOME", "QORM_"))
            self.env = {"BRENWICK_HOME": home, "YZ6_CLASSPATH": TEST_LIB, "JAVA_HOME": JAVA_HOME}
            # Reaches the Java side's handleTakeAction.
            self.action = "ACTION YZ6 anything"
        else:
            self.kw, self.env = {}, {}
            self.action = "ACTION node=e2enode Local_Action touch %s" % self.marker

    def start(self, folder=None, **env):
        agent = agentrun.Agent(folder or self.folder, env=dict(self.env, **env), **self.kw)
        self.addCleanup(agent.close)
        return agent

    def action_ran(self, agent):
        if YZ6:
            return agentrun.trace_count(agent, "Found method ID for handleTakeAction") > 0
        return os.path.exists(self.marker)

    def test_first_line_without_the_token_is_refused_and_runs_nothing(self):
        agent = self.start()
        agent.connect(timeout=60)
        with open(agent.token_file) as f:
            token = f.read().strip()
        wrong = token[:-1] + ("1" if token[-1] == "0" else "0")
        first_lines = [self.action, "AUTH " + wrong, "AUTH " + token[:16], "AUTH"]
        for first in first_lines:
            with self.subTest(first=first):
                console = agent.open_console(authorise=False)
                # The action follows at once: it must not run either.
                console.send(first + "\n" + self.action)
                self.assertEqual(["ERR not authorised"], console.read_answer(first))
                self.assertTrue(console.closed_by_agent())
        self.assertFalse(self.action_ran(agent))
        agentrun.wait_trace_count(agent, REFUSED_TRACE, len(first_lines))
        with open(agent.trace_file, encoding="utf-8", errors="replace") as f:
            trace = f.read()
        self.assertNotIn(token, trace)
        self.assertNotIn(wrong, trace)

        # With the token the same action runs: the checks above can fail.
        answer = agent.open_console().command(self.action)
        self.assertTrue(answer[-1].startswith("OK rc="), answer)
        agent.wait_for(lambda: self.action_ran(agent), what="the action run")
        self.assertEqual(["OK"], agent.command("SHUTDOWN"))
        self.assertEqual(0, agent.wait(timeout=60))

    def check_private_then_gone_after_sigterm(self, agent):
        agent.connect(timeout=60)
        st = os.lstat(agent.token_file)
        self.assertTrue(stat.S_ISREG(st.st_mode))
        self.assertEqual(0o600, stat.S_IMODE(st.st_mode))
        self.assertEqual(os.geteuid(), st.st_uid)
        with open(agent.token_file) as f:
            self.assertRegex(f.read(), r"^[0-9a-f]{64}\n$")
        self.assertTrue(agent.command("TABLES")[-1].startswith("OK"))
        agent.signal(signal.SIGTERM)
        self.assertEqual(0, agent.wait(timeout=60))
        self.assertFalse(os.path.lexists(agent.token_file))

    def idle_connections(self, agent, count):
        """`count` connections that send nothing, closed at the test's end."""
        held = []
        for _ in range(count):
            sock = socket.create_connection(("127.0.0.1", agent.console_port), timeout=30)
            self.addCleanup(sock.close)
            held.append(sock)
        return held

    def test_connections_without_auth_never_keep_the_operator_out(self):
        # A long enough time-out that the idle connections are still held
        # while the operator comes in.
        agent = self.start(YGW_CONSOLE_AUTH_SECONDS="600")
        agent.connect(timeout=60)
        held = self.idle_connections(agent, 100)
        # The operator is served beside them, again and again (each console
        # is kept open: it counts among the authorised ones below).
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                self.assertEqual("OK", agent.open_console().command("TABLES")[-1][:2])
        # The oldest of them gave way to the newer ones: closed, nothing run.
        first = held[0]
        first.settimeout(30)
        self.assertEqual(b"ERR not authorised\n", first.recv(100))
        self.assertEqual(b"", first.recv(100))
        # Authorised connections keep their own limit: the first connection,
        # the three above and 12 more fill it; the next one is told so after
        # its AUTH line.
        for _ in range(MAX_AUTHORISED - 4):
            self.assertEqual("OK", agent.open_console().command("TABLES")[-1][:2])
        busy = agent.open_console(authorise=False)
        with open(agent.token_file) as f:
            busy.send("AUTH " + f.read().strip())
        self.assertEqual(["ERR too many console connections"], busy.read_answer("AUTH"))
        self.assertTrue(busy.closed_by_agent())
        self.assertEqual(["OK"], agent.command("SHUTDOWN"))
        self.assertEqual(0, agent.wait(timeout=60))

    def test_connection_without_auth_is_closed_after_the_time_out(self):
        agent = self.start(YGW_CONSOLE_AUTH_SECONDS="1")
        agent.connect(timeout=60)
        opened = time.monotonic()
        idle = self.idle_connections(agent, 20)
        partial = agent.open_console(authorise=False)
        partial.file.write("AUTH ")  # a first line begun, never ended
        partial.file.flush()
        for sock in idle:
            sock.settimeout(30)
            self.assertEqual(b"ERR not authorised\n", sock.recv(100))
            self.assertEqual(b"", sock.recv(100))
        self.assertEqual(["ERR not authorised"], partial.read_answer("AUTH"))
        self.assertTrue(partial.closed_by_agent())
        self.assertGreaterEqual(time.monotonic() - opened, 1.0)  # not before its time
        agentrun.wait_trace_count(agent, LATE_TRACE, 21, timeout=30)
        # The authorised connection is kept however long it stays quiet.
        self.assertEqual("OK", agent.command("TABLES")[-1][:2])
        self.assertEqual(["OK"], agent.command("SHUTDOWN"))
        self.assertEqual(0, agent.wait(timeout=60))

    def test_token_file_is_private_and_gone_after_sigterm(self):
        self.check_private_then_gone_after_sigterm(self.start())

    @unittest.skipIf(YZ6, "yz6agent works in its program's folder")
    def test_token_file_defaults_to_the_work_folder(self):
        agent = self.start(YGW_CONSOLE_TOKEN_FILE="")
        self.assertEqual(os.path.join(self.folder, "console.token"), agent.token_file)
        self.check_private_then_gone_after_sigterm(agent)

    def test_link_at_the_token_path_is_not_followed(self):
        for kind in ("link", "dangling link"):
            with self.subTest(kind=kind):
                self.folder = tempfile.mkdtemp(dir=os.path.dirname(self.folder))
                target = os.path.join(self.folder, "target")
                if kind == "link":
                    with open(target, "w") as f:
                        f.write("precious\n")
                path = os.path.join(self.folder, "planted.token")
                os.symlink(target, path)
                agent = self.start(YGW_CONSOLE_TOKEN_FILE=path)
                agent.wait_for(lambda: agent.traced(TOKEN_ERROR + path), timeout=60,
                               what="token file refused")
                self.assertTrue(agent.console_shut())  # no console without a token file
                agent.signal(signal.SIGTERM)
                self.assertEqual(0, agent.wait(timeout=60))
                self.assertEqual(target, os.readlink(path))
                if kind == "link":
                    with open(target) as f:
                        self.assertEqual("precious\n", f.read())
                else:
                    self.assertFalse(os.path.lexists(target))

    def other_folder(self):
        return tempfile.mkdtemp(dir=os.path.dirname(self.folder))

    def check_refused(self, agent, token):
        console = agent.open_console(authorise=False)
        console.send("AUTH " + token)
        self.assertEqual(["ERR not authorised"], console.read_answer("AUTH"))
        self.assertTrue(console.closed_by_agent())

    def test_token_file_left_by_a_killed_agent_is_replaced(self):
        path = os.path.join(self.other_folder(), "agent.token")
        killed = self.start(YGW_CONSOLE_TOKEN_FILE=path)
        killed.connect(timeout=60)
        with open(path) as f:
            old = f.read().strip()
        if not YZ6:
            # A command it started outlives it: the lock must not pass on to it.
            pid_file = os.path.join(self.folder, "child.pid")
            answer = killed.command("ACTION node=e2enode Local_Action sleep 300 & echo $! > %s"
                                    % pid_file)
            self.assertTrue(answer[-1].startswith("OK rc="), answer)
            def child_pid():
                try:
                    with open(pid_file) as f:
                        return f.read().strip()
                except FileNotFoundError:
                    return None
            child = int(agentrun.poll(child_pid, what="the child's pid"))
            self.addCleanup(lambda: agentrun.process_alive(child) and os.kill(child, signal.SIGKILL))
        killed.signal(signal.SIGKILL)
        self.assertEqual(-signal.SIGKILL, killed.wait(timeout=60))
        if not YZ6:
            self.assertTrue(agentrun.process_alive(child))
        with open(path) as f:
            self.assertEqual(old + "\n", f.read())  # left behind

        # The next start on the same path has its console, with a new token.
        agent = self.start(YGW_CONSOLE_TOKEN_FILE=path)
        agent.connect(timeout=60)
        self.assertTrue(agent.traced("Console token file <%s> was left by an agent" % path))
        st = os.lstat(path)
        self.assertTrue(stat.S_ISREG(st.st_mode))
        self.assertEqual(0o600, stat.S_IMODE(st.st_mode))
        with open(path) as f:
            token = f.read()
        self.assertRegex(token, r"^[0-9a-f]{64}\n$")
        self.assertNotEqual(old, token.strip())
        self.assertTrue(agent.command("TABLES")[-1].startswith("OK"))
        self.check_refused(agent, old)
        agent.signal(signal.SIGTERM)
        self.assertEqual(0, agent.wait(timeout=60))
        self.assertFalse(os.path.lexists(path))

    def test_second_agent_on_the_same_token_path_has_no_console(self):
        path = os.path.join(self.other_folder(), "agent.token")
        first = self.start(YGW_CONSOLE_TOKEN_FILE=path)
        first.connect(timeout=60)
        before = os.lstat(path)
        with open(path) as f:
            token = f.read()

        second = self.start(self.other_folder(), YGW_CONSOLE_TOKEN_FILE=path)
        second.wait_for(lambda: second.traced(TOKEN_ERROR + path + ">: in use by a running agent"),
                        timeout=60, what="token file in use")
        self.assertTrue(second.console_shut())
        second.signal(signal.SIGTERM)
        self.assertEqual(0, second.wait(timeout=60))

        # The first one's file is as it was, even after the second's stop,
        # and its console still takes its token.
        after = os.lstat(path)
        self.assertEqual((before.st_ino, before.st_mode, before.st_mtime_ns),
                         (after.st_ino, after.st_mode, after.st_mtime_ns))
        with open(path) as f:
            self.assertEqual(token, f.read())
        self.assertTrue(first.open_console().command("TABLES")[-1].startswith("OK"))
        first.signal(signal.SIGTERM)
        self.assertEqual(0, first.wait(timeout=60))
        self.assertFalse(os.path.lexists(path))


if __name__ == "__main__":
    unittest.main()
