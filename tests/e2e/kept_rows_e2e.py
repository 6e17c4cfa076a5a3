"""yqza610: rows that a provider sends right after bringing a source online,
before the agent's data thread waits for the new application, reach the
table. Each round registers a new application with a keyed and a periodic
group, brings both online and at once sends 200 rows to each, without
waiting for anything; every row is answered 0, the keyed table's sample
then holds all 200 rows and the periodic one the last values."""
import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402
import hubpeer  # noqa: E402

ROUNDS = 10
ROWS = 200
# Keyed group: two columns after ORIGINNODE; periodic group: three, so that
# the console's TABLES tells the two tables apart.
K_ATTRS = [("@KEYNAME", "D", 16, "Key"), ("VAL", "G", 4, "Value")]
P_ATTRS = [("NAME", "D", 16, "Name"), ("COUNT", "G", 4, "Count"), ("EXTRA", "D", 8, "Extra")]
POLL = 60


def i32(value):
    return struct.pack("<i", value)


class KeptRows(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.agent = agentrun.started(self, self.tmp.name)

    def round(self, peer, number):
        # A new application key (its first three characters) each round:
        # the agent sets up its tables and data threads anew.
        appl = "K%dROWS" % number
        source = "src%d" % number
        self.assertEqual(0, peer.register(appl, "Kept rows", [
            {"name": "KEYED", "type": "K", "ttl": 300, "register": hubpeer.register_text(K_ATTRS)},
            {"name": "PERIODIC", "type": "P", "ttl": 300, "register": hubpeer.register_text(P_ATTRS)}]))
        status, khandle = peer.online(appl, "KEYED", source)
        self.assertEqual((0, True), (status, khandle != 0))
        status, phandle = peer.online(appl, "PERIODIC", source)
        self.assertEqual((0, True), (status, phandle != 0))
        for i in range(ROWS):
            self.assertEqual(0, peer.data(khandle, [("KEYNAME", b"k%05d" % i), ("VAL", i32(i))]),
                             "round %d keyed row %d" % (number, i))
            self.assertEqual(0, peer.data(phandle, [("NAME", b"p%05d" % i), ("COUNT", i32(i)),
                                                    ("EXTRA", b"x")]),
                             "round %d periodic row %d" % (number, i))

        agent = self.agent
        answer = agentrun.poll_command(agent, "SUBNODES", lambda a: any(
            l.startswith("SUBNODE %s:" % source) and "state=registered" in l for l in a),
            POLL, "subnode of %s registered" % appl)
        node = [l.split()[1] for l in answer if l.startswith("SUBNODE %s:" % source)][0]

        def table(columns):
            names = [t for a, t, _, cols in agentrun.tables(agent) if a[:-2] == appl and cols == columns]
            return names[0] if names else None
        want_k = sorted(({"ORIGINNODE": node, "QF1": "k%05d" % i, "QF2": str(i)} for i in range(ROWS)),
                        key=lambda r: r["QF1"])
        want_p = [{"ORIGINNODE": node, "QF1": "p%05d" % (ROWS - 1), "QF2": str(ROWS - 1), "QF3": "x"}]
        last = {}

        def rows(columns):
            name = table(columns)
            return sorted(agentrun.sample_rows(agent, name, node), key=lambda r: r["QF1"]) if name else None

        def arrived():
            last["k"], last["p"] = rows(3), rows(4)
            return last["k"] == want_k and last["p"] == want_p

        def detail():
            k = last.get("k") or []
            missing = sorted({r["QF1"] for r in want_k} - {r.get("QF1") for r in k})
            return "round %d: %d keyed rows, missing %r; periodic %r" % (
                number, len(k), missing[:20], last.get("p"))
        agentrun.poll(arrived, POLL, "all rows of round %d" % number,
                      alive=lambda: agent.proc.poll() is None, detail=detail)
        self.assertEqual(0, peer.offline(khandle))
        self.assertEqual(0, peer.offline(phandle))

    def test_rows_sent_at_once_after_online_all_arrive(self):
        with hubpeer.HubPeer(self.agent.hub_port) as peer:
            for number in range(ROUNDS):
                self.round(peer, number)
        self.assertEqual(["OK"], self.agent.command("SHUTDOWN"))
        self.assertEqual(0, self.agent.wait())


if __name__ == "__main__":
    unittest.main()
