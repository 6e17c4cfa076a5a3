"""yqza610 in the console: demand reports. A provider that produces its rows
only on request turns on the demand-report option for its source; a console
sample of its table then reaches the provider as a report take-action with
the request's WHERE clause and waits until the provider has delivered the
rows and redriven it, or until the parked request expires. Clearing prior
data empties the source's cached rows."""
import os
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402
import hubpeer  # noqa: E402

APPL = "DEMAND"
GROUP = "RGRP"
SOURCE = "src1"
# A group that keeps every row within its time to live.
ATTRS = [("NAME", "D", 16, "Name"), ("COUNT", "G", 4, "Count")]
REPORT_ACTION = 5
EXPIRATION = 15  # default of YQZA_REPORT_REQUEST_EXPIRATION
POLL = 20
# Trace line of the agent once a single row is in a row cache (storage bit).
ROW_CACHED = "Allocated dataListEntry"


def i32(value):
    return struct.pack("<i", value)


class DemandReport(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        # Flow and storage detail: the test waits for rows to reach the cache.
        self.agent = agentrun.started(self, self.tmp.name, trace="0x92")

    # --- console -------------------------------------------------------------

    def poll(self, command, predicate, what, timeout=POLL):
        return agentrun.poll_command(self.agent, command, predicate, timeout, what)

    def start_sample(self, handle):
        """Sends SAMPLE without waiting: the answer comes after the redrive."""
        self.agent.send("SAMPLE %s" % handle)

    def sample_answer(self, timeout):
        """The rows of the SAMPLE sent by start_sample; fails after `timeout`."""
        with hubpeer.socket_timeout(self.agent.console_sock, timeout):
            answer = self.agent.read_answer("SAMPLE")
        return agentrun.answer_rows(answer)

    def cached_rows(self):
        return sum(ROW_CACHED in line for line in self.agent.trace())

    def send_rows(self, peer, handle, rows):
        """Sends single rows and waits until the agent has cached them all."""
        before = self.cached_rows()
        for name, count in rows:
            self.assertEqual(0, peer.data(handle, [("NAME", name.encode()), ("COUNT", i32(count))]))
        self.agent.wait_for(lambda: self.cached_rows() >= before + len(rows), timeout=POLL,
                            what="%d rows cached" % len(rows))

    def deferrals(self):
        """The agent's trace lines of report requests deferred, redriven and
        released, for a failure's message."""
        words = ("REPORT_REQUEST", "Defer", "deferred", "Redriving", "Action ID", "actionID")
        return "\n".join(l for l in self.agent.trace() if any(w in l for w in words))

    @staticmethod
    def names(rows):
        return sorted((r["QF1"], r["QF2"]) for r in rows)

    # --- the scenario ----------------------------------------------------------

    def test_report_redrive_expiry_and_clear(self):
        agent = self.agent
        with hubpeer.HubPeer(agent.hub_port) as peer, \
                hubpeer.HubPeer(agent.hub_port) as actions:
            self.assertEqual(0, hubpeer.wait_for_action(actions, SOURCE, REPORT_ACTION))
            self.assertEqual(0, peer.register(APPL, "Demand application", [
                {"name": GROUP, "help": "Reports", "type": "S", "ttl": 300,
                 "register": hubpeer.register_text(ATTRS)}]))
            status, handle = peer.online(APPL, GROUP, SOURCE)
            self.assertEqual(0, status)

            def mine(answer):
                return [l for l in answer if l.startswith("SUBNODE ") and APPL in l.split()[1]
                        and " state=registered" in l]
            node = mine(self.poll("SUBNODES", lambda a: len(mine(a)) == 1,
                                  "subnode registered"))[0].split()[1]
            tables = self.poll("TABLES", lambda a: any(l.startswith("TABLE " + APPL) for l in a),
                               "table listed")
            table = [l.split()[2] for l in tables if l.startswith("TABLE " + APPL)][0]

            # The option: results message with the expiration, status 0.
            results, status = hubpeer.set_demand_report_option(peer, APPL, GROUP, SOURCE, 1)
            self.assertEqual(0, status)
            self.assertEqual({"time": EXPIRATION, "status": 0, "appl": APPL.encode(),
                              "group": GROUP.encode(), "source": SOURCE.encode()}, results)

            opened = agent.command('OPEN %s node=%s where="QF1 EQ alpha"' % (table, node))
            self.assertTrue(opened[-1].startswith("OK "), opened)
            request = opened[-1].split()[1]

            # 1. The sample reaches the provider as a report request with the
            # WHERE clause; the provider's rows and redrive answer it.
            self.start_sample(request)
            action = hubpeer.read_action(actions, timeout=POLL)
            self.assertEqual(REPORT_ACTION, action["type"])
            self.assertEqual(b"REPORT_REQUEST", action["name"])
            self.assertTrue(action["node"].startswith(SOURCE.encode() + b":"), action)
            # The framework hands a text condition blank-padded to the column.
            self.assertEqual(b"ATTRGROUP=%s WHERE(NAME EQ %-16s)" % (GROUP.encode(), b"alpha"),
                             action["parms"])
            self.send_rows(peer, handle, [("alpha", 1), ("beta", 2)])
            self.assertEqual(0, hubpeer.redrive_report_request(peer, handle, action["id"]))
            rows = self.sample_answer(timeout=POLL)
            self.assertEqual([("alpha", "1"), ("beta", "2")], self.names(rows))
            self.assertTrue(all(r["ORIGINNODE"] == node for r in rows), rows)

            # 2. Without a redrive the parked request expires and is redriven
            # by the agent: the sample completes with the cached rows.
            started = time.monotonic()
            self.start_sample(request)
            expiring = hubpeer.read_action(actions, timeout=POLL)
            self.assertEqual(b"REPORT_REQUEST", expiring["name"])
            self.assertNotEqual(action["id"], expiring["id"])
            rows = self.sample_answer(timeout=EXPIRATION + 15)
            waited = time.monotonic() - started
            self.assertGreaterEqual(waited, EXPIRATION - 1, "released before it expired: %s" % self.deferrals())
            self.assertEqual([("alpha", "1"), ("beta", "2")], self.names(rows))
            self.assertTrue(agent.traced("Redriving expired report request"))
            # A late redrive of the expired request finds nothing to release.
            self.assertEqual(0, hubpeer.redrive_report_request(peer, handle, expiring["id"]))

            # 3. Prior data cleared: the next report holds only what the
            # provider sends after it.
            self.assertEqual(0, hubpeer.clear_prior_data(peer, APPL, GROUP, SOURCE))
            self.start_sample(request)
            cleared = hubpeer.read_action(actions, timeout=POLL)
            self.assertEqual(b"REPORT_REQUEST", cleared["name"])
            self.send_rows(peer, handle, [("gamma", 3)])
            self.assertEqual(0, hubpeer.redrive_report_request(peer, handle, cleared["id"]))
            self.assertEqual([("gamma", "3")], self.names(self.sample_answer(timeout=POLL)))

            # And a clear with nothing sent after it leaves the report empty.
            self.assertEqual(0, hubpeer.clear_prior_data(peer, APPL, GROUP, SOURCE))
            self.start_sample(request)
            empty = hubpeer.read_action(actions, timeout=POLL)
            self.assertEqual(0, hubpeer.redrive_report_request(peer, handle, empty["id"]))
            self.assertEqual([], self.sample_answer(timeout=POLL))

            self.assertEqual(["OK"], agent.command("CLOSE %s" % request))
            self.assertEqual(0, peer.offline(handle))
        self.assertEqual(["OK"], agent.command("SHUTDOWN"))
        self.assertEqual(0, agent.wait())

    def test_clear_prior_data_refused_for_unknown_source(self):
        with hubpeer.HubPeer(self.agent.hub_port) as peer:
            self.assertEqual(0, peer.register(APPL, "Demand application", [
                {"name": GROUP, "help": "Reports", "type": "S", "ttl": 300,
                 "register": hubpeer.register_text(ATTRS)}]))
            # No source online yet: no registry entry, no cache.
            self.assertEqual(-1, hubpeer.clear_prior_data(peer, APPL, GROUP, SOURCE))
            # A group name longer than 32 characters.
            self.assertEqual(-1, hubpeer.clear_prior_data(peer, APPL, "G" * 33, SOURCE))
        self.assertEqual(["OK"], self.agent.command("SHUTDOWN"))
        self.assertEqual(0, self.agent.wait())


if __name__ == "__main__":
    unittest.main()
