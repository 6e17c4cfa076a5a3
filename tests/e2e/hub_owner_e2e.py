"""yqza610 TEST NODP: a provider's application on the hub is changed only by
the local user that registered it, or by root. Another local user's data,
online, offline, unregister and registration requests for it, over TCP and
by datagram, are refused with status -1 and traced; the owner's own path
goes on working, and root may act on another user's application."""
import json
import os
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402
import hubpeer  # noqa: E402
import otheruser  # noqa: E402

ATTRS = [("NAME", "D", 16, "Name"), ("COUNT", "G", 4, "Count")]
REFUSED = "from user %d refused: applName <%s> belongs to user %d."

# (Applications differ in their first three letters: the agent keys its
# tables by them.)

# Run as the other user: reads one line per exchange, the mode ("tcp": its
# one TCP connection, kept open; "udp": its one datagram socket) and the
# requests (hex, JSON), and answers a line with the answers (hex, JSON).
PEER_SCRIPT = r"""
import json, socket, struct, sys
port = int(sys.argv[1])
tcp = None
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("127.0.0.1", 0))
udp.settimeout(10)
def exact(n):
    data = b""
    while len(data) < n:
        chunk = tcp.recv(n - len(data))
        if not chunk:
            raise ConnectionError("hub closed the connection")
        data += chunk
    return data
for line in sys.stdin:
    mode, _, requests = line.partition(" ")
    answers = []
    for r in json.loads(requests):
        if mode == "tcp":
            if tcp is None:
                tcp = socket.create_connection(("127.0.0.1", port), timeout=10)
            tcp.sendall(bytes.fromhex(r))
            head = exact(4)
            answers.append((head + exact(struct.unpack("!I", head)[0] - 4)).hex())
        else:
            udp.sendto(bytes.fromhex(r), ("127.0.0.1", port))
            answers.append(udp.recv(65536).hex())
    print(json.dumps(answers), flush=True)
"""


def interpreter_for(uid, gid):
    """A Python the other user may run (the tests' own may sit in root's home),
    or None."""
    for exe in (sys.executable, "/usr/bin/python3", shutil.which("python3")):
        if not exe:
            continue
        try:
            if subprocess.run([exe, "-c", "pass"], user=uid, group=gid, extra_groups=[], cwd="/",
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30).returncode == 0:
                return exe
        except OSError:
            continue
    return None


def group(appl):
    return {"name": "G" + appl, "type": "P", "ttl": 60, "register": hubpeer.register_text(ATTRS)}


def register_request(appl):
    g = group(appl)
    return hubpeer.message(hubpeer.DP_REGISTER, [
        (hubpeer.APPL_NAME, appl), (hubpeer.HELP_TEXT, "Owned"),
        (hubpeer.ATTR_GROUP, g["name"]), (hubpeer.HELP_TEXT, " "),
        (hubpeer.ATTRIBUTES_TYPE, "P"), (hubpeer.TTL, 60), (hubpeer.DP_TYPE, "APIS"),
        (hubpeer.CLEAR_VALUES, "N"), (hubpeer.ATTR_REGISTER, g["register"])])


def online_request(appl, source):
    return hubpeer.message(hubpeer.DP_ONLINE, [(hubpeer.APPL_NAME, appl), (hubpeer.ATTR_GROUP, "G" + appl),
                                               (hubpeer.SOURCE_NAME, source)])


def data_request(handle, name, count):
    return hubpeer.message(hubpeer.DP_DATA, [(hubpeer.HANDLE, handle), (hubpeer.ATTR_NAME, "NAME"),
                                             (hubpeer.ATTR_VALUE, name), (hubpeer.ATTR_NAME, "COUNT"),
                                             (hubpeer.ATTR_VALUE, struct.pack("<i", count))])


def offline_request(handle):
    return hubpeer.message(hubpeer.DP_OFFLINE, [(hubpeer.HANDLE, handle)])


def unregister_request(appl):
    return hubpeer.message(hubpeer.DP_UNREGISTER, [(hubpeer.APPL_NAME, appl)])


def status_of(answer):
    return hubpeer.HubPeer.status(answer)


def handle_of(answer):
    raw = hubpeer.first(answer, hubpeer.HANDLE)
    return struct.unpack("<I", raw)[0] if raw else 0


