#!/usr/bin/env python3
"""A put of ycq_xa's default instance changes two files, the agent file
(its basic section) and the instance file. Killed or failed at each of its
file-changing calls, on a full disk or in a read-only folder, it leaves both
old or both new once the next run has looked at the folder; the exit code
says which, and that next run leaves no temporary of its own behind."""
import os
import shutil
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "instconf", "tests"))
import faults  # noqa: E402
from otheruser import other_user, plant  # noqa: E402
from ycq_xa_e2e import BIN, HOST, Home, entries  # noqa: E402

AGENT = "%s_ab.cfg" % HOST
INSTANCE = "%s_ab_.cfg" % HOST
RECORD = AGENT + ".commit"
OLD = "INSTANCE=\n[basic]\nb=1\n[s]\nk=1\n"
NEW = "INSTANCE=\n[basic]\nb=2\n[s]\nk=2\n"
PUT = ["-p", "-pc", "ab"]


class PairHome(Home):
    """A home whose default instance holds the old version in both files."""

    def __init__(self):
        super().__init__()
        r = self.run(*PUT, stdin=OLD)
        assert r.returncode == 0, r.stderr
        self.stash = {n: self.read(n) for n in os.listdir(self.conf) if n != "ycq_xa"}

    def reset(self):
        for n in os.listdir(self.conf):
            if n != "ycq_xa":
                os.unlink(self.path(n))
        for n, data in self.stash.items():
            with open(self.path(n), "wb") as f:
                f.write(data)

    def version(self):
        """"1" or "2" when both files hold the same version, else what each holds."""
        basic = entries(self.read(AGENT).decode()).get(("", "basic", "b"))
        stored = entries(self.read(INSTANCE).decode()).get(("", "s", "k"))
        return basic if basic == stored else (basic, stored)

    def leftovers(self):
        return sorted(n for n in os.listdir(self.conf) if ".tmp" in n or n.endswith(".commit"))

    def put_args(self):
        return [self.exe] + PUT

    def kw(self, stream=NEW):
        return dict(input=stream.encode(), capture_output=True, env=self.env(), timeout=60)


class Faults(unittest.TestCase):
    def setUp(self):
        self.h = PairHome()
        self.addCleanup(self.h.close)

    def after(self, what, result, killed):
        """Checks one faulted run and the next run that follows it."""
        h = self.h
        if not killed:
            # The exit code tells what happened: 0 only when both changed.
            self.assertEqual("2" if result.returncode == 0 else "1", h.version(),
                             (what, result.returncode, result.stderr))
            self.assertEqual([], h.leftovers(), what)
        elif h.version() not in ("1", "2"):
            # Mixed only while the commit record says how to finish.
            self.assertIn(RECORD, h.leftovers(), what)
        # The next run (a get) finishes or undoes, and shows one version.
        got = h.run("-g", "-pc", "ab")
        self.assertEqual(0, got.returncode, (what, got.stderr))
        version = h.version()
        self.assertIn(version, ("1", "2"), what)
        shown = entries(got.stdout.decode())
        self.assertEqual((version, version), (shown[("", "basic", "b")], shown[("", "s", "k")]), what)
        self.assertEqual([], h.leftovers(), what)
        h.reset()

    def test_kill_and_errors_at_each_call(self):
        h = self.h
        kw = h.kw()
        del kw["capture_output"]  # count_calls reads no output
        counts = faults.count_calls(h.put_args(), **kw)
        h.reset()
        for call in ("rename", "fsync", "unlink", "write", "openat"):
            self.assertIn(call, counts)
        self.assertGreaterEqual(counts["rename"], 3)  # two files and the commit record
        points = 0
        for call, times in sorted(counts.items()):
            for when in range(1, times + 1):
                r = faults.kill_at(h.put_args(), call, when, **h.kw())
                self.after((call, when, "kill"), r, faults.was_killed(r))
                for error in ("ENOSPC", "EIO"):
                    r = faults.fail_at(h.put_args(), call, when, error=error, **h.kw())
                    self.after((call, when, error), r, False)
                points += 1
        self.assertGreater(points, 20)

    def test_kill_between_the_renames_is_finished_by_a_put(self):
        # The second rename of the two files (the record's own is the first).
        h = self.h
        r = faults.kill_at(h.put_args(), "rename", 3, **h.kw())
        self.assertTrue(faults.was_killed(r))
        self.assertEqual(("2", "1"), h.version())
        self.assertIn(RECORD, h.leftovers())
        # A put that merges another key finds the first one's change done.
        r = h.run("-p", "h:ab", "-pc", "ab", stdin="INSTANCE=\n[s]\nm=3\n")
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual("2", h.version())
        self.assertEqual("3", entries(h.read(INSTANCE).decode())[("", "s", "m")])
        self.assertEqual([], h.leftovers())

    def test_a_rename_that_keeps_failing_is_finished_by_the_next_run(self):
        h = self.h
        r = faults.fail_at(h.put_args(), "rename", 3, error="EIO", every=True, **h.kw())
        self.assertEqual(6, r.returncode, r.stderr)
        self.assertIn(b"the next run of ycq_xa for agent ab completes it", r.stderr)
        self.assertIn(RECORD, h.leftovers())
        self.after("rename failing for good", r, True)

    def test_full_disk(self):
        h = self.h
        big = "FULL_CONFIG\nINSTANCE=\n[basic]\nb=2\n[s]\nk=2\n[big]\n" + "".join(
            "key%05d=%s\n" % (i, "v" * 60) for i in range(2000))
        kw = h.kw(big)
        # The program runs from the build, so that the small disk holds only
        # the stored files.
        os.unlink(h.exe)
        r = faults.run_on_full_disk(h.conf, [os.path.join(BIN, "ycq_xa")] + PUT, size_kib=256, **kw)
        shutil.copy(os.path.join(BIN, "ycq_xa"), h.exe)
        self.assertEqual(6, r.returncode, r.stderr)
        self.assertEqual("1", h.version())
        self.assertEqual([], h.leftovers())
        r = h.run(*PUT, stdin=big)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual("2", h.version())

    def test_read_only_folder(self):
        h = self.h
        r = faults.run_on_read_only(h.conf, h.put_args(), **h.kw())
        self.assertEqual(6, r.returncode, r.stderr)
        self.assertEqual("1", h.version())
        # A get still reads there.
        r = faults.run_on_read_only(h.conf, [h.exe, "-g", "-pc", "ab"], **h.kw(""))
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual("1", entries(r.stdout.decode())[("", "basic", "b")])
        self.assertEqual([], h.leftovers())


