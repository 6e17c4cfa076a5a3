"""ygwrloff end to end: the real program from build/bin converts fixture
history files in temporary folders. `python3 ygwrloff_e2e.py` runs every
scenario but the slow ones; `python3 ygwrloff_e2e.py SlowRename ConcurrentRuns`
runs those (they wait for the real rename retries)."""
import csv
import io
import os
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import histfixture as fx  # noqa: E402

PROGRAM = os.path.abspath(os.path.join(os.environ.get("SUITE_BIN", os.path.join(HERE, "../../build/bin")), "ygwrloff"))
GOLDEN = os.path.join(HERE, "data", "full_run.golden")
USAGE = ("USAGE : ygwrloff [-h] [-g] [-d delimitor] [-m meta-file] [-r rename-source-file-to] "
         "[-o output-file] {-s source-file | source-file} \n")
DEFAULT_ATTRLIB = [
    "ATTRLIB was not defined.",
    "Using working directory as default",
    "Using ./ATTRLIB/ as ATTRLIB",
]


def day_of_year():
    return time.strftime("%j", time.localtime())


class ConverterCase(unittest.TestCase):
    """A temporary folder with helpers to write fixtures and run ygwrloff."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ygwrloff-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.lexists(self.path(name))

    def run_converter(self, *args, attrlib=None, timeout=60, file_limit=None, umask=None):
        """Runs ygwrloff in the folder; returns (exit code, stdout lines, days
        of the year seen before and after the run). With file_limit, files
        cannot grow past that many bytes (a write fails with EFBIG); umask
        is the run's."""
        env = dict(os.environ)
        env.pop("ATTRLIB", None)
        if attrlib is not None:
            env["ATTRLIB"] = attrlib

        def prepare():
            if file_limit is not None:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
            if umask is not None:
                os.umask(umask)

        before = day_of_year()
        done = subprocess.run([PROGRAM, *args], cwd=self.dir, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout,
                              preexec_fn=prepare if (file_limit, umask) != (None, None) else None)
        days = {before, day_of_year()}
        self.assertEqual(done.stderr, b"")
        return done.returncode, done.stdout.decode("latin-1"), days

    def write_full_fixture(self, history=None):
        self.write("hist", history if history is not None else fx.full_history())
        self.write("hist.hdr", fx.meta_line(fx.FULL_COLUMNS) + "\n")
        self.write("ATTRLIB/fooATRbar", fx.FULL_ATTRIBUTES)

    def output_name(self, days, base="hist"):
        """The one output file among the days the run could have seen."""
        names = [base + "." + d for d in sorted(days) if self.exists(base + "." + d)]
        self.assertEqual(len(names), 1, names)
        return names[0]

    def header_of(self, name):
        return self.read(name).split(b"\n")[0].decode()

    def expected_start(self, days, source="hist", meta="hist.hdr", renamed="hist.old",
                       output=None, delimiter="\t"):
        """The first five lines for each day the run could have seen."""
        return [["Source file is : " + source,
                 "Definition file is : " + meta,
                 "Source file will be renamed to : " + renamed,
                 "Destination file is : " + (output or source + "." + d),
                 "Delimitor set as : " + delimiter] for d in sorted(days)]


