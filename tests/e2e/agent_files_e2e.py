"""yqza610's own files when it is killed, when its writes fail, on a full or
read-only work folder, with links and other users' files planted at their
names, and under umask 000. Each scene runs the real agent through
definitionrun.py: an application FILAPP whose first version (one group)
is already on disk, re-registered with a second group (a new table and a
modification change), so that every file has an old and a new version."""
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import agentrun  # noqa: E402
import definitionrun  # noqa: E402
import faults  # noqa: E402
import otheruser  # noqa: E402

DRIVER = os.path.join(HERE, "definitionrun.py")
# What the agent writes for FILAPP, relative to the work folder.
FILES = ("FILCAT00", "FILATR00", "FILODI00", os.path.join("attrlib", "FILATR00"), "yqzawFIL",
         "YQZATBLS")
DEFINITIONS = FILES[:3] + ("yqzawFIL",)
ATTRLIB_COPY = FILES[3]


def snapshot(work):
    """{file: bytes, or None when absent} of FILES."""
    out = {}
    for name in FILES:
        path = os.path.join(work, name)
        out[name] = None
        if os.path.lexists(path):
            with open(path, "rb") as f:
                out[name] = f.read()
    return out


class AgentFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="agent-files-")
        os.chmod(cls.top, 0o755)  # the second user reaches the files planted here
        # The two whole versions, made by clean runs.
        cls.v1_folder = os.path.join(cls.top, "v1")
        cls.new_work(cls.v1_folder)
        assert cls.drive(cls.v1_folder, 1) == "registered"
        cls.v1 = snapshot(cls.v1_folder)
        v2_folder = os.path.join(cls.top, "v2")
        shutil.copytree(cls.v1_folder, v2_folder)
        assert cls.drive(v2_folder, 2) == "registered"
        cls.v2 = snapshot(v2_folder)
        for name in FILES:
            assert cls.v1[name] and cls.v2[name] and cls.v1[name] != cls.v2[name], name

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    @staticmethod
    def new_work(folder):
        os.makedirs(os.path.join(folder, "attrlib"))

    @classmethod
    def run_folder(cls):
        return tempfile.mkdtemp(prefix="run-", dir=cls.top)

    @classmethod
    def drive(cls, work, groups, through=None, umask=None):
        """The driver's RESULT; `through(args)` runs it (a fault helper)."""
        args = [sys.executable, DRIVER, work, cls.run_folder(), str(groups)]
        if umask is not None:
            args.append("%o" % umask)
        run = through or (lambda a: subprocess.run(a, **cls.capture()))
        return cls.result_of(run(args))

    @staticmethod
    def capture():
        return {"stdout": subprocess.PIPE, "stderr": subprocess.STDOUT, "timeout": 120}

    @staticmethod
    def result_of(completed):
        lines = completed.stdout.decode(errors="replace").split()
        return lines[lines.index("RESULT") + 1] if "RESULT" in lines else "no result"

    def old_state(self):
        """A work folder holding the first version of every file."""
        work = tempfile.mkdtemp(prefix="work-", dir=self.top)
        shutil.rmtree(work)
        shutil.copytree(self.v1_folder, work)
        return work

    def paths(self, work):
        return [os.path.join(work, name) for name in FILES]

    def assert_old_or_new(self, work, scene):
        now = snapshot(work)
        for name in FILES:
            self.assertIn(now[name], (self.v1[name], self.v2[name]),
                          "%s: %s is neither the old nor the new whole file" % (scene, name))
        # No partial temporary is ever taken for a file.
        return now

    def assert_rerun_finishes(self, work, scene, copy_failed=False):
        self.assertEqual("registered", self.drive(work, 2), scene)
        expected = dict(self.v2)
        if copy_failed:
            # A failed copy into ATTRLIB is only traced: the saved work file
            # says the definitions are written, so no start copies again.
            expected[ATTRLIB_COPY] = self.v1[ATTRLIB_COPY]
        self.assertEqual(expected, snapshot(work), "%s: the rerun did not finish the job" % scene)

    # --- kills and failed calls ----------------------------------------------

    def call_points(self, calls, paths):
        work = self.old_state()
        counts = faults.count_calls([sys.executable, DRIVER, work, self.run_folder(), "2"],
                                    calls=calls, paths=paths(work), timeout=120)
        return counts

    def test_a_kill_at_each_file_call_leaves_old_or_new_files_and_a_rerun_finishes(self):
        # The opens of the files' own names (strace -P), and every sync and
        # rename: in this run only the agent's commits of these files sync
        # or rename (strace -P does not match a rename's target, nor a
        # temporary whose name is not known beforehand). The commits are
        # made on one thread, so their "when" counts them all.
        # strace counts "when" per thread: the calls on one file's name are
        # made by one thread, so each file's name is a run of its own.
        points = []
        for name in FILES:
            only = (lambda n: lambda work: [os.path.join(work, n)])(name)
            for call, n in self.call_points(("openat", "unlink", "unlinkat"), only).items():
                points += [(call, k, name) for k in range(1, n + 1)]
        committed = self.call_points(("fsync", "fdatasync", "rename", "renameat", "renameat2"),
                                     lambda work: ())
        self.assertEqual(len(FILES), committed.get("rename", 0), committed)
        self.assertEqual(len(FILES), committed.get("fsync", 0), committed)
        self.assertGreaterEqual(len(points), 3)
        points += [(call, k, None) for call, n in committed.items() for k in range(1, n + 1)]
        for call, k, name in points:
            scene = "kill at %s #%d%s" % (call, k, " of " + name if name else "")
            work = self.old_state()
            paths = [os.path.join(work, name)] if name else ()
            result = self.drive(work, 2, lambda a: faults.kill_at(a, call, k, paths=paths,
                                                                    **self.capture()))
            self.assertEqual("ended", result, scene)
            self.assert_old_or_new(work, scene)
            self.assert_rerun_finishes(work, scene)

    def test_a_failed_sync_or_rename_refuses_the_definitions_and_keeps_the_old_files(self):
        points = [(call, k) for call in ("fsync", "rename") for k in range(1, len(FILES) + 1)]
        refused = 0
        for call, k in points:
            scene = "%s #%d fails" % (call, k)
            work = self.old_state()
            result = self.drive(work, 2, lambda a: faults.fail_at(a, call, k, error="EIO",
                                                                    **self.capture()))
            now = self.assert_old_or_new(work, scene)
            if any(now[name] != self.v2[name] for name in DEFINITIONS):
                # Definitions not written: the application must not come online.
                self.assertEqual("refused", result, scene)
                refused += 1
            else:
                self.assertEqual("registered", result, scene)
            self.assert_rerun_finishes(work, scene, copy_failed=now[ATTRLIB_COPY] == self.v1[ATTRLIB_COPY]
                                       and result == "registered")
        self.assertGreater(refused, 0)

    def test_a_full_work_folder_refuses_the_definitions_and_keeps_every_old_file(self):
        work = self.old_state()
        result = self.drive(work, 2, lambda a: faults.run_on_full_disk(work, a, **self.capture()))
        self.assertEqual("refused", result)
        self.assertEqual(self.v1, snapshot(work))
        self.assert_rerun_finishes(work, "after the full disk")

    def test_a_first_registration_on_a_full_folder_leaves_no_cut_file(self):
        work = tempfile.mkdtemp(prefix="work-", dir=self.top)
        os.makedirs(os.path.join(work, "attrlib"))
        result = self.drive(work, 1, lambda a: faults.run_on_full_disk(work, a, **self.capture()))
        self.assertEqual("refused", result)
        now = snapshot(work)
        for name in DEFINITIONS + (os.path.join("attrlib", "FILATR00"),):
            self.assertIsNone(now[name], name)
        self.assertIn(now["YQZATBLS"], (b"", None))
        self.assertEqual("registered", self.drive(work, 1))
        self.assertEqual(self.v1, snapshot(work))

    def test_a_read_only_work_folder_refuses_the_definitions_and_keeps_every_old_file(self):
        work = self.old_state()
        result = self.drive(work, 2, lambda a: faults.run_on_read_only(work, a, **self.capture()))
        self.assertEqual("refused", result)
        self.assertEqual(self.v1, snapshot(work))
        self.assert_rerun_finishes(work, "after the read-only folder")

    # --- links and other users' files ----------------------------------------------

    def test_links_at_the_definition_files_are_replaced_never_written_through(self):
        work = tempfile.mkdtemp(prefix="work-", dir=self.top)
        os.makedirs(os.path.join(work, "attrlib"))
        victims = tempfile.mkdtemp(prefix="victims-", dir=self.top)
        # The work file's link leads to a record of release 07: were it
        # read, the files would be named ...07.
        crafted = self.v1["yqzawFIL"].replace(b"06.00.00", b"06.07.00")
        planted = {}
        for name in DEFINITIONS + (os.path.join("attrlib", "FILATR00"),):
            victim = os.path.join(victims, name.replace(os.sep, "_"))
            otheruser.plant(victim, crafted if name == "yqzawFIL" else b"victim\n")
            os.symlink(victim, os.path.join(work, name))
            with open(victim, "rb") as f:
                planted[victim] = f.read()
        self.assertEqual("registered", self.drive(work, 1))
        for victim, data in planted.items():
            with open(victim, "rb") as f:
                self.assertEqual(data, f.read(), victim)
        for name in FILES:
            self.assertFalse(os.path.islink(os.path.join(work, name)), name)
        self.assertEqual(self.v1, snapshot(work))
        self.assertFalse([n for n in os.listdir(work) if n.endswith("07")])

    def test_a_work_file_of_another_user_is_not_read(self):
        work = tempfile.mkdtemp(prefix="work-", dir=self.top)
        os.makedirs(os.path.join(work, "attrlib"))
        otheruser.plant(os.path.join(work, "yqzawFIL"),
                        self.v1["yqzawFIL"].replace(b"06.00.00", b"06.07.00"))
        self.assertEqual("registered", self.drive(work, 1))
        self.assertEqual(self.v1, snapshot(work))
        self.assertEqual(os.getuid(), os.stat(os.path.join(work, "yqzawFIL")).st_uid)

    def test_a_link_at_the_table_list_file_is_not_written_through(self):
        work = tempfile.mkdtemp(prefix="work-", dir=self.top)
        os.makedirs(os.path.join(work, "attrlib"))
        victim = os.path.join(self.top, "tables-victim")
        otheruser.plant(victim, b"victim\n")
        os.symlink(victim, os.path.join(work, "YQZATBLS"))
        self.drive(work, 1)
        with open(victim, "rb") as f:
            self.assertEqual(b"victim\n", f.read())
        # Refused, not replaced: the list then works without its file.
        self.assertTrue(os.path.islink(os.path.join(work, "YQZATBLS")))

    # --- the second-copy lock --------------------------------------------------

    def start_agent(self, work):
        run = self.run_folder()
        return agentrun.Agent(run, env=definitionrun.environment(work), trace="0x80")

    def test_a_lock_file_planted_by_another_user_is_refused_at_once(self):
        uid, gid = otheruser.other_user()
        for mode in (0o644, 0o600):
            work = tempfile.mkdtemp(prefix="work-", dir=self.top)
            os.chmod(work, 0o755)
            lock = os.path.join(work, "YQZATBLS.lock")
            otheruser.plant(lock, b"", mode)
            # The other user also holds it locked.
            holder = subprocess.Popen(["flock", lock, "sleep", "60"], user=uid, group=gid)
            self.addCleanup(holder.wait)
            self.addCleanup(holder.kill)
            agentrun.poll(lambda: subprocess.run(["flock", "-n", lock, "true"]).returncode != 0,
                          10, "the other user's lock")
            agent = self.start_agent(work)
            started = time.monotonic()
            self.assertEqual(1, agent.wait(20))
            self.assertLess(time.monotonic() - started, 6, "refused after retries")
            trace = "\n".join(agent.trace())
            self.assertIn("lock file <%s> refused" % lock, trace)
            self.assertIn("is owned by another user", trace)

    def test_an_own_lock_file_open_to_others_is_taken_over_and_a_link_refused(self):
        # An earlier version's lock, 0644: any user who can read it could
        # hold it. A fresh 0600 file is put in its place, said once.
        work = self.old_state()
        lock = os.path.join(work, "YQZATBLS.lock")
        with open(lock, "w"):
            pass
        os.chmod(lock, 0o644)
        before = os.stat(lock).st_ino
        said = "%s was open to other users (0644): it was replaced by a fresh 0600 file" % lock
        for run in (1, 2):
            agent = self.start_agent(work)
            try:
                agent.connect()
                self.assertEqual(0o600, os.stat(lock).st_mode & 0o7777)
                self.assertNotEqual(before, os.stat(lock).st_ino)
                # The agent holds the fresh file.
                with open(lock) as f:
                    with self.assertRaises(BlockingIOError):
                        fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                agent.signal()
                self.assertEqual(0, agent.wait(30))
                trace = "\n".join(agent.trace())
                self.assertEqual(1 if run == 1 else 0, trace.count(said), trace[-2000:])
                self.assertNotIn("lock file <%s> refused" % lock, trace)
            finally:
                agent.close()
        # A link at its name is refused, never followed.
        victim = os.path.join(work, "victim")
        with open(victim, "w") as f:
            f.write("victim\n")
        os.remove(lock)
        os.symlink(victim, lock)
        agent = self.start_agent(work)
        self.assertEqual(1, agent.wait(20))
        trace = "\n".join(agent.trace())
        self.assertIn("lock file <%s> refused: is a symbolic link" % lock, trace)
        with open(victim) as f:
            self.assertEqual("victim\n", f.read())
        self.assertTrue(os.path.islink(lock))

    def test_another_user_holding_the_table_list_file_does_not_keep_the_agent_from_starting(self):
        uid, gid = otheruser.other_user()
        work = self.old_state()
        tables = os.path.join(work, "YQZATBLS")
        os.chmod(work, 0o755)
        # Any user who can read the file can flock it.
        holder = subprocess.Popen(["flock", "-s", tables, "sleep", "60"], user=uid, group=gid)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        agentrun.poll(lambda: subprocess.run(["flock", "-n", "-x", tables, "true"]).returncode != 0,
                      10, "the other user's lock")
        self.assertEqual("registered", self.drive(work, 2))
        self.assertEqual(self.v2, snapshot(work))

    def test_a_running_agent_holds_its_lock_file(self):
        work = self.old_state()
        first = self.start_agent(work)
        self.addCleanup(first.close)
        first.connect()
        lock = os.path.join(work, "YQZATBLS.lock")
        with open(lock) as f:
            with self.assertRaises(BlockingIOError):
                fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        first.signal()
        self.assertEqual(0, first.wait(30))

    # --- modes -------------------------------------------------------------------

    def test_under_umask_000_every_file_gets_its_explicit_mode(self):
        work = tempfile.mkdtemp(prefix="work-", dir=self.top)
        os.makedirs(os.path.join(work, "attrlib"))
        self.assertEqual("registered", self.drive(work, 1, umask=0))
        modes = {name: os.stat(os.path.join(work, name)).st_mode & 0o7777 for name in FILES}
        self.assertEqual({name: 0o644 for name in FILES}, modes)
        self.assertEqual(0o600, os.stat(os.path.join(work, "YQZATBLS.lock")).st_mode & 0o7777)
        # A rewrite keeps the modes.
        self.assertEqual("registered", self.drive(work, 2, umask=0))
        for name in FILES:
            self.assertEqual(0o644, os.stat(os.path.join(work, name)).st_mode & 0o7777, name)


if __name__ == "__main__":
    unittest.main()
