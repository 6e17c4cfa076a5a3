"""qormpatch -i ended or failed at each call that changes a file of the
installation (strace kills it, or fails the call with ENOSPC), on a full
folder and on a read-only one: every file is then its old or its new whole
version, the exit code says what happened, and a second run finishes the
job, with every file in place and every agent that ran before running again.
Also the lock file and the run record that another user could hold or
make, the modes under umask 000, and a home or a patch version that would
break a line of the environment or of the version file."""
import fcntl
import os
import re
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.environ.get("SUITE_SOURCE", os.path.join(HERE, "..", "..")),
                                "tests", "e2e"))

import faults  # noqa: E402
import otheruser  # noqa: E402
from qormpatch_run_e2e import BIN, SUCCESS, EZ_VER, PatchRunBase, not_successful  # noqa: E402

NEW_VER = ("[COMPONENT INFO]\nProduct Code=ez\nDesc=Monitoring Agent for EZ\n"
           "VRMF=06100002\nComponentID=AGENT\n\n")
# Exit codes of a run a failed call ends: the cabinet (3), the product's
# version file unreadable at the checks (9), an agent's stop or start (12
# to 15: the installer tool failed), the log folder and so the lock (16),
# a file move (25),
# a folder (26), the version file (28), the run record (29), a copy (33).
FAILED_CODES = {3, 9, 12, 13, 14, 15, 16, 25, 26, 28, 29, 33}