class FullRun(ConverterCase):
    def test_full_run_converts_renames_and_appends(self):
        self.write_full_fixture()
        original = self.read("hist")
        code, out, days = self.run_converter("-h", "hist")
        self.assertEqual(code, 0, out)
        self.assertFalse(self.exists("hist"))
        self.assertEqual(self.read("hist.old"), original)
        output = self.output_name(days)
        with open(GOLDEN, "rb") as f:
            golden = f.read()
        self.assertEqual(self.read(output), golden)
        rest = DEFAULT_ATTRLIB + [
            "Entry found fooATRbar",
            "There were 1 entries for various attribute files",
            "Rename succeeded : hist being renamed to hist.old",
        ]
        self.assertIn(out.splitlines(), [start + rest for start in
                                         self.expected_start(days, output=output)])

        # A second run on a new history file appends and replaces hist.old.
        self.write("hist", original)
        code, out, days = self.run_converter("-h", "hist")
        self.assertEqual(code, 0, out)
        lines = out.splitlines()
        at = lines.index("Found an earlier version of hist.old")
        self.assertEqual(lines[at + 1], "hist.old will be replaced with new hist")
        self.assertEqual(lines[at + 2], "Rename succeeded : hist being renamed to hist.old")
        self.assertEqual(self.read(self.output_name(days)), golden + golden)
        self.assertEqual(self.read("hist.old"), original)
        self.assertFalse(self.exists("hist"))

    def test_full_names_with_g(self):
        self.write_full_fixture()
        code, out, days = self.run_converter("-g", "-h", "-s", "hist")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.header_of(self.output_name(days)),
                         '"Name"\t"A.RAW"\t"A.S"\t"A.US"\t"Grp.Count"\t"A.UL"\t"A.I"\t"A.UI"'
                         '\t"A.F"\t"A.D"\t"WRITETIME"\t"A.X"')

    def test_no_header_without_h_and_a_short_last_record(self):
        history = fx.full_history()
        self.write_full_fixture(history + history[:26])  # 2 bytes into A.L of a 4th record
        code, out, days = self.run_converter("hist")
        self.assertEqual(code, 0, out)
        lines = self.read(self.output_name(days)).decode().split("\n")
        with open(GOLDEN, "rb") as f:
            golden = f.read().decode().split("\n")
        self.assertEqual(lines[:3], golden[1:4])
        # The missing bytes count as zero: A.L holds only 0x10, 0xEE of -70000.
        self.assertEqual(lines[3], '"alpha"\t"ab  cd  "\t-5\t65000\t%d\t0\t0\t0\t0.000000\t0.000000'
                         '\t"00000"\tBLANK' % struct.unpack("<i", b"\x90\xee\0\0")[0])
        self.assertEqual(lines[4:], [""])

    def test_many_records_across_read_blocks(self):
        columns = [("N", "ulong", 0, 4), ("T", "char", 4, 44)]
        count = 50000  # about 2.4 MB: several read and write blocks
        self.write("big", b"".join(struct.pack("<I", i) + (b"row %d" % i).ljust(44) for i in range(count)))
        self.write("big.hdr", fx.meta_line(columns))
        code, out, _ = self.run_converter("-o", "big.txt", "-d", ",", "big")
        self.assertEqual(code, 0, out)
        lines = self.read("big.txt").decode().split("\n")
        self.assertEqual(len(lines), count + 1)
        self.assertEqual(lines[-1], "")
        for i in (0, 1, 21845, 21846, count - 1):
            self.assertEqual(lines[i], '%d,"row %d"' % (i, i))
        self.assertEqual([int(line.split(",")[0]) for line in lines[:-1]], list(range(count)))


class SnapshotPair(ConverterCase):
    def test_the_snapshot_pair_gives_one_line_with_all_32000_characters(self):
        xml = b"".join(b"<r%d/>" % i for i in range(6000))[:32000]
        self.assertEqual(len(xml), 32000)
        self.write("yszsnap.hdr", fx.SNAPSHOT_META)
        self.write("yszsnap", fx.snapshot_record(b"user1", b"1261216123456000", xml))
        code, out, days = self.run_converter("yszsnap")
        self.assertEqual(code, 0, out)
        content = self.read(self.output_name(days, "yszsnap"))
        self.assertEqual(content, b'"user1"\t"1261216123400000"\t"' + xml + b'"\n')
        self.assertEqual(len(content.split(b"\t")[2]), 32000 + 3)


