"""yqza610 in the console: one provider's rows from the hub to a console
SAMPLE. A fake provider registers a periodic and a keyed group, brings a
source online, sends rows, goes offline; the console sees the subnode, its
tables and the rows as the hub keeps them."""
import os
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402
import hubpeer  # noqa: E402

APPL = "ONEROW"
PGROUP = "PGRP"
KGROUP = "KGRP"
SOURCE = "src1"
# Periodic group: one text and one plain integer (not an average).
P_ATTRS = [("NAME", "D", 16, "Name"), ("COUNT", "G", 4, "Count")]
# Keyed group: a key text ("@" marks the key) and an integer.
K_ATTRS = [("@KEYNAME", "D", 16, "Key"), ("VAL", "G", 4, "Value")]
POLL = 20

# Averaged group: a text and an average ("A") integer.
AVG_APPL = "AVGROW"
AVG_KEY = AVG_APPL[:3]
AVG_GROUP = "AGRP"
AVG_ATTRS = [("NAME", "D", 16, "Name"), ("LOAD", "A", 4, "Load")]
# Default product item 7 and the features of an agent without items 0 and 45.
AFFINITY = "0000000000000000000000000000000Q" + "0000000m071"


def i32(value):
    return struct.pack("<i", value)


def text(value, length=16):
    return value.encode("utf-8")[:length]


