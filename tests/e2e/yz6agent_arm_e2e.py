"""ARM records to rows through the real yz6agent: a Z6TXPTNS situation that
takes every transaction, `armprobe /ap` writing into the agent's ARM folder,
then one row each in Z6APPOT, Z6TXOT and Z6CLNTOT.

Arguments: those of yz6agent_e2e.py, then the armprobe program."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
ARMPROBE = sys.argv.pop(4)
import yz6agent_e2e as y  # noqa: E402  (takes the three arguments)

SITUATION = ('OPEN Z6TXPTNS sample=4 sit=S1 where="APPLICATIN EQ *" where="APPPATTERN EQ *" '
             'where="TRANSACTN EQ *" where="TRANSPATTN EQ *"')


class ArmRecords(unittest.TestCase):
    def test_armprobe_transaction_reaches_the_tables(self):
        home = y.Home(self)
        agent = y.run(self, home, trace="0x80")
        agent.connect(timeout=60)
        opened = agent.command(SITUATION)
        self.assertTrue(opened[-1].startswith("OK "), opened)
        situation = opened[-1].split()[1]
        _, patterns = y.rows(agent, "Z6TXPTNS")
        self.assertEqual([("*", "*", "*", "*")],
                         [(p["applicatin"], p["apppattern"], p["transactn"], p["transpattn"])
                          for p in patterns])

        arm_dir = os.path.join(home.config, "arm", "log", "yz6")
        probe = subprocess.run([ARMPROBE, "/ap"], env=dict(os.environ, ARM4_DATA_DIR=arm_dir),
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        self.assertEqual(0, probe.returncode, probe.stdout)
        self.assertTrue(any(n.startswith("ARM_") and n.endswith(".dat")
                            for n in os.listdir(arm_dir)))

        # A scan every 5 s, then the analyzer: allow a loaded machine.
        def one_row(table):
            return lambda: len(y.rows(agent, table)[1]) == 1
        for table in ("Z6APPOT", "Z6TXOT", "Z6CLNTOT"):
            agent.wait_for(one_row(table), timeout=30, what="one %s row" % table)
            row = y.rows(agent, table)[1][0]
            self.assertEqual("1", row["totreq"], table)
            self.assertEqual("100000", row["pcgood"], table)
            self.assertEqual("Mimetic", row["datcoltype"], table)
            # armprobe's transaction lasts about a second.
            self.assertTrue(900 <= int(row["oatime"]) <= 5000, row)
            self.assertTrue(row["originnode"].endswith(":Z6"), row)
        self.assertEqual("Arm4Test_Trans", y.rows(agent, "Z6TXOT")[1][0]["transactn"])

        self.assertEqual("OK", agent.command("CLOSE " + situation)[-1].split()[0])
        self.assertEqual([], y.rows(agent, "Z6TXPTNS")[1])

        # Patterns from situations, reported on an open message request.
        opened = agent.command("OPEN Z6AGNTMSGS sample=1 sit=M1")
        self.assertTrue(opened[-1].startswith("OK "), opened)
        messages = opened[-1].split()[1]
        agentrun = y.agentrun
        agentrun.answer_rows(agent.command("EVENTS " + messages))  # drains the start-up
        client = agent.command('OPEN Z6CLNTPTNS sample=4 sit=C1 where="CLIENTNA EQ web" '
                               'where="CLIENTHOPT EQ host*"')
        self.assertTrue(client[-1].startswith("OK "), client)
        _, clients = y.rows(agent, "Z6CLNTPTNS")
        self.assertEqual([("web", "host*", "*")],
                         [(c["clientna"], c["clienthopt"], c["clientppt"]) for c in clients])
        bare = agent.command("OPEN Z6CLNTPTNS sample=4 sit=C2")
        self.assertTrue(bare[-1].startswith("OK "), bare)
        broad = agent.command(SITUATION.replace("sit=S1", "sit=WIDE"))
        self.assertTrue(broad[-1].startswith("OK "), broad)
        narrow = agent.command('OPEN Z6TXPTNS sample=4 sit=NARROW where="APPLICATIN EQ shop" '
                               'where="APPPATTERN EQ shop" where="TRANSACTN EQ buy" '
                               'where="TRANSPATTN EQ buy"')
        self.assertTrue(narrow[-1].startswith("OK "), narrow)
        seen = []

        def reported():
            seen.extend(agentrun.answer_rows(agent.command("EVENTS %s wait=500" % messages)))
            texts = [m["msgtext"] for m in seen]
            return (any(t.startswith("YZ6AG0002E") or "C2" in t for t in texts)
                    and any("WIDE" in t and "NARROW" in t for t in texts))
        agent.wait_for(reported, timeout=20, what="pattern messages")
        ids = [m["msgid"] for m in seen]
        self.assertIn("YZ6AG0002E", ids)
        overlap = [m["msgtext"] for m in seen if m["msgid"] == "YZ6AG0006W"]
        self.assertEqual(1, len(overlap), seen)
        self.assertTrue(overlap[0].endswith("go to situation NARROW."), overlap)
        agent.send("SHUTDOWN")
        self.assertEqual(0, agent.wait(timeout=60))


    def test_application_pattern_names_the_row_after_the_application(self):
        # A pattern situation with its own application and transaction names:
        # AGGAPSUNIQ 1 keeps the application's own name in the rows.
        home = y.Home(self)
        agent = y.run(self, home, trace="0x80")
        agent.connect(timeout=60)
        opened = agent.command('OPEN Z6TXPTNS sample=4 sit=S2 where="APPLICATIN EQ A" '
                               'where="APPPATTERN EQ Arm4*" where="TRANSACTN EQ T" '
                               'where="TRANSPATTN EQ *" where="AGGAPSUNIQ EQ 1"')
        self.assertTrue(opened[-1].startswith("OK "), opened)
        self.probe(home)

        def one_row():
            return len(y.rows(agent, "Z6TXOT", "sample=3")[1]) == 1
        agent.wait_for(one_row, timeout=30, what="one Z6TXOT row")
        row = y.rows(agent, "Z6TXOT", "sample=3")[1][0]
        self.assertEqual("Arm4Test_App", row["applicatin"], row)
        self.assertEqual("Arm4Test_Trans", row["transactn"], row)
        self.assertEqual("1", row["totreq"], row)
        self.assertTrue(1000 <= int(row["oatime"]) <= 3000, row)
        agent.send("SHUTDOWN")
        self.assertEqual(0, agent.wait(timeout=60))

    def probe(self, home):
        arm_dir = os.path.join(home.config, "arm", "log", "yz6")
        probe = subprocess.run([ARMPROBE, "/ap"], env=dict(os.environ, ARM4_DATA_DIR=arm_dir),
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        self.assertEqual(0, probe.returncode, probe.stdout)

    def test_restart_counts_each_transaction_once(self):
        # Both runs must fall into one one-minute interval.
        if time.time() % 60 > 15:
            time.sleep(61 - time.time() % 60)
        home = y.Home(self)
        totals = []
        for run in (1, 2):
            agent = y.run(self, home, trace="0x80")
            agent.connect(timeout=60)
            opened = agent.command(SITUATION)
            self.assertTrue(opened[-1].startswith("OK "), opened)
            self.probe(home)

            def counted():
                got = y.rows(agent, "Z6TXOT")[1]
                return got and int(got[0]["totreq"]) >= run
            agent.wait_for(counted, timeout=30, what="run %d counted" % run)
            time.sleep(6)  # one more scan: a file read twice would show now
            totals.append(int(y.rows(agent, "Z6TXOT")[1][0]["totreq"]))
            agent.send("SHUTDOWN")
            self.assertEqual(0, agent.wait(timeout=60))
            with open(home.arm_last_file(), "rb") as f:
                self.assertIn(b"ARM_", f.read())
        self.assertEqual([1, 2], totals)


if __name__ == "__main__":
    unittest.main()