class ErrorsAndOptions(ConverterCase):
    def assert_source_untouched(self, original):
        self.assertEqual(self.read("hist"), original)
        self.assertFalse(self.exists("hist.old"))

    def test_a_bad_meta_file_leaves_the_source_in_place(self):
        cases = [
            ("A(char,0,4)\tB(char,4)\n", ["Line # 173 :Error reading meta-file: Incorrect format",
                                          "Error parsing the meta-file"]),
            ("A(char,0,4)\tB(char,-4,4)\n", ["Line # 165 :Error reading meta-file: Incorrect format",
                                             "Error parsing the meta-file"]),
            ("A(char,0,4)\tB(char,4,1048577)\n", ["Line # 173 :Error reading meta-file: Incorrect format",
                                                  "Error parsing the meta-file"]),
            ("\nA(char,0,4)\n", ["Error parsing the meta-file"]),
            # A record end beyond 1 MiB, however it is reached.
            ("A(char,0,4)\tB(char,2147483640,8)\n", ["Line # 173 :Error reading meta-file: Incorrect format",
                                                     "Error parsing the meta-file"]),
            ("A(char,1048573,4)\n", ["Line # 173 :Error reading meta-file: Incorrect format",
                                     "Error parsing the meta-file"]),
        ]
        for meta, messages in cases:
            with self.subTest(meta=meta):
                self.write("hist", b"ABCDEFGH")
                self.write("hist.hdr", meta)
                code, out, days = self.run_converter("hist")
                self.assertEqual(code, 1)
                lines = out.splitlines()
                self.assertEqual(lines[-len(messages):], messages)
                self.assert_source_untouched(b"ABCDEFGH")
                self.assertEqual([n for n in os.listdir(self.dir) if n.startswith("hist.") and n != "hist.hdr"], [])

    def test_refused_command_lines(self):
        self.write("hist", b"ABCD")
        self.write("hist.hdr", "A(char,0,4)")
        cases = [
            (["-d", "abcdef", "hist"], "abcdef : Delimitor is too long\n"),
            (["-x", "hist"], "Unknown option:-x\n" + USAGE),
            (["hist", "-m"], USAGE),
            ([], USAGE),
            (["-h"], USAGE),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                code, out, _ = self.run_converter(*args)
                self.assertEqual(code, 1)
                self.assertEqual(out, expected)
                self.assert_source_untouched(b"ABCD")

    def test_meta_file_option_before_or_after_the_source(self):
        for args in (["-m", "x", "-s", "hist"], ["-s", "hist", "-m", "x"]):
            with self.subTest(args=args):
                self.write("hist", b"ABCD1234")
                self.write("x", "A.ONE(char,0,4)\tA.TWO(char,4,4)")
                self.write("hist.hdr", "WRONG(char,0,8)")
                code, out, days = self.run_converter("-h", *args)
                self.assertEqual(code, 0, out)
                self.assertIn("Definition file is : x", out.splitlines())
                name = self.output_name(days)
                self.assertEqual(self.read(name), b'"ONE"\t"TWO"\n"ABCD"\t"1234"\n')
                os.remove(self.path(name))

    def test_two_character_delimiter_and_other_paths(self):
        self.write_full_fixture()
        code, out, _ = self.run_converter("-d", ",;", "-r", "moved", "-o", "out.txt", "hist")
        self.assertEqual(code, 0, out)
        self.assertIn("Delimitor set as : ,;", out.splitlines())
        self.assertIn("Rename succeeded : hist being renamed to moved", out.splitlines())
        with open(GOLDEN, "rb") as f:
            golden = f.read().split(b"\n")
        self.assertEqual(self.read("out.txt").split(b"\n")[:3], [l.replace(b"\t", b",;") for l in golden[1:4]])
        self.assertEqual(self.read("moved"), fx.full_history())

    def test_struct_and_unknown_types_are_blank(self):
        self.write("hist", b"\1\0\0\0abcd" + b"\2\0\0\0")
        self.write("hist.hdr", "A(long,0,4)\tB(struct,4,4)\tC(Char,4,4)\tD(int,8,4)")
        code, out, days = self.run_converter("hist")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.read(self.output_name(days)), b"1\tBLANK\tBLANK\t2\n")

    def test_missing_meta_file(self):
        self.write("hist", b"ABCD")
        code, out, _ = self.run_converter("-m", "absent.hdr", "hist")
        self.assertEqual(code, 1)
        self.assertEqual(out.splitlines()[-1], "Open failed for meta file : absent.hdr")
        self.assert_source_untouched(b"ABCD")

    def test_a_failed_write_puts_the_source_back_and_cuts_the_output_back(self):
        # 300 records: far more lines than the file-size limit lets through.
        history = fx.full_history() * 100
        for earlier in (None, b"earlier line\n"):
            with self.subTest(earlier=earlier):
                self.write_full_fixture(history)
                if earlier is not None:
                    self.write("out", earlier)
                code, out, _ = self.run_converter("-o", "out", "hist", file_limit=4096)
                self.assertEqual(code, 1)
                self.assertEqual(out.splitlines()[-3:], [
                    "Rename succeeded : hist being renamed to hist.old",
                    "Write failed for destn. file",
                    "Rename undone : hist.old renamed back to hist",
                ])
                self.assert_source_untouched(history)
                # The lines written before the failure are gone again.
                if earlier is None:
                    self.assertFalse(self.exists("out"))
                else:
                    self.assertEqual(self.read("out"), earlier)
                self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(".")], [])

    def test_a_source_that_is_not_a_regular_file_is_refused_before_the_move(self):
        # A folder renames like a file but cannot be read as one.
        os.mkdir(self.path("hist"))
        self.write("hist/inside", b"x")
        self.write("hist.hdr", "A(char,0,4)")
        code, out, days = self.run_converter("hist")
        self.assertEqual(code, 1)
        self.assertEqual(out.splitlines()[-1], "Source file is not a regular file : hist")
        self.assertEqual(self.read("hist/inside"), b"x")
        self.assertFalse(self.exists("hist.old"))
        self.assertFalse(any(self.exists("hist." + d) for d in days))

    def test_output_that_cannot_be_opened_leaves_the_source(self):
        self.write("hist", b"ABCD")
        self.write("hist.hdr", "A(char,0,4)")
        code, out, _ = self.run_converter("-o", "no/such/folder/out", "hist")
        self.assertEqual(code, 1)
        self.assertEqual(out.splitlines()[-1], "Open failed for destn. file")
        self.assert_source_untouched(b"ABCD")


