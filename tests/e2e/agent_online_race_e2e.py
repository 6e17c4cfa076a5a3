"""yqza610 while providers bring applications online and the console lists
the tables all the while: the framework learns each table's columns on its
own threads as the probe threads build them. Every table ends with its whole
column list, every group serves its row, and the run ends with exit code 0
and, in a sanitizer tree, without a report."""
import os
import struct
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402
import hubpeer  # noqa: E402
import sanitizers  # noqa: E402

# Applications with distinct keys (first three letters), two groups each;
# many attributes make a column build long enough to meet a console probe.
APPLS = ["RCA", "RCB", "RCC"]
GROUPS = ["G1", "G2"]
ATTRIBUTES = 40
WAIT = 30 * sanitizers.slowdown()


def source(appl, group):
    return (appl + group).lower()


def attributes(group):
    return [("%sN%02d" % (group, i), "D", 8, "Text %d" % i) for i in range(ATTRIBUTES - 1)] + \
        [("%sCOUNT" % group, "A", 4, "Count")]


class Lister(threading.Thread):
    """Sends TABLES, then COLUMNS of every table listed, on a console of its
    own until stopped; keeps the first wrong answer."""

    def __init__(self, agent):
        super().__init__(daemon=True)
        self.console = agent.open_console()
        self.stop = threading.Event()
        self.rounds = 0
        self.error = None

    def run(self):
        try:
            while not self.stop.is_set():
                answer = self.console.command("TABLES")
                if not answer[-1].startswith("OK"):
                    raise AssertionError("TABLES answered %r" % answer)
                for line in answer[:-1]:
                    words = line.split()
                    columns = self.console.command("COLUMNS %s" % words[2])
                    if not columns[-1].startswith(("OK", "ERR")):
                        raise AssertionError("COLUMNS answered %r" % columns)
                self.rounds += 1
        except Exception as e:  # noqa: BLE001 - handed to the test
            if not self.stop.is_set():
                self.error = e


class OnlineWhileListing(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def output(self):
        try:
            with open(os.path.join(self.tmp.name, "output.txt"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def test_applications_come_online_while_the_console_lists_tables(self):
        agent = agentrun.Agent(self.tmp.name)
        self.addCleanup(agent.close)
        with sanitizers.reported(self, self.output, "yqza610"):
            self.scenario(agent)
        sanitizers.check_clean(self, self.output(), "yqza610")
        self.assertEqual(0, self.code)

    def scenario(self, agent):
        agent.connect(timeout=WAIT)
        listers = [Lister(agent) for _ in range(2)]
        for lister in listers:
            lister.start()
        agent.poll("the console listing", lambda: all(l.rounds > 0 for l in listers), WAIT)

        peers = []
        handles = {}
        try:
            for appl in APPLS:
                peer = hubpeer.HubPeer(agent.hub_port, timeout=WAIT)
                peers.append(peer)
                self.assertEqual(0, peer.register(appl, "Race %s" % appl, [
                    {"name": g, "help": "Group %s" % g, "type": "P", "ttl": 300,
                     "register": hubpeer.register_text(attributes(g))} for g in GROUPS]))
            for appl, peer in zip(APPLS, peers):
                for g in GROUPS:
                    status, handle = peer.online(appl, g, source(appl, g))
                    self.assertEqual((0, True), (status, handle != 0), "online %s %s" % (appl, g))
                    handles[appl, g] = (peer, handle)

            def complete():
                full = [(a[:-2], t) for a, t, _, cols in agentrun.tables(agent)
                        if a[:-2] in APPLS and cols == ATTRIBUTES + 1]
                return len(full) == len(APPLS) * len(GROUPS) and full
            full = agent.poll("every table with all its columns", complete, WAIT)

            for lister in listers:
                lister.stop.set()
            for lister in listers:
                lister.join(WAIT)
                self.assertIsNone(lister.error)

            for _, table in full:
                answer = agent.command("COLUMNS %s" % table)
                self.assertEqual(["ORIGINNODE"] + ["QF%d" % i for i in range(1, ATTRIBUTES + 1)],
                                 [line.split()[1] for line in answer[:-1]], table)

            # Every group serves what its provider sends, in its own table.
            for n, ((appl, g), (peer, handle)) in enumerate(handles.items()):
                def registered(appl=appl, g=g):
                    return [name for name, state in agentrun.subnode_states(agent).items()
                            if name.startswith(source(appl, g) + ":") and state == "registered"]
                node = agent.poll("subnode of %s %s registered" % (appl, g), registered, WAIT)
                self.assertEqual(1, len(node), node)
                value = 100 + n

                def served():
                    self.assertEqual(0, peer.data(handle, [("%sCOUNT" % g, struct.pack("<i", value))]))
                    for a, table in full:
                        if a == appl and any(r.get("QF%d" % ATTRIBUTES) == str(value)
                                             for r in agentrun.sample_rows(agent, table, node[0])):
                            return True
                    return False
                agent.poll("%s %s served" % (appl, g), served, WAIT)
        finally:
            for lister in listers:
                lister.stop.set()
            for peer in peers:
                peer.close()

        self.assertEqual(["OK"], agent.command("SHUTDOWN"))
        self.code = agent.wait(timeout=WAIT)


if __name__ == "__main__":
    unittest.main()
