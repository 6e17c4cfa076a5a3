"""ygwrloff over the files others and earlier versions left: a journal
another local user holds open, files a umask of 000 made 0666, and the
output and archives of a run of the earlier version (which kept no
journal) that was killed in the middle of its conversion. Nothing blocks
the run, every record reaches the output exactly once, and each file it
tightens is said once."""
import fcntl
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "histconv", "tests"))
import faults  # noqa: E402
import histfixture as fx  # noqa: E402
from otheruser import other_user  # noqa: E402

PROGRAM = os.path.abspath(os.path.join(
    os.environ.get("SUITE_BIN", os.path.join(HERE, "../../build/bin")), "ygwrloff"))

COLUMNS = [("N", "ulong", 0, 4), ("T", "char", 4, 24)]
RECORD = 28
EARLIER_OUTPUT = b'0\t"from an earlier run"\n1\t"also earlier"\n'
EARLIER_ARCHIVE = b"".join(struct.pack("<I", 900 + i) + b"converted before".ljust(24)
                           for i in range(2))


def records(first, count, text=b"row"):
    return b"".join(struct.pack("<I", i) + (b"%s %06d" % (text, i)).ljust(24)
                    for i in range(first, first + count))


def lines(first, count, text=b"row"):
    return b"".join(b'%d\t"%s %06d"\n' % (i, text, i) for i in range(first, first + count))


class LockHolder:
    """A process of the second user that opens `path` read-only and holds
    LOCK_EX on it, as any user who can read the file could, until stopped."""

    def __init__(self, path, uid, gid):
        ready_r, ready_w = os.pipe()
        self.stop_r, stop_w = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            try:
                os.close(ready_r)
                os.close(stop_w)
                os.setgroups([])
                os.setgid(gid)
                os.setuid(uid)
                fd = os.open(path, os.O_RDONLY)
                fcntl.flock(fd, fcntl.LOCK_EX)
                os.write(ready_w, b"h")
                os.read(self.stop_r, 1)  # until the test closes its end
            finally:
                os._exit(0)
        os.close(ready_w)
        self.stop_w = stop_w
        got = os.read(ready_r, 1)
        os.close(ready_r)
        if got != b"h":
            self.stop()
            raise AssertionError("the second user could not take the lock of %s" % path)

    def holding(self):
        return os.waitpid(self.pid, os.WNOHANG) == (0, 0)

    def stop(self):
        os.close(self.stop_w)
        os.close(self.stop_r)
        os.waitpid(self.pid, 0)


class Folder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ygwrloff-kept-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        os.chmod(self.dir, 0o755)  # a second user may reach what is in it

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data, mode=0o644):
        with open(self.path(name), "wb") as f:
            f.write(data)
        os.chmod(self.path(name), mode)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def mode(self, name):
        return os.stat(self.path(name)).st_mode & 0o7777

    def hidden(self):
        return sorted(n for n in os.listdir(self.dir) if n.startswith("."))

    def args(self):
        return [PROGRAM, "-o", self.path("out"), "-r", self.path("hist.old"), self.path("hist")]

    def run_converter(self, umask=None):
        env = dict(os.environ)
        env.pop("ATTRLIB", None)
        done = subprocess.run(self.args(), cwd=self.dir, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60,
                              preexec_fn=(lambda: os.umask(umask)) if umask is not None else None)
        return done.returncode, done.stdout.decode("latin-1")

    def lay_out(self, source):
        self.write("hist", source)
        self.write("hist.hdr", (fx.meta_line(COLUMNS) + "\n").encode())


class AnotherUsersHoldOnTheJournal(Folder):
    def test_a_journal_open_to_others_held_by_a_second_user_does_not_stop_the_run(self):
        uid, gid = other_user()
        self.lay_out(records(0, 5))
        self.write("out", EARLIER_OUTPUT)
        # What a killed run of the build before this one left: its journal,
        # 0644, empty (killed before its record was written).
        self.write(".hist.ygwrloff", b"")
        holder = LockHolder(self.path(".hist.ygwrloff"), uid, gid)
        try:
            code, text = self.run_converter()
            self.assertEqual(code, 0, text)
            self.assertIn("%s was open to other users (0644): it was replaced by a fresh 0600 file"
                          % self.path(".hist.ygwrloff"), text)
            self.assertNotIn("Another run is converting", text)
            self.assertEqual(self.read("out"), EARLIER_OUTPUT + lines(0, 5))
            # Beside the descriptor the other user still holds, the next
            # run goes too.
            self.write("hist", records(5, 3))
            code, text = self.run_converter()
            self.assertEqual(code, 0, text)
            self.assertNotIn("was open to other users", text)
            self.assertEqual(self.read("out"), EARLIER_OUTPUT + lines(0, 8))
            self.assertTrue(holder.holding())
        finally:
            holder.stop()
        self.assertEqual(self.hidden(), [])

    def test_the_journal_a_run_makes_is_0600_whatever_the_umask(self):
        self.lay_out(records(0, 5))
        # Killed at the move of the source: the journal stays for the next run.
        done = faults.kill_at(self.args(), "rename", 1, cwd=self.dir,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60,
                              preexec_fn=lambda: os.umask(0))
        self.assertTrue(faults.was_killed(done), done.returncode)
        self.assertEqual(self.mode(".hist.ygwrloff"), 0o600)
        self.assertEqual(self.mode("out"), 0o644)
        code, text = self.run_converter()
        self.assertEqual(code, 0, text)
        self.assertEqual(self.read("out"), lines(0, 5))