class PlantedLinks(ConverterCase):
    """The folder belongs to the history writer's account, ygwrloff runs as
    root: what that account plants in the folder is never written or read
    through."""

    def setUp(self):
        super().setUp()
        self.outside = tempfile.mkdtemp(prefix="ygwrloff-victim-")
        self.addCleanup(shutil.rmtree, self.outside, True)
        self.victim = os.path.join(self.outside, "crontab")
        with open(self.victim, "wb") as f:
            f.write(b"root-only\n")
        os.chmod(self.victim, 0o600)

    def victim_text(self):
        with open(self.victim, "rb") as f:
            return f.read()

    def test_a_link_at_the_default_output_name_is_not_appended_through(self):
        self.write_full_fixture()
        day = day_of_year()
        os.symlink(self.victim, self.path("hist." + day))
        code, out, days = self.run_converter("-h", "hist")
        if days != {day}:
            self.skipTest("the day changed during the run")
        self.assertEqual(code, 1)
        self.assertEqual(out.splitlines()[-2:], [
            "Open failed for destn. file",
            "Destination file is a symbolic link : hist." + day])
        self.assertEqual(self.victim_text(), b"root-only\n")
        self.assertTrue(os.path.islink(self.path("hist." + day)))
        # Refused before the move: the source stays for its writer.
        self.assertEqual(self.read("hist"), fx.full_history())
        self.assertFalse(self.exists("hist.old"))

    def test_a_fifo_at_the_output_name_is_refused_without_waiting(self):
        self.write_full_fixture()
        os.mkfifo(self.path("out"))
        code, out, _ = self.run_converter("-o", "out", "hist", timeout=30)
        self.assertEqual(code, 1)
        self.assertEqual(out.splitlines()[-1], "Destination file is not a regular file : out")
        self.assertEqual(self.read("hist"), fx.full_history())

    def test_a_source_that_is_a_link_is_refused_and_nothing_moves(self):
        self.write("hist.hdr", "A(char,0,9)")
        os.symlink(self.victim, self.path("hist"))
        code, out, days = self.run_converter("hist")
        self.assertEqual(code, 1)
        self.assertEqual(out.splitlines()[-1], "Source file is a symbolic link : hist")
        self.assertEqual(os.readlink(self.path("hist")), self.victim)
        self.assertFalse(self.exists("hist.old"))
        self.assertFalse(any(self.exists("hist." + d) for d in days))
        self.assertEqual(self.victim_text(), b"root-only\n")

    def test_an_existing_regular_output_is_still_appended_to(self):
        self.write_full_fixture()
        self.write("out", b"earlier\n")
        code, out, _ = self.run_converter("-o", "out", "hist")
        self.assertEqual(code, 0, out)
        with open(GOLDEN, "rb") as f:
            golden = f.read()
        # The golden run writes a header with -h only; without it, the records.
        self.assertTrue(self.read("out").startswith(b"earlier\n"))
        self.assertTrue(golden.endswith(self.read("out")[len(b"earlier\n"):]))


