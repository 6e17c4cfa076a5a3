"""cmdreaper end to end: the real program from build/bin runs and kills real
process trees made of copies of the test child, each copy under a name of
its own (this test's pid and a random part). A test signals at its end only
pids its helpers recorded, and only while they still run its copy.
`python3 cmdreaper_e2e.py` runs every scenario but the slow ones;
`python3 cmdreaper_e2e.py Slow` runs the one that waits the 5 s exit wait,
`python3 cmdreaper_e2e.py Forking` the ten time-outs of a forking command."""
import os
import re
import secrets
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("SUITE_BIN", os.path.join(HERE, "../../build/bin"))
TESTS = os.environ.get("SUITE_TESTS", os.path.join(HERE, "../../build/tests"))
PROGRAM = os.path.abspath(os.path.join(BIN, "cmdreaper"))
HELPER = os.path.abspath(os.path.join(TESTS, "wintestchild"))
FORKER = os.path.abspath(os.path.join(TESTS, "crh_forker"))
USAGE = [
    'Proper usage is cmdreaper.exe "{command}" {timeout value} {timeout return code}',
    "\t\tor",
    "\t\tcmdreaper.exe -kill | -kill-orphan {process name}",
]
RUN_LIMIT = 30  # seconds any one run of cmdreaper may take


