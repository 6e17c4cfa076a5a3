"""yqza610 TEST NODP: one local peer misbehaving on the hub's port while a
legitimate client probes beside it. A connection that stops in the middle
of a message, 63 connections that never send, and a flood of requests with
large datagram answers must not keep the others from being served."""
import os
import select
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402
import hubpeer  # noqa: E402

# Time a connection has for its first message or the rest of one.
DCH_TIMEOUT = 4
ATTRS = [("NAME", "D", 16, "Name"), ("COUNT", "G", 4, "Count")]
# No provider registers it: unregistering it is answered with status -1.
UNKNOWN_APPL = "NOSUCHAPPL"
# Datagram answers to one address: one being sent and at most three waiting.
BACKLOG = 4
DROPPED = "replies wait for that address"


def group(appl, attrs=ATTRS):
    return {"name": "G" + appl, "type": "P", "ttl": 60, "register": hubpeer.register_text(attrs)}


def readable(sock):
    return bool(select.select([sock], [], [], 0)[0])


def attr_info_request(appl):
    return hubpeer.message(hubpeer.DC_GET_ATTR_INFO, [(hubpeer.APPL_NAME, appl)])


def datagram(sock, timeout):
    """One datagram, or None when none came within `timeout` seconds."""
    sock.settimeout(timeout)
    try:
        return sock.recv(65536)
    except socket.timeout:
        return None


