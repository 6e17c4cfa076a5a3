"""yqza610 in the console: a situation's take-action on a provider's table
reaches the provider that waits for actions at the hub, and the provider's
result comes back as the hub's QAGENT/ACTION rows.

A fake provider registers an application, brings a source online and sends
a row; a second connection of it waits for actions. A third peer registers
QAGENT with its DPLOG and ACTION groups and brings DPLOG online, which makes
the hub report its actions. The console opens the provider's table for a
situation, samples it and sends ACTION against the sampled row. Secrets
after "PASSWORD=" and the log-on ID appended to the parameters reach the
provider but no console answer, trace line or row."""
import os
import re
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402
import hubpeer  # noqa: E402

APPL = "PRVACT"
GROUP = "PGRP"
SOURCE = "src1"
ATTRS = [("NAME", "D", 16, "Name"), ("COUNT", "G", 4, "Count")]
SITUATION = "Restart_Sit"
USER = "admin"
SECRET = "hunter3"
LOGON = "LOGONID=" + USER
POLL = 30


class ProviderAction(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        # Item 14 brings the hub's own QAGENT application online.
        product_items = os.path.join(self.tmp.name, "product.items")
        with open(product_items, "w") as f:
            f.write("14=Y\n")
        # Every trace level, message dumps included.
        self.agent = agentrun.started(self, self.tmp.name, trace="0xFF",
                                      env={"YQZA_TAKE_ACTION_LOGONID": "Y",
                                           "YQZ0_PRODUCT_SPEC": product_items})
        self.answers = []   # every console line the agent sent back

    # --- console ------------------------------------------------------------

    def command(self, line):
        answer = self.agent.command(line)
        self.answers.extend(answer)
        return answer

    def poll(self, what, produce, timeout=POLL):
        return self.agent.poll(what, produce, timeout)

    def registered_subnode(self, prefix):
        def find():
            answer = self.command("SUBNODES")
            self.assertTrue(answer[-1].startswith("OK"), answer)
            names = [l.split()[1] for l in answer
                     if l.startswith("SUBNODE ") and " state=registered" in l
                     and l.split()[1].startswith(prefix)]
            return names[0] if names else None
        return self.poll("subnode %s registered" % prefix, find)

    def tables(self):
        answer = self.command("TABLES")
        self.assertTrue(answer[-1].startswith("OK"), answer)
        return [l.split() for l in answer if l.startswith("TABLE ")]

    def open(self, table, *options):
        answer = self.command(" ".join(("OPEN", table) + options))
        self.assertTrue(answer[-1].startswith("OK "), answer)
        return answer[-1].split()[1]

    def rows(self, answer):
        return agentrun.answer_rows(answer)

    # --- scenario -----------------------------------------------------------

    def start_provider(self):
        """The provider's application online with one row; its table and
        subnode."""
        data = hubpeer.HubPeer(self.agent.hub_port)
        self.addCleanup(data.close)
        self.assertEqual(0, data.register(APPL, "Provider with actions", [
            {"name": GROUP, "help": "Periodic", "type": "P", "ttl": 300,
             "register": hubpeer.register_text(ATTRS)}]))
        status, handle = data.online(APPL, GROUP, SOURCE)
        self.assertEqual(0, status)
        node = self.registered_subnode(SOURCE)
        table = self.poll("provider table listed", lambda: next(
            (t[2] for t in self.tables() if t[1].startswith(APPL)), None))
        self.assertEqual(0, data.data(handle, [("NAME", b"alpha"),
                                               ("COUNT", struct.pack("<i", 7))]))
        return table, node

    def start_action_reporting(self):
        """QAGENT online with DPLOG: the hub's ACTION source comes online.
        The handle of a request on the agent's table of that source."""
        qagent = hubpeer.HubPeer(self.agent.hub_port)
        self.addCleanup(qagent.close)
        self.assertEqual(0, hubpeer.register_qagent(qagent))
        status, _ = qagent.online("QAGENT", "DPLOG", "logsrc")
        self.assertEqual(0, status)

        # The hub's own ACTION source is not registered as a subnode; its
        # table and subnode name are in the agent's trace.
        def action_source():
            for line in self.agent.trace():
                if "attrGroup <ACTION> subNodeNamePtr <" in line:
                    table = line.split("samplesListEntry for <")[1].split("/")[1]
                    return table, line.split("subNodeNamePtr <")[1].rstrip(">")
            return None
        table, node = self.poll("hub's ACTION source online", action_source)
        self.assertIn("ACT:QAGENT", node)
        return self.open(table, "node=%s" % node)

    def action_rows(self, handle, count):
        got = []

        def more():
            got.extend(self.rows(self.command("EVENTS %s wait=500" % handle)))
            return len(got) >= count
        self.poll("%d ACTION rows" % count, more)
        return got

    def test_action_reaches_provider_and_result_comes_back(self):
        events = self.start_action_reporting()
        table, node = self.start_provider()
        # Actions for the subnode go to the source name before its ":".
        waiter = hubpeer.HubPeer(self.agent.hub_port)
        self.addCleanup(waiter.close)
        self.assertEqual(0, hubpeer.wait_for_action(waiter, node.split(":")[0]))

        handle = self.open(table, "sit=%s" % SITUATION, "node=%s" % node)
        sampled = self.poll("row sampled", lambda: self.rows(self.command("SAMPLE %s" % handle)))
        self.assertEqual([{"ORIGINNODE": node, "QF1": "alpha", "QF2": "7"}], sampled)

        cases = [
            # command, action name, parameters the provider receives
            ("restart_db -force PASSWORD=%s now" % SECRET, b"restart_db",
             ("-force PASSWORD=%s now " % SECRET).encode() + LOGON.encode() + b"<e*n*d>",
             "-force PASSWORD="),
            ("'Restart Server' -k", b'"Restart Server"',
             b"-k " + LOGON.encode() + b"<e*n*d>", "-k"),
            ("ping", b"ping", b" " + LOGON.encode() + b"<e*n*d>", ""),
            ("login_db -u bob password=%s" % SECRET, b"login_db",
             ("-u bob password=%s " % SECRET).encode() + LOGON.encode() + b"<e*n*d>",
             "-u bob password="),
        ]
        for command, name, parms, shown in cases:
            with self.subTest(command=command):
                answer = self.command("ACTION user=%s handle=%s row=0 %s" % (USER, handle, command))
                # The hub sends the submitter no reply: the console's answer
                # says only that the command went out.
                self.assertEqual(['OK rc=0 status=0 msg="Command was submitted."'], answer)

                action = hubpeer.read_action(waiter)
                self.assertEqual(1, action["type"])
                self.assertEqual(SITUATION.encode(), action["owner"])
                self.assertEqual(node.encode(), action["node"])
                self.assertEqual(name, action["name"])
                self.assertEqual(0, action["utf8"])
                self.assertEqual(parms, action["parms"])
                self.assertGreater(action["id"], 0)

                added = self.action_rows(events, 1)
                self.assertEqual(1, len(added), added)
                row = added[0]
                self.assertEqual("AUTOMATION", row["QF1"])
                self.assertEqual(SITUATION, row["QF2"])
                self.assertEqual(node, row["QF3"])
                self.assertEqual(name.decode(), row["QF4"])
                self.assertEqual(shown, row["QF5"])
                self.assertEqual("UNKNOWN", row["QF6"])
                self.assertEqual("", row["QF7"])
                self.assertEqual(str(action["id"]), row["QF8"])
                self.assertNotEqual("", row["QF9"])

                self.assertEqual(0, hubpeer.provide_action_results(
                    waiter, action["id"], 0, "done %d" % action["id"]))
                result = self.action_rows(events, 1)
                self.assertEqual(1, len(result), result)
                row = result[0]
                self.assertEqual("SUCCESS", row["QF6"])
                self.assertEqual("done %d" % action["id"], row["QF7"])
                self.assertEqual(str(action["id"]), row["QF8"])
                self.assertEqual(name.decode(), row["QF4"])
                self.assertEqual("", row.get("QF9", ""))

        # A failing result shows the provider's status.
        self.command("ACTION user=%s handle=%s row=0 stop_db" % (USER, handle))
        action = hubpeer.read_action(waiter)
        self.assertEqual(1, len(self.action_rows(events, 1)))
        self.assertEqual(0, hubpeer.provide_action_results(waiter, action["id"], -3, "exit 3"))
        row = self.action_rows(events, 1)[0]
        self.assertEqual("EXECUTED - RETURN STATUS 3", row["QF6"])
        self.assertEqual("exit 3", row["QF7"])

        self.assertEqual(["OK"], self.command("SHUTDOWN"))
        self.assertEqual(0, self.agent.wait())

        # The secret and the log-on ID reached the provider only.
        with open(os.path.join(self.tmp.name, "output.txt"), encoding="utf-8",
                  errors="replace") as f:
            output = f.read().splitlines()
        for where, lines in (("console", self.answers), ("trace", self.agent.trace()),
                             ("output", output)):
            for line in lines:
                self.assertNotIn(SECRET, line, where)
                self.assertNotIn(LOGON, line, where)
        # Nor does a hex dump carry it across its 16-byte lines.
        dumped = "".join(line.rsplit("|", 2)[1] for line in self.agent.trace()
                         if re.search(r": [0-9a-f]{8}  [0-9a-f]{2} ", line) and line.endswith("|"))
        self.assertTrue(dumped, "the messages without a secret were dumped")
        self.assertNotIn(SECRET, dumped)
        self.assertNotIn(LOGON, dumped)
        self.assertTrue(self.agent.traced("PASSWORD="), "the command was traced at all")


if __name__ == "__main__":
    unittest.main()