class KilledRunTest(PatchRunBase):
    """The agents of EZ and the OS agent run; the patch replaces the
    executable (and so its two copies), adds bin/new.txt and rewrites the
    version file."""

    AGENTS = ["EZ inst1", "OZ"]

    def setUp(self):
        super().setUp()
        self.patch = self.ez_patch(sections="[Dependents]\r\nall\r\n")
        self.fresh()

    def fresh(self):
        self.build_home()
        self.running(*self.AGENTS)

    def args(self):
        return [BIN, "-h", self.home, "-i", self.patch]

    def watched(self):
        """The files the run changes, as (path, old whole, new whole)."""
        files = [(os.path.join(self.agt, name), "old " + name, "new exe")
                 for name in ("yezvzm.exe", "yezvzm_inst1.exe", "YEZVZM_INST2.EXE")]
        files.append((os.path.join(self.home, "bin", "new.txt"), None, "new text"))
        files.append((os.path.join(self.inst, "ver", "yez_agent.ver"), EZ_VER, NEW_VER))
        return files

    # The calls that commit a change: every file is replaced by a rename,
    # made or removed by these, and synced before. Without a path filter
    # (strace matches names as written, and misses renames onto a name), so
    # the installer tool the run starts is killed or failed at its own
    # calls too.
    CALLS = ("rename", "renameat", "renameat2", "unlink", "unlinkat", "mkdir", "mkdirat", "link",
             "linkat", "fsync", "fdatasync", "ftruncate")

    def agents(self):
        path = os.path.join(self.inst, "running.txt")
        return sorted(self.read(path).split()) if os.path.exists(path) else []

    def assert_whole(self, where):
        for path, old, new in self.watched():
            found = self.read(path) if os.path.exists(path) else None
            self.assertIn(found, (old, new), "%s: %s" % (where, path))
        for name in ("yezvzm_inst1.log", "other.exe"):
            self.assertEqual(self.read(os.path.join(self.agt, name)), "old " + name, where)

    def assert_complete(self, where):
        for path, _, new in self.watched():
            self.assertEqual(self.read(path), new, "%s: %s" % (where, path))
        self.assertEqual(sorted(self.agents()), sorted(" ".join(self.AGENTS).split()), where)
        self.assertEqual(os.listdir(os.path.join(self.home, "temp")), [], where)
        self.assertFalse(os.path.exists(os.path.join(self.home, "patchlogs", "qormpatch.run")),
                         where)

    def rerun_finishes(self, where):
        run = self.qormpatch("-i", self.patch)
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, SUCCESS, ""), where)
        self.assert_complete(where)
        # No temporary of the ended run is left beside a file it replaced.
        for folder in (self.agt, os.path.join(self.inst, "ver"), os.path.join(self.home, "bin"),
                       os.path.join(self.home, "patchlogs")):
            left = [name for name in os.listdir(folder) if re.search(r"\.tmp......$", name)]
            self.assertEqual(left, [], "%s: %s" % (where, folder))

    # And the calls on the installation's own files by name (strace -P):
    # their opens, writes and closes, apart from the log's many.
    NAMED_CALLS = ("openat", "write", "pwrite64", "close", "fchmod", "ftruncate")

    def named(self):
        return [path for path, _, _ in self.watched()] + [
            os.path.join(self.home, "patchlogs", "patches.hist"),
            os.path.join(self.home, "patchlogs", "qormpatch.lock")]

    def call_points(self):
        """(call, when, paths) for each call point of a whole run."""
        points = []
        for calls, paths in ((self.CALLS, ()), (self.NAMED_CALLS, self.named())):
            counts = faults.count_calls(self.args(), calls=calls, paths=paths, env=self.env,
                                        cwd=self.root)
            self.assert_complete("the counting run")
            self.fresh()
            for call, count in sorted(counts.items()):
                points += [(call, when, paths) for when in range(1, count + 1)]
        return points

    def test_killed_at_each_call_then_run_again(self):
        points = self.call_points()
        self.assertGreaterEqual(len(points), 20, points)
        kills = 0
        for call, when, paths in points:
            where = "killed at %s #%d%s" % (call, when, " (named)" if paths else "")
            self.fresh()
            run = faults.kill_at(self.args(), call, when, paths=paths, env=self.env,
                                 cwd=self.root, capture_output=True, text=True, timeout=60)
            self.assertTrue(faults.was_killed(run) or run.returncode == 0,
                            "%s: %d %s" % (where, run.returncode, run.stderr))
            kills += faults.was_killed(run)
            self.assert_whole(where)
            self.rerun_finishes(where)
        self.assertGreater(kills, 0)

    def test_failed_at_each_call_then_run_again(self):
        for call, when, paths in self.call_points():
            where = "ENOSPC at %s #%d%s" % (call, when, " (named)" if paths else "")
            self.fresh()
            run = faults.fail_at(self.args(), call, when, paths=paths, env=self.env,
                                 cwd=self.root, capture_output=True, text=True, timeout=60)
            self.assert_whole(where)
            if run.returncode == 0:
                # Only what the run may fail without failing: the history
                # line, the restart file, the end of the run record.
                self.assertEqual(run.stdout, SUCCESS, where)
                for path, _, new in self.watched():
                    self.assertEqual(self.read(path), new, "%s: %s" % (where, path))
                self.assertEqual(self.agents(), sorted(" ".join(self.AGENTS).split()), where)
            else:
                self.assertIn(run.returncode, FAILED_CODES, "%s: %s" % (where, run.stderr))
                self.assertEqual(run.stdout, not_successful(self.home), where)
                self.assertNotEqual(run.stderr.strip(), "", where)
            self.rerun_finishes(where)

    def test_a_full_version_folder(self):
        # The files are moved, then the version file cannot be written: 28,
        # the stopped EZ agent stays stopped, the OS agent restarts; the run
        # on a disk with room finishes the job and starts EZ again.
        folder = os.path.join(self.inst, "ver")
        run = faults.run_on_full_disk(folder, self.args(), size_kib=64, env=self.env,
                                      cwd=self.root, capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 28, run.stderr)
        self.assertIn("Could not update VRMF for %s" % os.path.join(folder, "yez_agent.ver"),
                      run.stderr)
        self.assert_whole("full")
        self.assertEqual(self.read(os.path.join(folder, "yez_agent.ver")), EZ_VER)
        self.assertEqual(self.agents(), ["OZ"])
        self.rerun_finishes("after the full folder")

    def test_a_read_only_executable_folder(self):
        # The executable cannot be replaced: 25 after the agents stopped.
        run = faults.run_on_read_only(self.agt, self.args(), env=self.env, cwd=self.root,
                                      capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 25, run.stderr)
        self.assertIn("Could not move file", run.stderr)
        self.assert_whole("read-only")
        self.assertEqual(self.read(os.path.join(self.agt, "yezvzm.exe")), "old yezvzm.exe")
        self.assertEqual(self.agents(), ["OZ"])
        self.assertTrue(os.path.exists(os.path.join(self.home, "patchlogs", "qormpatch.run")))
        self.rerun_finishes("after the read-only folder")

    def test_another_patch_after_an_ended_run(self):
        # A run ended as it replaces the executable, after its stops: the
        # next run, of another patch, starts the agents again and says that
        # the ended patch is still to be installed.
        trace = os.path.join(self.root, "trace")
        subprocess.run([faults.need_strace(), "-qq", "-o", trace, "-e", "trace=rename"]
                       + self.args(), env=self.env, cwd=self.root, capture_output=True,
                       timeout=60)
        with open(trace) as f:
            renames = [line for line in f if line.startswith("rename(")]
        exe = [i for i, line in enumerate(renames) if "/./agtqorm6/yezvzm.exe" in line]
        self.assertEqual(len(exe), 1, renames)
        self.fresh()
        run = faults.kill_at(self.args(), "rename", exe[0] + 1, env=self.env, cwd=self.root,
                             capture_output=True, text=True, timeout=60)
        self.assertTrue(faults.was_killed(run), run.stderr)
        self.assertEqual(self.read(os.path.join(self.agt, "yezvzm.exe")), "old yezvzm.exe")
        record = os.path.join(self.home, "patchlogs", "qormpatch.run")
        self.assertEqual(os.stat(record).st_mode & 0o7777, 0o600)
        self.assertEqual(self.agents(), [])
        self.assertEqual(self.read(record).splitlines()[0], "patch\t%s" % self.patch)
        os.makedirs(os.path.join(self.root, "cz"))
        run = self.qormpatch("-i", self.cz_patch(folder=os.path.join(self.root, "cz")))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, "\nAn installation of %s was ended before it completed, and "
                         "some of its files may not be in place yet. Install that patch again "
                         "to complete it.\n" % self.patch)
        self.assertEqual(self.agents(), ["EZ", "OZ", "inst1"])
        # The ended patch stays recorded until it is installed.
        self.assertIn("patch\t%s\n" % self.patch, self.read(record))
        self.assertNotIn("stopped", self.read(record))
        self.rerun_finishes("the ended patch given again")


