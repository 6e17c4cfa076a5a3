"""ARM records written record by record into the real yz6agent's ARM folder:
interval rows and instance events of a start and stop, a stop and a report
with status 3, and a restart that appends to the file the first run read.

Arguments: those of yz6agent_e2e.py."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import armrecords as arm  # noqa: E402
import yz6agent_e2e as y  # noqa: E402  (takes the three arguments)

agentrun = y.agentrun
SITUATION = ('OPEN Z6TXPTNS sample=4 sit=S1 where="APPLICATIN EQ *" where="APPPATTERN EQ *" '
             'where="TRANSACTN EQ *" where="TRANSPATTN EQ *"')
INTERVAL_TABLES = ("Z6APPOT", "Z6TXOT", "Z6CLNTOT")


def into_fresh_minute(latest):
    """Sleeps into the next minute when more than `latest` seconds of this
    one have passed, so that what follows falls into one interval."""
    if time.time() % 60 > latest:
        time.sleep(61 - time.time() % 60)


def arm_folder(home):
    return os.path.join(home.config, "arm", "log", "yz6")


class Records(unittest.TestCase):
    def start(self, home, trace="0x90"):
        agent = y.run(self, home, trace=trace)
        agent.connect(timeout=60)
        opened = agent.command(SITUATION)
        self.assertTrue(opened[-1].startswith("OK "), opened)
        return agent

    def wait_totreq(self, agent, table, want, timeout=20):
        def counted():
            got = y.rows(agent, table)[1]
            return got if got and int(got[0]["totreq"]) >= want else None
        return agent.poll("%s totreq %d" % (table, want), counted, timeout)[0]

    def test_start_stop_instance_and_status_3(self):
        home = y.Home(self)
        agent = self.start(home)
        opened = agent.command("OPEN Z6TXINS sample=1 sit=I1")
        self.assertTrue(opened[-1].startswith("OK "), opened)
        instances = opened[-1].split()[1]
        into_fresh_minute(20)

        data = arm.ArmFile(arm_folder(home))
        begin = arm.now_ns() - 1250 * 10**6
        data.start(1, "shop", "buy", begin, flags=arm.INSTANCE_ALL)
        data.stop(1, arm.GOOD, begin + 1250 * 10**6)
        for table in INTERVAL_TABLES:
            row = self.wait_totreq(agent, table, 1)
            self.assertEqual(("1", "0", "100000", "1250", "Mimetic"),
                             (row["totreq"], row["failreq"], row["pcgood"], row["oatime"],
                              row["datcoltype"]), (table, row))
            self.assertTrue(row["originnode"].endswith(":Z6"), row)
        # The situation aggregates transactions uniquely but not applications
        # (the defaults): rows carry its application name "*".
        row = y.rows(agent, "Z6TXOT")[1][0]
        self.assertEqual(("*", "buy"), (row["applicatin"], row["transactn"]))

        # The instance flag: one event of the type-1 instance request.
        events = agentrun.answer_rows(agent.command("EVENTS %s wait=2000" % instances))
        self.assertEqual([("*", "buy", "1250", "0")],
                         [(e["applicatin"], e["transactn"], e["resptime"], e["statuscode"])
                          for e in events])

        # A stop with status 3 (unknown) counts nothing and traces no
        # instance; a report with status 3 is a failed transaction.
        data.start(2, "shop", "buy", arm.now_ns() - 300 * 10**6, flags=arm.INSTANCE_ALL)
        data.stop(2, arm.UNKNOWN, arm.now_ns())
        data.report(3, "shop", "buy", arm.now_ns(), 500 * 10**6, arm.UNKNOWN)
        for table in INTERVAL_TABLES:
            row = self.wait_totreq(agent, table, 2)
            self.assertEqual(("2", "1", "1", "50000", "50000", str((1250 + 500) // 2)),
                             (row["totreq"], row["failreq"], row["succreq"], row["pcfail"],
                              row["pcgood"], row["oatime"]), (table, row))
        time.sleep(6)  # one more scan: a late count of the status-3 stop shows now
        self.assertEqual("2", y.rows(agent, "Z6TXOT")[1][0]["totreq"])
        self.assertEqual([], agentrun.answer_rows(
            agent.command("EVENTS %s wait=1000" % instances)))
        agent.send("SHUTDOWN")
        self.assertEqual(0, agent.wait(timeout=60))

    def test_restart_reads_on_from_the_stored_offset(self):
        # Both runs must fall into one one-minute interval.
        into_fresh_minute(10)
        home = y.Home(self)
        data = arm.ArmFile(arm_folder(home))

        agent = self.start(home)
        begin = arm.now_ns()
        data.start(1, "shop", "buy", begin)
        data.stop(1, arm.GOOD, begin + 200 * 10**6)
        self.wait_totreq(agent, "Z6TXOT", 1)
        agent.send("SHUTDOWN")
        self.assertEqual(0, agent.wait(timeout=60))
        first_size = data.size()
        self.assertEqual([(data.path, first_size)], arm.read_last_file(home.arm_last_file()))

        # Appended while the agent is down: the start of a second transaction.
        data.start(2, "shop", "buy", arm.now_ns())
        agent = self.start(home, trace="0xff")
        # The first read of the file starts at the stored offset; had the
        # file been read from 0, the first transaction would come again
        # (before the situation was open, so it would be ignored).
        agentrun.wait_trace_count(agent, "old offset[%d] new read end[%d]"
                                  % (first_size, data.size()), 1, timeout=30)
        self.assertFalse(agent.traced("old offset[0]"))
        self.assertFalse(agent.traced("Transaction did not match a Pattern"))
        data.stop(2, arm.GOOD, arm.now_ns())
        row = self.wait_totreq(agent, "Z6TXOT", 2)
        time.sleep(6)  # one more scan: a record read twice would show now
        self.assertEqual("2", y.rows(agent, "Z6TXOT")[1][0]["totreq"], row)
        agent.send("SHUTDOWN")
        self.assertEqual(0, agent.wait(timeout=60))
        self.assertEqual([(data.path, data.size())], arm.read_last_file(home.arm_last_file()))


if __name__ == "__main__":
    unittest.main()
