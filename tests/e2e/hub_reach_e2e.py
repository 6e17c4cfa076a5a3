"""yqza610 TEST NODP: what another local user's requests reach on the hub.
Root's provider owns an application; a second local user tries to change it
by the paths that do not name it: a prior-data clear and a demand-report
option for a name nobody registered that shares its three-letter key, a
registration sharing that key, datagrams from the port root's provider has
just closed, and 64 connections that each had a request answered while
root's provider connects. Each attempt is refused or gives way; root's own
path goes on working."""
import json
import os
import socket
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402
import hubpeer  # noqa: E402
import otheruser  # noqa: E402
from hub_owner_e2e import interpreter_for  # noqa: E402

ATTRS = [("NAME", "D", 16, "Name"), ("COUNT", "G", 4, "Count")]
SLOTS = 64

# Run as the other user: one JSON command a line, one JSON answer a line.
#   {"op": "tcp", "req": HEX}             its one TCP connection; the reply
#   {"op": "udp", "port": P, "req": HEX}  a datagram from port P (bound anew,
#                                         closed after); the reply or None
#   {"op": "fill", "count": N, "req": HEX} N connections, each sends the
#                                         request and reads its reply
#   {"op": "closed"}                      indexes of the fill connections
#                                         the hub has closed
#   {"op": "connect"}                     one more connection, its request
#                                         answered: True, or False when the
#                                         hub closed it
PEER_SCRIPT = r"""
import json, select, socket, struct, sys
port = int(sys.argv[1])
tcp = None
held = []
def exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data
def call(s, req):
    s.sendall(bytes.fromhex(req))
    head = exact(s, 4)
    return (head + exact(s, struct.unpack("!I", head)[0] - 4)).hex()
for line in sys.stdin:
    c = json.loads(line)
    if c["op"] == "tcp":
        if tcp is None:
            tcp = socket.create_connection(("127.0.0.1", port), timeout=10)
        answer = call(tcp, c["req"])
    elif c["op"] == "udp":
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.bind(("127.0.0.1", c["port"]))
        u.settimeout(10)
        u.sendto(bytes.fromhex(c["req"]), ("127.0.0.1", port))
        try:
            answer = u.recv(65536).hex()
        except socket.timeout:
            answer = None
        u.close()
    elif c["op"] == "fill":
        for _ in range(c["count"]):
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            call(s, c["req"])
            held.append(s)
        answer = len(held)
    elif c["op"] == "closed":
        answer = []
        for i, s in enumerate(held):
            if select.select([s], [], [], 0)[0]:
                try:
                    gone = s.recv(1) == b""
                except ConnectionError:
                    gone = True
                if gone:
                    answer.append(i)
    elif c["op"] == "connect":
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        try:
            call(s, c["req"])
            held.append(s)
            answer = True
        except (ConnectionError, socket.timeout):
            s.close()
            answer = False
    print(json.dumps(answer), flush=True)
"""


def group(appl):
    return {"name": "G" + appl, "type": "P", "ttl": 60, "register": hubpeer.register_text(ATTRS)}


def register_request(appl):
    g = group(appl)
    return hubpeer.message(hubpeer.DP_REGISTER, [
        (hubpeer.APPL_NAME, appl), (hubpeer.HELP_TEXT, "Reach"),
        (hubpeer.ATTR_GROUP, g["name"]), (hubpeer.HELP_TEXT, " "),
        (hubpeer.ATTRIBUTES_TYPE, "P"), (hubpeer.TTL, 60), (hubpeer.DP_TYPE, "APIS"),
        (hubpeer.CLEAR_VALUES, "N"), (hubpeer.ATTR_REGISTER, g["register"])])


def data_request(handle, name, count):
    return hubpeer.message(hubpeer.DP_DATA, [(hubpeer.HANDLE, handle), (hubpeer.ATTR_NAME, "NAME"),
                                             (hubpeer.ATTR_VALUE, name), (hubpeer.ATTR_NAME, "COUNT"),
                                             (hubpeer.ATTR_VALUE, struct.pack("<i", count))])


