"""The message command and a recording agent in two network namespaces that
the test makes (veth, 198.18.0.0/30), the agent's side then made silent:
stopped (its kernel still takes connections and datagrams, nothing answers)
and cut off (its link down: nothing arrives). Every call, on both families,
ends within YRP_COMM_TIMEOUT and a second; "sent, no answer" (exit 4) is told
from "not sent" (exit 3) in the exit code and the text; the program never
files a message twice. Needs root and ip(8); skipped otherwise, saying so.
Everything it makes is removed at its end."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrecorder  # noqa: E402

BIN = os.environ.get("SUITE_BIN", "build/bin")
YGWMESG = os.path.join(BIN, "ygwmesg")
TIMEOUT = 2  # YRP_COMM_TIMEOUT of the test, seconds
SERVER_IP, CLIENT_IP = "198.18.0.1", "198.18.0.2"
PORTS = {"ip": 24801, "ip.pipe": 24802}


def stamp(line):
    """Seconds of the day of a trace line's time stamp (2026-12-17T18:22:19.807Z)."""
    clock = line.split()[0].split("T")[1].rstrip("Z")
    hours, minutes, seconds = clock.split(":")
    return int(hours) * 3600 + int(minutes) * 60 + float(seconds)


def ip(*args):
    subprocess.run(["ip", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class SilentPeer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("needs root to make network namespaces")
        if shutil.which("ip") is None:
            raise unittest.SkipTest("needs ip(8) to make network namespaces")

    def setUp(self):
        tag = "%d" % os.getpid()
        self.server_ns, self.client_ns = "yrps" + tag, "yrpc" + tag
        self.server_if, self.client_if = "yrvs" + tag, "yrvc" + tag
        self.addCleanup(self.remove_namespaces)
        ip("netns", "add", self.server_ns)
        ip("netns", "add", self.client_ns)
        ip("link", "add", self.server_if, "type", "veth", "peer", "name", self.client_if)
        ip("link", "set", self.server_if, "netns", self.server_ns)
        ip("link", "set", self.client_if, "netns", self.client_ns)
        for ns, dev, address in ((self.server_ns, self.server_if, SERVER_IP),
                                 (self.client_ns, self.client_if, CLIENT_IP)):
            ip("-n", ns, "link", "set", "lo", "up")
            ip("-n", ns, "addr", "add", address + "/30", "dev", dev)
            ip("-n", ns, "link", "set", dev, "up")
        # The client keeps the server's link address: once the server's link
        # is down its packets still go out, and vanish.
        mac = subprocess.run(["ip", "-n", self.server_ns, "-o", "link", "show", self.server_if],
                             check=True, capture_output=True, text=True).stdout
        mac = mac.split("link/ether", 1)[1].split()[0]
        ip("-n", self.client_ns, "neigh", "replace", SERVER_IP, "lladdr", mac, "dev",
           self.client_if, "nud", "permanent")
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.folder = tmp.name
        self.agents = {}
        for family, port in PORTS.items():
            self.agents[family] = self.start_agent(family, port)

    def remove_namespaces(self):
        for ns in (self.server_ns, self.client_ns):
            subprocess.run(["ip", "netns", "del", ns], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)

    def start_agent(self, family, port):
        log = os.path.join(self.folder, "calls-%s.txt" % family)
        env = dict(os.environ, YRP_BIND_ADDRESS=SERVER_IP, YRP_FAMILIES=family)
        proc = subprocess.Popen(
            ["ip", "netns", "exec", self.server_ns, agentrecorder.RECORDER, "--port=%d" % port,
             "--log=" + log, "--family=" + family, "--lifetime=60"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            text=True, env=env)
        self.addCleanup(self.end, proc)
        ready = proc.stdout.readline().split()
        self.assertEqual("READY", ready[0] if ready else "", "agent_recorder did not start")
        return proc, log, "%s:%s[%d]" % (family, SERVER_IP, port)

    @staticmethod
    def end(proc):
        if proc.poll() is None:
            proc.send_signal(signal.SIGCONT)
            proc.kill()
        proc.wait()
        proc.stdout.close()

    def messages(self, family):
        try:
            with open(self.agents[family][1], encoding="utf-8", errors="replace") as f:
                calls = [agentrecorder.parse_call(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []
        return [c.get("text", "") for c in calls]

    def filed(self, family, text):
        return sum(1 for t in self.messages(family) if ("message=%s)" % text) in t)

    def send(self, family, text):
        """Runs ygwmesg in the client's namespace: (exit code, seconds the
        send took by its own trace, trace). The time runs from the flow line
        that starts the send to the last line, so that a loaded machine's
        process start does not count."""
        env = {k: v for k, v in os.environ.items() if not k.startswith(("QTR1_", "QYOGX_", "YRP_"))}
        env.update(YRP_COMM_TIMEOUT=str(TIMEOUT), YRP_BIND_ADDRESS=CLIENT_IP, QTR1_TRACE="0x90")
        run = subprocess.run(["ip", "netns", "exec", self.client_ns, YGWMESG, "-h",
                              self.agents[family][2], text], env=env, capture_output=True,
                             text=True, timeout=60)
        lines = [line for line in run.stderr.splitlines() if line[:4].isdigit()]
        start = [line for line in lines if "Sending [" in line]
        took = stamp(lines[-1]) - stamp(start[0]) if start else float("inf")
        return run.returncode, took, run.stderr

    def agent_signal(self, sig):
        for proc, _, _ in self.agents.values():
            # ip netns exec runs the recorder in its own process.
            os.kill(proc.pid, sig)

    def test_silent_agent_ends_every_call_within_the_time_out(self):
        for family in PORTS:
            self.assertEqual(0, self.send(family, "before-" + family)[0])
            self.assertEqual(1, self.filed(family, "before-" + family))

        # Stopped: the request goes (the kernel takes it) and no answer comes.
        self.agent_signal(signal.SIGSTOP)
        unanswered = {}
        for family in PORTS:
            code, took, trace = self.send(family, "stopped-" + family)
            self.assertEqual(4, code, trace)
            self.assertLess(took, TIMEOUT + 1, family)
            self.assertIn("Message sent, but no answer from the agent", trace)
            self.assertIn("it may have been filed", trace)
            unanswered[family] = trace

        # Cut off: over ip.pipe no connection, so nothing was sent; over ip
        # a datagram goes out and nothing can tell whether it arrived.
        ip("-n", self.server_ns, "link", "set", self.server_if, "down")
        code, took, trace = self.send("ip.pipe", "cut-ip.pipe")
        self.assertEqual(3, code, trace)
        self.assertLess(took, TIMEOUT + 1)
        self.assertIn("Unable to send message, status = 1c01000d", trace)
        self.assertNotIn("no answer from the agent", trace)
        code, took, trace = self.send("ip", "cut-ip")
        self.assertEqual(4, code, trace)
        self.assertLess(took, TIMEOUT + 1)

        # The agent goes on: what reached it is filed once, however often
        # the run time sent it again meanwhile; what never reached it is not.
        ip("-n", self.server_ns, "link", "set", self.server_if, "up")
        self.agent_signal(signal.SIGCONT)
        for family in PORTS:
            agentrecorder.wait_until(lambda: self.filed(family, "stopped-" + family) >= 1,
                                     what="the stopped agent filing its message")
            self.assertEqual(0, self.send(family, "after-" + family)[0])
            self.assertEqual(1, self.filed(family, "after-" + family))
            self.assertEqual(1, self.filed(family, "stopped-" + family), self.messages(family))
        self.assertEqual(0, self.filed("ip.pipe", "cut-ip.pipe"))
        self.assertLessEqual(self.filed("ip", "cut-ip"), 1)


if __name__ == "__main__":
    unittest.main()
