"""yqza610 TEST NODP: the hub's TCP transport as misbehaving peers meet it.
Pipelined requests, a provider that disappears without unregistering, the
65th connection, an oversized announced length, a stalled message, and the
error limit of messages without a request type. After every case a fresh
provider registers and a console SAMPLE of its table returns its row."""
import os
import socket
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402
import hubpeer  # noqa: E402

# Low, so that a stalled message is given up quickly; a connection's first
# message must come within it.
DCH_TIMEOUT = 4
# Largest TCP message the hub reads: 1,023 chunks of 4,096 bytes.
MAX_MESSAGE = 1023 * 4096
ATTRS = [("NAME", "D", 16, "Name"), ("COUNT", "G", 4, "Count")]
NOT_ANSWERED = "Error: DCHserver cannot continue. Maximum of 100 errors reached."
MISSING = "Error: DCH_requestType missing"
# No provider registers it: unregistering it is answered with status -1.
UNKNOWN_APPL = "NOSUCHAPPL"


def group(appl):
    return {"name": "G" + appl, "type": "P", "ttl": 60, "register": hubpeer.register_text(ATTRS)}


def register_message(appl):
    g = group(appl)
    return hubpeer.message(hubpeer.DP_REGISTER, [
        (hubpeer.APPL_NAME, appl), (hubpeer.HELP_TEXT, "Transport"),
        (hubpeer.ATTR_GROUP, g["name"]), (hubpeer.HELP_TEXT, " "),
        (hubpeer.ATTRIBUTES_TYPE, "P"), (hubpeer.TTL, 60), (hubpeer.DP_TYPE, "APIS"),
        (hubpeer.CLEAR_VALUES, "N"), (hubpeer.ATTR_REGISTER, g["register"])])


def unknown_unregister():
    """A valid request that changes nothing: answered with status -1."""
    return hubpeer.message(hubpeer.DP_UNREGISTER, [(hubpeer.APPL_NAME, UNKNOWN_APPL)])