class QuotesAndModes(ConverterCase):
    TEXTS = [b'say "hi"', b'"', b'plain', b'a""b', b'', b'x"']

    def test_quotes_inside_values_read_back_with_a_csv_reader(self):
        # Two text columns around a number: a value with a quote must not
        # swallow the columns after it.
        columns = [("A.FIRST", "char", 0, 10), ("A.N", "long", 10, 4), ("A.SECOND", "byte", 14, 8)]
        rows = [(self.TEXTS[i], i, self.TEXTS[-1 - i]) for i in range(len(self.TEXTS))]
        self.write("hist.hdr", fx.meta_line(columns))
        self.write("ATTRLIB/q.atr", 'tabl A\nentr ATTR\nname Quoted "N"\ncolu N\n')
        for delimiter in ("\t", ",", ";|"):
            with self.subTest(delimiter=delimiter):
                self.write("hist", b"".join(a.ljust(10) + struct.pack("<i", n) + b.ljust(8, b"\0")
                                            for a, n, b in rows))
                if self.exists("out"):
                    os.remove(self.path("out"))
                code, out, _ = self.run_converter("-h", "-d", delimiter, "-o", "out", "hist")
                self.assertEqual(code, 0, out)
                text = self.read("out").decode()
                if len(delimiter) > 1:  # csv takes one character: make it one
                    text = text.replace(delimiter, "\x1f")
                read = list(csv.reader(io.StringIO(text, newline=""),
                                       delimiter=delimiter if len(delimiter) == 1 else "\x1f"))
                self.assertEqual(read[0], ["FIRST", 'Quoted "N"', "SECOND"])
                self.assertEqual(read[1:], [[a.decode(), str(n), b.decode()] for a, n, b in rows])
        # Values without a quote are written as before.
        self.assertIn('"plain"', self.read("out").decode())

    def test_created_files_are_0644_whatever_the_umask(self):
        self.write_full_fixture()
        code, out, days = self.run_converter("-o", "out", "hist", umask=0)
        self.assertEqual(code, 0, out)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("out")).st_mode), 0o644)
        # An existing output keeps its mode.
        os.chmod(self.path("out"), 0o640)
        self.write_full_fixture()
        code, out, days = self.run_converter("-o", "out", "hist", umask=0)
        self.assertEqual(code, 0, out)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("out")).st_mode), 0o640)


class WideLayout(ConverterCase):
    def test_a_400_column_meta_file_converts_every_column(self):
        # Every fifth column a text, the others numbers: 400 columns, one
        # line of well over 7,000 characters.
        columns, offset = [], 0
        for i in range(400):
            kind, length = ("char", 6) if i % 5 == 0 else ("long", 4)
            columns.append(("WIDETABLE.ATTRIBUTE_%03d" % i, kind, offset, length))
            offset += length
        meta = fx.meta_line(columns)
        self.assertGreater(len(meta), 7000)

        def value(record, i):
            return ("r%dc%d" % (record, i))[:6] if i % 5 == 0 else record * 100000 + i - 50000

        records = 3
        history = b"".join(
            b"".join(value(r, i).encode().ljust(6, b"\0") if c[1] == "char" else struct.pack("<i", value(r, i))
                     for i, c in enumerate(columns))
            for r in range(records))
        self.write("hist", history)
        self.write("hist.hdr", meta + "\n")
        code, out, days = self.run_converter("-h", "hist")
        self.assertEqual(code, 0, out)
        lines = self.read(self.output_name(days)).decode().split("\n")
        self.assertEqual(len(lines), records + 2)
        self.assertEqual(lines[-1], "")
        self.assertEqual(lines[0].split("\t"), ['"ATTRIBUTE_%03d"' % i for i in range(400)])
        for r in range(records):
            expected = ['"%s"' % value(r, i) if i % 5 == 0 else str(value(r, i)) for i in range(400)]
            self.assertEqual(lines[r + 1].split("\t"), expected, "record %d" % r)


