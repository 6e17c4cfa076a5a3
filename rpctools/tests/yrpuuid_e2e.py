"""yrpuuid as build scripts and administrators run it: many runs at the same
time on one machine never print the same identifier, and a state folder
that cannot be used still gives identifiers, with one trace line.

Arguments: the number of rounds of 2,000 runs, 50 at a time (default 1)."""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BIN = os.path.join(os.environ.get("SUITE_BIN", "build/bin"), "yrpuuid")
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.environ.get("SUITE_SOURCE", os.path.join(HERE, "../..")),
                                "tests", "e2e"))
import otheruser  # noqa: E402
ROUNDS = 1
RUNS, AT_A_TIME = 2000, 50
UUID = re.compile(r"^[0-9a-f]{12}(\.[0-9a-f]{2}){8}$")
FALLBACK = re.compile(r"UUID state file (\S+) cannot be used \(.*\): "
                      r"time values are unique within this process only$")


class YrpuuidTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="yrpuuid_e2e")
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("QTR1_TRACE", "QTR1_TRACE_FILE")}
        self.env["YRP_UUID_DIR"] = self.root

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def yrpuuid(self, *args, env=None):
        return subprocess.run([BIN] + list(args), env=env or self.env, capture_output=True,
                              text=True, timeout=60)

    def test_runs_at_the_same_time_never_print_the_same_identifier(self):
        seen = {}
        for round_number in range(ROUNDS):
            with concurrent.futures.ThreadPoolExecutor(max_workers=AT_A_TIME) as pool:
                runs = list(pool.map(lambda _: self.yrpuuid(), range(RUNS)))
            for run in runs:
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                text = run.stdout.rstrip("\n")
                self.assertRegex(text, UUID)
                if text in seen:
                    self.fail("%s printed twice, in rounds %d and %d"
                              % (text, seen[text] + 1, round_number + 1))
                seen[text] = round_number
        self.assertEqual(len(seen), ROUNDS * RUNS)
        state = os.path.join(self.root, "yrp_uuid.state")
        self.assertEqual(os.stat(state).st_mode & 0o7777, 0o600)
        # The file holds the latest time value handed out.
        with open(state) as f:
            stored = int(f.read())
        self.assertEqual("%012x" % (stored & 0xffffffffffff), max(t[:12] for t in seen))

    def test_an_unusable_state_folder_still_gives_identifiers(self):
        outside = os.path.join(self.root, "outside.txt")
        with open(outside, "w") as f:
            f.write("kept")
        linked = os.path.join(self.root, "linked")
        os.mkdir(linked)
        os.symlink(outside, os.path.join(linked, "yrp_uuid.state"))
        for folder in (os.path.join(self.root, "missing"), linked):
            with self.subTest(folder=folder):
                env = dict(self.env, YRP_UUID_DIR=folder)
                run = self.yrpuuid("-t", "-C", env=env)
                self.assertEqual(run.returncode, 0)
                self.assertRegex(run.stdout.split("\n")[0], UUID)
                lines = run.stderr.splitlines()
                self.assertEqual(len(lines), 1, run.stderr)
                found = FALLBACK.search(lines[0])
                self.assertIsNotNone(found, lines[0])
                self.assertEqual(found.group(1), os.path.join(folder, "yrp_uuid.state"))
        with open(outside) as f:
            self.assertEqual(f.read(), "kept")
        self.assertFalse(os.path.exists(os.path.join(self.root, "missing")))

    def test_another_users_state_file_is_not_used(self):
        # Made first by another user, who sets it back between root's runs
        # to a value ahead of the clock: used, it would give two runs the
        # same identifier.
        state = os.path.join(self.root, "yrp_uuid.state")
        planted = "%020d" % (1 << 47)
        printed = []
        for _ in range(2):
            otheruser.plant(state, planted)
            run = self.yrpuuid()
            self.assertEqual(run.returncode, 0)
            printed.append(run.stdout.rstrip("\n"))
            self.assertRegex(printed[-1], UUID)
            lines = run.stderr.splitlines()
            self.assertEqual(len(lines), 1, run.stderr)
            self.assertIsNotNone(FALLBACK.search(lines[0]), lines[0])
            self.assertIn("is owned by another user", lines[0])
            with open(state) as f:
                self.assertEqual(f.read(), planted)
        self.assertNotEqual(printed[0], printed[1])
        self.assertFalse(any(p.startswith("%012x" % ((1 << 47) + 1)) for p in printed), printed)
        # The own file comes back once the planted one is gone.
        os.remove(state)
        run = self.yrpuuid()
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual(os.stat(state).st_uid, os.geteuid())


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1].isdigit():
        ROUNDS = int(sys.argv.pop(1))
    unittest.main(verbosity=2)