class Orphans(unittest.TestCase):
    def test_only_our_own_temporaries_and_record_are_acted_on(self):
        h = PairHome()
        self.addCleanup(h.close)
        uid, _ = other_user()
        victim = os.path.join(h.root, "victim")
        with open(victim, "w") as f:
            f.write("precious\n")
        own = [AGENT + ".tmpAb12Cd", INSTANCE + ".tmpQw34Er", RECORD + ".tmpZx56Cv",
               "%s_ab_x.cfg.tmpPo98Iu" % HOST]
        for name in own:
            with open(h.path(name), "w") as f:
                f.write("INSTANCE=\n[basic]\nb=9\n")
        foreign = h.path(INSTANCE + ".tmpFo11Ba")
        plant(foreign, "INSTANCE=\n[s]\nk=9\n")
        link = h.path(AGENT + ".tmpLi22Nk")
        os.symlink(victim, link)
        unrelated = h.path("notes.cfg.tmpUn33Re")  # not a stored file of this agent
        with open(unrelated, "w") as f:
            f.write("x")
        # Another user's record naming its file: never followed.
        plant(h.path(INSTANCE + ".tmpEv44Il"), "INSTANCE=\n[s]\nk=evil\n")
        plant(h.path(RECORD), "%s.tmpEv44Il\t%s\nend\n" % (INSTANCE, INSTANCE))
        r = h.run("-g", "-pc", "ab")
        self.assertEqual(0, r.returncode, r.stderr)
        for name in own:
            self.assertFalse(os.path.exists(h.path(name)), name)
        for path in (foreign, link, unrelated, h.path(INSTANCE + ".tmpEv44Il"), h.path(RECORD)):
            self.assertTrue(os.path.lexists(path), path)
        self.assertEqual(uid, os.stat(foreign).st_uid)
        self.assertEqual("1", PairHome.version(h))
        with open(victim) as f:
            self.assertEqual("precious\n", f.read())
        # Our own put replaces the planted record with its own and finishes.
        r = h.run(*PUT, stdin=NEW)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual("2", PairHome.version(h))
        self.assertFalse(os.path.exists(h.path(RECORD)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
