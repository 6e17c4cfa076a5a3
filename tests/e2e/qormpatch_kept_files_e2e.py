"""qormpatch over the files the version before it left, made here byte for
byte as that version wrote them: its lock file 0644 (held by a second
local user too), its log and patch history 0666 under a umask of 000, and
the home a killed run of it left, both agents it had stopped still down
and nothing recording them. The ordinary jobs (-i, then -t) go through
without a manual step; each file it tightens is said once in the log, and
the agents left down are said."""
import fcntl
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.environ.get("SUITE_SOURCE", os.path.join(HERE, "..", "..")),
                                "patch", "tests"))
from otheruser import other_user  # noqa: E402
from qormpatch_run_e2e import SUCCESS, PatchRunBase, HISTORY_HEADER  # noqa: E402

# The header the version before wrote at the start of every run.
EARLIER_LOG = (
    "==============================================================================\n"
    " QORM Patch Log File\n"
    "   System Name: test\n"
    "   User Name:   root\n"
    "   Process ID:  4242\n"
    "   Build Date:  12/01/26 10:00:00\n"
    "==============================================================================\n"
    "TRACE 10:00:01 (QormPatch.cpp,257): Holding the lock\n")
EARLIER_HISTORY = "".join(line + "\n" for line in HISTORY_HEADER) + (
    "ez | winnt | qvma | fp01                 | PASS | root            | 12/01/2026 09:00:00\n")
NOT_RUNNING = ("The agent %s (%s) is not running after the installation. Nothing recorded that it "
               "ran before, so it was not started; start it if it should run.\n")


class LockHolder:
    """A process of the second user holding LOCK_EX on `path` through a
    read-only descriptor, as anyone who can read the file could."""

    def __init__(self, path, uid, gid):
        ready_r, ready_w = os.pipe()
        self.stop_r, self.stop_w = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            try:
                os.close(ready_r)
                os.close(self.stop_w)
                os.setgroups([])
                os.setgid(gid)
                os.setuid(uid)
                fd = os.open(path, os.O_RDONLY)
                fcntl.flock(fd, fcntl.LOCK_EX)
                os.write(ready_w, b"h")
                os.read(self.stop_r, 1)
            finally:
                os._exit(0)
        os.close(ready_w)
        got = os.read(ready_r, 1)
        os.close(ready_r)
        if got != b"h":
            self.stop()
            raise AssertionError("the second user could not take the lock of %s" % path)

    def stop(self):
        os.close(self.stop_w)
        os.close(self.stop_r)
        os.waitpid(self.pid, 0)


class EarlierVersionsHome(PatchRunBase):
    def lay_out(self):
        logs = os.path.join(self.home, "patchlogs")
        os.makedirs(logs)
        os.chmod(self.root, 0o755)
        os.chmod(self.home, 0o755)
        os.chmod(logs, 0o755)
        for name, text, mode in (("qormpatch.lock", "", 0o644),
                                 ("qormpatch.log", EARLIER_LOG, 0o666),
                                 ("patches.hist", EARLIER_HISTORY, 0o666)):
            path = os.path.join(logs, name)
            self.write(path, text)
            os.chmod(path, mode)
        # The killed run had stopped both agents; nothing records them.
        self.running()

    def path(self, name):
        return os.path.join(self.home, "patchlogs", name)

    def mode(self, name):
        return os.stat(self.path(name)).st_mode & 0o7777

    def test_the_ordinary_jobs_run_over_the_earlier_versions_files(self):
        uid, gid = other_user()
        self.lay_out()
        patch = self.ez_patch(sections="[Dependents]\r\nall\r\n")
        holder = LockHolder(self.path("qormpatch.lock"), uid, gid)
        try:
            run = self.qormpatch("-i", patch)
        finally:
            holder.stop()
        self.assertEqual(run.stderr, "")
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertEqual(run.stdout, NOT_RUNNING % ("Monitoring Agent for EZ", "yez")
                         + NOT_RUNNING % ("OS Agent", "yoz") + SUCCESS)
        log = self.log()
        self.assertTrue(log.startswith(EARLIER_LOG), log)
        for name, before, after in (("qormpatch.log", "0666", "its mode is now 0644"),
                                    ("patches.hist", "0666", "its mode is now 0644"),
                                    ("qormpatch.lock", "0644",
                                     "it was replaced by a fresh 0600 file")):
            said = "%s was open to other users (%s): %s" % (self.path(name), before, after)
            self.assertEqual(log.count(said), 1, name + "\n" + log)
        self.assertEqual(log.count("is not running after the installation"), 2, log)
        self.assertEqual((self.mode("qormpatch.lock"), self.mode("qormpatch.log"),
                          self.mode("patches.hist")), (0o600, 0o644, 0o644))
        history = "".join(line + "\n" for line in self.history())
        self.assertTrue(history.startswith(EARLIER_HISTORY), history)
        self.assertEqual(history.count(" | PASS | "), 2, history)

        run = self.qormpatch("-t", patch)
        self.assertEqual((run.returncode, run.stderr), (0, ""), run.stdout)
        self.assertNotIn("was open to other users", self.log()[len(log):])


if __name__ == "__main__":
    unittest.main(verbosity=2)
