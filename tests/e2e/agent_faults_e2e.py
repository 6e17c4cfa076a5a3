"""yqza610 under faults its peers can cause: a definition the agent refuses,
a second local client cancelling status events, and a SIGTERM while data
threads wait for registry entries that the status monitor has not made yet.
Fake providers and clients speak the hub protocol (hubpeer.py)."""
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402
import hubpeer  # noqa: E402

DC_WAIT_FOR_DP_STATUS = 0x2070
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
            agentrun.poll(lambda: registered_subnodes(agent, "src1"), 20, "first source online")
            stopped = time.monotonic()
            agent.signal()
            code = agent.wait(20)
        self.assertEqual(0, code, "\n".join(agent.trace()[-40:]))
        self.assertLess(time.monotonic() - stopped, 5)
        trace = "\n".join(agent.trace())
        for text in FAILED_LOCK_TEXTS:
            self.assertNotIn(text, trace)


if __name__ == "__main__":
    unittest.main()