class SharedAgent(unittest.TestCase):
    """One agent for the cases after which the hub must go on serving."""

    @classmethod
    def setUpClass(cls):
        cls.tmp, cls.agent = agentrun.start_in_temp(env={"YQZA_DCH_TIMEOUT": str(DCH_TIMEOUT)})
        cls.fresh = 0

    @classmethod
    def tearDownClass(cls):
        agentrun.stop_in_temp(cls.tmp, cls.agent)

    def setUp(self):
        self.peers = []

    def tearDown(self):
        for p in self.peers:
            p.close()
        self.assertIsNone(self.agent.proc.poll(), self.agent.output())

    def peer(self):
        p = hubpeer.HubPeer(self.agent.hub_port)
        self.peers.append(p)
        return p

    def wait_state(self, node, state, timeout=20):
        agentrun.poll(lambda: agentrun.subnode_states(self.agent).get(node) == state, timeout,
                      "subnode %s %s" % (node, state), detail=lambda: repr(agentrun.subnode_states(self.agent)))

    def assert_serves(self):
        type(self).fresh += 1
        agentrun.serves_fresh_provider(self.agent, "TFRESH%d" % self.fresh)

    # --- cases ---------------------------------------------------------------

    def test_two_requests_in_one_write_are_answered_once_with_resend(self):
        p = self.peer()
        p.sock.sendall(register_message("TPIPEA") + register_message("TPIPEB"))
        reply = hubpeer.reply_within(p, 10)
        self.assertIsNotNone(reply, "no reply to the pipelined requests")
        self.assertEqual(hubpeer.hubproto.STATUS_RESEND, p.status(reply))
        self.assertIsNone(hubpeer.reply_within(p, 1), "a second reply came")
        # Neither request was carried out: both register afresh (status 0,
        # not "already registered"), on the same connection.
        self.assertEqual(0, p.register("TPIPEA", "Transport", [group("TPIPEA")]))
        self.assertEqual(0, p.register("TPIPEB", "Transport", [group("TPIPEB")]))
        self.assert_serves()

    def test_lost_provider_connection_drops_its_registration(self):
        for how in ("close", "reset"):
            with self.subTest(how=how):
                appl = "TLOST" + how.upper()
                source = appl.lower()
                first = hubpeer.HubPeer(self.agent.hub_port)
                try:
                    self.assertEqual(0, first.register(appl, "Transport", [group(appl)]))
                    status, handle = first.online(appl, "G" + appl, source)
                    self.assertEqual(0, status)
                    agentrun.poll_command(self.agent, "SUBNODES", lambda a: any(
                        l.startswith("SUBNODE %s:" % source) and "state=registered" in l for l in a),
                        what="subnode registered")
                    node = [n for n in agentrun.subnode_states(self.agent) if n.startswith(source + ":")][0]
                    table = [t for a, t, _, c in agentrun.tables(self.agent) if a[:-2] == appl][0]
                    if how == "reset":
                        first.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                finally:
                    first.close()

                # The source goes offline with the connection: its subnode is
                # deregistered.
                self.wait_state(node, "deregistered")
                # The application is gone: it registers afresh, comes back
                # under the same table and serves its new row.
                again = self.peer()
                self.assertEqual(0, again.register(appl, "Transport", [group(appl)]))
                status, handle = again.online(appl, "G" + appl, source)
                self.assertEqual(0, status)
                self.wait_state(node, "registered")
                self.assertEqual([table], [t for a, t, _, c in agentrun.tables(self.agent) if a[:-2] == appl])
                want = [{"ORIGINNODE": node, "QF1": "after", "QF2": "2"}]
                def served():
                    self.assertEqual(0, again.data(handle, [("NAME", b"after"), ("COUNT", struct.pack("<i", 2))]))
                    return agentrun.sample_rows(self.agent, table, node) == want
                agentrun.poll(served, 20, "rows after the reconnection",
                              detail=lambda: repr(agentrun.sample_rows(self.agent, table, node)))
                again.close()
        self.assert_serves()

    def test_sixty_fifth_connection_is_closed_and_the_others_served(self):
        # Each is accepted into a slot: it is answered. Each sends at once, as
        # a connection that sends nothing gives its slot up after the time-out.
        held = []
        for _ in range(64):
            held.append(self.peer())
            self.assertEqual(-1, held[-1].unregister(UNKNOWN_APPL))
        extra = socket.create_connection(("127.0.0.1", self.agent.hub_port), timeout=10)
        try:
            self.assertTrue(hubpeer.closed_by_hub(extra, 10), "the 65th connection stayed open")
        finally:
            extra.close()
        self.assertTrue(self.agent.traced("attempted maximum of 64 times"))
        # All 64, the last slot's too, are still served.
        for p in held:
            self.assertEqual(-1, p.unregister(UNKNOWN_APPL))
        # A peer that connects just after another left takes the freed slot,
        # also when the hub sees both at once.
        for i in range(8):
            held[i].close()
            replacement = self.peer()
            self.assertEqual(-1, replacement.unregister(UNKNOWN_APPL), i)
        for p in self.peers:
            p.close()
        self.assert_serves()

    def test_oversized_announced_length_drops_the_connection(self):
        dropped = agentrun.trace_count(self.agent, "Connection dropped.")
        for announced in (MAX_MESSAGE + 1, 0xFFFFFFFF):
            with self.subTest(announced=announced):
                appl = "TBIG%d" % (announced % 1000)
                p = self.peer()
                self.assertEqual(0, p.register(appl, "Transport", [group(appl)]))
                p.sock.sendall(struct.pack("!I", announced) + b"\0" * 60)
                self.assertTrue(hubpeer.closed_by_hub(p.sock, 10), "connection not dropped")
                # Dropping the connection dropped its registration.
                again = self.peer()
                self.assertEqual(0, again.register(appl, "Transport", [group(appl)]))
        self.assertEqual(dropped + 2, agentrun.trace_count(self.agent, "Connection dropped."))
        self.assert_serves()

    def test_largest_message_is_taken_and_one_byte_more_refused(self):
        dropped = agentrun.trace_count(self.agent, "Connection dropped.")
        for size, taken in ((MAX_MESSAGE, True), (MAX_MESSAGE + 1, False)):
            with self.subTest(size=size):
                # An unregister of an unknown application, padded by a field
                # no handler reads to exactly `size` bytes.
                head = len(unknown_unregister()) + hubpeer.hubproto.HEADER
                request = hubpeer.message(hubpeer.DP_UNREGISTER, [
                    (hubpeer.APPL_NAME, UNKNOWN_APPL), (0x7FFF, b"\0" * (size - head))])
                self.assertEqual(size, len(request))
                p = self.peer()
                try:
                    p.sock.sendall(request)
                except (BrokenPipeError, ConnectionResetError):
                    self.assertFalse(taken, "the hub closed the connection during the largest message")
                if taken:
                    self.assertEqual(-1, p.status(p.read_message()))
                    self.assertEqual(-1, p.unregister(UNKNOWN_APPL), "the connection was not kept")
                else:
                    self.assertTrue(hubpeer.closed_by_hub(p.sock, 10), "connection not dropped")
        self.assertEqual(dropped + 1, agentrun.trace_count(self.agent, "Connection dropped."))
        self.assert_serves()

    def test_stalled_message_is_given_up_by_closing_after_the_timeout(self):
        whole = register_message("TSTALL")
        for n, (part, sent) in enumerate((("length prefix", whole[:2]), ("body", whole[:20]))):
            with self.subTest(part=part):
                appl = "TSTALL%d" % n
                stalled = self.peer()
                other = self.peer()
                self.assertEqual(0, stalled.register(appl, "Transport", [group(appl)]))
                stalled.sock.sendall(sent)
                # The other peer is served while the hub waits for the rest.
                self.assertEqual(-1, other.unregister(UNKNOWN_APPL))
                self.assertTrue(hubpeer.closed_by_hub(stalled.sock, DCH_TIMEOUT + 10),
                                "the stalled connection was kept")
                # Closing it dropped its registration: it registers afresh.
                self.assertEqual(0, other.register(appl, "Transport", [group(appl)]))
                stalled.close()
                other.close()
        self.assert_serves()


