"""Missed intervals through the real yz6agent: stored Z6APPOT rows of the
three intervals before the one it starts in, and a state file that last sent
the one before those. The first change of interval (one real minute) sends
the three at once to an open type-1 Z6APPOT request.

Arguments: those of yz6agent_e2e.py."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import armrecords as arm  # noqa: E402
import yz6agent_e2e as y  # noqa: E402  (takes the three arguments)

agentrun = y.agentrun
L = 60  # YZ6OVERTIMEINTERVAL=1: one-minute intervals


class MissedIntervals(unittest.TestCase):
    def test_first_interval_change_sends_the_missed_intervals(self):
        # The agent must start in the interval the files are made for.
        if time.time() % L > 30:
            time.sleep(L + 1 - time.time() % L)
        home = y.Home(self)
        p = arm.period_of(int(time.time()), L)
        os.makedirs(os.path.join(home.config, "odi", "arm"))
        for k, app in ((3, "third"), (2, "second"), (1, "first")):
            with open(arm.odi_path(home.config, p - k * L, "z6appot"), "wb") as f:
                f.write(arm.appot_row(app, p - k * L, totreq=k))
        # The interval the state file names as sent: not sent again.
        with open(arm.odi_path(home.config, p - 4 * L, "z6appot"), "wb") as f:
            f.write(arm.appot_row("old", p - 4 * L, totreq=9))
        arm.write_state(home.config, [("tblappotLastHistoricalSend", p - 4 * L)])

        agent = y.run(self, home, trace="0x90")
        agent.connect(timeout=60)
        opened = agent.command("OPEN Z6APPOT sample=1 sit=H1")
        self.assertTrue(opened[-1].startswith("OK "), opened)
        self.assertLess(time.time(), p + L, "started too late for the prepared interval")
        events = []

        def three():
            events.extend(agentrun.answer_rows(agent.command(
                "EVENTS %s wait=1000" % opened[-1].split()[1])))
            return len(events) >= 3
        agent.wait_for(three, timeout=L + 40, what="the three missed intervals")
        time.sleep(2)
        events.extend(agentrun.answer_rows(agent.command(
            "EVENTS %s wait=500" % opened[-1].split()[1])))
        self.assertEqual([("third", "3", arm.timestamp(p - 3 * L)),
                          ("second", "2", arm.timestamp(p - 2 * L)),
                          ("first", "1", arm.timestamp(p - L))],
                         sorted(((e["applicatin"], e["totreq"], e["timestamp"]) for e in events),
                                key=lambda e: e[2]))
        self.assertEqual(str(p - L), arm.read_state(home.config)["tblappotLastHistoricalSend"])
        agent.send("SHUTDOWN")
        self.assertEqual(0, agent.wait(timeout=60))


if __name__ == "__main__":
    unittest.main()