class LockModeAndValueTest(PatchRunBase):
    def lock_file(self):
        return os.path.join(self.home, "patchlogs", "qormpatch.lock")

    def test_a_lock_file_another_user_holds(self):
        uid, gid = otheruser.other_user()
        os.makedirs(os.path.dirname(self.lock_file()))
        otheruser.plant(self.lock_file(), "", 0o644)
        # The other user holds it as any reader can (the folders on the way
        # let that user through).
        for folder in (self.root, self.home, os.path.dirname(self.lock_file())):
            os.chmod(folder, 0o755)
        holder = subprocess.Popen(
            ["flock", "-x", self.lock_file(), "sh", "-c", "echo held; exec cat"], cwd="/",
            user=uid, group=gid, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(holder.stdout.readline(), "held\n")
            began = time.monotonic()
            run = self.qormpatch("-i", self.ez_patch())
            self.assertLess(time.monotonic() - began, 30)
        finally:
            holder.stdin.close()
            holder.wait(timeout=30)
            holder.stdout.close()
        self.assertEqual(run.returncode, 16)
        self.assertEqual(run.stderr,
                         "\nThe lock file %s is owned by another user, so it is not used. "
                         "Nothing was changed; remove it and run the installation again.\n\n"
                         % self.lock_file())
        self.assertEqual(run.stdout, not_successful(self.home))
        self.assertFalse(os.path.exists(os.path.join(self.home, "bin")))
        # An own lock file that others may read is replaced by a fresh 0600
        # one and the run goes on.
        os.remove(self.lock_file())
        with open(self.lock_file(), "w"):
            pass
        os.chmod(self.lock_file(), 0o644)
        run = self.qormpatch("-i", self.ez_patch())
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual(os.stat(self.lock_file()).st_mode & 0o7777, 0o600)

    def test_a_run_record_another_user_made(self):
        # The record decides which agents a root run starts: one another
        # user made is refused before anything is stopped or moved.
        self.running("EZ inst1")
        os.makedirs(os.path.join(self.home, "patchlogs"))
        record = os.path.join(self.home, "patchlogs", "qormpatch.run")
        otheruser.plant(record, "stopped\tyez\tinst9\n", 0o600)
        run = self.qormpatch("-i", self.ez_patch())
        self.assertEqual(run.returncode, 29)
        self.assertEqual(run.stderr, "\nThe installation record %s is owned by another user, so it "
                         "is not used. Nothing was changed; remove it and run the installation "
                         "again.\n\n" % record)
        self.assertEqual(self.calls(), [])
        self.assertEqual(self.read(os.path.join(self.agt, "yezvzm.exe")), "old yezvzm.exe")
        os.remove(record)
        run = self.qormpatch("-i", self.ez_patch())
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertNotIn("-startagent -ayez -iinst9", self.calls())

    def test_modes_under_umask_000(self):
        self.running("EZ inst1", "OZ")
        patch = self.ez_patch(sections="[Dependents]\r\nall\r\n")
        before = {}
        for folder, dirs, files in os.walk(self.home):
            for name in dirs + files:
                path = os.path.join(folder, name)
                before[path] = os.lstat(path).st_mode & 0o7777
        run = subprocess.run([BIN, "-h", self.home, "-i", patch], cwd=self.root, env=self.env,
                             capture_output=True, text=True, timeout=60,
                             preexec_fn=lambda: os.umask(0))
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        expected = {
            "patchlogs": 0o755, "patchlogs/qormpatch.log": 0o644,
            "patchlogs/qormpatch.lock": 0o600, "patchlogs/patches.hist": 0o644,
            "bin": 0o755, "bin/new.txt": 0o755, "temp": 0o755,
            "agtqorm6/agentdepot/rc.txt": 0o644, "agtqorm6/yezvzm.exe": 0o755,
        }
        for rel, mode in expected.items():
            path = os.path.join(self.home, rel)
            self.assertEqual(oct(os.stat(path).st_mode & 0o7777), oct(mode), rel)
        # Nothing the run made or replaced is open to writes by others (the
        # test's stand-in of the installer tool writes its own files).
        tool_files = [os.path.join(self.inst, name) for name in ("calls.log", "running.txt")]
        for folder, dirs, files in os.walk(self.home):
            for name in dirs + files:
                path = os.path.join(folder, name)
                if path in tool_files:
                    continue
                mode = os.lstat(path).st_mode & 0o7777
                if before.get(path) == mode:
                    continue
                self.assertEqual(mode & 0o022, 0, "%s is %o" % (path, mode))

    def test_a_version_with_a_line_break(self):
        # The version's parts go into the installer's version file as they
        # are written: one holding a carriage return is refused (28) and the
        # file stays as it was.
        self.running()
        patch = self.cabinet("yez_winnt_qvma_fp0009.cab", {
            "patch.ini": ("[ProductInfo]\r\nproductCode = ez\r\npatchName = fp09\r\n"
                          "patchDescriptiveName = EZ 9\r\nproductVer = 06\r\n"
                          "productRel = 10\r\nproductMod = 00\r\nproductLvl = 9\rX\r\n"),
            "updated_files/bin/nine.txt": "nine"})
        run = self.qormpatch("-i", patch)
        ver = os.path.join(self.inst, "ver", "yez_agent.ver")
        self.assertEqual(run.returncode, 28, run.stderr)
        self.assertIn("Could not update VRMF for %s: the patch's version holds a line break" % ver,
                      run.stderr)
        self.assertEqual(self.read(ver), EZ_VER)

    def test_a_home_with_a_line_break(self):
        home = os.path.join(self.root, "a\nb") + "/"
        os.makedirs(home)
        run = self.qormpatch("-i", self.ez_patch(), home=home)
        self.assertEqual(run.returncode, 2)
        self.assertIn("Invalid path to QORM home: it holds a line break", run.stderr)
        self.assertEqual(os.listdir(home), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