class ErrorLimit(unittest.TestCase):
    """Messages without a request type, each its own agent: the limit stops
    the dispatcher for good."""

    def start(self, env=None):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        return agentrun.started(self, tmp.name, env=env)

    def send_bad(self, agent, peer, count, text):
        """Sends `count` messages without a request type, one at a time,
        each once the hub has traced the one before."""
        have = agentrun.trace_count(agent, text)
        for i in range(count):
            peer.sock.sendall(hubpeer.message_without_request_type())
            agentrun.wait_trace_count(agent, text, have + i + 1)

    def test_hundredth_bad_message_stops_all_answers(self):
        agent = self.start()
        with hubpeer.HubPeer(agent.hub_port) as bad:
            self.send_bad(agent, bad, 99, MISSING)
            # 99 errors: still answered.
            self.assertEqual(0, bad.register("TLIMIT", "Transport", [group("TLIMIT")]))
            self.send_bad(agent, bad, 1, MISSING)
            agentrun.wait_trace_count(agent, NOT_ANSWERED, 1)
            # Neither that peer nor a new one is answered any more.
            bad.sock.sendall(unknown_unregister())
            self.assertIsNone(hubpeer.reply_within(bad, 2))
            with hubpeer.HubPeer(agent.hub_port) as fresh:
                fresh.sock.sendall(register_message("TLIMIT2"))
                self.assertIsNone(hubpeer.reply_within(fresh, 2))
        # The rest of the agent goes on and ends normally.
        self.assertTrue(agent.command("TABLES")[-1].startswith("OK"))
        self.assertEqual(["OK"], agent.command("SHUTDOWN"))
        self.assertEqual(0, agent.wait())

    def test_ignore_setting_keeps_the_hub_serving(self):
        agent = self.start({"YQZA_IGNORE_DCH_ERRORS": "yes"})
        with hubpeer.HubPeer(agent.hub_port) as bad:
            # From the 102nd on (count above 100 before it is raised) only
            # a note at flow level.
            self.send_bad(agent, bad, 101, MISSING)
            self.send_bad(agent, bad, 1, "Note: ignoring invalid DCH_requestType")
            self.assertEqual(101, agentrun.trace_count(agent, MISSING))
            self.assertEqual(0, bad.register("TIGNORE", "Transport", [group("TIGNORE")]))
        self.assertFalse(agent.traced(NOT_ANSWERED))
        agentrun.serves_fresh_provider(agent, "TFRESHIGN")
        self.assertEqual(["OK"], agent.command("SHUTDOWN"))
        self.assertEqual(0, agent.wait())


if __name__ == "__main__":
    unittest.main()