def stat_fields(pid):
    """State and parent of a process, or None when it is absent."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            text = f.read()
    except OSError:
        return None
    rest = text[text.rfind(")") + 2:].split()
    return rest[0], int(rest[1])


class ReaperCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cmdreaper-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        # Longer than the 15 characters of a short command name, so that a
        # zombie (which only has that short name) never matches it.
        self.name = "cmdreaper-h-%d-%s" % (os.getpid(), secrets.token_hex(4))
        self.helper = os.path.join(self.dir, self.name)
        shutil.copy2(HELPER, self.helper)
        self.programs = {self.helper}
        self.pids = []
        self.pid_files = []
        self.children = []
        self.addCleanup(self.end_helpers)

    # --- the helpers' processes -------------------------------------------

    def pid_file(self, name):
        path = os.path.join(self.dir, name)
        self.pid_files.append(path)
        return path

    def read_pids(self, path):
        try:
            with open(path) as f:
                return [int(line) for line in f if line.strip()]
        except OSError:
            return []

    def runs_helper(self, pid):
        """True while `pid` is a live process running one of this test's copies."""
        fields = stat_fields(pid)
        if fields is None or fields[0] in "ZX":
            return False
        try:
            return os.readlink("/proc/%d/exe" % pid) in self.programs
        except OSError:
            return False

    def end_helpers(self):
        pids = list(self.pids)
        for path in self.pid_files:
            pids += self.read_pids(path)
        for pid in pids:
            try:
                fd = os.pidfd_open(pid)
            except OSError:
                continue
            try:
                # Checked through the pidfd: the pid cannot change hands now.
                if self.runs_helper(pid):
                    signal.pidfd_send_signal(fd, signal.SIGKILL)
                    select.select([fd], [], [], 5)
            finally:
                os.close(fd)
        for child in self.children:
            if child.poll() is None:
                child.kill()
            child.wait(5)

    def start_helper(self, *steps):
        child = subprocess.Popen([self.helper] + list(steps), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.children.append(child)
        self.pids.append(child.pid)
        return child

    def wait_gone(self, pids, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if not any(self.runs_helper(p) for p in pids):
                return True
            time.sleep(0.02)
        return False

    # --- cmdreaper ---------------------------------------------------------

    def reaper(self, *args):
        """Runs cmdreaper; returns (exit code, stdout lines, stderr lines)."""
        run = subprocess.Popen([PROGRAM] + list(args), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            out, err = run.communicate(timeout=RUN_LIMIT)
        except subprocess.TimeoutExpired:
            run.kill()
            out, err = run.communicate()
        out_lines, err_lines = out.splitlines(), err.splitlines()
        for line in out_lines:
            m = re.match(r"^Process PID is (\d+)$", line)
            if m:
                self.pids.append(int(m.group(1)))
        self.assertIsNotNone(run.returncode)
        return run.returncode, out_lines, err_lines

    def command_pid(self, out):
        for line in out:
            m = re.match(r"^Process PID is (\d+)$", line)
            if m:
                return int(m.group(1))
        self.fail("no 'Process PID is' line in %r" % out)


class RunCommand(ReaperCase):
    def test_a_command_that_ends_in_time_gives_its_code_and_nothing_is_killed(self):
        code, out, err = self.reaper("%s exit 7" % self.helper, "5000", "99")
        self.assertEqual(code, 7)
        self.assertEqual(out[0], "command passed in is %s exit 7" % self.helper)
        self.assertEqual(out[1], "timeout value passed in is 5000")
        self.assertIn("Finished command", out)
        self.assertNotIn("Finished command -- timeout", out)
        self.assertFalse([l for l in out if l.startswith("Killing")], out)
        self.assertEqual(err, [])

    def test_a_command_and_its_child_are_killed_at_the_time_out_child_first(self):
        chain = self.pid_file("chain")
        code, out, err = self.reaper("%s chain 1 %s sleep 60000" % (self.helper, chain), "500", "42")
        self.assertEqual(code, 42, (out, err))
        command = self.command_pid(out)
        [child] = self.read_pids(chain)
        for line in ["Finished command -- timeout", "Killing children", "2 children processes found",
                     "Killing order"]:
            self.assertIn(line, out, (out, err))
        found = [l for l in out if re.match(r"^\d+ processes found$", l)]
        self.assertEqual(len(found), 1, out)
        self.assertGreaterEqual(int(found[0].split()[0]), 2)
        self.assertLess(out.index("Killing %d" % child), out.index("Killing %d" % command))
        self.assertEqual(out.count("Process exited before time out."), 2, out)
        self.assertTrue(self.wait_gone([command, child]))
        self.assertEqual(err, [])

    def test_arguments(self):
        code, out, err = self.reaper("just-one")
        self.assertEqual((code, out, err), (111, USAGE, []))
        code, out, err = self.reaper(os.path.join(self.dir, "no-such-program"), "1000", "5")
        self.assertEqual(code, 111)
        self.assertEqual(err, ["Error creating command process"])
        # The time-out code as given; the shell sees it modulo 256.
        code, out, err = self.reaper("%s sleep 60000" % self.helper, "200", "300")
        self.assertEqual(code, 44)
        self.assertTrue(self.wait_gone([self.command_pid(out)]))
        for number in (9, 15):
            code, out, err = self.reaper("%s signal %d" % (self.helper, number), "5000", "1")
            self.assertEqual(code, 128 + number)
            self.assertIn("Finished command", out)


class KillByName(ReaperCase):
    def test_orphans_then_every_process_of_a_name(self):
        sleepers = [self.start_helper("sleep", "60000") for _ in range(2)]
        orphan_file = self.pid_file("orphan")
        # fanout 0: no children, one double-forked orphan; the starter ends.
        subprocess.run([self.helper, "fanout", "0", orphan_file], timeout=10, check=True)
        [orphan] = self.read_pids(orphan_file)
        parent = stat_fields(orphan)[1]
        rest = [s.pid for s in sleepers]
        if parent == 1:
            code, out, err = self.reaper("-kill-orphan", self.name)
            self.assertEqual(code, 0)
            self.assertEqual(out[0], "Orphan process count was 1")
            self.assertEqual(out[1], "Killing orphan process %d" % orphan)
            self.assertEqual(err, [])
            self.assertTrue(self.wait_gone([orphan]))
            for s in sleepers:
                self.assertIsNone(s.poll(), "a sleeper whose parent runs was killed")
        else:
            sys.stderr.write("-kill-orphan step skipped: the orphan's parent is %d (a sub-reaper), "
                             "not 1\n" % parent)
            rest.append(orphan)
        code, out, err = self.reaper("-KILL", self.name)
        self.assertEqual(code, 0)
        self.assertEqual(out[0], "count was %d" % len(rest))
        self.assertEqual(sorted(int(l.split()[1]) for l in out if l.startswith("Killing ")), sorted(rest))
        self.assertEqual(err, [])
        for s in sleepers:
            self.assertEqual(s.wait(5), -signal.SIGTERM)
        self.assertTrue(self.wait_gone(rest))
        code, out, err = self.reaper("-kill", self.name)
        self.assertEqual((code, out, err), (0, ["Process was not found on the system"], []))
        code, out, err = self.reaper("-kill-orphan", self.name)
        self.assertEqual((code, out, err), (0, ["Orphan processes were not found on the system"], []))


class Forking(ReaperCase):
    def live_copies(self, program):
        """Every live process of the system running `program` (a copy of this test's)."""
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.readlink("/proc/%s/exe" % entry) != program:
                    continue
            except OSError:
                continue
            fields = stat_fields(int(entry))
            if fields is not None and fields[0] not in "ZX":
                pids.append(int(entry))
        return pids

    def test_a_command_that_keeps_forking_leaves_no_descendant_ten_times_in_a_row(self):
        forker = os.path.join(self.dir, "crh-forker-%d-%s" % (os.getpid(), secrets.token_hex(4)))
        shutil.copy2(FORKER, forker)
        self.programs.add(forker)
        for round in range(10):
            with self.subTest(round=round):
                forked = self.pid_file("forked-%d" % round)
                code, out, err = self.reaper("%s %s 5" % (forker, forked), "1000", "42")
                summary = out[:8]  # up to the kill order
                self.assertEqual(code, 42, (summary, err))
                self.assertEqual(err, [])
                found = [int(l.split()[0]) for l in out if l.endswith(" children processes found")]
                self.assertEqual(len(found), 1, summary)
                recorded = self.read_pids(forked)
                self.assertGreater(len(recorded), 0)
                # Every child the command had listed, and the command.
                self.assertGreaterEqual(found[0], len(recorded) + 1, summary)
                # Soon nothing of the copy runs (a survivor would go on for
                # 60 s; a loaded machine may take seconds to reap), and nothing
                # starts again.
                deadline = time.monotonic() + 30
                while self.live_copies(forker) and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertEqual(self.live_copies(forker), [])
                self.assertEqual([p for p in self.read_pids(forked) if self.runs_helper(p)], [])


class Slow(ReaperCase):
    def test_a_command_that_ignores_sigterm_is_killed_after_the_exit_wait(self):
        chain = self.pid_file("chain")
        started = time.monotonic()
        # 2 s, not 0.5: the helper must have reached "ignoreterm" before the
        # time-out even on a loaded machine.
        code, out, err = self.reaper(
            "%s chain 1 %s ignoreterm sleep 60000" % (self.helper, chain), "2000", "42")
        elapsed = time.monotonic() - started
        self.assertEqual(code, 42, (out, err))
        command = self.command_pid(out)
        [child] = self.read_pids(chain)
        self.assertEqual(err, ["Timed out waiting for process to exit."], out)
        self.assertLess(out.index("Killing %d" % child), out.index("Killing %d" % command))
        waits = [int(l.split()[4]) for l in out if l.startswith("Total wait time was ")]
        self.assertEqual(len(waits), 2, out)
        self.assertGreaterEqual(waits[1], 4990)
        self.assertLess(elapsed, 20)
        self.assertTrue(self.wait_gone([command, child]))


if __name__ == "__main__":
    loader = unittest.TestLoader()
    if sys.argv[1:] in (["Slow"], ["Forking"]):
        suite = loader.loadTestsFromTestCase(globals()[sys.argv[1]])
    else:
        suite = unittest.TestSuite([loader.loadTestsFromTestCase(c) for c in (RunCommand, KillByName)])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