def clear_request(appl, group_name, source):
    return hubpeer.message(hubpeer.DP_CLEAR_PRIOR_DATA, [
        (hubpeer.APPL_NAME, appl), (hubpeer.ATTR_GROUP, group_name), (hubpeer.SOURCE_NAME, source)])


def option_request(appl, group_name, source):
    return hubpeer.message(hubpeer.DP_SET_DEMAND_REPORT_OPTION, [
        (hubpeer.CONTROL_FIELD, 1), (hubpeer.APPL_NAME, appl), (hubpeer.ATTR_GROUP, group_name),
        (hubpeer.SOURCE_NAME, source)])


def unregister_request(appl):
    return hubpeer.message(hubpeer.DP_UNREGISTER, [(hubpeer.APPL_NAME, appl)])


def status_of(answer_hex):
    return hubpeer.HubPeer.status(hubpeer.parse(bytes.fromhex(answer_hex)))


class Reach(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.uid, cls.gid = otheruser.other_user()
        cls.python = interpreter_for(cls.uid, cls.gid)
        if not cls.python:
            raise unittest.SkipTest("no Python that the user %s may run" % otheruser.NAME)

    def setUp(self):
        # Each test its own agent: the slot test fills every slot.
        self.tmp, self.agent = agentrun.start_in_temp(env={"YQZA_DCH_TIMEOUT": "120"})
        self.peer = subprocess.Popen([self.python, "-c", PEER_SCRIPT, str(self.agent.hub_port)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     user=self.uid, group=self.gid, extra_groups=[], cwd="/")

    def tearDown(self):
        try:
            self.peer.stdin.close()
            self.assertEqual(0, self.peer.wait(30))
            self.peer.stdout.close()
            self.assertIsNone(self.agent.proc.poll(), self.agent.output())
        finally:
            agentrun.stop_in_temp(self.tmp, self.agent)

    def other(self, **command):
        """The other user's answer to one command (see PEER_SCRIPT)."""
        if "req" in command:
            command["req"] = command["req"].hex()
        self.peer.stdin.write(json.dumps(command) + "\n")
        self.peer.stdin.flush()
        line = self.peer.stdout.readline()
        self.assertTrue(line, "the other user's peer ended")
        return json.loads(line)

    def node_of(self, source):
        answer = agentrun.poll_command(self.agent, "SUBNODES", lambda a: any(
            l.startswith("SUBNODE %s:" % source) and "state=registered" in l for l in a),
            20, "subnode %s registered" % source)
        return [l.split()[1] for l in answer if l.startswith("SUBNODE %s:" % source)][0]

    def rows(self, appl, node):
        names = [t for a, t, _, cols in agentrun.tables(self.agent) if a[:-2] == appl and cols > 0]
        return agentrun.sample_rows(self.agent, names[0], node) if names else None

    def owner_online(self, owner, appl, source):
        """Root's provider registers `appl`, brings `source` online and sends
        one row, until the table shows it; (handle, node, rows)."""
        self.assertEqual(0, owner.register(appl, "Owned", [group(appl)]))
        status, handle = owner.online(appl, "G" + appl, source)
        self.assertEqual(0, status)
        node = self.node_of(source)
        want = [{"ORIGINNODE": node, "QF1": "mine", "QF2": "1"}]
        last = {}

        def served():
            self.assertEqual(0, owner.data(handle, [("NAME", b"mine"), ("COUNT", struct.pack("<i", 1))]))
            last["rows"] = self.rows(appl, node)
            return last["rows"] == want
        agentrun.poll(served, 20, "%s row" % appl, detail=lambda: repr(last.get("rows")))
        return handle, node, want

    def test_a_name_sharing_the_key_reaches_nothing_of_roots(self):
        appl, source = "SECAPP", "secsrc"
        with hubpeer.HubPeer(self.agent.hub_port) as owner:
            handle, node, want = self.owner_online(owner, appl, source)
            # SECZZZ is nobody's: its clear and its option would act on every
            # table of the key SEC; a registration of SECOTH would share them.
            for name, request in (("DP ClearPriorData", clear_request("SECZZZ", "G" + appl, source)),
                                  ("DP SetDemandReportOption", option_request("SECZZZ", "G" + appl, source)),
                                  ("DP Registration", register_request("SECOTH"))):
                with self.subTest(request=name):
                    self.assertEqual(-1, status_of(self.other(op="tcp", req=request)))
            self.assertTrue(self.agent.traced("DP ClearPriorData refused: applName <SECZZZ> is not registered."))
            self.assertTrue(self.agent.traced("DP SetDemandReportOption refused: applName <SECZZZ> is not registered."))
            self.assertTrue(self.agent.traced("DP Registration from user %d refused: applName <SECAPP> belongs to "
                                              "user 0." % self.uid))
            # Root's row is still there; root's own clear empties it.
            self.assertEqual(want, self.rows(appl, node))
            self.assertEqual(0, hubpeer.clear_prior_data(owner, appl, "G" + appl, source))
            agentrun.poll(lambda: self.rows(appl, node) == [], 10, "rows cleared by the owner")
            self.assertEqual(0, owner.offline(handle))

    def test_a_port_root_let_go_of_carries_no_rights(self):
        appl, source = "UDPAPP", "udpsrc"
        with hubpeer.HubPeer(self.agent.hub_port) as owner:
            handle, node, want = self.owner_online(owner, appl, source)
            # Root's datagram from port P is served; P is closed and at once
            # bound by the other user, whose rows must not be taken as root's.
            udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            udp.bind(("127.0.0.1", 0))
            port = udp.getsockname()[1]
            udp.settimeout(10)
            udp.sendto(data_request(handle, b"mine", 1), ("127.0.0.1", self.agent.hub_port))
            self.assertEqual(0, hubpeer.HubPeer.status(hubpeer.parse(udp.recv(65536))))
            udp.close()
            started = time.monotonic()
            answer = self.other(op="udp", port=port, req=data_request(handle, b"evil", 666))
            took = time.monotonic() - started
            self.assertIsNotNone(answer, "no answer to the other user's datagram")
            self.assertEqual(-1, status_of(answer), "taken %.3f s after root's datagram" % took)
            self.assertTrue(self.agent.traced("DP Data from user %d refused: applName <%s> belongs to user 0."
                                              % (self.uid, appl)))
            self.assertEqual(want, self.rows(appl, node))
            # Root's rows by datagram still arrive.
            udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            udp.bind(("127.0.0.1", 0))
            udp.settimeout(10)
            udp.sendto(data_request(handle, b"again", 2), ("127.0.0.1", self.agent.hub_port))
            self.assertEqual(0, hubpeer.HubPeer.status(hubpeer.parse(udp.recv(65536))))
            udp.close()
            agentrun.poll(lambda: self.rows(appl, node) == [{"ORIGINNODE": node, "QF1": "again", "QF2": "2"}],
                          10, "root's datagram row")
            self.assertEqual(0, owner.offline(handle))

    def test_another_users_answered_connections_give_way_to_roots_provider(self):
        # 64 connections of the other user, each with a request answered.
        self.assertEqual(SLOTS, self.other(op="fill", count=SLOTS, req=unregister_request("NOSUCHAPPL")))
        self.assertEqual([], self.other(op="closed"))
        # Root's provider gets a slot: the other user's connection silent
        # longest (its first) gives way.
        with hubpeer.HubPeer(self.agent.hub_port) as owner:
            self.assertEqual(0, owner.register("SLTAPP", "Slot", [group("SLTAPP")]))
            self.assertEqual([0], self.other(op="closed"))
            self.assertTrue(self.agent.traced("gives way to a new connection of user 0"))
            # The other user, now at 63 of 64, takes nothing from root's
            # registered provider: its newcomer is closed.
            self.assertFalse(self.other(op="connect", req=unregister_request("NOSUCHAPPL")))
            self.assertEqual([0], self.other(op="closed"))
            status, handle = owner.online("SLTAPP", "GSLTAPP", "sltsrc")
            self.assertEqual(0, status)
            self.assertEqual(0, owner.offline(handle))


if __name__ == "__main__":
    unittest.main()
