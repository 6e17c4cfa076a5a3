"""ygwrloff killed or failed at each of its file-changing calls, on a full
disk and in a read-only folder: the output holds each record of the source
once or not at all, no torn line is left, the moved source is never lost,
and the next run converts what is left, so that at the end every record is
in the output exactly once."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import faults  # noqa: E402
import histfixture as fx  # noqa: E402

PROGRAM = os.path.abspath(os.path.join(
    os.environ.get("SUITE_BIN", os.path.join(HERE, "../../build/bin")), "ygwrloff"))

COLUMNS = [("N", "ulong", 0, 4), ("T", "char", 4, 40)]
COUNT = 40000  # 1.7 MB of records, 2 MB of lines: several read and write blocks
EARLIER_OUTPUT = b'0\t"from an earlier run"\n1\t"also earlier"\n'
EARLIER_ARCHIVE = b"an archive converted before\n"


def row_text(i):
    return b"row %06d-%s" % (i, b"x" * (i % 29))


HISTORY = b"".join(struct.pack("<I", i) + row_text(i).ljust(40) for i in range(COUNT))
LINES = b"".join(b'%d\t"%s"\n' % (i, row_text(i)) for i in range(COUNT))


class Converted(unittest.TestCase):
    """A folder with a source, its meta-file, an output that earlier runs
    wrote and an earlier archive; the run converts hist into out."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ygwrloff-faults-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.lexists(self.path(name))

    def fresh(self):
        for name in os.listdir(self.dir):
            os.remove(self.path(name))
        for name, data in (("hist", HISTORY), ("hist.hdr", fx.meta_line(COLUMNS) + "\n"),
                           ("out", EARLIER_OUTPUT), ("hist.old", EARLIER_ARCHIVE)):
            with open(self.path(name), "wb") as f:
                f.write(data.encode() if isinstance(data, str) else data)

    def args(self):
        return [PROGRAM, "-o", self.path("out"), "-r", self.path("hist.old"), self.path("hist")]

    def run_plain(self):
        env = dict(os.environ)
        env.pop("ATTRLIB", None)
        return subprocess.run(self.args(), cwd=self.dir, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)

    def hidden(self):
        return sorted(n for n in os.listdir(self.dir) if n.startswith("."))

    def assert_no_record_lost(self, what):
        # The records are in the source or in the moved file, whole.
        held = [self.read(n) for n in ("hist", "hist.old") if self.exists(n)]
        self.assertIn(HISTORY, held, what)

    def assert_once_or_not_at_all(self, what):
        output = self.read("out")
        self.assertTrue(output.startswith(EARLIER_OUTPUT), what)
        self.assertIn(output[len(EARLIER_OUTPUT):], (b"", LINES), what)

    def assert_settled(self, what, text):
        """After an ending the program saw: no keep file (unless its removal
        was the call that failed, which the run says), every record once or
        not at all, and no record lost."""
        for name in self.hidden():
            if ".keep-" in name:
                self.assertIn("Remove failed for %s\n" % self.path(name), text, what)
        self.assert_once_or_not_at_all(what)
        if self.read("out") == EARLIER_OUTPUT:
            self.assert_no_record_lost(what)

    def assert_rerun_completes(self, what):
        done = self.run_plain()
        text = done.stdout.decode("latin-1")
        if done.returncode != 0:
            # Only a run that had nothing left: the stopped one had finished.
            self.assertEqual(done.returncode, 1, what + text)
            self.assertTrue(text.rstrip().endswith("Source file not found : " + self.path("hist")),
                            what + text)
        self.assertEqual(self.read("out"), EARLIER_OUTPUT + LINES, what + text)
        self.assertEqual(self.read("hist.old"), HISTORY, what)
        self.assertFalse(self.exists("hist"), what)
        self.assertEqual(self.hidden(), [], what + text)

    def call_points(self):
        self.fresh()
        counts = faults.count_calls(self.args(), cwd=self.dir)
        self.assertIn("rename", counts)
        self.assertTrue(counts.get("write", 0) + counts.get("pwrite64", 0) >= 3, counts)
        return counts