class KeepingTheArchive(ConverterCase):
    ARCHIVE = b"earlier records\0\xff kept byte for byte\n"

    def new_files(self, before):
        return sorted(set(os.listdir(self.dir)) - before)

    def test_a_run_without_a_source_keeps_the_archive_and_makes_no_output(self):
        for output in (None, "/dev/full"):
            with self.subTest(output=output):
                self.write("hist.hdr", "A(char,0,4)\n")
                self.write("hist.old", self.ARCHIVE)
                before = set(os.listdir(self.dir))
                args = ["hist"] if output is None else ["-o", output, "hist"]
                code, out, _ = self.run_converter(*args)
                self.assertEqual(code, 1)
                self.assertEqual(out.splitlines()[-1], "Source file not found : hist")
                self.assertEqual(self.read("hist.old"), self.ARCHIVE)
                self.assertEqual(self.new_files(before), [])

    def test_a_refused_meta_file_keeps_the_source_and_the_archive(self):
        self.write("hist", b"ABCDEFGH")
        self.write("hist.hdr", "A(char,0,4)\tB(char,2147483640,8)\n")
        self.write("hist.old", self.ARCHIVE)
        before = set(os.listdir(self.dir))
        started = time.monotonic()
        code, out, _ = self.run_converter("hist")
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(code, 1)
        self.assertEqual(out.splitlines()[-1], "Error parsing the meta-file")
        self.assertEqual(self.read("hist"), b"ABCDEFGH")
        self.assertEqual(self.read("hist.old"), self.ARCHIVE)
        self.assertEqual(self.new_files(before), [])

    def test_a_failure_after_the_rename_keeps_the_earlier_archive(self):
        # The write fails once the source has replaced the archive: the
        # source goes back, and so does the archive it replaced.
        history = fx.full_history() * 100
        self.write_full_fixture(history)
        self.write("hist.old", self.ARCHIVE)
        os.mkdir(self.path("outdir"))
        before = set(os.listdir(self.dir))
        code, out, _ = self.run_converter("-o", "outdir/out", "hist", file_limit=4096)
        self.assertEqual(code, 1)
        self.assertEqual(set(os.listdir(self.dir)), before)
        self.assertEqual(os.listdir(self.path("outdir")), [])
        self.assertEqual(self.read("hist.old"), self.ARCHIVE)
        self.assertEqual(self.read("hist"), history)
        self.assertEqual(out.splitlines()[-4:], [
            "Rename succeeded : hist being renamed to hist.old",
            "Write failed for destn. file",
            "Rename undone : hist.old renamed back to hist",
            "Earlier version of hist.old put back"])

    def test_a_new_archive_replaces_the_earlier_one(self):
        self.write_full_fixture()
        self.write("hist.old", self.ARCHIVE)
        code, out, days = self.run_converter("hist")
        self.assertEqual(code, 0, out)
        self.assertEqual(out.splitlines()[-3:], [
            "Found an earlier version of hist.old",
            "hist.old will be replaced with new hist",
            "Rename succeeded : hist being renamed to hist.old"])
        self.assertEqual(self.read("hist.old"), fx.full_history())
        self.assertFalse(self.exists("hist"))
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(".")], [])


