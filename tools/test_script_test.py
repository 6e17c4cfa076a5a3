"""tools/test.sh runs its three passes (main tree, AddressSanitizer,
ThreadSanitizer) also when one fails, ends with one summary line per pass
and exits non-zero when any failed.

The script runs from a copy in a temporary tree whose install-deps.sh does
nothing and whose build.sh, like the real one, calls cmake; cmake and ctest
are stubs on PATH that log their calls and fail where the test asks
(STUB_FAIL: a list of "ctest:<test dir>" or "cmake:<build dir>"); a failing
ctest stub leaves the list of failed tests that ctest leaves. A nice stub
runs its command at the test's own priority: that is not what is checked
here, and a lowest-priority stub beside a loaded machine's work may wait
minutes for a core."""
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

STUB = """#!/usr/bin/env bash
# Logs "<name> <args>" and fails when STUB_FAIL names this call.
name=$(basename "$0")
echo "$name $*" >> "$STUB_LOG"
dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --test-dir|-B|--build) dir=$2; shift ;;
  esac
  shift
done
for f in $STUB_FAIL; do
  if [ "$f" = "$name:$dir" ]; then
    echo "$name failed in $dir" >&2
    if [ "$name" = ctest ]; then
      mkdir -p "$dir/Testing/Temporary"
      printf '12:Suite.FirstCase\n40:second_e2e\n' > "$dir/Testing/Temporary/LastTestsFailed.log"
    fi
    exit 8
  fi
done
exit 0
"""

NICE = """#!/usr/bin/env bash
[ "$1" = -n ] && shift 2
exec "$@"
"""


class TestScript(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.root = tmp.name
        tools = os.path.join(self.root, "tree", "tools")
        os.makedirs(tools)
        shutil.copy(os.path.join(HERE, "test.sh"), tools)
        shutil.copy(os.path.join(HERE, "build.sh"), tools)
        with open(os.path.join(tools, "install-deps.sh"), "w") as f:
            f.write("exit 0\n")
        self.stubs = os.path.join(self.root, "stubs")
        os.makedirs(self.stubs)
        for name, text in (("cmake", STUB), ("ctest", STUB), ("nice", NICE)):
            path = os.path.join(self.stubs, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        self.log = os.path.join(self.root, "calls.log")
        self.build = os.path.join(self.root, "b")

    def run_script(self, fail=(), **env):
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("SANITIZER_PASS", "TSAN_PASS", "ASAN_BUILD_DIR", "TSAN_BUILD_DIR")}
        environment.update(PATH=self.stubs + os.pathsep + os.environ["PATH"], STUB_LOG=self.log,
                           STUB_FAIL=" ".join(fail), BUILD_DIR=self.build, JOBS="2", **env)
        # In a session of its own, so that a time-out ends the script's
        # background builds too (they hold its output open).
        proc = subprocess.Popen(["bash", os.path.join(self.root, "tree", "tools", "test.sh")],
                                env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, start_new_session=True)
        try:
            stdout, _ = proc.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            stdout, _ = proc.communicate()
            self.fail("test.sh did not end within 60 s:\n" + stdout)
        returncode = proc.returncode
        with open(self.log) as f:
            calls = [line.split() for line in f]
        summary = [l for l in stdout.splitlines() if l.startswith(("pass ", "  failed test: "))]
        return returncode, calls, summary, stdout

    def test_passes_run_after_a_failure_and_the_summary_names_each(self):
        b, asan, tsan = self.build, self.build + "-asan", self.build + "-tsan"
        names = ["  failed test: Suite.FirstCase", "  failed test: second_e2e"]
        cases = [
            # (what fails, exit code is non-zero, summary lines)
            ((), False, ["pass main (%s): passed" % b, "pass asan (%s): passed" % asan,
                         "pass tsan (%s): passed" % tsan]),
            (("ctest:" + b,), True, ["pass main (%s): FAILED (exit 8)" % b] + names +
                                    ["pass asan (%s): passed" % asan, "pass tsan (%s): passed" % tsan]),
            (("cmake:" + b,), True, ["pass main (%s): FAILED (exit 8)" % b,
                                     "pass asan (%s): passed" % asan, "pass tsan (%s): passed" % tsan]),
            (("ctest:" + asan,), True, ["pass main (%s): passed" % b,
                                        "pass asan (%s): FAILED (exit 8)" % asan] + names +
                                       ["pass tsan (%s): passed" % tsan]),
            (("ctest:" + b, "cmake:" + tsan), True, ["pass main (%s): FAILED (exit 8)" % b] + names +
                                                   ["pass asan (%s): passed" % asan,
                                                    "pass tsan (%s): FAILED (exit 8)" % tsan]),
        ]
        for fail, fails, want in cases:
            with self.subTest(fail=fail):
                if os.path.exists(self.log):
                    os.remove(self.log)
                # A list of failed tests left by an earlier run is not this run's.
                for folder in (b, asan, tsan):
                    os.makedirs(os.path.join(folder, "Testing", "Temporary"), exist_ok=True)
                    with open(os.path.join(folder, "Testing", "Temporary", "LastTestsFailed.log"), "w") as f:
                        f.write("7:Stale.Case\n")
                rc, calls, summary, out = self.run_script(fail)
                self.assertEqual(fails, rc != 0, out)
                self.assertEqual(want, summary, out)
                self.assertEqual(want, out.splitlines()[-len(want):], "the summary ends the output")
                # Before it, the seconds of the builds and test runs that ran.
                self.assertRegex(out, r"\n  main build +\d+ s \(processor +\d+ s\)\n")
                self.assertRegex(out, r"\n  all: \d+ s\n")
                # The main pass weighs its tests by the cores (4 slots each).
                main = [c for c in calls if c[:3] == ["ctest", "--test-dir", b]]
                if "cmake:" + b not in fail:
                    spec = main[0][main[0].index("--resource-spec-file") + 1]
                    with open(spec) as f:
                        self.assertIn('"slots": 8', f.read())
                # Each sanitizer pass ran, whatever failed before it.
                for folder in (asan, tsan):
                    self.assertTrue(any(folder in c for c in calls), out)
                    if "cmake:" + folder not in fail:
                        self.assertIn(["ctest", "--test-dir", folder], [c[:3] for c in calls], out)

    def test_a_skipped_pass_is_named_and_does_not_fail(self):
        rc, calls, summary, out = self.run_script((), SANITIZER_PASS="0", TSAN_PASS="0")
        self.assertEqual(0, rc, out)
        self.assertEqual(["pass main (%s): passed" % self.build,
                          "pass asan: skipped (SANITIZER_PASS=0)",
                          "pass tsan: skipped (TSAN_PASS=0)"], summary)
        self.assertEqual([self.build], [c[c.index("--test-dir") + 1] for c in calls if c[0] == "ctest"])


if __name__ == "__main__":
    unittest.main()