class KilledAtEachCall(Converted):
    def test_a_kill_at_any_file_changing_call_is_finished_by_the_next_run(self):
        for call, times in sorted(self.call_points().items()):
            for when in range(1, times + 1):
                what = "kill at %s #%d: " % (call, when)
                with self.subTest(call=call, when=when):
                    self.fresh()
                    done = faults.kill_at(self.args(), call, when, cwd=self.dir,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                          timeout=60)
                    self.assertTrue(faults.was_killed(done), what + str(done.returncode))
                    self.assert_no_record_lost(what)
                    self.assertTrue(self.read("out").startswith(EARLIER_OUTPUT), what)
                    self.assert_rerun_completes(what)

    def test_a_kill_while_finishing_a_stopped_run_keeps_its_journal(self):
        journal = self.path(".hist.ygwrloff")

        def stop_a_run():
            # Killed at its first write to the output: the source is moved
            # and the journal says what is left to do.
            self.fresh()
            done = faults.kill_at(self.args(), "write", 1, paths=[self.path("out")],
                                  cwd=self.dir, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, timeout=60)
            self.assertTrue(faults.was_killed(done), done.returncode)
            self.assertFalse(self.exists("hist"))
            self.assertEqual(self.read("out"), EARLIER_OUTPUT)

        # The run that finishes it rewrites the journal: killed at each of
        # its calls on the journal, the next run still finishes the work.
        stop_a_run()
        counts = faults.count_calls(self.args(), paths=[journal], cwd=self.dir)
        self.assertTrue(counts.get("pwrite64", 0) + counts.get("write", 0) >= 1, counts)
        for call, times in sorted(counts.items()):
            for when in range(1, times + 1):
                what = "finishing run killed at %s #%d on the journal: " % (call, when)
                with self.subTest(call=call, when=when):
                    stop_a_run()
                    done = faults.kill_at(self.args(), call, when, paths=[journal], cwd=self.dir,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                          timeout=60)
                    self.assertTrue(faults.was_killed(done), what + str(done.returncode))
                    self.assert_no_record_lost(what)
                    self.assert_rerun_completes(what)

    def test_a_new_source_after_a_kill_is_converted_after_the_moved_one(self):
        # Killed at the sync of the output: every line is appended, the
        # source is moved, and its writer has started a new one since.
        self.fresh()
        done = faults.kill_at(self.args(), "fsync", 2, cwd=self.dir,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        self.assertTrue(faults.was_killed(done), done.returncode)
        self.assertFalse(self.exists("hist"))
        self.assertEqual(self.read("hist.old"), HISTORY)
        newer = b"".join(struct.pack("<I", i) + b"newer".ljust(40) for i in range(3))
        with open(self.path("hist"), "wb") as f:
            f.write(newer)
        done = self.run_plain()
        text = done.stdout.decode("latin-1")
        self.assertEqual(done.returncode, 0, text)
        self.assertIn("Finishing the conversion of %s" % self.path("hist.old"), text)
        self.assertEqual(self.read("out"), EARLIER_OUTPUT + LINES
                         + b"".join(b'%d\t"newer"\n' % i for i in range(3)))
        self.assertEqual(self.read("hist.old"), newer)
        self.assertEqual(self.hidden(), [])


class FailedAtEachCall(Converted):
    def test_a_full_disk_at_any_call_leaves_each_record_once_or_not_at_all(self):
        for call, times in sorted(self.call_points().items()):
            for when in range(1, times + 1):
                what = "ENOSPC at %s #%d: " % (call, when)
                with self.subTest(call=call, when=when):
                    self.fresh()
                    done = faults.fail_at(self.args(), call, when, cwd=self.dir,
                                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                          timeout=60)
                    text = done.stdout.decode("latin-1")
                    # 127: the loader could not open a library, nothing ran.
                    self.assertIn(done.returncode, (0, 1, 127), what + text)
                    self.assert_settled(what + text, text)
                    if done.returncode == 0:
                        # A failure the run could live with (a message lost).
                        self.assertEqual(self.read("out"), EARLIER_OUTPUT + LINES, what + text)
                        self.assertEqual(self.hidden(), [], what + text)
                    self.assert_rerun_completes(what)


class FullAndReadOnly(Converted):
    def test_a_full_disk_moves_nothing_and_the_next_run_converts_all(self):
        self.fresh()
        done = faults.run_on_full_disk(self.dir, self.args(), size_kib=8192,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        text = done.stdout.decode("latin-1")
        self.assertEqual(done.returncode, 1, text)
        self.assertIn("Write failed for journal file", text)
        self.assertEqual(self.read("hist"), HISTORY)
        self.assertEqual(self.read("out"), EARLIER_OUTPUT)
        self.assertEqual(self.read("hist.old"), EARLIER_ARCHIVE)
        self.assertEqual(self.hidden(), [])
        self.assert_rerun_completes("after the full disk: ")

    def test_a_read_only_folder_changes_nothing(self):
        self.fresh()
        done = faults.run_on_read_only(self.dir, self.args(), stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, timeout=60)
        text = done.stdout.decode("latin-1")
        self.assertEqual(done.returncode, 1, text)
        self.assertIn("Open failed for journal file : %s (" % self.path(".hist.ygwrloff"), text)
        self.assertEqual(self.read("hist"), HISTORY)
        self.assertEqual(self.read("out"), EARLIER_OUTPUT)
        self.assertEqual(self.read("hist.old"), EARLIER_ARCHIVE)
        self.assertEqual(self.hidden(), [])
        self.assert_rerun_completes("after the read-only folder: ")


if __name__ == "__main__":
    unittest.main(verbosity=2)