class Owners(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.uid, cls.gid = otheruser.other_user()
        cls.python = interpreter_for(cls.uid, cls.gid)
        if not cls.python:
            raise unittest.SkipTest("no Python that the user %s may run" % otheruser.NAME)
        cls.tmp, cls.agent = agentrun.start_in_temp()

    @classmethod
    def tearDownClass(cls):
        agentrun.stop_in_temp(cls.tmp, cls.agent)

    def setUp(self):
        self.peer = subprocess.Popen([self.python, "-c", PEER_SCRIPT, str(self.agent.hub_port)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     user=self.uid, group=self.gid, extra_groups=[], cwd="/")

    def tearDown(self):
        self.peer.stdin.close()
        self.assertEqual(0, self.peer.wait(30))
        self.peer.stdout.close()
        self.assertIsNone(self.agent.proc.poll(), self.agent.output())

    def other(self, mode, requests):
        """The other user's answers (parsed) to `requests`, sent over its TCP
        connection ("tcp") or from its datagram socket ("udp")."""
        self.peer.stdin.write("%s %s\n" % (mode, json.dumps([r.hex() for r in requests])))
        self.peer.stdin.flush()
        line = self.peer.stdout.readline()
        self.assertTrue(line, "the other user's peer ended")
        return [hubpeer.parse(bytes.fromhex(a)) for a in json.loads(line)]

    def node_of(self, source):
        answer = agentrun.poll_command(self.agent, "SUBNODES", lambda a: any(
            l.startswith("SUBNODE %s:" % source) and "state=registered" in l for l in a),
            20, "subnode %s registered" % source)
        return [l.split()[1] for l in answer if l.startswith("SUBNODE %s:" % source)][0]

    def assert_rows(self, peer, appl, node, handle, name, count):
        """The owner's row (sent again each round, as a provider does)
        reaches the table."""
        want = [{"ORIGINNODE": node, "QF1": name.decode(), "QF2": str(count)}]
        last = {}

        def served():
            self.assertEqual(0, peer.data(handle, [("NAME", name), ("COUNT", struct.pack("<i", count))]))
            names = [t for a, t, _, cols in agentrun.tables(self.agent) if a[:-2] == appl and cols > 0]
            last["rows"] = agentrun.sample_rows(self.agent, names[0], node) if names else None
            return last["rows"] == want
        agentrun.poll(served, 20, "%s row %s" % (appl, name), detail=lambda: repr(last.get("rows")))

    def test_another_user_cannot_change_roots_application(self):
        appl, source = "RTOWNED", "rtowned"
        with hubpeer.HubPeer(self.agent.hub_port) as owner:
            self.assertEqual(0, owner.register(appl, "Owned", [group(appl)]))
            status, handle = owner.online(appl, "G" + appl, source)
            self.assertEqual(0, status)
            node = self.node_of(source)
            self.assert_rows(owner, appl, node, handle, b"first", 1)

            # Data by datagram to the handle and to the handles around it
            # (the placeholder of the registration among them): all refused.
            near = [h for h in range(handle - 8, handle + 9) if h > 0]
            for answer in self.other("udp", [data_request(h, b"evil", 666) for h in near]):
                self.assertEqual(-1, status_of(answer))
            # Over TCP: data, a second source online, re-registration, offline.
            answers = self.other("tcp", [data_request(handle, b"evil", 667), online_request(appl, "evil"),
                                         register_request(appl), offline_request(handle)])
            self.assertEqual([-1, -1, -1, -1], [status_of(a) for a in answers])
            self.assertEqual(0, handle_of(answers[1]), "a refused online got a handle")
            for request in ("DP Data", "DP Online", "DP Registration", "DP Offline"):
                self.assertTrue(self.agent.traced(request + " " + REFUSED % (self.uid, appl, 0)), request)

            # The owner's rows still reach the table; the source stayed online.
            self.assert_rows(owner, appl, node, handle, b"second", 2)
            self.assertEqual(0, owner.offline(handle))
            # Offline now: another user's unregister would otherwise remove it.
            [answer] = self.other("tcp", [unregister_request(appl)])
            self.assertEqual(-1, status_of(answer))
            self.assertTrue(self.agent.traced("DP Unregistration " + REFUSED % (self.uid, appl, 0)))
            # Still registered (an unknown one answers -1): the owner may
            # remove it.
            self.assertEqual(0, owner.unregister(appl))
            self.assertEqual(-1, owner.unregister(appl))

    def test_the_owner_and_root_may_change_another_users_application(self):
        appl, source = "USOWNED", "usowned"
        # The other user registers over its connection and brings a source
        # online; its own data requests, over TCP and by datagram, are served.
        answers = self.other("tcp", [register_request(appl), online_request(appl, source)])
        self.assertEqual([0, 0], [status_of(a) for a in answers])
        handle = handle_of(answers[1])
        self.assertNotEqual(0, handle)
        [answer] = self.other("tcp", [data_request(handle, b"mine", 1)])
        self.assertEqual(0, status_of(answer))
        [answer] = self.other("udp", [data_request(handle, b"mine", 2)])
        self.assertEqual(0, status_of(answer))
        # Root may act on it: data reaching the table, offline, unregister.
        node = self.node_of(source)
        with hubpeer.HubPeer(self.agent.hub_port) as root:
            self.assert_rows(root, appl, node, handle, b"root", 3)
            self.assertEqual(0, root.offline(handle))
            self.assertEqual(0, root.unregister(appl))
            self.assertEqual(4, root.online(appl, "G" + appl, source)[0], "the application is still registered")

    def test_roots_registration_of_another_users_application_keeps_its_owner(self):
        appl = "RGOWNED"
        [answer] = self.other("udp", [register_request(appl)])
        self.assertEqual(0, status_of(answer))
        with hubpeer.HubPeer(self.agent.hub_port) as root:
            self.assertEqual(1, root.register(appl, "Owned", [group(appl)]))
            # Still the other user's: its own online is served.
            [answer] = self.other("udp", [online_request(appl, "rgowned")])
            self.assertEqual(0, status_of(answer))
            self.assertNotEqual(0, handle_of(answer))


if __name__ == "__main__":
    unittest.main()
