"""Every ARM transaction counted once by the real yz6agent over bad interval
settings, an orderly stop under a writer, a restart with a backlog written
while the agent was down, and the old-transaction rule.

Arguments: those of yz6agent_e2e.py."""
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import armrecords as arm  # noqa: E402
import yz6agent_e2e as y  # noqa: E402  (takes the three arguments)

agentrun = y.agentrun
SITUATION = ('OPEN Z6TXPTNS sample=4 sit=S1 where="APPLICATIN EQ *" where="APPPATTERN EQ *" '
             'where="TRANSACTN EQ *" where="TRANSPATTN EQ *"')
PERIOD = 300  # the default interval
BAD_VALUES = ("0", "-1", "-5", "1073741824", "99999999999", "5x")


def arm_folder(home):
    return os.path.join(home.config, "arm", "log", "yz6")


def set_details(home, text):
    with open(os.path.join(home.config, "z6details.properties"), "w") as f:
        f.write(text)


def into_fresh_period(needed):
    """Sleeps into the next interval unless `needed` seconds of this one are
    left, so that what follows falls into one interval."""
    left = PERIOD - time.time() % PERIOD
    if left < needed:
        time.sleep(left + 1)


def transaction_rows(agent, tran):
    return [r for r in y.rows(agent, "Z6TXOT")[1] if r["transactn"] == tran]


def totreq(agent, tran):
    return sum(int(r["totreq"]) for r in transaction_rows(agent, tran))


class Writer(threading.Thread):
    """Appends report records of 20 ms transactions "load" at about `rate`
    a second, in chunks of whole records, until stopped."""

    def __init__(self, data, rate):
        super().__init__(daemon=True)
        self.data, self.rate = data, rate
        self.written = 0
        self.halt = threading.Event()

    def run(self):
        chunk = self.rate // 100
        began = time.monotonic()
        while not self.halt.is_set():
            end_ms = arm.now_ns() // 10**6
            text = b"".join(arm.record("report", self.written + i + 1, "loadapp", "", "",
                                       "127.0.0.1", "armhost", "load", 0, "", end_ms,
                                       "%032X" % (self.written + i + 1), "",
                                       "%032X" % (self.written + i + 1), 0, 20 * 10**6, 0,
                                       0, 0, 0, 0)
                            for i in range(chunk))
            self.data.append(text)
            self.written += chunk
            # Paced by the clock, not by sleeps of fixed length.
            ahead = self.written / self.rate - (time.monotonic() - began)
            if ahead > 0:
                self.halt.wait(ahead)

    def stop(self):
        self.halt.set()
        self.join()
        return self.written


class Counts(unittest.TestCase):
    def start(self, home, trace="0x90", pattern=True):
        agent = y.run(self, home, trace=trace)
        agent.connect(timeout=60)
        if pattern:
            opened = agent.command(SITUATION)
            self.assertTrue(opened[-1].startswith("OK "), opened)
        return agent

    def test_bad_interval_settings_are_refused_and_rows_come_as_with_the_defaults(self):
        runs = []
        for value in BAD_VALUES:
            home = y.Home(self)
            set_details(home, "YZ6OVERTIMEINTERVAL=%s\nYZ6SUMMARYINTERVAL=%s\nYZ6MAXTHREADS=%s\n"
                        % (value, value, value))
            # Started side by side: each start waits for its JVM.
            runs.append((value, home, y.run(self, home, trace="0x90")))
        for value, home, agent in runs:
            with self.subTest(value=value):
                agent.connect(timeout=90)
                for name in ("YZ6OVERTIMEINTERVAL", "YZ6SUMMARYINTERVAL"):
                    self.assertTrue(agent.traced('Invalid %s "%s"' % (name, value)),
                                    (name, value, agent.trace()[-40:]))
                self.assertTrue(agent.traced("Overtime Interval set to 5"))
                self.assertTrue(agent.traced("Summary Interval set to 24"))
                opened = agent.command(SITUATION)
                self.assertTrue(opened[-1].startswith("OK "), opened)
                arm.ArmFile(arm_folder(home)).report(1, "shop", "buy", arm.now_ns(),
                                                     40 * 10**6, arm.GOOD)
                agent.wait_for(lambda: transaction_rows(agent, "buy"), timeout=40,
                               what="a Z6TXOT row with %r" % value)
                row = transaction_rows(agent, "buy")[0]
                self.assertEqual(("1", "40", str(PERIOD)),
                                 (row["totreq"], row["oatime"], row["dintval"]), row)
                self.assertIsNone(agent.proc.poll())
                agent.send("SHUTDOWN")
                self.assertEqual(0, agent.wait(timeout=60))

    def test_stop_under_load_restart_and_backlog_count_every_transaction_once(self):
        # Both runs and the stop between them must fall into one interval.
        into_fresh_period(150)
        home = y.Home(self)
        set_details(home, "YZ6OVERTIMEINTERVAL=5\n")
        data = arm.ArmFile(arm_folder(home))

        agent = self.start(home)
        writer = Writer(data, 6000)
        writer.start()
        self.addCleanup(writer.halt.set)
        agent.wait_for(lambda: totreq(agent, "load") >= 6000, timeout=60,
                       what="the writer's transactions counted")
        # SIGTERM while the writer goes on: what was read is counted while
        # the pattern still exists, and the offsets saved are those of it.
        agent.signal()
        self.assertEqual(0, agent.wait(timeout=90))
        time.sleep(1)  # written while the agent is down
        written = writer.stop()
        self.assertGreater(written, 12000)
        self.assertGreater(data.size(), arm.read_last_file(home.arm_last_file())[0][1])

        agent = self.start(home, trace="0xff", pattern=False)
        # No pattern yet: the backlog is not read past.
        agentrun.wait_trace_count(agent, "No transaction pattern yet", 1, timeout=30)
        opened = agent.command(SITUATION)
        self.assertTrue(opened[-1].startswith("OK "), opened)
        agent.wait_for(lambda: totreq(agent, "load") >= written, timeout=90,
                       what="%d transactions counted" % written)
        time.sleep(6)  # one more scan: a read done twice would show now
        self.assertEqual(written, totreq(agent, "load"))
        self.assertFalse(agent.traced("Transaction did not match a Pattern"))

        # The old-transaction rule: 500 ms ending two seconds before the
        # period the agent started in is counted there, still 500 ms long.
        period = int(time.time()) // PERIOD * PERIOD
        data.start(written + 1, "shop", "late", (period - 2) * 10**9 - 500 * 10**6)
        data.stop(written + 1, arm.GOOD, (period - 2) * 10**9)
        agent.wait_for(lambda: transaction_rows(agent, "late"), timeout=30,
                       what="the old transaction's row")
        row = transaction_rows(agent, "late")[0]
        self.assertEqual(("1", "500", "500"), (row["totreq"], row["maxrtt"], row["oatime"]), row)
        agent.send("SHUTDOWN")
        self.assertEqual(0, agent.wait(timeout=90))


if __name__ == "__main__":
    unittest.main()
