#!/usr/bin/env python3
"""ycq_xa and what a killed put left: a commit record of its own that names
another user's temporary is not acted on (that file is never renamed over
the agent's); a put that finds a record it cannot finish ends 6 and changes
nothing; -setZHX ends 9 when the settings cannot be written."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "instconf", "tests"))
import faults  # noqa: E402
from otheruser import other_user, plant  # noqa: E402
from ycq_xa_e2e import HOST, entries  # noqa: E402
from ycq_xa_faults_e2e import AGENT, INSTANCE, NEW, PUT, RECORD, PairHome  # noqa: E402


def write_own(path, text, mode=0o600):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


class Records(unittest.TestCase):
    def setUp(self):
        self.h = PairHome()
        self.addCleanup(self.h.close)

    def test_an_own_record_naming_another_owners_temporary_is_not_acted_on(self):
        h = self.h
        uid, _ = other_user()  # skips, saying so, without root
        before = h.read(AGENT)
        evil = AGENT + ".tmpEv44Il"
        plant(h.path(evil), "INSTANCE=\n[basic]\nb=evil\n")
        write_own(h.path(RECORD), "%s\t%s\nend\n" % (evil, AGENT))
        r = h.run("-g", "-pc", "ab")
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual(before, h.read(AGENT))
        self.assertEqual(uid, os.lstat(h.path(evil)).st_uid)
        self.assertEqual("1", entries(r.stdout.decode())[("", "basic", "b")])
        # The owner's put still works beside it.
        r = h.run(*PUT, stdin=NEW)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual("2", h.version())
        self.assertTrue(os.path.lexists(h.path(evil)))

    def test_a_put_that_cannot_finish_a_killed_puts_record_ends_6(self):
        h = self.h
        # Killed between the renames of the two files: the record stays.
        r = faults.kill_at(h.put_args(), "rename", 3, **h.kw())
        self.assertTrue(faults.was_killed(r))
        self.assertEqual(("2", "1"), h.version())
        with open(h.path(RECORD)) as f:
            pending = [line.split("\t")[0] for line in f.read().splitlines() if "\t" in line]
        pending = [name for name in pending if os.path.exists(h.path(name))]
        self.assertEqual(1, len(pending), pending)
        # The record's remaining rename keeps failing; the put's own would not.
        another = "INSTANCE=\n[basic]\nb=3\n[s]\nk=3\n"
        r = faults.fail_at(h.put_args(), "rename", 1, error="EIO", every=True, paths=[h.path(pending[0])],
                           **h.kw(another))
        self.assertEqual(6, r.returncode, r.stderr)
        self.assertIn(b"Unable to finish or undo an interrupted store of agent: ab", r.stderr)
        self.assertEqual(("2", "1"), h.version())
        self.assertTrue(os.path.exists(h.path(RECORD)))
        # Without the fault the next put finishes the record, then stores.
        r = h.run(*PUT, stdin=another)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual("3", h.version())
        self.assertEqual([], h.leftovers())


class SetZHX(unittest.TestCase):
    def setUp(self):
        self.h = PairHome()
        self.addCleanup(self.h.close)
        write_own(self.h.path("%s_vz.cfg" % HOST), "INSTANCE=\n[ZHX]\nHUB=hub1\nPORT=1918\n", 0o644)

    def zhx(self):
        return {k[2]: v for k, v in entries(self.h.read(AGENT).decode()).items() if k[1] == "ZHX"}

    def test_ends_9_when_the_settings_cannot_be_written(self):
        h = self.h
        before = h.read(AGENT)
        args = [h.exe, "-setZHX", "ab"]
        # The first write is the settings' (each later one would be the report's).
        for call, error, every in (("write", "ENOSPC", False), ("fsync", "EIO", True), ("rename", "EIO", True)):
            r = faults.fail_at(args, call, 1, error=error, every=every, **h.kw(""))
            self.assertEqual(9, r.returncode, (call, r.stderr))
            self.assertIn(b"Unable to write out agent's ZHX configuration", r.stderr)
            self.assertEqual(before, h.read(AGENT), call)
            self.assertEqual([], h.leftovers(), call)
        # Unhindered it copies the settings and ends 0.
        r = h.run("-setZHX", "ab")
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual({"HUB": "hub1", "PORT": "1918"}, self.zhx())
        self.assertEqual("1", h.version())


if __name__ == "__main__":
    unittest.main(verbosity=2)
