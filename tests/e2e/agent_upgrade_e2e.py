"""yqza610 over the files an earlier version left: its kept files open to
every user (as its umask left them), its second-copy lock held on the table
list file itself by a running copy, and a work file that cannot be trusted.
The new agent refuses to run beside the running copy (a lock of another
user on that file does not hold it back), takes its own files over with
modes no other user may write through, and never gives the tables a version
older than the definition files on disk show."""
import os
import subprocess
import sys
import tempfile
import shutil
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402
import definitionrun  # noqa: E402
import otheruser  # noqa: E402
from hub_owner_e2e import interpreter_for  # noqa: E402

KEY = definitionrun.APPL[:3]
WORK_FILE = "yqzaw" + KEY
TABLE_LIST = "YQZATBLS"
# The files the earlier version kept, with the modes its umask 000 gave them.
KEPT = (WORK_FILE, TABLE_LIST, KEY + "CAT00", KEY + "ATR00", KEY + "ODI00")
SECOND_COPY = "Determine if another copy of"

# Stands in for a running copy of the earlier version: holds an exclusive
# lock on the table list file, says so, and waits for its standard input
# to close.
HOLDER = r"""
import fcntl, sys
f = open(sys.argv[1], "rb")
fcntl.flock(f, fcntl.LOCK_EX)
print("locked", flush=True)
sys.stdin.read()
"""


class LockHolder:
    def __init__(self, path, python=sys.executable, **user):
        self.proc = subprocess.Popen([python, "-c", HOLDER, path], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, cwd="/", **user)
        assert self.proc.stdout.readline().strip() == "locked"

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(30)
        self.proc.stdout.close()


def mode_of(path):
    return os.stat(path).st_mode & 0o7777


class Upgrade(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.uid, cls.gid = otheruser.other_user()
        cls.python = interpreter_for(cls.uid, cls.gid)
        if not cls.python:
            raise unittest.SkipTest("no Python that the user %s may run" % otheruser.NAME)

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="agent-upgrade-")
        os.chmod(self.top, 0o755)  # the second user reaches the table list file
        self.work = os.path.join(self.top, "work")
        os.makedirs(os.path.join(self.work, "attrlib"))
        # Two versions of the definitions: 06.00.00, then a modification.
        for groups in (1, 2):
            self.assertEqual("registered", definitionrun.run(self.work, self.run_folder(), groups))
        self.assertIn("*PROJ: %s,06.00.01" % KEY, self.read(KEY + "ODI00"))
        # As the earlier version left them.
        for name in KEPT:
            os.chmod(os.path.join(self.work, name), 0o666)

    def tearDown(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def run_folder(self):
        return tempfile.mkdtemp(prefix="run-", dir=self.top)

    def read(self, name):
        with open(os.path.join(self.work, name), encoding="utf-8", errors="replace") as f:
            return f.read()

    def drive(self):
        """One run of the new agent on the work folder; (result, trace)."""
        folder = self.run_folder()
        result = definitionrun.run(self.work, folder, 2)
        with open(os.path.join(folder, "trace.txt"), encoding="utf-8", errors="replace") as f:
            return result, f.read()

    def test_a_running_earlier_copy_keeps_the_new_one_out(self):
        holder = LockHolder(os.path.join(self.work, TABLE_LIST))
        try:
            folder = self.run_folder()
            agent = agentrun.Agent(folder, env=definitionrun.environment(self.work), trace="0x80")
            try:
                self.assertEqual(1, agent.wait(60), "the second copy did not end")
                trace = "\n".join(agent.trace())
                self.assertIn(SECOND_COPY, trace)
                self.assertIn("is locked by process %d of this user" % holder.proc.pid, trace)
            finally:
                agent.close()
        finally:
            holder.close()
        # Nothing was taken over by the copy that did not run.
        self.assertEqual(0o666, mode_of(os.path.join(self.work, WORK_FILE)))

    def test_files_of_the_earlier_version_are_taken_over(self):
        # Another user's lock on the table list file, which it may read, does
        # not hold the agent back.
        other = LockHolder(os.path.join(self.work, TABLE_LIST), python=self.python, user=self.uid,
                           group=self.gid, extra_groups=[])
        try:
            result, trace = self.drive()
        finally:
            other.close()
        self.assertEqual("registered", result, trace[-2000:])
        self.assertNotIn(SECOND_COPY, trace)
        # The work file was used: the version is kept, not started over.
        self.assertIn("Preserving existing version 06.00.01 for application <%s>" % definitionrun.APPL, trace)
        self.assertNotIn("Initial creation", trace)
        for name in (WORK_FILE, TABLE_LIST):
            with self.subTest(file=name):
                self.assertEqual(0, mode_of(os.path.join(self.work, name)) & 0o022)
                self.assertEqual(1, trace.count("<%s> was open to other users (mode 0666)"
                                                % os.path.join(self.work, name)), trace[-2000:])
        # Said once: the next run finds nothing to take over.
        result, trace = self.drive()
        self.assertEqual("registered", result)
        self.assertNotIn("was open to other users", trace)

    def test_an_untrusted_work_file_never_takes_the_version_back(self):
        # Another user's work file is not read; the definition files on disk
        # show 06.00.01, so the tables move past it rather than back.
        otheruser.plant(os.path.join(self.work, WORK_FILE), self.read(WORK_FILE), 0o644)
        result, trace = self.drive()
        self.assertEqual("registered", result, trace[-2000:])
        self.assertIn("belongs to another user", trace)
        self.assertNotIn("Initial creation", trace)
        self.assertIn("the definition files show version 06.00.01; generating version 06.00.02", trace)
        self.assertIn("*PROJ: %s,06.00.02" % KEY, self.read(KEY + "ODI00"))
        # Replaced by the agent's own.
        self.assertEqual(os.getuid(), os.stat(os.path.join(self.work, WORK_FILE)).st_uid)


if __name__ == "__main__":
    unittest.main()
