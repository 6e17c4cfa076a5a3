"""yqza610 TEST NODP: a local peer holds all 64 connection slots of the hub
with connections that never send, and opens a new one whenever one is
closed. While it does, providers beside it connect and register, one after
another: each is answered within a second, since a new connection takes
the slot of the connection silent longest; a provider that has registered
keeps its connection all along."""
import os
import select
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402
import hubpeer  # noqa: E402

SLOTS = 64
PROBES = 8
# Long: the silent connections are not closed by their time-out meanwhile,
# only by giving way.
DCH_TIMEOUT = 120
ATTRS = [("NAME", "D", 16, "Name"), ("COUNT", "G", 4, "Count")]
GIVES_WAY = "gives way to a new connection"


# The attacker, in a process of its own (so that it never holds up the
# probes): keeps `count` silent connections to the hub open, replaces the
# ones the hub closes as it sees them, one connect at a time (a burst of
# connects beyond the listen backlog of 5 would hold up every peer's
# connect, the probes' too, whatever the slots), and prints a line per
# replacement.
FILLER = r"""
import select, socket, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
socks = []
while True:
    if len(socks) < count:
        socks.append(socket.create_connection(("127.0.0.1", port), timeout=10))
    for s in select.select(socks + [sys.stdin], [], [], 0 if len(socks) < count else 1)[0]:
        if s is sys.stdin:
            sys.exit(0)
        try:
            gone = s.recv(1) == b""
        except ConnectionError:
            gone = True
        if gone:
            s.close()
            socks.remove(s)
            print("replaced", flush=True)
"""


class Filler:
    def __init__(self, port, count):
        self.proc = subprocess.Popen([sys.executable, "-c", FILLER, str(port), str(count)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.replaced = 0

    def alive(self):
        return self.proc.poll() is None

    def wait_replaced(self, at_least, timeout):
        """True once the filler has replaced `at_least` connections in all."""
        end = time.monotonic() + timeout
        while self.replaced < at_least:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                return False
            if not self.proc.stdout.readline():
                return False
            self.replaced += 1
        return True

    def close(self):
        self.proc.stdin.close()
        self.proc.kill()  # it may be blocked writing lines nobody reads any more
        self.proc.wait()
        self.proc.stdout.close()


class GiveWay(unittest.TestCase):

    def setUp(self):
        self.tmp, self.agent = agentrun.start_in_temp(env={"YQZA_DCH_TIMEOUT": str(DCH_TIMEOUT)})
        self.filler = None
        self.peers = []

    def tearDown(self):
        try:
            if self.filler:
                self.filler.close()
            for p in self.peers:
                p.close()
        finally:
            agentrun.stop_in_temp(self.tmp, self.agent)

    def probe(self, n):
        """A provider connects and registers; the time from its connection
        to the answer. The connect itself is left out: while another peer
        connects in a loop, the listen backlog of 5 may be full for a moment
        on a loaded machine, and the kernel then sends the SYN again after a
        second, whatever the server does."""
        p = hubpeer.HubPeer(self.agent.hub_port, timeout=10)
        started = time.monotonic()
        self.peers.append(p)
        appl = "GW%02dPROBE" % n
        status = p.register(appl, "Probe", [{"name": "G" + appl, "type": "P", "ttl": 60,
                                             "register": hubpeer.register_text(ATTRS)}])
        self.assertEqual(0, status, "probe %d" % n)
        return p, time.monotonic() - started

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.agent.hub_port), timeout=10)
        self.peers.append(s)
        return s

    def test_the_connection_silent_longest_gives_way_and_a_provider_never(self):
        early, _ = self.probe(0)
        silent = [self.connect() for _ in range(SLOTS - 1)]
        # Every slot taken, the first silent connection the oldest: it gives
        # way to the newcomer, the others and the provider stay.
        newcomer, took = self.probe(1)
        self.assertLess(took, 1.0)
        self.assertTrue(hubpeer.closed_by_hub(silent[0], 10), "the oldest silent connection kept its slot")
        self.assertTrue(self.agent.traced(GIVES_WAY))
        for n, s in enumerate(silent[1:], 1):
            self.assertFalse(select.select([s], [], [], 0)[0], "silent connection %d closed" % n)
        # Each further newcomer takes the next oldest one's slot.
        for n in range(2, 5):
            self.probe(n)
            self.assertTrue(hubpeer.closed_by_hub(silent[n - 1], 10), "silent connection %d kept its slot" % (n - 1))
            self.assertFalse(select.select([silent[n]], [], [], 0)[0], "silent connection %d closed" % n)
        self.assertEqual(-1, early.unregister("NOSUCHAPPL"))
        self.assertEqual(-1, newcomer.unregister("NOSUCHAPPL"))

    def test_providers_get_in_while_silent_connections_hold_every_slot(self):
        # A provider that registered before the attack.
        early, _ = self.probe(0)
        self.filler = Filler(self.agent.hub_port, SLOTS)
        # All slots taken: the filler's connections already make each other
        # give way.
        self.assertTrue(self.filler.wait_replaced(1, 30), "the slots were not all taken")
        self.assertTrue(self.agent.traced(GIVES_WAY))
        waits = []
        for n in range(1, PROBES + 1):
            # Between two probes the filler has replaced connections the hub
            # closed: the attack goes on while each probe comes.
            seen = self.filler.replaced
            self.assertTrue(self.filler.wait_replaced(seen + 3, 30), "the filler stopped re-filling")
            self.assertTrue(self.filler.alive())
            p, took = self.probe(n)
            waits.append(round(took, 3))
            self.assertLess(took, 1.0, "probe %d waited %.3f s (all: %r)" % (n, took, waits))
            # Answered again after the filler's next connections came: a
            # registered provider does not give way.
            seen = self.filler.replaced
            self.assertTrue(self.filler.wait_replaced(seen + SLOTS, 60), "the filler stopped re-filling")
            self.assertEqual(-1, p.unregister("NOSUCHAPPL"))
        self.assertTrue(self.filler.alive())
        self.assertEqual(-1, early.unregister("NOSUCHAPPL"))
        self.assertTrue(self.agent.traced("silent for"))


if __name__ == "__main__":
    unittest.main()
