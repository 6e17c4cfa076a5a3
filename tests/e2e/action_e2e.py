"""yqza610 in the console: a take-action of the action event table reaches a
provider that waits for actions at the hub, as the hub server's trap request
would."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402
import hubpeer  # noqa: E402


class ActionEventTable(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.agent = agentrun.started(self, self.tmp.name)

    def open_trap_request(self, attrvals):
        answer = self.agent.command(
            'OPEN YQZACT where="ORIGINNODE EQ host1:node" where="SITNAME EQ S" '
            'where="SITTIME EQ T" where="SEVERITY EQ 1" where="CATEGORY EQ 0" '
            'where="TRAPDEST EQ D" where="ATTRVALS EQ %s"' % attrvals)
        self.assertTrue(answer[-1].startswith("OK "), answer)
        return answer[-1].split()[1]

    def test_trapemit_reaches_waiting_provider(self):
        with hubpeer.HubPeer(self.agent.hub_port) as peer:
            self.assertEqual(0, hubpeer.wait_for_action(peer, "host1"))

            handle = self.open_trap_request("a;b;c;_SITNODE=nodeX;_ATTRPREF=A=1,B=2~")
            rows = self.agent.command("SAMPLE %s" % handle)
            self.assertEqual("OK 1", rows[-1], rows)
            self.assertIn("reqrc=0", rows[0])
            self.assertIn("sitorg=nodeX", rows[0])

            # Any other kind of message fails read_action.
            action = hubpeer.read_action(peer)
            self.assertEqual(1, action["type"])
            self.assertEqual(b"TRAPEMIT", action["name"])
            self.assertEqual(b"S", action["owner"])
            self.assertEqual(b"host1:node", action["node"])
            self.assertEqual(b"DEST(D) SIT(S) TIME(T) NODE(nodeX) SEV(1) CAT(0) LIST(A=1,B=2)",
                             action["parms"])
        self.assertEqual(["OK"], self.agent.command("SHUTDOWN"))
        self.assertEqual(0, self.agent.wait())

    def test_two_rows_refused(self):
        handle = self.open_trap_request("a;b;c;_SITNODE=n;_ATTRPREF=A=1~a;b;c;_SITNODE=n;_ATTRPREF=A=2~")
        rows = self.agent.command("SAMPLE %s" % handle)
        self.assertEqual("OK 1", rows[-1], rows)
        self.assertIn("reqrc=-1", rows[0])
        self.assertEqual(["OK"], self.agent.command("SHUTDOWN"))
        self.assertEqual(0, self.agent.wait())
        self.assertTrue(self.agent.traced("Error: Operation Mode of Take_action_once not supported."))


if __name__ == "__main__":
    unittest.main()