class EarlierVersionsFiles(Folder):
    """The forms the earlier version left, made here byte for byte: its
    output and archive 0666 under a umask of 000, the second name
    ".<archive>.keep-<pid>-<n>" it gave the archive it replaced, and an
    output cut where its kill stopped a block write."""

    BATCH = 5000  # the killed run's source: 140 KB of records, 110 KB of lines
    NEWER = 3

    def killed_run(self, cut_at, keep_name):
        self.write("hist.hdr", (fx.meta_line(COLUMNS) + "\n").encode(), 0o666)
        self.write("hist.old", records(0, self.BATCH), 0o666)
        if keep_name:
            self.write("hist.old.earlier", EARLIER_ARCHIVE, 0o666)
            os.link(self.path("hist.old.earlier"), self.path(".hist.old.keep-4242-0"))
            os.remove(self.path("hist.old.earlier"))
        self.write("out", EARLIER_OUTPUT + lines(0, self.BATCH)[:cut_at], 0o666)
        # The history writer has started a new source since.
        self.write("hist", records(self.BATCH, self.NEWER, b"newer"), 0o666)

    def test_every_record_of_a_killed_earlier_run_is_converted_once(self):
        whole = len(lines(0, self.BATCH))
        line_end_at_1000 = len(lines(0, 1000))
        cases = [
            # (what, where the output was cut, a second name left, said)
            ("cut inside a line with the earlier archive's second name", 65536, True, True),
            ("cut inside a line, no earlier archive", 4096 * 3 + 7, False, True),
            ("cut after a whole line, no earlier archive", line_end_at_1000, False, False),
            ("killed before its first write", 0, True, False),
            ("killed after its last write", whole, True, False),
        ]
        for what, cut_at, keep_name, cut_said in cases:
            with self.subTest(what):
                for name in os.listdir(self.dir):
                    os.remove(self.path(name))
                self.killed_run(cut_at, keep_name)
                code, text = self.run_converter()
                self.assertEqual(code, 0, text)
                self.assertEqual(self.read("out"),
                                 EARLIER_OUTPUT + lines(0, self.BATCH)
                                 + lines(self.BATCH, self.NEWER, b"newer"), text)
                self.assertEqual(self.read("hist.old"), records(self.BATCH, self.NEWER, b"newer"))
                self.assertEqual(self.hidden(), [], text)
                self.assertEqual("ended inside a line" in text, cut_said, text)
                if cut_at < whole:
                    self.assertIn("%s was moved by a run that did not finish"
                                  % self.path("hist.old"), text)
                # The output a umask of 000 made 0666 is 0644 now, said once.
                self.assertEqual(self.mode("out"), 0o644)
                self.assertEqual(text.count("%s was open to other users (0666): its mode is now "
                                            "0644" % self.path("out")), 1, text)
                code, text = self.run_converter()
                self.assertEqual((code, "was open to other users" in text), (1, False), text)

    def test_a_finished_earlier_run_is_not_converted_again(self):
        self.killed_run(len(lines(0, self.BATCH)), False)
        code, text = self.run_converter()
        self.assertEqual(code, 0, text)
        self.assertNotIn("did not finish", text)
        self.assertEqual(self.read("out"), EARLIER_OUTPUT + lines(0, self.BATCH)
                         + lines(self.BATCH, self.NEWER, b"newer"))
        self.assertEqual(self.mode("out"), 0o644)


class CallOrder(Folder):
    def test_the_journal_is_synced_before_the_source_moves_and_the_output_before_it_goes(self):
        strace = faults.need_strace()
        self.lay_out(records(0, 50))
        self.write("out", EARLIER_OUTPUT)
        log = self.path("calls")
        subprocess.run([strace, "-f", "-qq", "-o", log, "-e",
                        "trace=openat,pwrite64,write,ftruncate,fsync,fdatasync,rename,unlink"]
                       + self.args(), cwd=self.dir, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60, check=True)
        with open(log) as f:
            calls = [line.split(None, 1)[1] for line in f if line.strip()]
        os.remove(log)
        journal = self.path(".hist.ygwrloff")
        opened = {}
        for call in calls:
            if call.startswith("openat(") and "= " in call:
                name = call.split('"')[1]
                fd = call.rsplit("= ", 1)[1].split()[0]
                if fd.isdigit():
                    opened.setdefault(name, fd)
        self.assertIn(journal, opened)
        self.assertIn(self.path("out"), opened)

        def at(prefix):
            found = [i for i, c in enumerate(calls) if c.startswith(prefix)]
            self.assertTrue(found, prefix)
            return found

        record = at("pwrite64(%s," % opened[journal])[0]
        synced = [i for i in at("fsync(%s)" % opened[journal]) if i > record]
        moved = at('rename("%s", "%s")' % (self.path("hist"), self.path("hist.old")))[0]
        self.assertTrue(synced and synced[0] < moved, calls)
        output_synced = at("fsync(%s)" % opened[self.path("out")])[-1]
        gone = at('unlink("%s")' % journal)[-1]
        self.assertLess(moved, output_synced)
        self.assertLess(output_synced, gone)


if __name__ == "__main__":
    unittest.main(verbosity=2)