class SlowPeers(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp, cls.agent = agentrun.start_in_temp(env={"YQZA_DCH_TIMEOUT": str(DCH_TIMEOUT)})
        cls.fresh = 0

    @classmethod
    def tearDownClass(cls):
        agentrun.stop_in_temp(cls.tmp, cls.agent)

    def setUp(self):
        self.sockets = []

    def tearDown(self):
        for s in self.sockets:
            s.close()
        self.assertIsNone(self.agent.proc.poll(), self.agent.output())

    def keep(self, s):
        self.sockets.append(s)
        return s

    def connect(self):
        return self.keep(socket.create_connection(("127.0.0.1", self.agent.hub_port), timeout=10))

    def provider(self, appl):
        p = hubpeer.HubPeer(self.agent.hub_port)
        self.keep(p.sock)
        self.assertEqual(0, p.register(appl, "Probe", [group(appl)]))
        return p

    def assert_serves(self):
        type(self).fresh += 1
        agentrun.serves_fresh_provider(self.agent, "SFRESH%d" % self.fresh)

    def test_partial_message_holds_up_no_one(self):
        probe = self.provider("SPROBE")
        for attempt in range(2):
            with self.subTest(attempt=attempt):
                stalls = agentrun.trace_count(self.agent, "sent 6 of 200 bytes within %d seconds" % DCH_TIMEOUT)
                attacker = self.connect()
                # The first six bytes of a message announced as 200 bytes.
                attacker.sendall(struct.pack("!I", 200) + b"ab")
                # The probe is answered at once, again and again, while the
                # hub still waits for the rest of the attacker's message.
                for _ in range(3):
                    self.assertEqual(-1, probe.unregister(UNKNOWN_APPL))
                    self.assertFalse(readable(attacker), "the stalled message was given up first")
                datagrams = self.keep(socket.socket(socket.AF_INET, socket.SOCK_DGRAM))
                datagrams.sendto(attr_info_request("SPROBE"), ("127.0.0.1", self.agent.hub_port))
                self.assertIsNotNone(datagram(datagrams, DCH_TIMEOUT + 10), "no answer by datagram")
                self.assertFalse(readable(attacker), "the stalled message was given up first")
                # Once the time-out has passed the connection is closed, and
                # the attacker's next try meets the same.
                self.assertTrue(hubpeer.closed_by_hub(attacker, DCH_TIMEOUT + 20), "stalled connection kept")
                agentrun.wait_trace_count(
                    self.agent, "sent 6 of 200 bytes within %d seconds" % DCH_TIMEOUT, stalls + 1)
        self.assertTrue(self.agent.traced("closed TCP connection: continue..."))
        self.assertEqual(-1, probe.unregister(UNKNOWN_APPL))
        self.assert_serves()

    def test_idle_connections_give_their_slots_back(self):
        probe = self.provider("SQUIET")
        idle = [self.connect() for _ in range(63)]
        # All 64 slots are held: a new provider is served all the same (a
        # silent connection gives way to it, or has reached its time-out on
        # a slow machine; slot_give_way_e2e.py shows the order).
        newcomer = hubpeer.HubPeer(self.agent.hub_port)
        self.keep(newcomer.sock)
        self.assertEqual(-1, newcomer.unregister(UNKNOWN_APPL))
        # The connections that never sent anything are closed, at the latest
        # once the time-out has passed since they were accepted.
        for n, s in enumerate(idle):
            self.assertTrue(hubpeer.closed_by_hub(s, DCH_TIMEOUT + 20), "idle connection %d kept" % n)
        self.assertTrue(self.agent.traced("sent no whole message within %d seconds of its connection" % DCH_TIMEOUT))
        # New providers get in, and the registered one, quiet all this time
        # and beyond its own time-out, keeps its connection.
        self.assert_serves()
        self.assertFalse(readable(probe.sock), "the quiet provider's connection was closed")
        self.assertEqual(-1, probe.unregister(UNKNOWN_APPL))

    def test_large_answers_to_one_address_do_not_delay_another(self):
        # Attribute texts of this application make answers of several
        # datagrams (paced a second apart).
        many = [("ATTRIBUTE%03d%s" % (i, "X" * 150), "G", 4, "Help " + "h" * 200) for i in range(40)]
        big = self.provider("SBIGDEF")
        groups = [dict(group("SBIGDEF2", many), name="GBIG%d" % g) for g in range(4)]
        self.assertEqual(0, big.register("SBIGDEF2", "Large definitions", groups))
        self.provider("SSMALL")
        flood = self.keep(socket.socket(socket.AF_INET, socket.SOCK_DGRAM))
        flood.bind(("127.0.0.1", 0))
        hub = ("127.0.0.1", self.agent.hub_port)
        flood.sendto(attr_info_request("SBIGDEF2"), hub)
        first = datagram(flood, 10)
        self.assertIsNotNone(first, "no answer to the flood's first request")
        answer_size, = struct.unpack("!I", first[:4])
        self.assertGreater(answer_size, 2 * 8192)
        chunks = -(-answer_size // 8192)
        dropped = agentrun.trace_count(self.agent, DROPPED)
        for _ in range(200):
            flood.sendto(attr_info_request("SBIGDEF2"), hub)
        # The flood's address holds a few answers; the older ones waiting
        # are dropped as more come.
        agentrun.wait_trace_count(self.agent, DROPPED, dropped + 150, timeout=30)
        # Another client's answer by datagram is not queued behind the
        # flood's: those would take one second a datagram, more than the
        # bound below, which only a very loaded machine comes near.
        probe = self.keep(socket.socket(socket.AF_INET, socket.SOCK_DGRAM))
        sent = time.monotonic()
        probe.sendto(attr_info_request("SSMALL"), hub)
        answer = datagram(probe, 10)
        took = time.monotonic() - sent
        self.assertIsNotNone(answer, "the probe was not answered")
        self.assertLess(took, BACKLOG * chunks / 2, "the probe waited behind the flood's answers")
        # Providers' rows reach the agent's tables meanwhile (the agent's
        # own data thread waits for them by datagram).
        self.assert_serves()
        # What the flood's address receives in the end: the answer it was
        # being sent and no more than the backlog's worth.
        received = 1
        while datagram(flood, 6) is not None:
            received += 1
        self.assertLessEqual(received, chunks * (BACKLOG + 1))
        self.assertGreaterEqual(received, chunks * 2)


if __name__ == "__main__":
    unittest.main()