class OneRow(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.agent = agentrun.started(self, self.tmp.name)

    def poll(self, command, predicate, what, timeout=POLL):
        return agentrun.poll_command(self.agent, command, predicate, timeout, what)

    def test_one_row(self):
        agent = self.agent
        before = agent.command("TABLES")
        self.assertTrue(before[-1].startswith("OK"), before)
        fixed = {l.split()[2] for l in before if l.startswith("TABLE ")}
        with hubpeer.HubPeer(agent.hub_port) as peer:
            status = peer.register(APPL, "One row application", [
                {"name": PGROUP, "help": "Periodic", "type": "P", "ttl": 60,
                 "register": hubpeer.register_text(P_ATTRS)},
                {"name": KGROUP, "help": "Keyed", "type": "K", "ttl": 60,
                 "register": hubpeer.register_text(K_ATTRS)}])
            self.assertEqual(0, status)
            status, phandle = peer.online(APPL, PGROUP, SOURCE)
            self.assertEqual(0, status)
            self.assertNotEqual(0, phandle)
            status, khandle = peer.online(APPL, KGROUP, SOURCE)
            self.assertEqual(0, status)
            self.assertNotEqual(0, khandle)

            # The subnode comes up registered with the initial version.
            def registered(answer):
                return any(" state=registered" in l and "version=06.00.00" in l
                           for l in answer if l.startswith("SUBNODE "))
            answer = self.poll("SUBNODES", registered, "subnode registered")
            lines = [l for l in answer if l.startswith("SUBNODE ") and " state=registered" in l]
            self.assertEqual(1, len(lines), answer)
            node = lines[0].split()[1]
            self.assertTrue(node.startswith(SOURCE), node)

            # Both groups' tables are listed: two new tables of the subnode's
            # application, each with ORIGINNODE and the two attributes.
            def group_tables():
                answer = agent.command("TABLES")
                self.assertTrue(answer[-1].startswith("OK"), answer)
                return [l.split()[2] for l in answer
                        if l.startswith("TABLE ") and l.split()[2] not in fixed]
            def both_tables():
                found = group_tables()
                return found if len(found) >= 2 else None
            tables = agentrun.poll(both_tables, POLL, "both groups' tables listed",
                                   detail=lambda: repr(agent.command("TABLES")))
            self.assertEqual(2, len(tables), agent.command("TABLES"))
            for table in tables:
                answer = agent.command("COLUMNS %s" % table)
                self.assertEqual(["ORIGINNODE", "QF1", "QF2"],
                                 [l.split()[1] for l in answer if l.startswith("COLUMN ")], answer)

            # Two rows for the periodic group (a plain integer: the last one
            # is kept); three for the keyed one, the first key repeated.
            self.assertEqual(0, peer.data(phandle, [("NAME", text("alpha  ")), ("COUNT", i32(10))]))
            self.assertEqual(0, peer.data(phandle, [("NAME", text("alpha  ")), ("COUNT", i32(30))]))
            self.assertEqual(0, peer.data(khandle, [("KEYNAME", text("k1")), ("VAL", i32(1))]))
            self.assertEqual(0, peer.data(khandle, [("KEYNAME", text("k2")), ("VAL", i32(2))]))
            self.assertEqual(0, peer.data(khandle, [("KEYNAME", text("k1")), ("VAL", i32(3))]))

            want_p = [{"ORIGINNODE": node, "QF1": "alpha", "QF2": "30"}]
            want_k = [{"ORIGINNODE": node, "QF1": "k1", "QF2": "3"},
                      {"ORIGINNODE": node, "QF1": "k2", "QF2": "2"}]

            def samples():
                return sorted((sorted(agentrun.sample_rows(agent, t, node),
                                      key=lambda r: r.get("QF1", "")) for t in tables), key=len)
            agentrun.poll(lambda: samples() == [want_p, want_k], POLL, "rows of both groups",
                          detail=lambda: repr(samples()))

            # Offline: the subnode is deregistered or gone.
            self.assertEqual(0, peer.offline(phandle))
            self.assertEqual(0, peer.offline(khandle))

            def deregistered(answer):
                mine = [l for l in answer if l.startswith("SUBNODE %s " % node)]
                return all(" state=deregistered" in l for l in mine)
            self.poll("SUBNODES", deregistered, "subnode deregistered")

        self.assertEqual(["OK"], agent.command("SHUTDOWN"))
        self.assertEqual(0, agent.wait())
        self.assertIsNotNone(agent.proc.poll())

    # --- an average attribute, and a restart with the same definitions -----

    def bring_online(self, peer):
        """Registers AVG_APPL and brings its group online; the handle."""
        self.assertEqual(0, peer.register(AVG_APPL, "Average application", [
            {"name": AVG_GROUP, "help": "Averaged", "type": "P", "ttl": 60,
             "register": hubpeer.register_text(AVG_ATTRS)}]))
        status, handle = peer.online(AVG_APPL, AVG_GROUP, SOURCE)
        self.assertEqual(0, status)
        self.assertNotEqual(0, handle)
        return handle

    def registered_subnode(self):
        """The SUBNODE line of the application's registered subnode."""
        def mine(answer):
            return [l for l in answer if l.startswith("SUBNODE ") and AVG_APPL in l.split()[1]
                    and " state=registered" in l]
        return mine(self.poll("SUBNODES", lambda a: len(mine(a)) == 1, "subnode registered"))[0]

    def table_of_application(self):
        def mine(answer):
            return [l.split()[2] for l in answer
                    if l.startswith("TABLE ") and l.split()[1].startswith(AVG_APPL)]
        answer = self.poll("TABLES", mine, "table of the application")
        self.assertEqual(1, len(mine(answer)), answer)
        return mine(answer)[0]

    def sample_until(self, table, node, predicate, what):
        last = []

        def sampled():
            last[:] = [agentrun.sample_rows(self.agent, table, node)]
            return (last[0],) if predicate(last[0]) else None
        return agentrun.poll(sampled, POLL, what, detail=lambda: repr(last[0]))[0]

    def definition_files(self):
        """(content, mtime_ns) of the application's attribute, catalog,
        object-definition and work files, and of the attribute file's copy."""
        names = [os.path.join(self.tmp.name, n)
                 for n in (AVG_KEY + "ATR00", AVG_KEY + "CAT00", AVG_KEY + "ODI00",
                           "yqzaw" + AVG_KEY)]
        names.append(os.path.join(self.attrlib, AVG_KEY + "ATR00"))
        files = {}
        for name in names:
            self.assertTrue(os.path.isfile(name), "%s missing: %s" % (name, os.listdir(self.tmp.name)))
            with open(name, "rb") as f:
                files[name] = (f.read(), os.stat(name).st_mtime_ns)
        return files

    def test_average_then_restart_keeps_version_and_files(self):
        # A fresh agent in the same folder with ATTRLIB, for the copy.
        self.agent.command("SHUTDOWN")
        self.agent.wait()
        self.attrlib = os.path.join(self.tmp.name, "attrlib")
        os.mkdir(self.attrlib)
        env = {"ATTRLIB": self.attrlib}
        self.agent = agentrun.started(self, self.tmp.name, env=env)

        with hubpeer.HubPeer(self.agent.hub_port) as peer:
            handle = self.bring_online(peer)
            line = self.registered_subnode()
            self.assertIn(" affinity=%s " % AFFINITY, line)
            self.assertIn(" version=06.00.00 ", line + " ")
            node = line.split()[1]
            table = self.table_of_application()

            # First data request: the average of one sample is the value.
            self.assertEqual(0, peer.data(handle, [("NAME", text("beta")), ("LOAD", i32(10))]))
            rows = self.sample_until(table, node, lambda r: len(r) == 1 and r[0].get("QF2") == "10",
                                     "first row")
            self.assertEqual([{"ORIGINNODE": node, "QF1": "beta", "QF2": "10"}], rows)

            # Second: the running average over both requests, (10 + 20) / 2.
            # A sample taken in between does not restart it.
            self.assertEqual(0, peer.data(handle, [("NAME", text("beta")), ("LOAD", i32(20))]))
            rows = self.sample_until(table, node, lambda r: len(r) == 1 and r[0].get("QF2") != "10",
                                     "second row")
            self.assertEqual([{"ORIGINNODE": node, "QF1": "beta", "QF2": "15"}], rows)

            self.assertEqual(0, peer.offline(handle))

            def deregistered(answer):
                mine = [l for l in answer if l.startswith("SUBNODE %s " % node)]
                return all(" state=deregistered" in l for l in mine)
            self.poll("SUBNODES", deregistered, "subnode deregistered")
        self.assertEqual(["OK"], self.agent.command("SHUTDOWN"))
        self.assertEqual(0, self.agent.wait())
        self.assertTrue(self.agent.traced("Initial creation of catalog/attribute tables for applName <%s>"
                                          % AVG_APPL))
        before = self.definition_files()

        # Restart in the same folder; the provider registers the same
        # definitions again.
        time.sleep(0.05)  # a rewrite would show in the modification times
        os.rename(self.agent.trace_file, self.agent.trace_file + ".1")
        self.agent = agentrun.started(self, self.tmp.name, env=env)
        with hubpeer.HubPeer(self.agent.hub_port) as peer:
            handle = self.bring_online(peer)
            line = self.registered_subnode()
            self.assertIn(" version=06.00.00 ", line + " ")
            self.assertEqual(node, line.split()[1])
            self.assertEqual(0, peer.offline(handle))
        self.assertEqual(["OK"], self.agent.command("SHUTDOWN"))
        self.assertEqual(0, self.agent.wait())
        self.assertTrue(self.agent.traced("Preserving existing version 06.00.00 for application <%s>"
                                          % AVG_APPL))
        self.assertFalse(self.agent.traced("Initial creation of catalog/attribute tables"))
        after = self.definition_files()
        for name in before:
            self.assertEqual(before[name][0], after[name][0], "%s rewritten with other content" % name)
            self.assertEqual(before[name][1], after[name][1], "%s rewritten" % name)


if __name__ == "__main__":
    unittest.main()
