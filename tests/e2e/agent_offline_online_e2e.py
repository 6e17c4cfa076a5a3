"""yqza610 while a provider takes a source offline and at once online again:
the status monitor handles every event of the sequence, the source's rows
reach its table again, and an application that comes online afterwards gets
its subnode and its rows. Variants: on the same connection, one request
after the other; on a new connection whose online is sent before the old
connection's offline is answered, so that the old probe's teardown meets
the new probe's build; and one group of two flipping while the other stays
online. The variants share one agent, each with applications of its own;
the run ends with exit code 0 and, in a sanitizer tree, without a report."""
import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402
import hubpeer  # noqa: E402
import sanitizers  # noqa: E402
from hubpeer import APPL_NAME, ATTR_GROUP, DP_OFFLINE, DP_ONLINE, HANDLE, SOURCE_NAME  # noqa: E402

FLIPS = 5
# Each variant its own application (distinct keys) and fresh application.
APPL_OF = {"test_same_connection_back_to_back": "FSC",
           "test_new_connection_online_before_offline_answered": "FNC",
           "test_one_group_flips_while_the_other_stays": "FTG"}
WAIT = 30 * sanitizers.slowdown()


def group_def(name):
    return {"name": name, "help": "Group %s" % name, "type": "P", "ttl": 60,
            "register": hubpeer.register_text([("NAME", "D", 16, "Name"), ("COUNT", "G", 4, "Count")])}


def row(name, count):
    return [("NAME", name.encode()), ("COUNT", struct.pack("<i", count))]


class OfflineThenOnline(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.agent = agentrun.Agent(cls.tmp.name)
        try:
            cls.agent.connect(timeout=WAIT)
        except Exception:
            cls.agent.close()
            cls.tmp.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            answer = cls.agent.command("SHUTDOWN")
            code = cls.agent.wait(timeout=WAIT)
            output = cls.output()
        finally:
            cls.agent.close()
            cls.tmp.cleanup()
        check = unittest.TestCase()
        sanitizers.check_clean(check, output, "yqza610")
        check.assertEqual((["OK"], 0), (answer, code))

    @classmethod
    def output(cls):
        try:
            with open(os.path.join(cls.tmp.name, "output.txt"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def setUp(self):
        self.peers = []
        self.addCleanup(self.close_peers)

    def close_peers(self):
        for peer in self.peers:
            peer.close()

    def peer(self):
        peer = hubpeer.HubPeer(self.agent.hub_port, timeout=WAIT)
        self.peers.append(peer)
        return peer

    def run_scenario(self, appl, scenario):
        """`appl` is the variant's application and, in lower case, its
        source; "N" + appl[1:] comes online only after the scenario."""
        self.appl, self.source = appl, appl.lower()
        with sanitizers.reported(self, self.output, "yqza610"):
            scenario()
            # An application that comes online only now is handled too.
            agentrun.serves_fresh_provider(self.agent, "N" + appl[1:], timeout=WAIT)

    def registered(self, node):
        return agentrun.subnode_states(self.agent).get(node) == "registered"

    def node_of(self, peer, handle, group):
        """The source's subnode once registered; its table serves a row."""
        self.serves(peer, handle, group, "first", 1)
        nodes = [n for n, s in agentrun.subnode_states(self.agent).items()
                 if n.startswith(self.source + ":") and s == "registered"]
        self.assertEqual(1, len(nodes), nodes)
        return nodes[0]

    def serves(self, peer, handle, group, name, count):
        """Sends the row until a SAMPLE of one of the application's tables
        shows it for the source's subnode."""
        last = {}

        def served():
            # Sent again each round: values reach the agent only once the
            # new data thread of the group waits for them.
            self.assertEqual(0, peer.data(handle, row(name, count)))
            nodes = [n for n, s in agentrun.subnode_states(self.agent).items()
                     if n.startswith(self.source + ":") and s == "registered"]
            tables = [t for a, t, _, cols in agentrun.tables(self.agent) if a[:-2] == self.appl and cols > 0]
            last["state"] = (nodes, tables)
            if not nodes:
                return False
            want = [{"ORIGINNODE": nodes[0], "QF1": name, "QF2": str(count)}]
            last["rows"] = [agentrun.sample_rows(self.agent, t, nodes[0]) for t in tables]
            return want in last["rows"]
        agentrun.poll(served, WAIT, "%s %s served %s" % (self.appl, group, name),
                      detail=lambda: "%r\n%s" % (last, self.agent.output()))

    def test_same_connection_back_to_back(self):
        def scenario():
            peer = self.peer()
            self.assertEqual(0, peer.register(self.appl, "Flip", [group_def("GA")]))
            status, handle = peer.online(self.appl, "GA", self.source)
            self.assertEqual(0, status)
            node = self.node_of(peer, handle, "GA")
            for i in range(FLIPS):
                if i % 2:
                    self.assertEqual(0, peer.data(handle, row("between", i)))
                self.assertEqual(0, peer.offline(handle))
                status, handle = peer.online(self.appl, "GA", self.source)
                self.assertEqual((0, True), (status, handle != 0), "online again %d" % i)
            self.serves(peer, handle, "GA", "again", 42)
            self.assertTrue(self.registered(node))
        self.run_scenario(APPL_OF[self._testMethodName], scenario)

    def test_new_connection_online_before_offline_answered(self):
        def scenario():
            peer = self.peer()
            self.assertEqual(0, peer.register(self.appl, "Flip", [group_def("GA")]))
            status, handle = peer.online(self.appl, "GA", self.source)
            self.assertEqual(0, status)
            self.node_of(peer, handle, "GA")
            for i in range(FLIPS):
                if i % 2:
                    self.assertEqual(0, peer.data(handle, row("between", i)))
                new = self.peer()
                peer.sock.sendall(hubpeer.message(DP_OFFLINE, [(HANDLE, handle)]))
                new.sock.sendall(hubpeer.message(DP_ONLINE, [(APPL_NAME, self.appl), (ATTR_GROUP, "GA"),
                                                             (SOURCE_NAME, self.source)]))
                self.assertEqual(0, hubpeer.HubPeer.status(peer.read_message()), "offline %d" % i)
                reply = new.read_message()
                self.assertEqual(0, hubpeer.HubPeer.status(reply), "online on a new connection %d" % i)
                handle = struct.unpack("<I", hubpeer.first(reply, HANDLE))[0]
                peer = new
            self.serves(peer, handle, "GA", "again", 42)
        self.run_scenario(APPL_OF[self._testMethodName], scenario)

    def test_one_group_flips_while_the_other_stays(self):
        def scenario():
            peer = self.peer()
            self.assertEqual(0, peer.register(self.appl, "Flip", [group_def("GA"), group_def("GB")]))
            handles = {}
            for g in ("GA", "GB"):
                status, handles[g] = peer.online(self.appl, g, self.source)
                self.assertEqual(0, status)
            node = self.node_of(peer, handles["GA"], "GA")
            for i in range(FLIPS):
                self.assertEqual(0, peer.offline(handles["GA"]))
                status, handles["GA"] = peer.online(self.appl, "GA", self.source)
                self.assertEqual(0, status, "online again %d" % i)
            self.serves(peer, handles["GA"], "GA", "again", 42)
            self.serves(peer, handles["GB"], "GB", "other", 7)
            self.assertTrue(self.registered(node))
        self.run_scenario(APPL_OF[self._testMethodName], scenario)


if __name__ == "__main__":
    unittest.main()