class ConcurrentRuns(ConverterCase):
    """Two runs on one source at once: the loser's rename retries wait for real."""

    def test_two_runs_at_once_leave_one_archive_and_every_record_once(self):
        columns = [("N", "ulong", 0, 4), ("T", "char", 4, 12)]
        count = 2000
        history = b"".join(struct.pack("<I", i) + (b"row %d" % i).ljust(12) for i in range(count))
        for round in range(3):
            with self.subTest(round=round):
                self.write("hist", history)
                self.write("hist.hdr", fx.meta_line(columns))
                self.write("hist.old", b"earlier archive")
                output = self.path("out.txt")
                if os.path.exists(output):
                    os.remove(output)
                env = dict(os.environ)
                env.pop("ATTRLIB", None)
                runs = [subprocess.Popen([PROGRAM, "-o", "out.txt", "hist"], cwd=self.dir, env=env,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                        for _ in range(2)]
                results = [run.communicate(timeout=60) for run in runs]
                codes = sorted(run.returncode for run in runs)
                self.assertEqual(codes, [0, 1], results)
                self.assertFalse(self.exists("hist"))
                self.assertEqual(self.read("hist.old"), history)
                lines = self.read("out.txt").decode().split("\n")
                self.assertEqual(lines[-1], "")
                self.assertEqual(lines[:-1], ['%d\t"row %d"' % (i, i) for i in range(count)])
                self.assertEqual(sorted(os.listdir(self.dir)), ["hist.hdr", "hist.old", "out.txt"])


class AttributeTable(ConverterCase):
    def convert_header(self, attrlib=None):
        code, out, days = self.run_converter("-h", "hist", attrlib=attrlib)
        self.assertEqual(code, 0, out)
        return out.splitlines(), self.header_of(self.output_name(days))

    def test_no_attribute_files_leaves_the_names_unmapped(self):
        self.write_full_fixture()
        shutil.rmtree(self.path("ATTRLIB"))
        lines, header = self.convert_header()
        self.assertEqual(lines[5:10], DEFAULT_ATTRLIB + [
            "No ATR  files in current directory!",
            "There were 0 entries for various attribute files"])
        self.assertTrue(header.startswith('"NAME"\t"RAW"\t"S"\t"US"\t"L"\t'), header)

    def test_a_dangling_link_gives_up_the_table(self):
        self.write_full_fixture()
        os.symlink("nowhere", self.path("ATTRLIB/xatr1"))
        lines, header = self.convert_header()
        self.assertEqual(lines[8:15], [
            "Entry found fooATRbar",
            "Entry found xatr1",
            "There were 2 entries for various attribute files",
            "Error opening attribute file ./ATTRLIB/xatr1",
            " Error building the attribute lists",
            "Error building the attribute table",
            "Output will have wrong headers"])
        self.assertTrue(header.startswith('"NAME"\t"RAW"\t"S"\t"US"\t"L"\t'), header)

    def test_long_values_are_cut_and_lose_their_trailing_blanks(self):
        self.write_full_fixture()
        cut = "X" * 60
        self.write("ATTRLIB/fooATRbar",
                   "tabl A\nentr ATTR\nname %s     YYYYY\ncolu NAME\n"
                   "entr ATTR\nname %s\ncolu RAW\n" % (cut, "Z" * 70))
        lines, header = self.convert_header()
        self.assertTrue(header.startswith('"%s"\t"%s"\t"S"' % (cut, "Z" * 64)), header)

    def test_attrlib_setting_and_the_case_of_atr(self):
        self.write_full_fixture()
        library = self.path("lib")
        self.write("lib/names.atr", "tabl A\nentr ATTR\nname Lower\ncolu S\n")
        self.write("lib/BIG.ATR", "tabl A\nentr ATTR\nname Upper\ncolu US\n")
        self.write("lib/notes.txt", "tabl A\nentr ATTR\nname Wrong\ncolu UL\n")
        lines, header = self.convert_header(attrlib=library)
        self.assertEqual(lines[5:10], [
            "Found %s as ATTRLIB" % library,
            "Using %s/ as ATTRLIB" % library,
            "Using %s/ as ATTRLIB" % library,
            "Entry found BIG.ATR",
            "Entry found names.atr"])
        self.assertTrue(header.startswith('"NAME"\t"RAW"\t"Lower"\t"Upper"\t"L"\t"UL"\t'), header)


class SlowRename(ConverterCase):
    def test_a_folder_in_the_way_aborts_after_two_retries(self):
        self.write_full_fixture()
        self.write("hist.old/keep", b"x")
        started = time.monotonic()
        code, out, _ = self.run_converter("hist")
        self.assertGreaterEqual(time.monotonic() - started, 3.5)
        self.assertEqual(code, 1)
        self.assertEqual(out.splitlines()[-3:], [
            "Rename operation failed: Will retry in 2 seconds",
            "Rename operation failed: Will retry in 2 seconds",
            "Rename operation failed. Aborting..."])
        self.assertEqual(self.read("hist"), fx.full_history())
        self.assertEqual(self.read("hist.old/keep"), b"x")


def load_tests(loader, standard, pattern):
    wanted = sys.argv[1:] or ["FullRun", "SnapshotPair", "ErrorsAndOptions", "PlantedLinks",
                              "QuotesAndModes", "WideLayout",
                              "KeepingTheArchive", "AttributeTable"]
    suite = unittest.TestSuite()
    for name in wanted:
        suite.addTests(loader.loadTestsFromTestCase(globals()[name]))
    return suite


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
