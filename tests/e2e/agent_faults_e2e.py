"""yqza610 under faults its peers can cause: a definition the agent refuses,
a second local client cancelling status events, and a SIGTERM while data
threads wait for registry entries that the status monitor has not made yet.
Fake providers and clients speak the hub protocol (hubpeer.py)."""
import os
import socket
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402
import hubpeer  # noqa: E402

DC_WAIT_FOR_DP_STATUS = 0x2070
DC_WAIT_ON_DATA = 0x2060
SEND_BOUND = 1.0  # seconds a send may hold the hub's dispatcher
GOOD_ATTRS = [("NAME", "D", 16, "Name"), ("COUNT", "G", 4, "Count")]
# "Z" is no attribute type the agent knows: it refuses the whole application.
BAD_ATTRS = [("NAME", "D", 16, "Name"), ("ODD", "Z", 4, "Odd")]
FAILED_LOCK_TEXTS = ("unable to acquire", "rc=22", "failed lock")


def group(name, attrs):
    return {"name": name, "help": name, "type": "P", "ttl": 60,
            "register": hubpeer.register_text(attrs)}


def registered_subnodes(agent, prefix):
    return [n for n, s in agentrun.subnode_states(agent).items()
            if n.startswith(prefix) and s == "registered"]


class AgentFaults(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def start(self, **kw):
        return agentrun.started(self, self.tmp.name, **kw)

    def test_a_refused_attribute_does_not_hold_back_a_good_application(self):
        agent = self.start()
        with hubpeer.HubPeer(agent.hub_port) as peer:
            self.assertEqual(0, peer.register("BADAPP", "Refused", [group("BGRP", BAD_ATTRS)]))
            self.assertEqual(0, peer.register("GOODAPP", "Good", [group("GGRP", GOOD_ATTRS)]))
            self.assertEqual(0, peer.online("BADAPP", "BGRP", "bsrc")[0])
            started = time.monotonic()
            self.assertEqual(0, peer.online("GOODAPP", "GGRP", "gsrc")[0])
            # Waiting for the refused definitions would take minutes.
            agentrun.poll(lambda: registered_subnodes(agent, "gsrc"), 8, "good subnode registered",
                          detail=lambda: repr(agentrun.subnode_states(agent)))
            self.assertLess(time.monotonic() - started, 8)
            self.assertEqual([], registered_subnodes(agent, "bsrc"))
            trace = "\n".join(agent.trace())
            self.assertIn("definitions of application <BADAPP> refused (attribute <ODD> of type [Z])", trace)
            self.assertNotIn("Warning: pthread_cond_wait timeout", trace)
        agent.signal()
        self.assertEqual(0, agent.wait(20))

    def test_another_clients_status_cancel_leaves_the_agents_own_waiter(self):
        agent = self.start()
        with hubpeer.HubPeer(agent.hub_port) as peer, hubpeer.HubPeer(agent.hub_port) as other:
            self.assertEqual(0, peer.register("GOODAPP", "Good", [group("GGRP", GOOD_ATTRS)]))
            # A cancel from a client without a waiter of its own; no reply comes.
            other.sock.sendall(hubpeer.message(DC_WAIT_FOR_DP_STATUS, [(hubpeer.STATUS, 0)]))
            agentrun.poll(lambda: agent.traced("Removing dc_waitForDPStatus from waiting list.")
                          or agent.traced("removing entry for <2070>"), 10, "cancel handled")
            self.assertEqual(0, peer.online("GOODAPP", "GGRP", "gsrc")[0])
            agentrun.poll(lambda: registered_subnodes(agent, "gsrc"), 10, "subnode after the cancel",
                          detail=lambda: repr(agentrun.subnode_states(agent)))
        agent.signal()
        self.assertEqual(0, agent.wait(20))

    def test_sigterm_under_load_stops_promptly_without_failed_locks(self):
        agent = self.start(trace="0x92")
        groups = ["G%02d" % i for i in range(40)]
        with hubpeer.HubPeer(agent.hub_port) as first, hubpeer.HubPeer(agent.hub_port) as second:
            self.assertEqual(0, first.register("LOADAPP", "Load", [group(g, GOOD_ATTRS) for g in groups]))
            self.assertEqual(0, first.register("BADAPP", "Refused", [group("BGRP", BAD_ATTRS)]))
            self.assertEqual(0, first.online("BADAPP", "BGRP", "bsrc")[0])
            handles = []
            for g in groups:
                status, handle = first.online("LOADAPP", g, "src1")
                self.assertEqual(0, status)
                handles.append(handle)
            # The second source's rows come before the monitor has made its
            # registry entries: its data threads retry.
            for g in groups:
                status, handle = second.online("LOADAPP", g, "src2")
                self.assertEqual(0, status)
                self.assertEqual(0, second.data(handle, [("NAME", b"row"), ("COUNT", b"\x01\x00\x00\x00")]))
            # Stopped once the second source's data threads wait for the
            # registry entries.
            agent.poll("a data thread of src2 waiting for its registry entry",
                       lambda: any("No dataList found" in line and "sourceName<src2>" in line
                                   for line in agent.trace()), timeout=60)
            stopped = time.monotonic()
            agent.signal()
            code = agent.wait(60)
        self.assertEqual(0, code, "\n".join(agent.trace()[-40:]))
        # Far less than a wait for the refused application's definitions
        # (minutes); room for a loaded machine.
        self.assertLess(time.monotonic() - stopped, 15)
        trace = "\n".join(agent.trace())
        for text in FAILED_LOCK_TEXTS:
            self.assertNotIn(text, trace)

    def test_a_waiter_that_never_reads_is_dropped_without_delaying_others(self):
        agent = self.start(env={"YQZA_DCH_SEND_QUEUE_KB": "64"})
        keyed = {"name": "KGRP", "help": "Keyed", "type": "K", "ttl": 60,
                 "register": hubpeer.register_text([("@KEY", "D", 16, "Key"), ("VAL", "G", 4, "Val")])}
        big = group("BIG", [("TXT", "D", 4000, "Text")])
        stalled = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(stalled.close)
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1)
        stalled.connect(("127.0.0.1", agent.hub_port))
        with hubpeer.HubPeer(agent.hub_port) as peer, hubpeer.HubPeer(agent.hub_port) as other:
            self.assertEqual(0, peer.register("SLOWAPP", "Slow", [big]))
            self.assertEqual(0, other.register("FASTAPP", "Fast", [keyed]))
            # Waits for SLOWAPP's rows before the agent does, and never reads.
            stalled.sendall(hubpeer.message(DC_WAIT_ON_DATA, [(hubpeer.APPL_NAME, "SLOWAPP"),
                                                              (hubpeer.ATTR_GROUP, "BIG"),
                                                              (hubpeer.STATUS, 1)]))
            status, slow = peer.online("SLOWAPP", "BIG", "ssrc")
            self.assertEqual(0, status)
            status, fast = other.online("FASTAPP", "KGRP", "fsrc")
            self.assertEqual(0, status)
            answer = agentrun.poll_command(agent, "SUBNODES", lambda a: any(
                l.startswith("SUBNODE fsrc:") and "state=registered" in l for l in a), 20, "fast subnode")
            node = [l.split()[1] for l in answer if l.startswith("SUBNODE fsrc:")][0]
            table = agentrun.poll(lambda: [t for a, t, _, c in agentrun.tables(agent)
                                           if a[:-2] == "FASTAPP" and c > 0], 20, "fast table")[0]

            def rows():
                return {r.get("QF1"): r.get("QF2") for r in agentrun.sample_rows(agent, table, node)}

            def first_row():
                self.assertEqual(0, other.data(fast, [("KEY", b"k0"), ("VAL", struct.pack("<i", 0))]))
                return "k0" in rows()
            agentrun.poll(first_row, 20, "the agent's data thread serves FASTAPP")

            slowest = 0.0
            sent_keys = 1
            dropped = False
            text = b"t" * 4000
            for i in range(3000):
                start = time.monotonic()
                self.assertEqual(0, peer.data(slow, [("TXT", text)]))
                slowest = max(slowest, time.monotonic() - start)
                if i % 20 == 0 and sent_keys < 50:
                    start = time.monotonic()
                    self.assertEqual(0, other.data(fast, [("KEY", b"k%d" % sent_keys),
                                                          ("VAL", struct.pack("<i", sent_keys))]))
                    slowest = max(slowest, time.monotonic() - start)
                    sent_keys += 1
                if i % 50 == 0 and agent.traced("does not read: its send queue is full"):
                    dropped = True
                    break
            self.assertTrue(dropped, "the stalled waiter was never dropped")
            self.assertLess(slowest, SEND_BOUND)
            while sent_keys < 50:
                self.assertEqual(0, other.data(fast, [("KEY", b"k%d" % sent_keys),
                                                      ("VAL", struct.pack("<i", sent_keys))]))
                sent_keys += 1
            want = {"k%d" % k: str(k) for k in range(50)}
            agentrun.poll(lambda: rows() == want, 20, "every FASTAPP row delivered",
                          detail=lambda: repr(sorted(rows())))
            self.assertEqual(1, sum("does not read: its send queue is full" in l for l in agent.trace()))
        agent.signal()
        self.assertEqual(0, agent.wait(20))


if __name__ == "__main__":
    unittest.main()
